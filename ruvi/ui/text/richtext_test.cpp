// Rich text: the element cache (join, styles, key, paints), the painting view of
// runs (colours, visual runs, backgrounds, decorations) and the measure cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/testing/texttest.hpp"
#include "ruvi/ui/text/richtext.hpp"

namespace ruvi::ui {
namespace {

using testing::textWindow;

constexpr Color body = RGB(30, 30, 30), rose = RGB(220, 40, 90), teal = RGB(20, 150, 140),
                sand = RGB(240, 220, 160);

// A style's End counts the code points of all runs up to and including its own: runs of 2, 0 and 1
// give 2, 2, 3.
std::vector<int64_t> ends(const spanCache& c) {
  std::vector<int64_t> out;
  for (const text::Span& s : c.styles) out.push_back(s.End);
  return out;
}

TEST(RichText, EmptyRunPaintsNothing) {
  spanCache c;
  const std::vector<Span> runs = {{.Text = "ab", .Color = rose}, {.Text = "", .Color = teal}, {.Text = "c"}};
  c.update(runs);
  EXPECT_EQ(ends(c), (std::vector<int64_t>{2, 2, 3}));
  const spanPaint sp{&runs, &c.styles};
  EXPECT_EQ(sp.at(1), 0);
  // An offset belongs to the first run whose End is greater. For offset 2 neither of the first two
  // ends, 2 and 2, is, so the empty run is passed over and run 2, ending at 3, holds it.
  EXPECT_EQ(sp.at(2), 2) << "no code point falls into the empty run";
  EXPECT_EQ(sp.at(3), -1);
  EXPECT_EQ(sp.color(2, body), body);
  EXPECT_EQ(sp.color(0, body), rose);
}

TEST(RichText, JoinKeepsTheStringWhileTextsSpellIt) {
  spanCache c;
  // join returns a reference into the cache, not into the temporary list, so the reference stays
  // usable after this statement.
  const std::string& first = c.join({{.Text = "ab"}, {.Text = "c"}});
  const char* data = first.data();
  c.update({{.Text = "ab"}, {.Text = "c"}});
  const std::string key = c.key;
  const std::string& again = c.join({{.Text = "a"}, {.Text = "bc"}});
  EXPECT_EQ(again, "abc");
  EXPECT_EQ(again.data(), data) << "the same string object";
  // The joined text is still "abc", but the split moved from 2 to 1, so an unchanged text must not
  // be taken for unchanged styles.
  c.update({{.Text = "a"}, {.Text = "bc"}});
  EXPECT_EQ(ends(c), (std::vector<int64_t>{1, 3}));
  EXPECT_NE(c.key, key) << "the styles were encoded again";
  EXPECT_EQ(c.join({{.Text = "ab"}, {.Text = "d"}}), "abd");
}

TEST(RichText, KeyFollowsLayoutFieldsOnly) {
  spanCache c;
  c.update({{.Text = "ab"}, {.Text = "cd"}});
  EXPECT_FALSE(c.paints);
  // The address is kept besides the contents: encoding again would give equal contents here, so
  // contents alone cannot show that the work was skipped.
  const char* key = c.key.data();
  const std::string before = c.key;
  c.update({{.Text = "ab", .Color = rose}, {.Text = "cd"}});
  EXPECT_TRUE(c.paints);
  EXPECT_EQ(c.key.data(), key) << "a colour change keeps the key";
  c.update({{.Text = "ab"}, {.Text = "cd"}});
  EXPECT_FALSE(c.paints) << "paints follows every update";
  c.update({{.Text = "ab", .Size = 20}, {.Text = "cd"}});
  EXPECT_NE(c.key, before);
}

TEST(RichText, ElementRunsReachTheLayoutAndThePainter) {
  textWindow p;
  // Set by the build callback and read by the second one, after layout and painting; both capture
  // it by reference, so it has to outlive run.
  node* t = nullptr;
  p.run(
      [&] {
        t = coreRichText(p.c(), {{.Text = "ab", .Color = rose}, {.Text = "cd", .Size = 20}});
      },
      [&] {
        EXPECT_EQ(t->text, "abcd");
        ASSERT_TRUE(t->tl);
        EXPECT_EQ(t->tl->Params.Spans, t->st->spans->key);
        EXPECT_EQ(t->tl->Lines[0].Glyphs[3].Size, 20) << "the run's size went through the layout";
        ASSERT_EQ(p.e().scene.Glyphs.size(), 4u);
        EXPECT_EQ(p.e().scene.Glyphs[0].Color, rose.scene());
        EXPECT_EQ(p.e().scene.Glyphs[2].Color, p.c().theme->Text.scene()) << "no run colour: the text's";
      },
      true);
}

TEST(RichText, RunColoursAndDecorations) {
  textWindow p;
  p.run([] {},
        [&] {
          // RichText is given no colour, so a run without a usable one takes the theme's text
          // colour; setting that makes the expected fallback body.
          p.c().theme->Text = body;
          p.e().painter.RichText(0, 0, 0,
                                 {{.Text = "ab", .Color = rose, .Underline = true},
                                  {.Text = "cd", .Color = RGBA(1, 2, 3, 0), .Strikethrough = true,
                                   .DecorationColor = teal},
                                  {.Text = "e", .Color = teal}});
          const auto& g = p.e().scene.Glyphs;
          ASSERT_EQ(g.size(), 5u);
          EXPECT_EQ(g[0].Color, rose.scene());
          EXPECT_EQ(g[2].Color, body.scene()) << "a run colour of alpha 0 falls back";
          EXPECT_EQ(g[4].Color, teal.scene());
          std::vector<scene::Color> fills;
          for (const scene::Op& op : p.fills()) fills.push_back(op.Color);
          EXPECT_EQ(fills, (std::vector<scene::Color>{rose.scene(), teal.scene()}))
              << "the underline in its run's colour, the strike in its decoration colour";
        });
}

TEST(RichText, ElementDecorationsKeepTheTextColour) {
  struct row {
    std::string name;
    Color deco;
    scene::Color want;
  } rows[] = {
      {"the text colour, not the run's", {}, body.scene()},
      {"the decoration colour", teal, teal.scene()},
  };
  for (const row& r : rows) {
    textWindow p;
    p.run([] {},
          [&] {
            const std::vector<Span> runs = {{.Text = "ab", .Color = rose}};
            spanCache c;
            c.update(runs);
            const spanPaint sp{&runs, &c.styles};
            textStyle ts;
            // The underline is set on the whole text and not on the run, so rose colours the
            // glyphs but leaves the line alone.
            ts.underline = true, ts.decoColor = r.deco;
            p.e().painter.textLayout(p.lay("ab").get(), 0, 0, body, ts, &sp);
            const auto f = p.fills();
            ASSERT_EQ(f.size(), 1u) << r.name;
            EXPECT_EQ(f[0].Color, r.want) << r.name;
            EXPECT_EQ(p.e().scene.Glyphs[0].Color, rose.scene()) << r.name;
          });
  }
}

TEST(RichText, RoundedAndLineBackgrounds) {
  struct row {
    float radius;
    scene::Rect want;
    float radii;
  } rows[] = {
      // Size 20, pad min(4.4, 4): x (10 + 0 - 4) × 5, from the baseline 16 less
      // 19.6, 26.4 high; all × 5.
      {4, {30, -18, 140, 132}, 20},
      {0, {50, 0, 100, 100}, 0},  // the line box: 20 high
  };
  for (const row& r : rows) {
    // A scale of 5 makes the fractions whole: the top is (16 - 19.6) × 5 = -18 and the height 26.4
    // × 5 = 132. The width is two glyphs of 10 plus the pad of 4 on either side, 28 × 5 = 140.
    textWindow p(100, 40, 5);
    p.run([] {},
          [&] {
            p.e().painter.RichText(10, 0, 0, {{.Text = "ab", .Size = 20, .Background = sand, .Radius = r.radius}});
            const auto f = p.fills();
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0].Rect, r.want) << r.radius;
            EXPECT_EQ(f[0].Radii[0], r.radii);
            EXPECT_EQ(f[0].Color, sand.scene());
          });
  }
}

TEST(RichText, OneBackgroundPerVisualRun) {
  // Runs [0, 4) and [4, 6); visually the first is broken by the second (a
  // right-to-left run around a number).
  const std::vector<Span> runs = {{.Text = "abcd", .Background = sand}, {.Text = "12", .Background = teal}};
  spanCache c;
  c.update(runs);
  text::Line line;
  // Glyphs stand in visual order, while a cluster is a place in the logical text; with run ends 4
  // and 6, clusters 3 2, 4 5 and 1 0 fall into runs 0, 1 and 0.
  const int clusters[] = {3, 2, 4, 5, 1, 0};
  for (int i = 0; i < 6; i++)
    line.Glyphs.push_back({.Size = 14, .X = 10.0f * static_cast<float>(i), .Advance = 10, .Cluster = clusters[i]});
  line.Height = 14;
  const spanPaint sp{&runs, &c.styles};
  std::vector<std::vector<float>> got;
  sp.runs(line, [&](int run, int i, int end, float x0, float x1) {
    got.push_back({float(run), float(i), float(end), x0, x1});
  });
  // Each row is run, first glyph, end glyph, x0, x1. Run 0 comes twice, over 0 to 20 and 40 to 60;
  // a single extent for it would reach from 0 to 60 and cover run 1.
  EXPECT_EQ(got, (std::vector<std::vector<float>>{{0, 0, 2, 0, 20}, {1, 2, 4, 20, 40}, {0, 4, 6, 40, 60}}));
  textWindow p;
  p.run([] {},
        [&] {
          sp.backgrounds(p.e().painter, line, 0, 0);
          EXPECT_EQ(p.fills().size(), 3u);
        });
}

TEST(RichText, MeasureCacheRoundRobin) {
  textWindow p;
  p.run([] {},
        [&] {
          engine& e = p.e();
          const auto list = [](int i) { return std::vector<Span>{{.Text = "run " + std::to_string(i)}}; };
          // Each list is a miss and takes the next slot, so list i lands in slot i and the eighth
          // brings nextMeasured back to 0. The returned reference points into the slot, so its
          // address tells which one was used.
          for (int i = 0; i < 8; i++) EXPECT_EQ(&e.richParams(list(i), 100), &e.measured[size_t(i)].p);
          EXPECT_EQ(&e.richParams(list(0), 100), &e.measured[0].p) << "a hit";
          EXPECT_EQ(e.nextMeasured, 0);
          EXPECT_EQ(&e.richParams(list(8), 100), &e.measured[0].p) << "the ninth list replaces the first";
          // List 0 lost its slot to list 8, so it misses and now replaces list 1.
          EXPECT_EQ(&e.richParams(list(0), 100), &e.measured[1].p) << "the first is measured again";
          // List 3 still sits in slot 3 for width 100, but the width is part of the match, so
          // 100.5 misses and takes slot 2.
          EXPECT_EQ(&e.richParams(list(3), 100.5f), &e.measured[2].p) << "another width, another entry";
          EXPECT_EQ(e.measured[2].p.Text, "run 3");
          EXPECT_EQ(e.measured[2].p.Width, 100.5f);
          const auto [w, h] = p.e().painter.MeasureText(0, list(5));
          EXPECT_EQ(w, 50);
          EXPECT_GT(h, 0);
        });
}

}  // namespace
}  // namespace ruvi::ui
