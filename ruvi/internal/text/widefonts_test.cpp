// The font set the goldens draw with against the set the program draws with: a style the
// views ask for must come out in the same faces in both, or a golden could not show a
// lost weight, slant or monospace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/CoreText.h"

namespace ruvi::text {
namespace {

struct face {
  std::string name;  // PostScript name
  CTFontSymbolicTraits traits = 0;
  bool operator==(const face&) const = default;
};

// The faces of the runs text is shaped into, in order, on the stand-in's present font set.
std::vector<face> facesOf(std::u32string_view text, const Style& style) {
  auto api = sharedCoreText();
  if (!api) return {};
  coreText e(**api);  // a fresh engine: no style resolved on another set is reused
  std::vector<face> out;
  for (const shapedLine& line : e.shape(text, style, {}, 0, false, false)) {
    for (const shapedRun& r : line.runs) {
      const handle native = r.font ? r.font->native : 0;
      CFStringRef ps = native ? CTFontCopyPostScriptName(reinterpret_cast<CTFontRef>(native)) : nullptr;
      out.push_back({cf::Text(ps), native ? (**api).CTFontGetSymbolicTraits(native) : 0u});
      if (ps) CFRelease(ps);
    }
  }
  return out;
}

constexpr CTFontSymbolicTraits kBold = kCTFontTraitBold, kItalic = kCTFontTraitItalic,
                               kMono = kCTFontTraitMonoSpace, kShown = kBold | kItalic | kMono;

TEST(GoldenFontSet, DrawsEveryStyleInTheFacesOfTheProgram) {
  struct Case {
    const char* name;
    std::u32string text;
    Style style;
    CTFontSymbolicTraits traits;  // of every run, among bold, italic and monospace
  } cases[] = {
      {"system font", U"Dictionary", {.Size = 13}, 0},
      {"light", U"Dictionary", {.Size = 13, .Weight = 300}, 0},
      {"medium", U"Dictionary", {.Size = 13, .Weight = 500}, 0},
      {"semibold", U"Dictionary", {.Size = 13, .Weight = 600}, kBold},
      {"between semibold and bold", U"Dictionary", {.Size = 13, .Weight = 650}, kBold},
      {"bold", U"Dictionary", {.Size = 13, .Weight = 700}, kBold},
      {"italic", U"Dictionary", {.Size = 13, .Italic = true}, kItalic},
      {"bold italic", U"Dictionary", {.Size = 13, .Weight = 700, .Italic = true}, kBold | kItalic},
      {"monospace", U"zindrel --reset", {.Family = "monospace", .Size = 12}, kMono},
      {"monospace alias", U"zindrel --reset", {.Family = "ui-monospace", .Size = 12}, kMono},
      {"bold monospace", U"zindrel --reset", {.Family = "monospace", .Size = 12, .Weight = 700}, kBold | kMono},
      {"italic monospace", U"zindrel --reset", {.Family = "monospace", .Size = 12, .Italic = true}, kItalic | kMono},
      {"CJK", U"\u8BED\u5883", {.Size = 11}, 0},
      {"semibold CJK", U"\u8BED\u5883", {.Size = 11, .Weight = 600}, kBold},
      {"bold CJK", U"\u66FF\u6362", {.Size = 20, .Weight = 700}, kBold},
  };
  std::vector<std::vector<face>> program;
  ASSERT_EQ(zrct_set_script(nullptr), 0);  // the set the program starts with when no script names one
  for (const Case& c : cases) program.push_back(facesOf(c.text, c.style));
  fonttest::wideFontSet goldens;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<face> got = facesOf(c.text, c.style);
    ASSERT_FALSE(got.empty()) << c.name;
    for (const face& f : got) {
      EXPECT_EQ(f.traits & kShown, c.traits) << c.name << ": " << f.name;
    }
    std::vector<std::string> want, have;
    for (const face& f : program[i]) want.push_back(f.name);
    for (const face& f : got) have.push_back(f.name);
    EXPECT_EQ(have, want) << c.name << ": the goldens draw it in other faces than the program";
  }
}

// The face a wanted weight takes, as CSS and fontconfig choose it: from 400 to 500 the
// weights up to 500 first, then lighter, then heavier; above 500 heavier first; below
// 400 lighter first. In a family of only Regular and Bold a medium is Regular.
TEST(FaceMatching, TakesTheWeightsCssWouldTake) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  const std::string script = R"({"fonts": [)"
                             R"({"file": ")" + dir + R"(DejaVuSans.ttf", "family": "Two Weights"}, )"
                             R"({"file": ")" + dir + R"(DejaVuSans-Bold.ttf", "family": "Two Weights"}, )"
                             R"(")" + dir + R"(DejaVuSans-ExtraLight.ttf", ")" + dir + R"(DejaVuSans.ttf", )"
                             R"(")" + dir + R"(DejaVuSans-Bold.ttf"]})";
  struct Case {
    const char* family;
    int weight;
    const char* face;
  } cases[] = {
      // Regular and Bold only.
      {"Two Weights", 100, "DejaVuSans"},
      {"Two Weights", 300, "DejaVuSans"},
      {"Two Weights", 400, "DejaVuSans"},
      {"Two Weights", 450, "DejaVuSans"},
      {"Two Weights", 500, "DejaVuSans"},
      {"Two Weights", 501, "DejaVuSans-Bold"},
      {"Two Weights", 600, "DejaVuSans-Bold"},
      {"Two Weights", 650, "DejaVuSans-Bold"},
      {"Two Weights", 900, "DejaVuSans-Bold"},
      // ExtraLight (200), Regular and Bold.
      {"DejaVu Sans", 100, "DejaVuSans-ExtraLight"},
      {"DejaVu Sans", 300, "DejaVuSans-ExtraLight"},
      {"DejaVu Sans", 350, "DejaVuSans-ExtraLight"},
      {"DejaVu Sans", 400, "DejaVuSans"},
      {"DejaVu Sans", 500, "DejaVuSans"},
      {"DejaVu Sans", 550, "DejaVuSans-Bold"},
      {"DejaVu Sans", 900, "DejaVuSans-Bold"},
  };
  fonttest::wideFontSet restore;  // the set the other tests draw with comes back after
  ASSERT_EQ(zrct_set_script(script.c_str()), 0);
  for (const Case& c : cases) {
    const std::vector<face> got = facesOf(U"Dictionary", {.Family = c.family, .Size = 13, .Weight = c.weight});
    ASSERT_EQ(got.size(), 1u) << c.family << " " << c.weight;
    EXPECT_EQ(got[0].name, c.face) << c.family << " " << c.weight;
  }
}

}  // namespace
}  // namespace ruvi::text
