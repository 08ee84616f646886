/*
 * Checks the text helpers that need no platform engine, and the fallback stubEngine, called
 * directly and through System::Layout. The name, feature and family tests are tables, so a new
 * case is one more row. The stubEngine tests rest on its fixed proportions: at size 20 a glyph
 * advances 10, the ascent is 16 and the descent 4.
 */
#include "ruvi/internal/text/engine.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {
namespace {

// Case is ignored but the whole string must match: "serif " with its trailing space gives the
// empty result, as Helvetica does. The empty name counts as system-ui.
TEST(Engine, GenericNames) {
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"", "system-ui"},           {"System-UI", "system-ui"},   {"-APPLE-system", "system-ui"},
      {"ui-sans-serif", "system-ui"}, {"BlinkMacSystemFont", "system-ui"}, {"Serif", "serif"},
      {"UI-Serif", "serif"},       {"sans-serif", "sans-serif"}, {"MONOSPACE", "monospace"},
      {"ui-monospace", "monospace"}, {"Helvetica", ""},          {"serif ", ""},
  };
  for (auto c : cases) EXPECT_EQ(generic(c.name), c.want) << c.name;
}

// Taking a reference to five chars makes a three-letter literal fail to compile; the closing zero
// is not copied.
feature F(const char (&tag)[5], std::uint32_t v) {
  feature f;
  std::copy(tag, tag + 4, f.tag);
  f.value = v;
  return f;
}

// A malformed entry is dropped alone and its neighbours stay. A bare tag means 1, and 4294967296,
// one above the 32-bit maximum, loses its entry instead of wrapping to 0.
TEST(Engine, FeatureStrings) {
  struct {
    const char* s;
    std::vector<feature> want;
  } cases[] = {
      {"liga=0, kern", {F("liga", 0), F("kern", 1)}},
      {"  ss01 =  7 ,smcp", {F("ss01", 7), F("smcp", 1)}},
      {"liga=x, kern=2", {F("kern", 2)}},
      {"lig=1,dlig", {F("dlig", 1)}},
      {"liga=4294967296,onum=4294967295", {F("onum", 4294967295u)}},
      {"liga=-1,zero=", {}},
      {"li\x01g=1", {}},
      {"", {}},
      {",,", {}},
  };
  for (auto& c : cases) EXPECT_EQ(features(c.s), c.want) << c.s;
}

// Spaces and both kinds of quote come off an entry's ends, paired or not; an entry left empty is
// skipped.
TEST(Engine, FamilyLists) {
  struct {
    const char* s;
    std::vector<std::string> want;
  } cases[] = {
      {R"("Helvetica Neue", , 'Menlo')", {"Helvetica Neue", "Menlo"}},
      {R"( "'Mixed Quotes"' ,x)", {"Mixed Quotes", "x"}},
      {R"("", '' , ")", {}},
      {"Arial", {"Arial"}},
  };
  for (auto& c : cases) EXPECT_EQ(familyList(c.s), c.want) << c.s;
}

// The index gets one rune number per appended unit, then the rune count: the surrogate pair
// repeats 1, and 3 closes the list. Numbering starts at 0 whatever the vectors already held.
TEST(Engine, AppendUTF16) {
  std::vector<std::uint16_t> units{0x20};
  std::vector<int> index{7};
  std::u32string runes = U"A\U0001F600B";
  appendUTF16(units, index, runes);
  EXPECT_EQ(units, (std::vector<std::uint16_t>{0x20, 0x41, 0xD83D, 0xDE00, 0x42}));
  EXPECT_EQ(index, (std::vector<int>{7, 0, 1, 1, 2, 3}));

  units.clear();
  index.clear();
  // A lone surrogate and a value above 0x10FFFF each become one U+FFFD; 0xFFFF passes unchanged.
  std::u32string bad = {0xD800, 0x110000, 0xFFFF};
  appendUTF16(units, index, bad);
  EXPECT_EQ(units, (std::vector<std::uint16_t>{0xFFFD, 0xFFFD, 0xFFFF}));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Engine, FallbackEngine) {
  stubEngine e;
  EXPECT_EQ(e.baseline(2.5f), 3.0f);
  EXPECT_EQ(e.baseline(-2.5f), -3.0f);
  EXPECT_EQ(e.baseline(2.49f), 2.0f);
  auto err = e.registerFont({}, "x");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "ruvi: this system has no text engine to add fonts to");
  EXPECT_EQ(e.positions(nullptr, 2, true), (std::pair<int, bool>{1, true}));
  auto bm = e.glyph(nullptr, 1, 2, 0, 0, false);
  EXPECT_EQ(bm.w, 0);
  EXPECT_EQ(bm.h, 0);
  EXPECT_TRUE(bm.pix.empty());

  // Every style of one size shares one font; size 0 is 14.
  Style a{.Size = 20}, b{.Family = "Menlo", .Size = 20, .Weight = 700, .Italic = true};
  EXPECT_EQ(e.font(a), e.font(b));
  EXPECT_EQ(e.font(Style{})->Size, 14);
  EXPECT_EQ(e.font(a)->Ascent, 16);
  EXPECT_EQ(e.font(a)->Descent, 4);
}

TEST(Engine, ShapeResultsOutliveLaterShapingUntilReset) {
  stubEngine e;
  std::u32string first = U"abc", second(5000, U'x');
  auto one = e.shape(first, Style{.Size = 20}, {}, 0, true, false);
  auto two = e.shape(second, Style{}, {}, 0, false, false);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].runs.size(), 1u);
  // This reads the first result after 5000 more glyphs were shaped, so growing storage must not
  // move it. After resetScratch neither it nor the earlier spans may be read.
  const auto& glyphs = one[0].runs[0].glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[2].X, 20);
  EXPECT_EQ(glyphs[2].Advance, 10);
  EXPECT_EQ(glyphs[2].Cluster, 2);
  EXPECT_TRUE(glyphs[2].RTL);
  EXPECT_EQ(two[0].runs[0].glyphs.size(), 5000u);
  e.resetScratch();  // drops the big arena; shaping again still works
  auto three = e.shape(first, Style{}, {}, 0, false, false);
  EXPECT_EQ(three[0].end, 3);
}

TEST(Engine, FallbackLayoutOfTenRunes) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  // Ten runes of advance 10 make 100, and the fallback does not wrap them at 30.
  auto l = sys.Layout(Params{.Text = "abcdefghij", .Style = {.Size = 20}, .Width = 30});
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_EQ(l->Lines[0].Width, 100);
  EXPECT_EQ(l->Lines[0].Height, 20);
  EXPECT_EQ(l->Width, 100);
  EXPECT_EQ(l->Height, 20);
  EXPECT_FALSE(l->Truncated);
  // Only a line limit followed by more paragraphs truncates.
  EXPECT_FALSE(sys.Layout(Params{.Text = "abcdefghij", .Style = {.Size = 20}, .MaxLines = 1})->Truncated);
  EXPECT_TRUE(sys.Layout(Params{.Text = "abcdefghij\nk", .Style = {.Size = 20}, .MaxLines = 1})->Truncated);
}

TEST(Engine, FallbackEngineAddsNoFonts) {
  stubEngine e;
  EXPECT_FALSE(e.registerFont({}, "").has_value());
  EXPECT_EQ(dynamic_cast<fontForgetter*>(static_cast<engine*>(&e)), nullptr);
}

}  // namespace
}  // namespace ruvi::text
