// CFPreferences: one property-list file per domain under a fresh home; values written by
// Synchronize, other writers seen after it, a failed write reported.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tempdir.hpp"
#include "standin/CoreFoundation/leaktest.hpp"

namespace {

namespace fs = std::filesystem;

class Prefs : public cftest::NoLeaks {
 protected:
  void SetUp() override {
    NoLeaks::SetUp();
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home_.path.c_str(), 1);
    key_ = cf::MakeString("AppleLanguages");
  }
  void TearDown() override {
    CFRelease(key_);
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
    NoLeaks::TearDown();
  }
  fs::path file(const std::string& domain) const { return home_.path / "Library" / "Preferences" / (domain + ".plist"); }
  // The stored value of the key as XML text of its own ("" when none).
  std::string copyAsXML(CFStringRef app) {
    CFTypeRef v = CFPreferencesCopyValue(key_, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    if (!v) return "";
    plist_t node = static_cast<plist_t>(cf::ToPlist(v));
    CFRelease(v);
    char* xml = nullptr;
    uint32_t n = 0;
    plist_to_xml(node, &xml, &n);
    std::string out(xml, n);
    plist_to_xml_free(xml);
    plist_free(node);
    return out.substr(out.find("<plist"));
  }
  bool sync(CFStringRef app) { return CFPreferencesSynchronize(app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost); }
  void set(CFStringRef app, CFTypeRef v) {
    CFPreferencesSetValue(key_, v, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
  }
  // A value as another process writes it: the file's whole dictionary body.
  void writeFile(const std::string& domain, const std::string& body) {
    fs::create_directories(file(domain).parent_path());
    std::ofstream(file(domain)) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << body << "</dict></plist>";
  }

  base::TempDir home_{"zr-cf-prefs"};
  std::optional<std::string> old_;
  CFStringRef key_ = nullptr;
};

// Builds ["fr", 7, true, {"k": "v"}] through plist nodes (the shape preferences store).
CFTypeRef Sample() {
  plist_t a = plist_new_array();
  plist_array_append_item(a, plist_new_string("fr"));
  plist_array_append_item(a, plist_new_uint(7));
  plist_array_append_item(a, plist_new_bool(1));
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "k", plist_new_string("v"));
  plist_array_append_item(a, d);
  CFTypeRef v = cf::FromPlist(a);
  plist_free(a);
  return v;
}

TEST_F(Prefs, ValuesRoundTripThroughTheDomainFile) {
  CFStringRef app = cf::MakeString("com.example.prefs");
  CFTypeRef v = Sample();
  const std::string want = [&] {
    plist_t n = static_cast<plist_t>(cf::ToPlist(v));
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(n, &xml, &len);
    std::string s(xml, len);
    plist_to_xml_free(xml);
    plist_free(n);
    return s.substr(s.find("<plist"));
  }();
  set(app, v);
  CFRelease(v);
  EXPECT_EQ(copyAsXML(app), want);  // seen before it is written
  EXPECT_FALSE(fs::exists(file("com.example.prefs")));
  ASSERT_TRUE(sync(app));
  ASSERT_TRUE(fs::exists(file("com.example.prefs")));
  EXPECT_EQ(copyAsXML(app), want);

  set(app, nullptr);
  ASSERT_TRUE(sync(app));
  EXPECT_EQ(copyAsXML(app), "");
  std::ifstream in(file("com.example.prefs"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("AppleLanguages"), std::string::npos);
  CFRelease(app);
}

TEST_F(Prefs, OtherWritersAreSeenAfterSynchronize) {
  writeFile(".GlobalPreferences", "<key>AppleLanguages</key><array><string>fr-FR</string></array>");
  EXPECT_NE(copyAsXML(kCFPreferencesAnyApplication).find("fr-FR"), std::string::npos);
  writeFile(".GlobalPreferences", "<key>AppleLanguages</key><array><string>ja-JP</string></array>");
  EXPECT_NE(copyAsXML(kCFPreferencesAnyApplication).find("fr-FR"), std::string::npos);  // cached until then
  ASSERT_TRUE(sync(kCFPreferencesAnyApplication));
  EXPECT_NE(copyAsXML(kCFPreferencesAnyApplication).find("ja-JP"), std::string::npos);

  // Writing one key keeps the other writer's keys.
  writeFile(".GlobalPreferences", "<key>Other</key><string>kept</string>");
  CFStringRef fr = cf::MakeString("fr");
  set(kCFPreferencesAnyApplication, fr);
  CFRelease(fr);
  ASSERT_TRUE(sync(kCFPreferencesAnyApplication));
  std::ifstream in(file(".GlobalPreferences"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kept"), std::string::npos);
  EXPECT_NE(text.find("<string>fr</string>"), std::string::npos);
}

TEST_F(Prefs, AFailedWriteIsReportedAndStaysPending) {
  fs::create_directories(home_.path / "Library");
  std::ofstream(home_.path / "Library" / "Preferences") << "a file where the folder belongs";
  CFStringRef de = cf::MakeString("de");
  set(kCFPreferencesCurrentApplication, de);
  CFRelease(de);
  EXPECT_FALSE(sync(kCFPreferencesCurrentApplication));
  EXPECT_NE(copyAsXML(kCFPreferencesCurrentApplication).find("de"), std::string::npos);

  fs::remove(home_.path / "Library" / "Preferences");
  ASSERT_TRUE(sync(kCFPreferencesCurrentApplication));
  // Without a main bundle the current application's domain is the program's name.
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_TRUE(fs::exists(file(fs::path(exe).filename().string())));
}

// A binary property list of the objects given, the first one its top (one-byte
// offsets and references).
std::string BinaryPlist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::string offsets;
  for (const auto& o : objects) {
    offsets += static_cast<char>(out.size());
    out += o;
  }
  const std::size_t table = out.size();
  out += offsets + std::string(6, '\0') + "\x01\x01";
  for (std::uint64_t v : {std::uint64_t{objects.size()}, std::uint64_t{0}, std::uint64_t{table}})
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
  return out;
}
std::string Ascii(std::string_view s) { return static_cast<char>(0x50 | s.size()) + std::string(s); }
std::string Utf16(std::u16string_view s) {
  std::string out(1, static_cast<char>(0x60 | s.size()));
  for (char16_t c : s) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xff);
  }
  return out;
}

// A zero byte inside a string or a key (libplist's copying getters abort on one): the
// value is read with the byte kept, or the file is refused as a whole.
TEST_F(Prefs, StringsHoldingAZeroByteAreReadWithIt) {
  using namespace std::string_literals;
  const std::string xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AppleLanguages</key>";
  const std::string languages = Ascii("AppleLanguages"), dict = "\xd1\x01\x02", array = "\xa1\x03";
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> want;  // the first language (or the value under "k\0&<>" in it)
  } cases[] = {
      // libplist's XML reader keeps such a string's length but not the bytes after the zero.
      {"XML, a zero byte in a string", xmlHead + "<array><string>fr\0FR</string></array></dict></plist>"s, "fr\0\0\0"s},
      {"binary, U+0000 in a UTF-16 string", BinaryPlist({dict, languages, array, Utf16(u"fr\0FR"s)}), "fr\0FR"s},
      {"binary, U+0000 in a UTF-16 key",
       BinaryPlist({dict, languages, array, "\xd1\x04\x05", Utf16(u"k\0&<>"s), Ascii("v")}), "v"},
      {"XML, a reference to character 0", xmlHead + "<array><string>fr&#0;FR</string></array></dict></plist>",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file(".GlobalPreferences").parent_path());
    std::ofstream(file(".GlobalPreferences"), std::ios::binary | std::ios::trunc) << c.file;
    ASSERT_TRUE(sync(kCFPreferencesAnyApplication));
    CFTypeRef v = CFPreferencesCopyValue(key_, kCFPreferencesAnyApplication, kCFPreferencesCurrentUser,
                                         kCFPreferencesAnyHost);
    if (!c.want) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    auto first = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), 0);
    if (CFGetTypeID(first) != CFStringGetTypeID()) {
      CFStringRef k = cf::MakeString("k\0&<>"s);
      first = CFDictionaryGetValue(static_cast<CFDictionaryRef>(first), k);
      CFRelease(k);
    }
    EXPECT_EQ(cf::Text(first), *c.want);
    CFRelease(v);
  }
}

TEST_F(Prefs, DomainsOutsideThePreferencesFolderAreRefused) {
  CFStringRef sneaky = cf::MakeString("../../escape");
  CFStringRef v = cf::MakeString("x");
  set(sneaky, v);
  EXPECT_FALSE(sync(sneaky));
  EXPECT_EQ(copyAsXML(sneaky), "");
  EXPECT_FALSE(fs::exists(home_.path / "escape.plist"));
  CFRelease(v);
  CFRelease(sneaky);

  ::unsetenv("HOME");
  EXPECT_FALSE(sync(kCFPreferencesAnyApplication));
  EXPECT_EQ(copyAsXML(kCFPreferencesAnyApplication), "");
}

}  // namespace
