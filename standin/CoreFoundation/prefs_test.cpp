// CFPreferences: one property-list file per domain under a fresh home; values written by
// Synchronize, other writers seen after it, a failed write reported.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "standin/CoreFoundation/leaktest.hpp"
#include "standin/CoreFoundation/leftoverstest.hpp"
#include "standin/CoreFoundation/swappedlevelstest.hpp"

namespace {

namespace fs = std::filesystem;

// The library's log lines, into this program's log, where a test's capture sees them.
void IntoTheTestsLog(const char* line) { base::LogLine(line); }

class Prefs : public cftest::NoLeaks {
 protected:
  void SetUp() override {
    NoLeaks::SetUp();
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home_.path.c_str(), 1);
    key_ = cf::MakeString("AppleLanguages");
    zrcf_log_to(&IntoTheTestsLog);
  }
  void TearDown() override {
    zrcf_log_to(nullptr);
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

// A domain's file that is no regular file reads at once as an empty list, on the
// first look and on each synchronisation, and is left as it is.
TEST_F(Prefs, WhatIsNoRegularFileReadsAtOnceAsEmpty) {
  namespace hf = base::hostilefiletest;
  int n = 0;
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    const std::string domain = "com.example.kind" + std::to_string(n++);
    fs::create_directories(file(domain).parent_path());
    hf::Make(kind, file(domain).string());
    CFStringRef app = cf::MakeString(domain);
    std::string seen = "not read";
    bool synced = false;
    ASSERT_TRUE(hf::EndsPromptly(
        [&] {
          seen = copyAsXML(app);
          synced = sync(app);
        },
        {file(domain).string()}));
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(synced);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file(domain))));
    CFRelease(app);
  }
}

// A domain's file, and the folder's lock, against every hostile kind, read and set, then synchronised
// (which reads it again and writes it), the kind there before the first read or put
// there before the synchronisation: nothing blocks, nothing reads past the file's
// bound, nothing outside changes. The row is the row of docs/files.md that names this
// file.
constexpr const char* kPrefsRow = "~/Library/Preferences/<domain>.plist";
constexpr const char* kPrefsLockRow = "~/Library/Preferences/preferences.lock";
constexpr const char* kGoodPrefs =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>kept</string></dict></plist>";
TEST_F(Prefs, EveryHostileKindAtADomainsFile) {
  namespace hf = base::hostilefiletest;
  int n = 0;
  for (bool atTheLock : {false, true}) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(std::string(atTheLock ? "the lock" : "the domain's file") + " as " +
                     std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
        const std::string domain = "com.example.every" + std::to_string(n++);
        const fs::path at = atTheLock ? file(domain).parent_path() / "preferences.lock" : file(domain);
        const std::string good = atTheLock ? "" : kGoodPrefs;
        fs::create_directories(file(domain).parent_path());
        fs::remove(at);
        if (moment == hf::Moment::AfterLoad) std::ofstream(at) << good;
        hf::Planted planted(kind, at.string(), 16 << 20, moment, good);
        CFStringRef app = cf::MakeString(domain);
        for (const std::string& p : planted.Meet(
                 [&] {
                   (void)copyAsXML(app);
                   CFStringRef fr = cf::MakeString("fr");
                   set(app, fr);
                   CFRelease(fr);
                 },
                 [&] { (void)sync(app); }, kPrefsRow))
          ADD_FAILURE() << p;
        CFRelease(app);
        fs::remove_all(at);
      }
    }
  }
}

// What a synchronisation does between its read of a domain's file and its write
// (see zrcf_before_preferences_write).
std::string g_prefsLink, g_prefsOther;
enum class Meanwhile { Nothing, Repointed, FileReplaced } g_meanwhile;
void PrefsMeanwhile(const char*) {
  switch (g_meanwhile) {
    case Meanwhile::Nothing: return;
    case Meanwhile::Repointed: {
      // The link made to lead to the user's other file, in one step.
      const std::string next = g_prefsLink + ".next";
      fs::create_symlink(g_prefsOther, next);
      fs::rename(next, g_prefsLink);
      return;
    }
    case Meanwhile::FileReplaced: {
      // The file the link leads to replaced by another of the same name.
      const std::string target = fs::read_symlink(g_prefsLink).string();
      fs::rename(target, target + ".was");
      fs::copy_file(g_prefsOther, target);
      return;
    }
  }
}

// A link at a domain's file is written through only while it leads to the very list
// the synchronisation read: one made to lead elsewhere, or whose file was replaced,
// after the read is replaced as a name, and no file it leads to changes.
TEST_F(Prefs, ALinkChangedAfterTheReadIsNotWrittenThrough) {
  const struct {
    const char* name;
    Meanwhile meanwhile;
    bool throughLink;
  } cases[] = {
      {"left as it was", Meanwhile::Nothing, true},
      {"repointed to another file", Meanwhile::Repointed, false},
      {"the file it leads to replaced", Meanwhile::FileReplaced, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string domain = "com.example.race" + std::to_string(n++);
    const fs::path at = file(domain);
    fs::create_directories(at.parent_path());
    base::TempDir elsewhere;
    const std::string prefs = (elsewhere.path / "prefs.plist").string();
    std::ofstream(prefs) << kGoodPrefs;
    const base::outsidetest::Outside other((elsewhere.path / "other.plist").string(), kGoodPrefs, 0600);
    fs::create_symlink(prefs, at);
    g_prefsLink = at.string();
    g_prefsOther = other.path;
    g_meanwhile = c.meanwhile;
    CFStringRef app = cf::MakeString(domain);
    CFStringRef de = cf::MakeString("de");
    set(app, de);
    CFRelease(de);
    zrcf_before_preferences_write(PrefsMeanwhile);
    EXPECT_TRUE(sync(app));
    zrcf_before_preferences_write(nullptr);
    CFRelease(app);
    EXPECT_TRUE(other.Unchanged());
    EXPECT_EQ(base::outsidetest::IsLink(at.string()), c.throughLink);
    const std::string written = base::outsidetest::TextOf(c.throughLink ? prefs : at.string());
    EXPECT_NE(written.find("<string>de</string>"), std::string::npos) << written;
    EXPECT_NE(written.find("kept"), std::string::npos) << written;
    if (!c.throughLink && c.meanwhile == Meanwhile::Repointed) {
      EXPECT_EQ(base::outsidetest::TextOf(prefs), kGoodPrefs);
    }
  }
}

// The preferences folder, and the library folder holding it, held to the ones a
// domain's file was read in (see base/heldfoldertest.hpp).
TEST_F(Prefs, ThePreferencesFolderIsHeldToTheOneReadIn) {
  namespace hft = base::heldfoldertest;
  int n = 0;
  std::string domain;
  for (const char* moved : {"Library/Preferences", "Library"}) {
    hft::ExpectSavesHeld({
        .name = moved,
        .begin =
            [&](const fs::path& home) {
              ::setenv("HOME", home.c_str(), 1);
              domain = "com.example.held" + std::to_string(n++);
              return hft::Place{(home / moved).string(), (home / "Library/Preferences" / (domain + ".plist")).string()};
            },
        .good = kGoodPrefs,
        .load =
            [&] {
              CFStringRef app = cf::MakeString(domain);
              EXPECT_EQ(copyAsXML(app), "");  // the domain read
              CFRelease(app);
            },
        .save =
            [&] {
              CFStringRef app = cf::MakeString(domain), de = cf::MakeString("de");
              set(app, de);
              (void)sync(app);
              CFRelease(de);
              CFRelease(app);
            },
    });
  }
}

// A folder on the way to the preferences folder swapped for a link to a folder
// outside after the first write (see swappedlevelstest.hpp): nothing lands there.
TEST_F(Prefs, NoWriteLandsWhereALinkPutOnTheWayLeads) {
  CFStringRef app = cf::MakeString("com.example.levels"), de = cf::MakeString("de");
  cftest::ExpectNoWriteLandsOutside({
      .name = "preferences",
      .folder = "Library/Preferences",
      .begin = [](const fs::path& home) { ::setenv("HOME", home.c_str(), 1); },
      .write =
          [&] {
            set(app, de);
            return sync(app);
          },
  });
  CFRelease(de);
  CFRelease(app);
}

// The preferences stand-in as a writer that saves cut short leave temporary files of:
// "who" writes the domain com.example.<who>.
cftest::LeftoverWriter PrefsWriter() {
  return {
      .name = "preferences",
      .folder = "Library/Preferences",
      .file = "com.example.mine.plist",
      .begin = [](const fs::path& home) { ::setenv("HOME", home.c_str(), 1); },
      .write =
          [](const char* who) {
            CFStringRef app = cf::MakeString((std::string("com.example.") + who).c_str()), value = cf::MakeString(who);
            CFStringRef key = cf::MakeString("AppleLanguages");
            CFPreferencesSetValue(key, value, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
            const bool written = CFPreferencesSynchronize(app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
            CFRelease(key);
            CFRelease(value);
            CFRelease(app);
            return written;
          },
      .has =
          [](const char* who) {
            std::ifstream in(fs::path(std::getenv("HOME")) / "Library/Preferences" /
                             (std::string("com.example.") + who + ".plist"));
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            return text.find(std::string("<string>") + who + "</string>") != std::string::npos;
          },
      .whileWrite =
          [](void (*stop)()) {
            static void (*stopping)() = nullptr;
            stopping = stop;
            zrcf_while_preferences_write([](int) { stopping(); });
          },
  };
}

// A save cut short leaves its temporary file beside the domain's file: the next
// process's first write clears it, but never a save going on in another process.
TEST_F(Prefs, WhatSavesCutShortLeftIsClearedButNoLiveSave) { cftest::ExpectLeftoversCleared(PrefsWriter()); }

// The user keeps their domains' files elsewhere (~/dotfiles), each reached through a
// link of theirs at its name in the preferences folder: a save through the link makes
// its temporary file beside the list the link leads to, and one cut short leaves it
// there. The next process's first write clears it there too, but never a save going
// on in another process, and nothing else in the user's folder.
TEST_F(Prefs, WhatSavesThroughTheUsersLinkCutShortLeftBesideTheirFileIsCleared) {
  cftest::LeftoverWriter w = PrefsWriter();
  w.name = "preferences through the user's links";
  w.folder = "dotfiles";
  w.clearsHidden = false;
  w.begin = [](const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / "Library/Preferences");
    for (const char* who : {"mine", "theirs"}) {
      const std::string name = std::string("com.example.") + who + ".plist";
      std::ofstream(home / "dotfiles" / name) << kGoodPrefs;
      fs::create_symlink(home / "dotfiles" / name, home / "Library/Preferences" / name);
    }
  };
  cftest::ExpectLeftoversCleared(w);
}

// A link at a domain's file that is not written through (it leads to no preference
// list, or to nothing) is replaced as a name: nothing beside what it leads to, in
// the user's folder, is taken for the save's.
TEST_F(Prefs, NothingIsClearedBesideALinkNotWrittenThrough) {
  const struct {
    const char* name;
    const char* led;  // what the link leads to holds (null: nothing there)
  } rows[] = {
      {"a link to a file that is no preference list", "not a list"},
      {"a link to nothing", nullptr},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string domain = "com.example.unfollowed" + std::to_string(n++);
    const fs::path dotfiles = home_.path / "dotfiles", at = file(domain), led = dotfiles / (domain + ".plist");
    fs::create_directories(at.parent_path());
    fs::create_directories(dotfiles);
    if (row.led) std::ofstream(led) << row.led;
    const base::outsidetest::Outside left((dotfiles / (domain + ".plist.tmp-0123456789abcdef")).string());
    fs::create_symlink(led, at);
    CFStringRef app = cf::MakeString(domain), de = cf::MakeString("de");
    set(app, de);
    EXPECT_TRUE(sync(app));
    CFRelease(de);
    CFRelease(app);
    EXPECT_FALSE(base::outsidetest::IsLink(at.string())) << "replaced as a name";
    EXPECT_TRUE(left.Unchanged()) << "taken: " << left.path;
    if (row.led) EXPECT_EQ(base::outsidetest::TextOf(led.string()), row.led);
    else EXPECT_FALSE(fs::exists(fs::symlink_status(led)));
  }
}

// Nor is a domain's file read through a link put in place of the preferences folder:
// the values stay those of the folder held.
TEST_F(Prefs, NoDomainIsReadThroughALinkPutInPlaceOfTheFolder) {
  writeFile("com.example.swapped", "<key>Other</key><string>kept</string>");
  CFStringRef app = cf::MakeString("com.example.swapped"), other = cf::MakeString("Other");
  auto value = [&] {
    CFTypeRef v = CFPreferencesCopyValue(other, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    std::string text = v ? cf::Text(static_cast<CFStringRef>(v)) : "";
    if (v) CFRelease(v);
    return text;
  };
  EXPECT_EQ(value(), "kept");
  const fs::path prefs = file("com.example.swapped").parent_path(), elsewhere = home_.path / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "com.example.swapped.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>theirs</string></dict></plist>";
  fs::rename(prefs, home_.path / "aside");
  fs::create_directory_symlink(elsewhere, prefs);
  (void)sync(app);
  EXPECT_NE(value(), "theirs");
  CFRelease(other);
  CFRelease(app);
}

// A list longer than the reader takes is not written: the synchronisation fails,
// the file stays as it was and the change stays pending.
TEST_F(Prefs, AListLongerThanTheReaderTakesIsNotWritten) {
  writeFile("com.example.big", "<key>Other</key><string>kept</string>");
  const std::string before = base::outsidetest::TextOf(file("com.example.big").string());
  CFStringRef app = cf::MakeString("com.example.big");
  CFStringRef big = cf::MakeString(std::string(16 << 20, 'x'));
  set(app, big);
  CFRelease(big);
  EXPECT_FALSE(sync(app));
  EXPECT_EQ(base::outsidetest::TextOf(file("com.example.big").string()), before);
  EXPECT_EQ(base::outsidetest::NamesIn(file("com.example.big").parent_path().string()), "com.example.big.plist");
  set(app, nullptr);
  EXPECT_TRUE(sync(app));
  CFRelease(app);
}

// The CPU time this thread spends in f, the least of `runs` runs: what the work
// costs, whatever else the machine is doing meanwhile.
double ThreadSeconds(const std::function<void()>& f, int runs) {
  double least = 1e9;
  for (int i = 0; i < runs; ++i) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    least = std::min(least, (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
  }
  return least;
}

// Long lists, in the binary form another writer may leave (libplist's indexed getter
// walks such a list from its head for every index): read and written whole in time
// that follows their length, and the language list handed out only up to its bound.
TEST_F(Prefs, LongListsCostTheirLengthAndTheLanguageListIsBounded) {
  constexpr std::size_t kLanguagesKept = 1024;
  struct Sizes {
    std::size_t n;
    double read = 0, written = 0;
  } sizes[] = {{10000}, {100000}};
  CFStringRef other = cf::MakeString("NSRecentItems"), app = cf::MakeString("com.example.long");
  for (auto& size : sizes) {
    SCOPED_TRACE(size.n);
    plist_t dict = plist_new_dict();
    for (const char* key : {"AppleLanguages", "NSRecentItems"}) {
      plist_t a = plist_new_array();
      for (std::size_t i = 0; i < size.n; ++i) plist_array_append_item(a, plist_new_string(("tag-" + std::to_string(i)).c_str()));
      plist_dict_set_item(dict, key, a);
    }
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    fs::create_directories(file("com.example.long").parent_path());
    std::ofstream(file("com.example.long"), std::ios::binary).write(bin, length);
    plist_to_bin_free(bin);
    ASSERT_TRUE(sync(app));

    // The entries read, in order: all of a list, the bound's first of the languages.
    auto entries = [&](CFStringRef key) {
      std::vector<std::string> out;
      CFTypeRef v = CFPreferencesCopyValue(key, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
      if (!v) return out;
      for (CFIndex i = 0, n = CFArrayGetCount(static_cast<CFArrayRef>(v)); i < n; ++i)
        out.push_back(cf::Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(v), i)));
      CFRelease(v);
      return out;
    };
    const std::vector<std::string> all = entries(other), languages = entries(key_);
    ASSERT_EQ(all.size(), size.n);
    ASSERT_EQ(languages.size(), kLanguagesKept);
    for (std::size_t i : {std::size_t{0}, size.n / 2, size.n - 1}) EXPECT_EQ(all[i], "tag-" + std::to_string(i));
    for (std::size_t i : {std::size_t{0}, kLanguagesKept - 1}) EXPECT_EQ(languages[i], "tag-" + std::to_string(i));

    size.read = ThreadSeconds([&] { (void)entries(other); }, 3);
    // A string holding a zero byte makes the whole list written in the binary form.
    CFStringRef zero = cf::MakeString(std::string("a\0b", 3));
    set(app, zero);
    CFRelease(zero);
    size.written = ThreadSeconds([&] { ASSERT_TRUE(sync(app)); }, 1);
  }
  CFRelease(other);
  CFRelease(app);
  // Ten times the entries cost about ten times as much; quadratic work would cost a
  // hundred times. The margins leave room for the caches' and the allocator's part.
  EXPECT_LT(sizes[1].read, 30 * sizes[0].read + 0.2) << sizes[0].read << " s for 10,000 entries";
  EXPECT_LT(sizes[1].written, 30 * sizes[0].written + 0.2) << sizes[0].written << " s for 10,000 entries";
}

TEST(PrefsFiles, TheTableHoldsTheRowTheMapGivesIt) {
  namespace hf = base::hostilefiletest;
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "standin/CoreFoundation/prefs_test.cpp"),
            (std::set<std::string>{kPrefsRow, kPrefsLockRow}));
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

// A write never reaches a file outside the preferences folder through a link: not
// one left at a temporary file's name (the name an earlier writer used), nor one at
// the domain's file unless what it leads to was just read as a preference list
// (then that list is saved where it is, keeping its mode, and the link stays; any
// other link there is replaced by the domain's own file).
TEST_F(Prefs, NoWriteGoesThroughALinkToAFileOutside) {
  const std::string plist =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>kept</string></dict></plist>";
  enum class At { TempName, DomainFile, Nothing };
  const struct {
    const char* name;
    At link;
    bool outsideIsPlist;
    bool synced;
    bool writtenOutside;
  } cases[] = {
      {"the temporary name an earlier writer used", At::TempName, false, true, false},
      {"the domain's file linked to ~/.bashrc", At::DomainFile, false, true, false},
      {"the domain's file linked to a preference list kept elsewhere", At::DomainFile, true, true, true},
      {"a plain file of 0600", At::Nothing, true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string domain = "com.example.link" + std::to_string(n++);
    const fs::path at = file(domain);
    fs::create_directories(at.parent_path());
    base::TempDir elsewhere;
    const base::outsidetest::Outside outside((elsewhere.path / (c.outsideIsPlist ? "prefs.plist" : ".bashrc")).string(),
                                             c.outsideIsPlist ? plist : "export KEEP=1\n", 0600);
    switch (c.link) {
      case At::TempName: outside.LinkFrom(at.string() + ".tmp." + std::to_string(::getpid())); break;
      case At::DomainFile: outside.LinkFrom(at.string()); break;
      case At::Nothing: fs::copy_file(outside.path, at), fs::permissions(at, fs::perms(0600)); break;
    }
    CFStringRef app = cf::MakeString(domain);
    CFStringRef de = cf::MakeString("de");
    set(app, de);
    CFRelease(de);
    EXPECT_EQ(sync(app), c.synced);
    CFRelease(app);
    if (c.writtenOutside) {
      const std::string text = base::outsidetest::TextOf(outside.path);
      EXPECT_NE(text.find("kept"), std::string::npos) << text;
      EXPECT_NE(text.find("<string>de</string>"), std::string::npos) << text;
      EXPECT_EQ(base::outsidetest::ModeOf(outside.path), 0600u);
    } else {
      EXPECT_TRUE(outside.Unchanged());
    }
    EXPECT_EQ(base::outsidetest::IsLink(at.string()), c.writtenOutside) << "only a link written through stays";
    if (c.link == At::Nothing) {
      EXPECT_EQ(base::outsidetest::ModeOf(at.string()), 0600u);
    }
    EXPECT_EQ(base::outsidetest::NamesIn(elsewhere.path.string()), fs::path(outside.path).filename().string());
  }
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

// CF values, strings made from their bytes; collections take their members over.
CFStringRef Str(std::string_view bytes) { return cf::MakeString(bytes); }
CFTypeRef ArrayOf(std::vector<CFTypeRef> items) {
  return cf::ArrayTaking(items.data(), static_cast<CFIndex>(items.size()));
}
CFTypeRef DictOf(std::vector<std::pair<std::string, CFTypeRef>> entries) {
  std::vector<const void*> keys, values;
  for (auto& [k, v] : entries) {
    keys.push_back(Str(k));
    values.push_back(v);
  }
  CFTypeRef d = CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                                   &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const void* k : keys) CFRelease(k);
  for (const void* v : values) CFRelease(v);
  return d;
}

// Zero bytes inside strings and dictionary keys, at any level, come back whole:
// through property-list nodes, and through a domain's file (then written in the
// binary form, which keeps them; XML cannot).
TEST_F(Prefs, ZeroBytesInStringsAndKeysRoundTrip) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    CFTypeRef value;
  };
  const Case cases[] = {
      {"a string", Str("fr\0FR"s)},
      {"a string of one zero byte", Str("\0"s)},
      {"a string beyond ASCII", Str("\xc3\xa9\0\xc3\xbc"s)},
      {"a key and its value", DictOf({{"k\0x"s, Str("v\0w"s)}, {"plain", Str("p")}})},
      {"a key of one zero byte, in an array", ArrayOf({Str("a\0b"s), DictOf({{"\0"s, Str("z")}})})},
  };
  CFStringRef app = cf::MakeString("com.example.zero");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plist_t node = static_cast<plist_t>(cf::ToPlist(c.value));
    EXPECT_NE(node, nullptr);
    CFTypeRef back = cf::FromPlist(node);
    if (node) plist_free(node);
    EXPECT_TRUE(back && CFEqual(back, c.value));
    if (back) CFRelease(back);

    set(app, c.value);
    EXPECT_TRUE(sync(app));
    EXPECT_TRUE(sync(app));  // nothing pending: the domain read again from its file
    std::ifstream in(file("com.example.zero"), std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "bplist00");
    CFTypeRef read = CFPreferencesCopyValue(key_, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_TRUE(read && CFEqual(read, c.value));
    if (read) CFRelease(read);
    CFRelease(c.value);
  }
  CFRelease(app);
}

// A preference whose name holds a zero byte could only be stored under the name cut
// short (another preference's): it is neither stored nor read.
TEST_F(Prefs, NamesHoldingAZeroByteAreRefused) {
  using namespace std::string_literals;
  CFStringRef app = cf::MakeString("com.example.zero");
  CFStringRef cut = cf::MakeString("AppleLanguages\0x"s), fr = cf::MakeString("fr");
  CFPreferencesSetValue(cut, fr, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
  ASSERT_TRUE(sync(app));
  EXPECT_EQ(copyAsXML(app), "");
  EXPECT_EQ(CFPreferencesCopyValue(cut, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost), nullptr);
  CFRelease(fr);
  CFRelease(cut);
  CFRelease(app);
}

// Runs fn on a thread with a stack of `bytes` (a secondary thread's on macOS is 512 KiB).
void OnStackOf(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A binary list: {"AppleLanguages": object 2}, then `rest` as objects 2 on;
// four-byte offsets and references.
std::string LanguagesBinary(const std::vector<std::string>& rest) {
  auto be = [](std::uint64_t v, int bytes) {
    std::string s;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
    return s;
  };
  std::vector<std::string> objects = {"\xd1" + be(1, 4) + be(2, 4), "\x5e" "AppleLanguages"};
  objects.insert(objects.end(), rest.begin(), rest.end());
  std::string out = "bplist00", offsets;
  for (const auto& o : objects) {
    offsets += be(out.size(), 4);
    out += o;
  }
  const std::size_t table = out.size();
  return out + offsets + std::string(6, '\0') + "\x04\x04" + be(objects.size(), 8) + be(0, 8) + be(table, 8);
}
// An array object of references (fewer than 15) to the objects given.
std::string ArrayObject(std::vector<std::uint32_t> refs) {
  std::string o(1, static_cast<char>(0xa0 | refs.size()));
  for (std::uint32_t r : refs)
    for (int shift = 24; shift >= 0; shift -= 8) o += static_cast<char>(r >> shift);
  return o;
}
// A chain of n arrays from object 2 on, each holding the next `width` times.
std::string ArrayChain(int n, int width) {
  std::vector<std::string> rest;
  for (int i = 0; i < n - 1; ++i) rest.push_back(ArrayObject(std::vector<std::uint32_t>(width, 3 + i)));
  rest.push_back(ArrayObject({}));
  return LanguagesBinary(rest);
}
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A list nested deeper than the bound reads as nothing, whatever its form, and
// reading never overflows the stack: the deepest list allowed is read on a thread
// with a secondary thread's stack. Shared and circular objects of a binary list
// count as often as libplist would read them.
TEST_F(Prefs, ListsNestedTooDeepReadAsNothing) {
  constexpr int kMax = cf::kMaxPlistDepth;
  const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AppleLanguages</key>",
                    tail = "</dict></plist>";
  auto xmlArrays = [&](int n) { return head + Repeat("<array>", n) + Repeat("</array>", n) + tail; };
  auto xmlDicts = [&](int n) { return head + Repeat("<dict><key>k</key>", n - 1) + "<dict/>" + Repeat("</dict>", n - 1) + tail; };
  struct Case {
    const char* name;
    std::string file;
    int depth;  // of the value read (the file's dictionary holds it), 0 for nothing
  } cases[] = {
      {"XML, arrays at the bound", xmlArrays(kMax - 1), kMax - 1},
      {"XML, arrays one level deeper", xmlArrays(kMax), 0},
      {"XML, arrays 30,000 deep", xmlArrays(30000), 0},
      {"XML, dictionaries at the bound", xmlDicts(kMax - 1), kMax - 1},
      {"XML, dictionaries one level deeper", xmlDicts(kMax), 0},
      {"XML, closing tags in comments, character data and quoted attributes",
       head + Repeat("<array a=\"</array>\"><!-- </array> --><string><![CDATA[</array>]]></string>", kMax) +
           Repeat("</array>", kMax) + tail,
       0},
      {"binary, arrays at the bound", ArrayChain(kMax - 1, 1), kMax - 1},
      {"binary, arrays one level deeper", ArrayChain(kMax, 1), 0},
      {"binary, arrays 100,000 deep", ArrayChain(100000, 1), 0},
      {"binary, 64 arrays each holding the next twice", ArrayChain(64, 2), 0},
      {"binary, an array holding itself", LanguagesBinary({ArrayObject({2})}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file(".GlobalPreferences").parent_path());
    std::ofstream(file(".GlobalPreferences"), std::ios::binary | std::ios::trunc) << c.file;
    int depth = -1;
    OnStackOf(512 << 10, [&] {
      void* pool = objc_autoreleasePoolPush();
      sync(kCFPreferencesAnyApplication);
      CFTypeRef v = CFPreferencesCopyValue(key_, kCFPreferencesAnyApplication, kCFPreferencesCurrentUser,
                                           kCFPreferencesAnyHost);
      depth = 0;
      auto kind = [](CFTypeRef at, const char* cls) { return objc::Send<bool>(at, "isKindOfClass:", objc_getClass(cls)); };
      for (CFTypeRef at = v; at && (kind(at, "NSArray") || kind(at, "NSDictionary"));) {
        ++depth;
        if (kind(at, "NSArray")) {
          at = CFArrayGetCount(static_cast<CFArrayRef>(at)) ? CFArrayGetValueAtIndex(static_cast<CFArrayRef>(at), 0) : nullptr;
        } else {
          CFStringRef k = cf::MakeString("k");
          at = CFDictionaryGetValue(static_cast<CFDictionaryRef>(at), k);
          CFRelease(k);
        }
      }
      if (v) CFRelease(v);
      objc_autoreleasePoolPop(pool);
    });
    EXPECT_EQ(depth, c.depth);
  }
}

// Values nested deeper than the bound, or holding themselves, are refused in both
// directions rather than walked until the stack runs out.
TEST_F(Prefs, ValuesNestedTooDeepAreRefusedBothWays) {
  constexpr int kMax = cf::kMaxPlistDepth;
  for (int levels : {kMax, kMax + 1, 2000}) {
    SCOPED_TRACE(levels);
    CFTypeRef v = Str("innermost");
    plist_t n = plist_new_string("innermost");
    for (int i = 0; i < levels; ++i) {
      v = ArrayOf({v});
      plist_t a = plist_new_array();
      plist_array_append_item(a, n);
      n = a;
    }
    plist_t made = static_cast<plist_t>(cf::ToPlist(v));
    EXPECT_EQ(made != nullptr, levels <= kMax);
    if (made) plist_free(made);
    CFTypeRef read = cf::FromPlist(n);
    EXPECT_EQ(read != nullptr, levels <= kMax);
    if (read) CFRelease(read);
    CFRelease(v);
    plist_free(n);
  }

  // A dictionary holding itself.
  id dict = objc::Send(objc::AsId(objc_getClass("NSMutableDictionary")), "dictionary");
  CFStringRef self = cf::MakeString("self");
  objc::Send(dict, "setObject:forKey:", dict, objc::AsId(self));
  EXPECT_EQ(cf::ToPlist(dict), nullptr);
  objc::Send(dict, "removeObjectForKey:", objc::AsId(self));
  CFRelease(self);
}

}  // namespace
