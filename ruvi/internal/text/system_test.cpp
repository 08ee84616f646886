#include "ruvi/internal/text/system.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "ruvi/internal/text/fakeengine_test.hpp"

namespace ruvi::text {
namespace {

using testing::fakeEngine;
using testing::fakeSystem;
using testing::forgetfulEngine;

Params P(std::string text) { return Params{.Text = std::move(text)}; }

TEST(System, EqualRequestsShareOneLayout) {
  fakeSystem f;
  Params p = P("hello");
  auto a = f.sys.Layout(p);
  p.Text += "";  // an equal copy
  // A temporary copy is passed, so the hit has to come from comparing values, not from the address
  // of the request.
  auto b = f.sys.Layout(Params(p));
  EXPECT_EQ(a, b);
  EXPECT_EQ(f.sys.LayoutsMade(), 1u);
  // Any field makes another request.
  EXPECT_NE(f.sys.Layout(Params{.Text = "hello", .KeepSpaces = true}), a);
  EXPECT_EQ(f.sys.LayoutsMade(), 2u);
}

TEST(System, ShapeAlwaysBuildsAndStaysOutOfTheCache) {
  fakeSystem f;
  auto a = f.sys.Shape(P("x"));
  auto b = f.sys.Shape(P("x"));
  EXPECT_NE(a, b);
  EXPECT_EQ(f.sys.LayoutsMade(), 2u);
  // The first cached request still builds, which shows that neither earlier call to Shape left an
  // entry behind.
  auto c = f.sys.Layout(P("x"));
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(f.sys.LayoutsMade(), 3u);
}

// A request handed over is moved into its layout: the layout is built from it all the
// same, as from one lent.
TEST(System, ShapeOfAHandedOverRequestIsShapeOfItLent) {
  // The long family name lives on the heap, so a move really takes it away and a build that read
  // the request afterwards would differ. The second case has three paragraphs against a limit of
  // two lines.
  const Params cases[] = {
      P("one line"),
      Params{.Text = "first\nsecond\nthird", .Style = {.Family = "A family name past the short-string size"},
             .MaxLines = 2, .Ellipsis = "..."},
      Params{.Text = "\u6587\u5b57\u4f1a\u53bb\u54ea\u91cc\uff0c\u4e0d\u4fdd\u5b58", .Width = 40, .KeepSpaces = true},
  };
  for (const Params& want : cases) {
    SCOPED_TRACE(want.Text);
    fakeSystem f;
    auto lent = f.sys.Shape(want);
    // A separate copy is given up, because the original is still needed for the comparisons below.
    Params own = want;
    auto handed = f.sys.Shape(std::move(own));
    EXPECT_EQ(lent->Params, want);
    EXPECT_EQ(handed->Params, want);
    EXPECT_EQ(handed->Runes, lent->Runes);
    // Equality alone would also hold if both builds had lost their text.
    EXPECT_FALSE(handed->Runes.empty());
    EXPECT_EQ(handed->Truncated, lent->Truncated);
    // Stops the test on a mismatch, since the loop indexes both line lists by one count.
    ASSERT_EQ(handed->Lines.size(), lent->Lines.size());
    for (std::size_t i = 0; i < lent->Lines.size(); ++i) {
      EXPECT_EQ(handed->Lines[i].Start, lent->Lines[i].Start);
      EXPECT_EQ(handed->Lines[i].End, lent->Lines[i].End);
    }
  }
}

// Shapes nothing: every paragraph becomes one empty line covering it.
class linelessEngine : public stubEngine {
 public:
  std::span<const shapedLine> shape(std::span<const char32_t>, const Style&, const std::vector<Span>&, float, bool,
                                    bool) override {
    return {};
  }
};

TEST(System, HugeLayoutsAndNaNRequestsAreNotCached) {
  System sys;
  sys.setEngine(std::make_unique<linelessEngine>());
  Params big = P(std::string(100000, 'a'));  // about 85 bytes a rune
  auto a = sys.Layout(big);
  ASSERT_EQ(a->Lines.size(), 1u);
  EXPECT_EQ(a->Lines[0].End, 100000);
  // At about 85 bytes a rune, 100000 runes come to roughly 8.5 million bytes, just over 8 MiB
  // (8388608). The 90000 used below come to about 7.65 million and fit.
  EXPECT_GT(layoutBytes(*a), 8 << 20);
  auto b = sys.Layout(big);
  // The first layout is still held, so the second cannot reuse its address and a different pointer
  // proves a second build.
  EXPECT_NE(a, b);
  EXPECT_EQ(sys.LayoutsMade(), 2u);
  EXPECT_EQ(sys.cachedLayoutsForTest(), 0u);
  big.Text.resize(90000);  // under the limit
  EXPECT_EQ(sys.Layout(big), sys.Layout(big));

  // A request holding NaN never equals itself; caching it would only pile up entries.
  Params nan = P("x");
  nan.Width = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sys.Layout(nan)->Lines.size(), 1u);
  EXPECT_EQ(sys.cachedLayoutsForTest(), 1u);  // only the layout under the limit
}

TEST(System, CountLimitEvictsLeastRecentlyUsed) {
  fakeSystem f;
  // Fills the cache exactly to its limit, oldest first, without evicting anything.
  for (int i = 0; i < 4096; ++i) f.sys.Layout(P(std::to_string(i)));
  EXPECT_EQ(f.sys.cachedLayoutsForTest(), 4096u);
  f.sys.Layout(P("0"));  // now the most recent; "1" is the oldest
  f.sys.Layout(P("new"));
  EXPECT_EQ(f.sys.cachedLayoutsForTest(), 4096u);
  auto made = f.sys.LayoutsMade();
  f.sys.Layout(P("0"));
  EXPECT_EQ(f.sys.LayoutsMade(), made);
  // Asked for last, because this miss inserts an entry and evicts another, which would disturb the
  // checks above.
  f.sys.Layout(P("1"));
  EXPECT_EQ(f.sys.LayoutsMade(), made + 1);
}

TEST(System, IdleLayoutsLeaveAfter240Frames) {
  fakeSystem f;
  auto held = f.sys.Layout(P("a"));
  for (int i = 0; i < 240; ++i) f.sys.EndFrame();
  // This hit also renews the entry's age, so the 241 frames below count from here. An entry idle
  // for exactly 240 frames stays; one more frame removes it.
  f.sys.Layout(P("a"));
  EXPECT_EQ(f.sys.LayoutsMade(), 1u);
  for (int i = 0; i < 241; ++i) f.sys.EndFrame();
  EXPECT_EQ(f.sys.cachedLayoutsForTest(), 0u);
  auto again = f.sys.Layout(P("a"));
  EXPECT_EQ(f.sys.LayoutsMade(), 2u);
  // The caller's share outlives the eviction.
  EXPECT_EQ(held->Runes, U"a");
}

TEST(System, SettingsAndGeneration) {
  fakeSystem f;
  auto a = f.sys.Layout(P("a"));
  f.sys.SetUIFamily("Inter");
  f.sys.SetFontRendering("gray", "slight", "rgb");
  f.sys.SetFontRendering("gray", "slight", "rgb");
  // Changing these settings after a layout exists starts no new generation, so the cached layout
  // is still served.
  EXPECT_EQ(f.sys.Generation(), 0u);
  EXPECT_EQ(f.sys.Layout(P("a")), a);

  f.sys.SetLanguage("");  // the current value
  EXPECT_EQ(f.sys.Generation(), 0u);
  EXPECT_EQ(f.sys.Layout(P("a")), a);

  f.sys.SetLanguage("he");
  EXPECT_EQ(f.sys.Generation(), 1u);
  EXPECT_EQ(f.sys.Language(), "he");
  auto b = f.sys.Layout(P("a"));
  EXPECT_NE(b, a);
  EXPECT_EQ(f.eng->langs.back(), "he");  // the default language reaches the engine
  EXPECT_EQ(b->Params.Style.Lang, "");   // but the request stays as given
  f.sys.Layout(Params{.Text = "b", .Style = {.Lang = "ja"}});
  // A language named in the request wins over the default one.
  EXPECT_EQ(f.eng->langs.back(), "ja");
  f.sys.SetLanguage("he");
  EXPECT_EQ(f.sys.Generation(), 1u);
}

TEST(System, ManyNativeFontsResetEverythingAtFrameEnd) {
  fakeSystem<forgetfulEngine> f;
  f.sys.Layout(Params{.Text = "ab\ncd", .Width = 100, .MaxLines = 1});  // also caches a mark width
  EXPECT_EQ(f.sys.cachedMarksForTest(), 1u);
  // 512 native fonts are still tolerated at the end of a frame; the reset starts at 513.
  f.eng->count = 512;
  f.sys.EndFrame();
  EXPECT_EQ(f.sys.Generation(), 0u);
  EXPECT_EQ(f.sys.cachedLayoutsForTest(), 1u);

  f.eng->count = 513;
  f.sys.EndFrame();
  EXPECT_EQ(f.eng->forgotten, 1);
  EXPECT_EQ(f.sys.Generation(), 1u);
  EXPECT_EQ(f.sys.cachedLayoutsForTest(), 0u);
  EXPECT_EQ(f.sys.cachedFontsForTest(), 0u);
  EXPECT_EQ(f.sys.cachedMarksForTest(), 0u);
}

TEST(System, Metrics) {
  // With a font and no line height set, the result is ascent plus descent plus gap: 8 + 2 + 0 = 10
  // here. Without a font, ascent and descent are 0.8 and 0.2 of the size, so the default 14 gives
  // 11.2 and 2.8. A set line height multiplies the style's size, not the font's: 2 × 14 = 28 even
  // with this font of size 10.
  Font f{.Size = 10, .Ascent = 8, .Descent = 2, .LineGap = -3};
  struct {
    const Font* font;
    Style st;
    Metrics3 want;
  } cases[] = {
      {nullptr, {}, {11.2f, 2.8f, 14}},
      {nullptr, {.LineHeight = 2}, {11.2f, 2.8f, 28}},
      {&f, {.LineHeight = 2}, {8, 2, 28}},
      {&f, {.Size = 10}, {8, 2, 10}},  // a negative gap counts as 0
      {nullptr, {.Size = 20}, {16, 4, 20}},
  };
  for (auto& c : cases) {
    auto m = metricsOf(c.font, c.st);
    EXPECT_FLOAT_EQ(m.ascent, c.want.ascent);
    EXPECT_FLOAT_EQ(m.descent, c.want.descent);
    EXPECT_FLOAT_EQ(m.lineHeight, c.want.lineHeight);
  }
  fakeSystem fs;
  fs.eng->lineGap = 1;
  EXPECT_EQ(fs.sys.Metrics(Style{.Size = 10}), (Metrics3{8, 2, 11}));
}

TEST(System, FontCacheKeysAndLimit) {
  fakeSystem f;
  f.sys.Preload();
  EXPECT_EQ(f.eng->fontCalls, 1);
  f.sys.Layout(P("a"));  // the default style's font is already there
  // These styles spell out the defaults or change only fields that do not select a font, so all of
  // them must find the one preloaded entry.
  Style styles[] = {{.Size = 14, .Weight = 400}, {.LineHeight = 2}, {.LetterSpacing = 1},
                    {.Features = "liga=0"}, {.Lang = "fr"}};
  for (const Style& st : styles) f.sys.Metrics(st);
  EXPECT_EQ(f.eng->fontCalls, 1);
  EXPECT_EQ(f.sys.cachedFontsForTest(), 1u);

  // 1023 new sizes join the default font to make 1024. The next new font empties the full cache
  // instead of evicting one entry, leaving only itself.
  for (int i = 1; i < 1024; ++i) f.sys.Metrics(Style{.Size = 100.0f + static_cast<float>(i)});
  EXPECT_EQ(f.sys.cachedFontsForTest(), 1024u);
  f.sys.Metrics(Style{.Size = 1});
  EXPECT_EQ(f.sys.cachedFontsForTest(), 1u);
}

TEST(System, ShadeOfColours) {
  struct {
    std::uint8_t r, g, b;
    // Classes are not equal quarters of the channel value: grey 128 is class 1, where 128 / 64
    // would give 2. Full green counts as light and full blue as dark.
    Shade want;
  } cases[] = {{0, 0, 0, 0}, {255, 255, 255, 3}, {128, 128, 128, 1}, {0, 255, 0, 3}, {0, 0, 255, 0}};
  for (auto c : cases) EXPECT_EQ(ShadeOf(c.r, c.g, c.b), c.want) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(System, SharedIsOneSystemWithItsAtlases) {
  System* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after every join, so the test
  // itself adds no data race.
  for (auto& s : seen) threads.emplace_back([&s] { s = &Shared(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->MaskAtlas.BPP, 1);
  EXPECT_EQ(seen[0]->MaskAtlas.W, 256);
  // One byte a pixel at width 256 makes 256 rows. The colour atlas starts with 4 bytes, a single
  // pixel.
  EXPECT_EQ(seen[0]->MaskAtlas.Pix.size(), 65536u);
  EXPECT_EQ(seen[0]->ColorAtlas.BPP, 4);
  EXPECT_EQ(seen[0]->ColorAtlas.Pix.size(), 4u);
  EXPECT_FLOAT_EQ(static_cast<float>(syntheticItalicSkew), 0.249328f);
}

}  // namespace
}  // namespace ruvi::text
