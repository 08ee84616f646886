// The text style setters and how the layout's text request resolves them: the
// nearest element that gives a property wins, line heights, language, features,
// weights and the line settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/internal/text/engine.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace textstyle_test {

constexpr Color red = RGB(220, 20, 20), blue = RGB(20, 40, 220);

// Runs check in the first pass of a frame with the rig's Context.
void inFrame(const std::function<void(Context&, context&, engine&)>& check) {
  testing::frameRig r;
  r.body = [&](context& c) {
    // The body runs again for further passes of a frame, so the pass test keeps check from
    // building its elements and asserting more than once. check runs while the tree is being
    // built, so it reads nodes of the current pass.
    if (r.e->pass == 0) check(*r.e->public_, c, *r.e);
  };
  r.frame();
}

TEST(TextStyle, ColourIsInheritedUntilAnElementSetsItsOwn) {
  inFrame([](Context& ctx, context&, engine&) {
    Element a, b;
    Column(ctx).TextColor(red).Children([&] {
      a = Text(ctx, "own").TextColor(blue);
      b = Text(ctx, "inherited");
    });
    EXPECT_EQ(a.node()->resolvedText().ts.color, blue);
    EXPECT_EQ(b.node()->resolvedText().ts.color, red);
  });
}

TEST(TextStyle, LineHeights) {
  inFrame([](Context& ctx, context& c, engine& e) {
    // A relative height reaches the request unchanged, and layout multiplies it by the size: 1.5 *
    // 12 = 18.
    node* rel = Text(ctx, "x").FontSize(12).LineHeight(1.5f).node();
    EXPECT_EQ(rel->textParams(0).Style.LineHeight, 1.5f);
    EXPECT_FLOAT_EQ(e.text->Layout(rel->textParams(0))->Height, 18);
    // A fixed height is turned into a ratio of the element's own size: 20 / 16 = 1.25.
    node* fixed = Text(ctx, "x").FontSize(16).FixedLineHeight(20).node();
    EXPECT_FLOAT_EQ(fixed->textParams(0).Style.LineHeight, 1.25f);
    // Without a size of its own the divisor is the root's, the theme's size.
    node* themed = Text(ctx, "x").FixedLineHeight(20).node();
    EXPECT_FLOAT_EQ(themed->textParams(0).Style.LineHeight, 20 / c.theme->FontSize);
    node* own = Text(ctx, "x").FixedLineHeight(0).node();
    EXPECT_EQ(own->textParams(0).Style.LineHeight, 0);
  });
}

TEST(TextStyle, EmptyLangInheritsAgain) {
  inFrame([](Context& ctx, context&, engine&) {
    node* t = nullptr;
    // The second Lang clears the bit that "de" had set, so the lookup passes over the text and
    // finds the box's "fr". With the bit left set, the request would carry an empty language.
    Box(ctx).Lang("fr").Children([&] { t = Text(ctx, "x").Lang("de").Lang("").node(); });
    EXPECT_EQ(t->ts.set & tsLang, 0u);
    EXPECT_EQ(t->textParams(0).Style.Lang, "fr");
  });
}

TEST(TextStyle, FontFeatures) {
  inFrame([](Context& ctx, context&, engine&) {
    node *none = nullptr, *some = nullptr;
    Box(ctx).FontFeatures({"tnum"}).Children([&] {
      // An empty list is a value of its own, in contrast to an empty Lang: the bit is set and the
      // box's "tnum" is not inherited.
      none = Text(ctx, "x").FontFeatures().node();
      some = Text(ctx, "x").FontFeatures({"ss01", "kern=x", "toolong"}).node();
    });
    EXPECT_EQ(none->ts.set & tsFeatures, tsFeatures);
    EXPECT_EQ(none->textParams(0).Style.Features, "");
    const std::string f = some->textParams(0).Style.Features;
    // The setter keeps malformed entries as given; they fall away only in text::features, which
    // leaves "ss01" out of the three.
    EXPECT_EQ(f, "ss01,kern=x,toolong");
    const std::vector<text::feature> parsed = text::features(f);
    ASSERT_EQ(parsed.size(), 1u);
    // The explicit length reads just the four characters of the tag, with no need for a
    // terminator.
    EXPECT_EQ(std::string(parsed[0].tag, 4), "ss01");
  });
}

TEST(TextStyle, LaterWritesWinAndLineSettings) {
  inFrame([](Context& ctx, context&, engine& e) {
    node* w = Text(ctx, "x").Bold().FontWeight(300).node();
    EXPECT_EQ(w->textParams(0).Style.Weight, 300);
    // Both setters share one bit, so the later Underline has to clear wavy while the underline
    // itself stays.
    node* u = Text(ctx, "x").WavyUnderline().Underline().node();
    EXPECT_TRUE(u->ts.underline);
    EXPECT_FALSE(u->ts.wavy);
    // MaxLines replaces the limit of 1 that SingleLine stored but leaves single set; at 60 the six
    // words then fill all three lines.
    node* lines = Text(ctx, "one two three four five six").SingleLine().MaxLines(3).node();
    EXPECT_TRUE(lines->single);
    EXPECT_EQ(lines->textParams(0).MaxLines, 3);
    EXPECT_EQ(e.text->Layout(lines->textParams(60))->Lines.size(), 3u);
    // An empty mark does not turn the ellipsis off: the cut line still ends in one, compared below
    // with an explicit U+2026.
    node* cut = Text(ctx, "a long line that is cut").SingleLine().Ellipsis("").node();
    const auto l = e.text->Layout(cut->textParams(60));
    ASSERT_EQ(l->Lines.size(), 1u);
    EXPECT_TRUE(l->Truncated);
    // The mark's glyphs (those of no rune) are those of U+2026.
    const auto markOf = [](const text::Layout& lay) {
      std::vector<uint32_t> ids;
      for (const text::Glyph& g : lay.Lines.back().Glyphs)
        if (g.Runes == 0) ids.push_back(g.ID);
      return ids;
    };
    text::Params p = cut->textParams(60);
    p.Ellipsis = "\u2026";
    // Without this check the next comparison would also pass if neither layout had a mark.
    EXPECT_FALSE(markOf(*l).empty());
    EXPECT_EQ(markOf(*l), markOf(*e.text->Layout(p)));
    // Three periods give three mark glyphs, which shows that markOf can tell a dotted mark from
    // the single character.
    p.Ellipsis = "...";
    EXPECT_EQ(markOf(*e.text->Layout(p)).size(), 3u) << "the mark is one character";
  });
}

TEST(TextStyle, SettersOnAStaleElementDoNothing) {
  Element stale;
  // The rig is a local of inFrame, so the element kept here outlives the frame and the engine it
  // was built in.
  inFrame([&](Context& ctx, context&, engine&) { stale = Text(ctx, "x"); });
  EXPECT_FALSE(stale.TextColor(red).Valid());
  // MaxLines is called on the invalid result of FontFeatures, so a chain must carry the invalid
  // state along. This also covers the one setter written without the macro.
  EXPECT_FALSE(stale.FontFeatures({"liga"}).MaxLines(2).Valid());
}

}  // namespace textstyle_test
}  // namespace ruvi::ui
