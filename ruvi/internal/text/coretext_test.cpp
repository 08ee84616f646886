#include "ruvi/internal/text/coretext.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/dynlib.hpp"
#include "base/hostilefiletest.hpp"
#include "base/log.hpp"
#include "standin/AppKit/AppKit.h"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/CoreText.h"

namespace ruvi::text {
namespace {

namespace fs = std::filesystem;

extern "C" CTFontRef zrct_create_font(const char* family, CGFloat size, CGFloat weight, bool italic);

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// The tests read a smaller font set than the stand-in's default: the DejaVu faces and
// the colour emoji font, without the large CJK collections (slow to read under the
// sanitizers, and no test needs them).
struct smallFontSet {
  fs::path script;
  smallFontSet() {
    if (std::getenv("ZR_TEXT_SCRIPT")) return;
    std::string list;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kDejaVu, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("DejaVuS") && name.ends_with(".ttf")) list += (list.empty() ? "\"" : ", \"") + e.path().string() + "\"";
    }
    list += ", \"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf\"";
    script = fs::temp_directory_path() / ("zr-ct-fonts-" + std::to_string(::getpid()) + ".json");
    std::ofstream(script) << "{\"fonts\": [" << list << "]}\n";
    setenv("ZR_TEXT_SCRIPT", script.c_str(), 1);
  }
  ~smallFontSet() {
    std::error_code ec;
    if (!script.empty()) fs::remove(script, ec);
  }
} fontSet;

// A font collection (TTC) of the given font files: each face's table directory is
// copied with its table offsets moved to where the tables now lie.
std::vector<std::uint8_t> makeCollection(const std::vector<std::vector<std::uint8_t>>& fonts) {
  auto get = [](const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
    return v;
  };
  auto put = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  std::vector<std::uint8_t> out(12 + 4 * fonts.size());
  put(out, 0, 0x74746366);  // "ttcf"
  put(out, 4, 0x00010000);
  put(out, 8, static_cast<std::uint32_t>(fonts.size()));
  for (std::size_t k = 0; k < fonts.size(); ++k) {
    const auto& f = fonts[k];
    const std::uint32_t tables = get(f, 4, 2);
    const std::size_t dir = out.size();
    put(out, 12 + 4 * k, static_cast<std::uint32_t>(dir));
    out.insert(out.end(), f.begin(), f.begin() + 12 + 16 * tables);
    for (std::uint32_t t = 0; t < tables; ++t) {
      const std::size_t rec = 12 + 16 * t;
      const std::uint32_t offset = get(f, rec + 8, 4), length = get(f, rec + 12, 4);
      while (out.size() % 4) out.push_back(0);
      put(out, dir + rec + 8, static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), f.begin() + offset, f.begin() + offset + length);
    }
  }
  return out;
}

const ctAPI& api() {
  auto a = sharedCoreText();
  if (!a) base::Fatalf("the CoreText stand-in cannot be bound: {}", a.error().Message());
  return **a;
}

std::string familyOf(handle f) {
  CFStringRef s = CTFontCopyFamilyName(reinterpret_cast<CTFontRef>(f));
  std::string out = cf::Text(s);
  if (s) CFRelease(s);
  return out;
}

// The families of a font's cascade list, in order.
std::vector<std::string> cascadeOf(handle f) {
  std::vector<std::string> out;
  CFArrayRef list = zrct_font_cascade(reinterpret_cast<CTFontRef>(f));
  for (CFIndex i = 0; list && i < CFArrayGetCount(list); ++i) {
    handle d = reinterpret_cast<handle>(CFArrayGetValueAtIndex(list, i));
    handle name = api().CTFontDescriptorCopyAttribute(d, api().kCTFontFamilyNameAttribute);
    out.push_back(fromCFString(api(), name));
    api().CFRelease(name);
  }
  return out;
}

// Every test gives back each platform object it made, and leaves the stand-ins as found.
class CoreText : public ::testing::Test {
 protected:
  void SetUp() override {
    api();
    live_ = objc::LiveObjects();
  }
  void TearDown() override {
    zrak_show_all();
    zrak_remove_default("AppleFontSmoothing");
    zrak_set_system_families(nullptr, nullptr);
    EXPECT_EQ(objc::LiveObjects(), live_);
  }

 private:
  std::int64_t live_ = 0;
};

using Binding = CoreText;

// The stand-in folder with only some of the libraries.
class partialFolder {
 public:
  explicit partialFolder(std::initializer_list<const char*> libs) {
    const fs::path from = fs::path(base::StandinPath("libCoreText.so")).parent_path();
    dir_ = fs::temp_directory_path() / ("zr-ct-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* lib : libs) fs::create_symlink(fs::absolute(from / lib), dir_ / lib);
    const char* old = std::getenv("ZR_STANDIN_DIR");
    if (old) old_ = old;
    hadOld_ = old != nullptr;
    setenv("ZR_STANDIN_DIR", dir_.c_str(), 1);
  }
  ~partialFolder() {
    if (hadOld_) setenv("ZR_STANDIN_DIR", old_.c_str(), 1);
    else unsetenv("ZR_STANDIN_DIR");
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(Binding, LibrariesThatCannotBeOpenedAreNamedAndNothingIsLookedUp) {
  partialFolder folder({"libCoreFoundation.so", "libCoreGraphics.so", "libobjc.A.so"});
  ctAPI local;
  std::vector<std::string> asked;
  auto st = loadCoreText(local, [&](std::string_view name) {
    asked.emplace_back(name);
    return false;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "cannot load /System/Library/Frameworks/CoreText.framework/CoreText, "
            "/System/Library/Frameworks/AppKit.framework/AppKit");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(local.CFRelease, nullptr);
}

TEST_F(Binding, MissingNamesInBindingOrderAndTheFallbackEngine) {
  ctAPI local;
  auto st = loadCoreText(local, [](std::string_view n) { return n == "CTFontGetLeading" || n == "CFRelease"; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "missing CFRelease, CTFontGetLeading");

  std::vector<std::string> lines;
  auto old = base::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  std::unique_ptr<engine> e = engineOr(base::Fail(st.error()));
  base::SetLogSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("ruvi: missing CFRelease, CTFontGetLeading: text will not show")) << lines[0];
  EXPECT_EQ(dynamic_cast<coreText*>(e.get()), nullptr);

  System sys;
  sys.setEngine(std::move(e));
  auto l = sys.Layout(Params{.Text = "abc", .Style = {.Size = 20}});
  EXPECT_GT(l->Width, 0);
  EXPECT_GT(l->Height, 0);
}

TEST_F(Binding, OptionalEntries) {
  ctAPI local;
  std::vector<std::string> asked;
  auto st = loadCoreText(local, [&](std::string_view n) {
    asked.emplace_back(n);
    return n == "kCTFontCascadeListAttribute" || n == "CGColorSpaceCreateWithName";
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(local.kCTFontCascadeListAttribute, 0u);
  EXPECT_NE(local.kCTFontFeatureSettingsAttribute, 0u);
  EXPECT_EQ(local.CGColorSpaceCreateWithName, nullptr);
  EXPECT_EQ(local.kCGColorSpaceSRGB, 0u);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "kCGColorSpaceSRGB"), 0);
  EXPECT_NE(local.CTFontManagerCreateFontDescriptorsFromData, nullptr);

  // Without the named colour space the engine draws colour in device RGB and is
  // otherwise complete; without the cascade list a font keeps no fallback list.
  coreText e(local);
  EXPECT_NE(e.colorSpace(), 0u);
  handle f = e.ctFont(Style{.Family = "DejaVu Sans, DejaVu Serif"});
  EXPECT_EQ(familyOf(f), "DejaVu Sans");
  EXPECT_TRUE(cascadeOf(f).empty());
  EXPECT_NE(api().kCGColorSpaceSRGB, 0u);
}

TEST_F(Binding, Strings) {
  const ctAPI& a = api();
  handle empty = cfString(a, "");
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(a.CFStringGetLength(empty), 0);
  EXPECT_EQ(fromCFString(a, empty), "");
  a.CFRelease(empty);

  struct {
    std::vector<std::uint16_t> units;
    std::string text;
  } cases[] = {
      {{0xD83D, 0xDE00}, "\U0001F600"},
      {{0xD800, 0x0041}, "\uFFFD" "A"},
      {{0xDE00, 0xD83D}, "\uFFFD\uFFFD"},
      {{0x4E2D, 0x0065}, "\u4E2De"},
  };
  for (const auto& c : cases) {
    handle s = a.CFStringCreateWithCharacters(0, c.units.data(), static_cast<std::int64_t>(c.units.size()));
    EXPECT_EQ(fromCFString(a, s), c.text);
    a.CFRelease(s);
  }
  EXPECT_EQ(utf16Decode(std::vector<std::uint16_t>{0xD83D, 0xDE00, 0xD800}), (std::u32string{0x1F600, 0xD800}));
  handle s = cfString(a, "ä😀");
  EXPECT_EQ(a.CFStringGetLength(s), 3);
  EXPECT_EQ(fromCFString(a, s), "ä😀");
  a.CFRelease(s);
}

TEST_F(CoreText, SetUp) {
  coreText e(api());
  EXPECT_EQ(zrct_paragraph_direction(reinterpret_cast<CTParagraphStyleRef>(e.paragraphStyle(0))), 0);
  EXPECT_EQ(zrct_paragraph_direction(reinterpret_cast<CTParagraphStyleRef>(e.paragraphStyle(1))), 1);
  EXPECT_EQ(fromCFString(api(), e.italicMark()), "RuviItalic");
  EXPECT_NE(e.colorSpace(), 0u);

  auto made = newEngine();
  EXPECT_NE(dynamic_cast<coreText*>(made.get()), nullptr);
}

TEST_F(CoreText, FontSmoothing) {
  struct {
    std::optional<long long> value;
    bool hideDefaults;
    bool smooth;
  } cases[] = {
      {std::nullopt, false, true}, {0, false, false}, {2, false, true}, {1, false, true}, {0, true, true},
  };
  for (const auto& c : cases) {
    if (c.value) zrak_set_default_integer("AppleFontSmoothing", *c.value);
    else zrak_remove_default("AppleFontSmoothing");
    if (c.hideDefaults) zrak_hide("NSUserDefaults");
    EXPECT_EQ(fontSmoothing(api()), c.smooth);
    coreText e(api());
    FontRef text = e.font(Style{.Family = "DejaVu Sans"});
    FontRef emoji = e.font(Style{.Family = "Noto Color Emoji"});
    ASSERT_TRUE(text && emoji);
    EXPECT_EQ(text->shaded, c.smooth);
    EXPECT_TRUE(text->thickens);
    EXPECT_FALSE(emoji->shaded);
    EXPECT_FALSE(emoji->thickens);
    zrak_show_all();
  }
}

TEST_F(CoreText, WeightsAndSizes) {
  EXPECT_DOUBLE_EQ(nsWeight(999), 0.62);
  EXPECT_DOUBLE_EQ(nsWeight(900), 0.62);
  EXPECT_NEAR(nsWeight(450), 0.115, 1e-12);
  EXPECT_NEAR(nsWeight(650), 0.35, 1e-12);
  EXPECT_DOUBLE_EQ(nsWeight(50), -0.8);
  EXPECT_DOUBLE_EQ(nsWeight(400), 0);

  coreText e(api());
  const handle f14 = e.ctFont(Style{.Family = "DejaVu Serif", .Size = 14});
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Serif", .Size = 0}), f14);
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Serif", .Size = -3}), f14);
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Serif", .Weight = 400}), f14);
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Serif", .Weight = 1200}),
            e.ctFont(Style{.Family = "DejaVu Serif", .Weight = 999}));
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Serif", .LineHeight = 2, .Lang = "de"}), f14);
  EXPECT_EQ(api().CTFontGetSize(f14), 14);
  // Bold comes from the bold face; the record holds the platform metrics.
  const handle bold = e.ctFont(Style{.Family = "DejaVu Serif", .Weight = 700});
  EXPECT_NE(api().CTFontGetSymbolicTraits(bold) & 2u, 0u);
  FontRef r = e.font(Style{.Family = "DejaVu Serif", .Size = 20});
  EXPECT_EQ(r->Size, 20);
  EXPECT_GT(r->Ascent, 15);
  EXPECT_GT(r->Descent, 3);
}

TEST_F(CoreText, FamilyLists) {
  struct {
    const char* family;
    const char* font;
    std::vector<std::string> cascade;
  } cases[] = {
      {"DejaVu Sans, DejaVu Serif, DejaVu Sans Mono", "DejaVu Sans", {"DejaVu Serif", "DejaVu Sans Mono"}},
      {"Nowhere, DejaVu Serif, DejaVu Sans Mono", "DejaVu Serif", {"DejaVu Sans Mono"}},
      {"Nowhere, 'DejaVu Serif', monospace, sans-serif", "DejaVu Serif", {}},
      {"DejaVu Serif, Nowhere, DejaVu Sans", "DejaVu Serif", {"DejaVu Sans"}},
      {"serif, DejaVu Sans Mono", "DejaVu Sans Mono", {}},
      {"Nowhere", "DejaVu Sans", {}},
      {"", "DejaVu Sans", {}},
      {"system-ui", "DejaVu Sans", {}},
      {"-apple-system, DejaVu Serif", "DejaVu Sans", {"DejaVu Serif"}},
      {"sans-serif", "DejaVu Sans", {}},
      {"monospace", "DejaVu Sans Mono", {}},
      {"ui-monospace", "DejaVu Sans Mono", {}},
      {"dejavu serif", "DejaVu Sans", {}},  // families match by exact name only
  };
  coreText e(api());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const handle f = e.ctFont(Style{.Family = c.family});
    ASSERT_NE(f, 0u);
    EXPECT_EQ(familyOf(f), c.font);
    EXPECT_EQ(cascadeOf(f), c.cascade);
  }
  const handle italic = e.ctFont(Style{.Family = "system-ui", .Italic = true});
  EXPECT_EQ(api().CTFontGetSymbolicTraits(italic) & 1u, 1u);
}

TEST_F(CoreText, SystemFontsWithoutNSFont) {
  // The stand-in's NSFont answers with DejaVu Serif here; CoreText's UI font is
  // DejaVu Sans, so the two paths can be told apart.
  zrak_set_system_families("DejaVu Serif", "DejaVu Serif");
  struct {
    const char* hide;
    const char* system;
    const char* mono;
  } cases[] = {
      {nullptr, "DejaVu Serif", "DejaVu Serif"},
      {"NSFont", "DejaVu Sans", "DejaVu Sans"},  // Menlo is absent: the list ends in the system font
      {"NSFont systemFontOfSize:weight:", "DejaVu Sans", "DejaVu Serif"},
      {"NSFont monospacedSystemFontOfSize:weight:", "DejaVu Serif", "DejaVu Serif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide ? c.hide : "nothing hidden");
    if (c.hide) zrak_hide(c.hide);
    coreText e(api());
    EXPECT_EQ(familyOf(e.ctFont(Style{})), c.system);
    EXPECT_EQ(familyOf(e.ctFont(Style{.Family = "monospace"})), c.mono);
    zrak_show_all();
  }
}

TEST_F(CoreText, RegisteredFacesWinAndPickSlantBeforeWeight) {
  coreText e(api());
  auto bold = fileBytes(std::string(kDejaVu) + "DejaVuSans-Bold.ttf");
  auto oblique = fileBytes(std::string(kDejaVu) + "DejaVuSans-Oblique.ttf");
  auto mono = fileBytes(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  ASSERT_TRUE(e.registerFont(bold, "Brand"));
  ASSERT_TRUE(e.registerFont(oblique, "Brand"));
  // An installed family's name now leads to the registered face.
  ASSERT_TRUE(e.registerFont(mono, "DejaVu Serif"));
  ASSERT_TRUE(e.registerFont(mono, "serif"));

  auto traits = [&](const Style& st) { return api().CTFontGetSymbolicTraits(e.ctFont(st)); };
  EXPECT_EQ(traits(Style{.Family = "brand", .Weight = 700, .Italic = true}) & 3u, 1u);  // italic, not bold
  EXPECT_EQ(traits(Style{.Family = "Brand", .Weight = 300}) & 3u, 2u);                  // bold, upright
  EXPECT_EQ(familyOf(e.ctFont(Style{.Family = "DejaVu Serif"})), "DejaVu Sans Mono");
  // A generic name keeps its meaning.
  EXPECT_EQ(familyOf(e.ctFont(Style{.Family = "serif, DejaVu Sans"})), "DejaVu Sans");
  // Registered names in the fallback list.
  EXPECT_EQ(cascadeOf(e.ctFont(Style{.Family = "DejaVu Sans, Brand"})), std::vector<std::string>{"DejaVu Sans"});
}

// Registered faces are taken by weight as CSS takes them: a family without a medium
// face draws medium in its regular one, not in the bold that lies nearer on the
// platform's scale.
TEST_F(CoreText, RegisteredFacesTakeTheWeightsCssWouldTake) {
  coreText e(api());
  for (const char* file : {"DejaVuSans-ExtraLight.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
    ASSERT_TRUE(e.registerFont(fileBytes(std::string(kDejaVu) + file), "Trio"));
  auto face = [&](int weight) {
    CFStringRef s = CTFontCopyPostScriptName(reinterpret_cast<CTFontRef>(e.ctFont(Style{.Family = "Trio", .Weight = weight})));
    std::string out = cf::Text(s);
    if (s) CFRelease(s);
    return out;
  };
  const struct {
    int weight;
    const char* face;
  } cases[] = {{100, "DejaVuSans-ExtraLight"}, {350, "DejaVuSans-ExtraLight"}, {400, "DejaVuSans"},
               {450, "DejaVuSans"},            {500, "DejaVuSans"},            {550, "DejaVuSans-Bold"},
               {700, "DejaVuSans-Bold"},       {900, "DejaVuSans-Bold"}};
  for (const auto& c : cases) EXPECT_EQ(face(c.weight), c.face) << "weight " << c.weight;
}

TEST_F(CoreText, Features) {
  EXPECT_TRUE(noKerning("liga=0, kern=0"));
  EXPECT_FALSE(noKerning("kern"));
  EXPECT_FALSE(noKerning("liga=0"));
  EXPECT_FALSE(noKerning(""));

  coreText e(api());
  const handle base = e.ctFont(Style{.Family = "DejaVu Sans"});
  const handle kern = e.ctFont(Style{.Family = "DejaVu Sans", .Features = "kern=0"});
  ASSERT_NE(kern, base);
  CFArrayRef settings = zrct_font_features(reinterpret_cast<CTFontRef>(kern));
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(CFArrayGetCount(settings), 1);
  auto setting = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings, 0));
  EXPECT_EQ(cf::Text(CFDictionaryGetValue(setting, reinterpret_cast<const void*>(api().kCTFontOpenTypeFeatureTag))),
            "kern");
  // A one-letter tag parses to nothing: the base font under the featured key.
  EXPECT_EQ(e.ctFont(Style{.Family = "DejaVu Sans", .Features = "k=1"}), base);
  EXPECT_EQ(e.primaryCountForTest(), 3u);
}

TEST_F(CoreText, RecordsAndObliqueTwins) {
  coreText e(api());
  const ctAPI& a = api();
  const handle sans = e.ctFont(Style{.Family = "DejaVu Sans"});
  FontRef r = e.fontOf(sans);
  // Another handle of the same font shares the record.
  const handle copy = a.CTFontCreateCopyWithAttributes(sans, 0, nullptr, 0);
  ASSERT_NE(copy, sans);
  EXPECT_EQ(e.fontOf(copy), r);
  a.CFRelease(copy);
  EXPECT_EQ(e.fontCount(), 1);

  FontRef twin = e.runFont(sans, true);
  ASSERT_NE(twin, r);
  EXPECT_DOUBLE_EQ(a.CTFontGetMatrix(twin->native).c, syntheticItalicSkew);
  EXPECT_NEAR(syntheticItalicSkew, std::tan(14 * M_PI / 180), 1e-15);
  EXPECT_EQ(e.runFont(sans, true), twin);
  EXPECT_EQ(e.runFont(sans, false), r);
  // Italic faces, colour fonts and fonts already sheared keep their own record.
  for (const handle h : {e.ctFont(Style{.Family = "DejaVu Sans", .Italic = true}),
                         e.ctFont(Style{.Family = "Noto Color Emoji"}), twin->native}) {
    EXPECT_EQ(e.runFont(h, true), e.fontOf(h));
  }
}

TEST_F(CoreText, StyleCacheEmptiesAtItsLimit) {
  coreText e(api());
  FontRef first = e.font(Style{.Family = "DejaVu Sans", .Size = 1});
  for (int i = 2; i <= 256; ++i) e.ctFont(Style{.Family = "DejaVu Sans", .Size = static_cast<float>(i)});
  EXPECT_EQ(e.primaryCountForTest(), 256u);
  e.ctFont(Style{.Family = "DejaVu Sans", .Size = 257});
  EXPECT_EQ(e.primaryCountForTest(), 1u);
  // Made again, the font is equal to the old one and finds its record.
  EXPECT_EQ(e.font(Style{.Family = "DejaVu Sans", .Size = 1}), first);
}

TEST_F(CoreText, ForgottenRecordsKeepTheirFontsWhileHeld) {
  const long before = zrct_live_fonts();
  {
    coreText e(api());
    FontRef held = e.font(Style{.Family = "DejaVu Serif", .Size = 30});
    e.forgetFonts();
    e.forgetPrimary();
    EXPECT_EQ(e.fontCount(), 0);
    // A layout that still points at the record can use its font.
    EXPECT_EQ(api().CTFontGetSize(held->native), 30);
    EXPECT_EQ(zrct_live_fonts(), before + 1);
    held.reset();
    EXPECT_EQ(zrct_live_fonts(), before);
  }
  // Through the text system: a layout made before the frame end that drops the records.
  System sys;
  auto owned = std::make_unique<coreText>(api());
  coreText* e = owned.get();
  sys.setEngine(std::move(owned));
  auto layout = sys.Layout(Params{.Text = "abc", .Style = {.Family = "DejaVu Serif", .Size = 31}});
  FontRef f = e->font(Style{.Family = "DejaVu Serif", .Size = 31});
  e->forgetFonts();
  e->forgetPrimary();
  EXPECT_EQ(api().CTFontGetSize(f->native), 31);
}

// Glyphs borrow their fonts from their layout: a layout that outlives the text system,
// its engine and every font cache still draws with live fonts, one owning reference
// per distinct font, a fallback font among them.
TEST_F(CoreText, LayoutKeepsItsGlyphFontsAfterTheSystemIsGone) {
  const long before = zrct_live_fonts();
  std::shared_ptr<const Layout> kept;
  {
    System sys;
    sys.setEngine(std::make_unique<coreText>(api()));
    kept = sys.Shape(Params{.Text = "Ab\U0001F600c\nd\U0001F601", .Style = {.Family = "DejaVu Serif", .Size = 17},
                            .Width = 30});
  }
  ASSERT_GT(zrct_live_fonts(), before);
  std::vector<const Font*> seen;
  for (const Line& line : kept->Lines) {
    for (const Glyph& g : line.Glyphs) {
      ASSERT_NE(g.Font, nullptr);
      const FontRef& f = kept->FontOf(g);
      ASSERT_EQ(f.get(), g.Font);
      EXPECT_GT(api().CTFontGetSize(f->native), 0);
      if (std::find(seen.begin(), seen.end(), g.Font) == seen.end()) seen.push_back(g.Font);
    }
  }
  EXPECT_EQ(seen.size(), 2u);  // DejaVu Serif and the colour emoji font
  EXPECT_EQ(kept->Fonts.size(), seen.size());
  kept.reset();
  EXPECT_EQ(zrct_live_fonts(), before);
}

TEST_F(CoreText, RegistrationErrorsChangeNothing) {
  ctAPI old = api();
  old.CTFontManagerCreateFontDescriptorsFromData = nullptr;
  System sys;
  sys.setEngine(std::make_unique<coreText>(old));
  const auto families = sys.FontFamilies();
  const auto gen = sys.Generation();
  const std::vector<std::uint8_t> junk(100, 7);
  EXPECT_EQ(sys.RegisterFont(junk, "X").error().Message(), "ruvi: adding fonts needs macOS 10.13 or later");

  sys.setEngine(std::make_unique<coreText>(api()));
  EXPECT_EQ(sys.RegisterFont({}, "X").error().Message(), "ruvi: no font data");
  EXPECT_EQ(sys.RegisterFont(junk, "X").error().Message(), "ruvi: cannot add font: not a font Core Text reads");
  EXPECT_EQ(sys.Generation(), gen);
  EXPECT_EQ(sys.FontFamilies(), families);
}

TEST_F(CoreText, FamilyListing) {
  System sys;
  sys.setEngine(std::make_unique<coreText>(api()));
  auto sans = fileBytes(std::string(kDejaVu) + "DejaVuSans.ttf");
  auto mono = fileBytes(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  auto system = sys.FontFamilies();
  auto has = [](const std::vector<FontFamily>& l, const FontFamily& f) {
    return std::find(l.begin(), l.end(), f) != l.end();
  };
  EXPECT_TRUE(has(system, {"DejaVu Sans Mono", true, false}));
  EXPECT_TRUE(has(system, {"DejaVu Serif", false, false}));

  auto layout = sys.Layout(Params{.Text = "abc", .Style = {.Family = "gamma"}});
  const auto gen = sys.Generation();
  ASSERT_TRUE(sys.RegisterFont(sans, "gamma"));
  EXPECT_EQ(sys.Generation(), gen + 1);
  EXPECT_NE(sys.Layout(Params{.Text = "abc", .Style = {.Family = "gamma"}}), layout);
  ASSERT_TRUE(sys.RegisterFont(sans, "gamma"));
  ASSERT_TRUE(sys.RegisterFont(mono, "Beta"));
  ASSERT_TRUE(sys.RegisterFont(sans, "alpha"));
  ASSERT_TRUE(sys.RegisterFont(sans, "ALPHA"));
  // Under its own name only: an installed family's name moves to the registered block.
  ASSERT_TRUE(sys.RegisterFont(sans, ""));

  const std::vector<FontFamily> registered = {
      {"alpha", false, true}, {"Beta", true, true}, {"DejaVu Sans", false, true}, {"gamma", false, true}};
  auto all = sys.FontFamilies();
  ASSERT_GE(all.size(), registered.size());
  EXPECT_EQ(std::vector<FontFamily>(all.begin(), all.begin() + 4), registered);
  // The installed families follow, sorted, without the names registered above.
  std::vector<FontFamily> rest(all.begin() + 4, all.end());
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(), [](const FontFamily& x, const FontFamily& y) {
    return lowerRunes(x.Name) < lowerRunes(y.Name);
  }));
  EXPECT_FALSE(has(rest, {"DejaVu Sans", false, false}));
  EXPECT_TRUE(has(rest, {"DejaVu Serif", false, false}));
  std::set<std::string> names;
  for (const auto& f : all) EXPECT_TRUE(names.insert(lowerRunes(f.Name)).second) << f.Name;
}

TEST_F(CoreText, CollectionsAndHiddenSystemFamilies) {
  const auto ttc = makeCollection({fileBytes(std::string(kDejaVu) + "DejaVuSans.ttf"),
                                   fileBytes(std::string(kDejaVu) + "DejaVuSans-Bold.ttf")});
  {
    // Both faces of the collection are read.
    coreText e(api());
    ASSERT_TRUE(e.registerFont(ttc, "Brand"));
    EXPECT_EQ(api().CTFontGetSymbolicTraits(e.ctFont(Style{.Family = "Brand", .Weight = 700})) & 2u, 2u);
    EXPECT_EQ(api().CTFontGetSymbolicTraits(e.ctFont(Style{.Family = "Brand"})) & 2u, 0u);
  }
  // A system whose installed families are one whose name begins with a dot and
  // DejaVu Sans Mono.
  ctAPI local = api();
  local.CTFontManagerCopyAvailableFontFamilyNames = +[]() -> handle {
    const void* names[] = {cf::MakeString(".Hidden UI"), cf::MakeString("DejaVu Sans Mono")};
    CFArrayRef arr = CFArrayCreate(nullptr, names, 2, &kCFTypeArrayCallBacks);
    for (const void* n : names) CFRelease(n);
    return reinterpret_cast<handle>(arr);
  };
  System sys;
  sys.setEngine(std::make_unique<coreText>(local));
  ASSERT_TRUE(sys.RegisterFont(ttc, "Brand"));
  // Every face went under "Brand": listed once; the dotted family not at all.
  auto all = sys.FontFamilies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (FontFamily{"Brand", false, true}));
  EXPECT_EQ(all[1], (FontFamily{"DejaVu Sans Mono", true, false}));
  EXPECT_EQ(sys.FontFamilies(), all);
}

// Whatever else stands where the font-set script belongs (a FIFO with no writer, a
// link to a device, a socket, a folder) is no script: the stand-in takes its own font
// set at once, never waiting on it or reading it without end. The set is read once a
// process, so each kind is met in a process of its own.
TEST(CoreTextScriptDeathTest, ScriptOfAnotherKindIsNoScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  namespace hf = base::hostilefiletest;
  for (hf::Kind k : hf::kKinds) {
    const fs::path at = fs::temp_directory_path() / ("zr-ct-script-" + std::to_string(::getpid()));
    hf::Make(k, at.string());
    EXPECT_EXIT(
        {
          ::setenv("ZR_TEXT_SCRIPT", at.c_str(), 1);
          CTFontRef font = nullptr;
          const bool ended =
              hf::EndsPromptly([&] { font = zrct_create_font("DejaVu Sans", 12, 0, false); }, {at.string()});
          std::error_code ec;
          fs::remove(at, ec);
          std::fprintf(stderr, "ended=%d font=%d\n", ended, font != nullptr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "ended=1 font=1")
        << hf::Name(k);
    fs::remove(at);
  }
}

}  // namespace
}  // namespace ruvi::text
