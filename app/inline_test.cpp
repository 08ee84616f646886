// The in-place overlay's placement, paragraphs, covers and text fitting.
#include "app/inline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/testing/painttest.hpp"

namespace zindrel {
namespace {

constexpr core::Rect kDisplay{0, 0, 1440, 900};

TEST(InlineLayout, ToolbarBelowAboveOrInsideTheSelection) {
  struct tc {
    const char* name;
    core::Rect sel, bar, frame;
  };
  const tc cases[] = {
      // Too near the bottom for the toolbar below: it goes above, right-aligned.
      {"above", {100, 820, 300, 40}, {50, 780, 350, 32}, {50, 780, 350, 80}},
      // Narrower than the toolbar near the left edge: 8 points inside the display,
      // running past the selection, and the frame spans it.
      {"below", {20, 100, 200, 50}, {8, 158, 350, 32}, {8, 100, 350, 90}},
      // Neither below nor above fits: inside, 8 points above the selection's bottom.
      {"inside", {500, 20, 400, 860}, {550, 840, 350, 32}, {500, 20, 400, 860}},
      // Right-aligned with a wide selection.
      {"wide", {200, 300, 800, 100}, {650, 408, 350, 32}, {200, 300, 800, 140}},
      // At the right edge: kept 8 points inside, the frame clamped to the display.
      {"right edge", {1300, 300, 140, 100}, {1082, 408, 350, 32}, {1082, 300, 358, 140}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bar, frame] = inlineLayout(c.sel, kDisplay);
    EXPECT_EQ(bar, c.bar);
    EXPECT_EQ(frame, c.frame);
  }
  // A second display's origin is respected on every side.
  auto [bar, frame] = inlineLayout({1450, -400, 100, 50}, {1440, -500, 1000, 600});
  EXPECT_EQ(bar, (core::Rect{1448, -342, 350, 32}));
  EXPECT_EQ(frame, (core::Rect{1448, -400, 350, 90}));
}

TEST(InlineParagraphs, SplitsAtBlankLinesAndTrims) {
  struct tc {
    std::string text;
    std::vector<std::string> want;
  };
  const tc cases[] = {
      {"", {}},
      {" \n \n\t", {}},
      {"一段", {"一段"}},
      {"a\n \nb", {"a", "b"}},
      {"  first line\nstill first \n\n\n  second\t\n\t\n\n third  ", {"first line\nstill first", "second", "third"}},
      {"a\r\n\r\nb", {"a", "b"}},
      {"a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(paragraphs(c.text), c.want);
  }
}

platform::Block inlineBlock(double x, double y, double w, double h, double lineH, platform::RGBA bg = {255, 255, 255, 255},
                            platform::RGBA fg = {0, 0, 0, 255}) {
  return {.Text = "src", .Rect = {x, y, w, h}, .LineH = lineH, .Bg = bg, .Fg = fg};
}

TEST(InlineCovers, StreamingCoversOnlyTheBlocksWithAParagraph) {
  inlineView v;
  v.blocks = {inlineBlock(10, 10, 100, 20, 16), inlineBlock(10, 40, 100, 20, 16), inlineBlock(10, 70, 100, 20, 16)};
  v.phase = inlinePhase::translating;
  EXPECT_TRUE(v.covers().empty());
  v.trText = "一\n\n二";
  auto c = v.covers();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].Text, "一");
  EXPECT_EQ(c[0].Rect, v.blocks[0].Rect);
  EXPECT_EQ(c[1].Text, "二");
  EXPECT_EQ(c[1].Rect, v.blocks[1].Rect);
  // No blocks: nothing to cover whatever arrived.
  v.blocks.clear();
  EXPECT_TRUE(v.covers().empty());
}

TEST(InlineCovers, CountsThatDoNotMatchMergeIntoOneCover) {
  const platform::RGBA white{255, 255, 255, 255}, dark{20, 20, 20, 255}, blue{0, 0, 200, 255}, yellow{250, 250, 0, 255};
  inlineView v;
  v.blocks = {inlineBlock(10, 10, 100, 20, 16, white, dark), inlineBlock(10, 40, 50, 20, 14, blue, yellow),
              inlineBlock(200, 40, 20, 10, 12, blue, yellow)};
  v.trText = "一\n\n二";
  v.phase = inlinePhase::done;
  auto c = v.covers();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Text, "一\n\n二");
  EXPECT_EQ(c[0].Rect, (core::Rect{10, 10, 210, 50}));
  // No later block is larger than everything before it: the first block's look.
  EXPECT_EQ(c[0].Bg, white);
  EXPECT_EQ(c[0].Fg, dark);
  EXPECT_EQ(c[0].LineH, 16);

  // A later block larger than the union before it takes over colours and size.
  v.blocks.push_back(inlineBlock(0, 100, 400, 200, 30, yellow, blue));
  c = v.covers();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Rect, (core::Rect{0, 10, 400, 290}));
  EXPECT_EQ(c[0].Bg, yellow);
  EXPECT_EQ(c[0].Fg, blue);
  EXPECT_EQ(c[0].LineH, 30);

  // More paragraphs than blocks merge even while streaming.
  v.blocks.resize(1);
  v.phase = inlinePhase::translating;
  c = v.covers();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Text, "一\n\n二");
  EXPECT_EQ(c[0].Rect, v.blocks[0].Rect);
}

TEST(InlineCovers, LineHeightsNearTheMedianAreEvenedOut) {
  inlineView v;
  v.blocks = {inlineBlock(0, 0, 10, 10, 20), inlineBlock(0, 20, 10, 10, 21), inlineBlock(0, 40, 10, 10, 22),
              inlineBlock(0, 60, 10, 10, 40)};
  v.trText = "a\n\nb\n\nc\n\nd";
  v.phase = inlinePhase::done;
  auto c = v.covers();
  ASSERT_EQ(c.size(), 4u);
  // The median is index 2 of four (22), the tolerance 5.5.
  EXPECT_EQ(c[0].LineH, 22);
  EXPECT_EQ(c[1].LineH, 22);
  EXPECT_EQ(c[2].LineH, 22);
  EXPECT_EQ(c[3].LineH, 40);
  // Exactly a quarter off is not evened out.
  v.blocks = {inlineBlock(0, 0, 10, 10, 15), inlineBlock(0, 20, 10, 10, 20), inlineBlock(0, 40, 10, 10, 20)};
  v.trText = "a\n\nb\n\nc";
  c = v.covers();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].LineH, 15);
}

TEST(InlineFit, BisectsHalfPointStepsDownToNine) {
  struct tc {
    const char* name;
    float lineH;
    float fitsAt;  // the largest size whose text fits (0: none does)
    float want;
    std::vector<float> tried;
  };
  const tc cases[] = {
      // 0.78 × 10 is raised to 10: candidates 10 and 9.5, then 9 unmeasured.
      {"small, nothing fits", 10, 0, 9, {9.5f}},
      {"small, 9.5 fits", 10, 9.5f, 9.5f, {9.5f, 10}},
      {"small, 10 fits", 10, 100, 10, {9.5f, 10}},
      // Capped at 40; 62 steps never go below 9, in six measurements at most.
      {"large, nothing fits", 60, 0, 9, {24.5f, 16.5f, 12.5f, 10.5f, 9.5f}},
      {"large, everything fits", 60, 100, 40, {24.5f, 32.5f, 36.5f, 38.5f, 39.5f, 40}},
      {"large, 21 fits", 60, 21, 21, {24.5f, 16.5f, 20.5f, 22.5f, 21.5f, 21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> tried;
    const coverFit fit = fitCover(c.lineH, 50, [&](float size) {
      tried.push_back(size);
      return size <= c.fitsAt ? 40.0f : 60.0f;
    });
    EXPECT_EQ(fit.size, c.want);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(fit.measured, static_cast<int>(tried.size()));
    EXPECT_LE(fit.measured, 6);
    EXPECT_GT(fit.size, 8.5f);
  }
}

// The cover fills of a frame: fill ops in the given colour.
std::vector<ruvi::scene::Op> coverFills(const std::vector<ruvi::scene::Op>& ops, ruvi::scene::Color c) {
  std::vector<ruvi::scene::Op> out;
  for (const auto& op : ops)
    if (op.Kind == ruvi::scene::KindFill && op.Color == c) out.push_back(op);
  return out;
}

TEST(InlinePaintCover, PadsTheBlockAndGrowsDownToTheWindowBottom) {
  struct tc {
    const char* name;
    std::string text;
    float wantH;  // 0: taller than the padded block, shorter than the room left
  };
  const tc cases[] = {
      {"short", "短", 20},
      {"grows", std::string(60, 'x') + " " + std::string(60, 'x'), 0},
      {"stops at the bottom", [] {
         std::string s;
         for (int i = 0; i < 200; i++) s += "word ";
         return s;
       }(), 82},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ruvi::ui::testing::paintWindow w(200, 100);
    const platform::Block b{.Text = c.text, .Rect = {}, .LineH = 16, .Bg = {30, 60, 90, 128}, .Fg = {250, 240, 230, 10}};
    w.run(
        [&] {
          w.box(0, 0, 200, 100)->Draw([&](ruvi::ui::Painter& p, ruvi::ui::Rect box) {
            paintCover(p, {20, 20, 60, 16}, b, box);
          });
        },
        [&] {
          // The background is made opaque.
          auto fills = coverFills(w.ops(), {30, 60, 90, 255});
          ASSERT_EQ(fills.size(), 1u);
          const auto& f = fills[0];
          EXPECT_EQ(f.Rect.X, 17);
          EXPECT_EQ(f.Rect.Y, 18);
          EXPECT_EQ(f.Rect.W, 66);
          if (c.wantH > 0) {
            EXPECT_EQ(f.Rect.H, c.wantH);
          } else {
            EXPECT_GT(f.Rect.H, 20);
            EXPECT_LT(f.Rect.H, 82);
          }
          EXPECT_EQ(f.Radii, (std::array<float, 4>{3, 3, 3, 3}));
          bool clipped = false;
          for (const auto& op : w.ops()) {
            if (op.Kind == ruvi::scene::KindPushClip && op.Rect.X == 17 && op.Rect.Y == 18 && op.Rect.H == f.Rect.H)
              clipped = true;
          }
          EXPECT_TRUE(clipped);
        });
  }
}

}  // namespace
}  // namespace zindrel
