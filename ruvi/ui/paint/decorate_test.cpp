// Box decoration, shadows, scroll bars and the custom drawing calls, op by op.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui {
namespace {

using testing::paintWindow;

constexpr Color slate = RGB(20, 30, 40), cream = RGB(250, 250, 250);

// The ops of one element built at scale.
std::vector<scene::Op> opsOf(float scale, const std::function<void(paintWindow&)>& build, bool layout = false) {
  // The ops are copied out in the second callback because the window is destroyed when this
  // function returns.
  paintWindow p(200, 100, scale);
  std::vector<scene::Op> out;
  p.run([&] { build(p); }, [&] { out = p.ops(); }, layout);
  return out;
}

// An op holds a half-open index range into the scene's shared list, so the scene has to be passed
// along with it.
std::vector<float> stopPositions(const scene::Scene& s, const scene::Op& op) {
  std::vector<float> at;
  for (int32_t i = op.Stops[0]; i < op.Stops[1]; i++) at.push_back(s.Stops[static_cast<size_t>(i)].At);
  return at;
}

// Each row styles the same 80 × 40 box at (10, 20), and the expected numbers are that box times
// the row's scale. Widths, radii and gradient geometry are all compared in device pixels.
TEST(Decoration, BackgroundsAndBorders) {
  struct row {
    std::string name;
    float scale;
    std::function<void(node*)> look;
    size_t ops;
    std::function<void(const std::vector<scene::Op>&)> check;
  } rows[] = {
      {"0.3 points of border at scale 2 is one device pixel; 0 stays 0", 2,
       [](node* n) { n->BorderWidth(0.3f, 0, 2, 0)->BorderColor(slate); }, 1,
       [](const auto& ops) { EXPECT_EQ(ops[0].Border, (std::array<float, 4>{1, 0, 4, 0})); }},
      {"transparent fill with a solid border is one op", 1, [](node* n) { n->Border(1, slate); }, 1,
       [](const auto& ops) {
         // No background is set, so the op exists for its border alone and its fill colour stays
         // transparent.
         EXPECT_EQ(ops[0].Color.A, 0);
         EXPECT_EQ(ops[0].BorderColor, slate.scene());
         EXPECT_TRUE(ops[0].Continuous);
       }},
      {"nothing to paint", 1, [](node* n) { n->Border(1, RGBA(0, 0, 0, 0)); }, 0, [](const auto&) {}},
      {"a negative radius arrives by its size", 2, [](node* n) { n->Background(cream)->Radius(-12); }, 1,
       [](const auto& ops) { EXPECT_EQ(ops[0].Radii, (std::array<float, 4>{24, 24, 24, 24})); }},
      {"dashed border folded into the background", 1,
       [](node* n) { n->Background(cream)->Border(2, slate)->BorderStyle(BorderDashed); }, 1,
       [](const auto& ops) { EXPECT_TRUE(ops[0].Dashed); }},
      {"stripes", 2, [](node* n) { n->Background(cream)->Stripes(slate, 0.1f, 3, 90); }, 1,
       [](const auto& ops) {
         // For stripes the band colour goes into Color and the background into Color2, the colour
         // that shows in the gaps.
         EXPECT_EQ(ops[0].Paint, scene::PaintStripes);
         EXPECT_EQ(ops[0].Color, slate.scene());
         EXPECT_EQ(ops[0].Color2, cream.scene());
         // At 90 degrees the direction is (cos, sin) = (0, 1), compared loosely because pi is not
         // exact in floating point.
         EXPECT_NEAR(ops[0].Gradient[0], 0, 1e-6);
         EXPECT_NEAR(ops[0].Gradient[1], 1, 1e-6);
         EXPECT_EQ(ops[0].Gradient[2], 0.5f);  // never thinner than half a pixel
         // The period is the band plus the gap: 0.5 + 3 × 2 = 6.5.
         EXPECT_EQ(ops[0].Gradient[3], 6.5f);
       }},
      {"a linear border gradient without stops takes two stops, its own op", 1,
       [](node* n) {
         // Start and End are left alone, so border() puts the two colours at positions 0 and 1.
         ui::LinearGradient g;
         g.From = slate, g.To = cream, g.Angle = 90;
         n->Background(cream)->BorderWidth(2)->BorderLinearGradient(g);
       },
       2,
       [](const auto& ops) {
         EXPECT_EQ(ops[0].Paint, scene::PaintSolid);
         // The fill's op must not carry the border as well, or it would be drawn twice; the second
         // op has it.
         EXPECT_EQ(ops[0].Border, (std::array<float, 4>{}));
         EXPECT_EQ(ops[1].Paint, scene::PaintStops);
         EXPECT_EQ(ops[1].Stops[1] - ops[1].Stops[0], 2);
         EXPECT_TRUE(ops[1].BorderPaint);
         EXPECT_EQ(ops[1].BorderColor, (scene::Color{255, 255, 255, 255}));
         // border() works out Wide for a plain border colour and leaves it at 0 for a gradient.
         EXPECT_EQ(ops[1].Wide, 0);
       }},
      {"in Oklab paint 5", 1,
       [](node* n) {
         // There is no background here, so the inner background() call finds nothing to show and
         // returns. That leaves the border's op as the single one.
         ui::LinearGradient g;
         g.From = slate, g.To = cream, g.Oklab = true;
         n->BorderWidth(2)->BorderLinearGradient(g);
       },
       1, [](const auto& ops) { EXPECT_EQ(ops[0].Paint, scene::PaintStopsOklab); }},
      {"conic centre (0, 0) is the middle of the box", 1,
       [](node* n) {
         // Center is not set. The middle of the box is 10 + 80 / 2 = 50 across and 20 + 40 / 2 =
         // 40 down.
         ui::ConicGradient g;
         g.Stops = {{slate, 0}, {cream, 1}};
         g.Angle = 180;
         n->ConicGradient(g);
       },
       1,
       [](const auto& ops) {
         EXPECT_EQ(ops[0].Paint, scene::PaintConic);
         EXPECT_EQ(ops[0].Gradient[0], 50);
         EXPECT_EQ(ops[0].Gradient[1], 40);
         // The angle arrives in radians, so 180 degrees is pi.
         EXPECT_FLOAT_EQ(ops[0].Gradient[2], std::numbers::pi_v<float>);
       }},
      {"conic centre (0, 0.5) is the left edge's middle", 1,
       [](node* n) {
         ui::ConicGradient g;
         g.Stops = {{slate, 0}, {cream, 1}};
         // One coordinate at 0 is a real position; both have to be 0 for the default to apply.
         // This gives 10 + 0 × 80 = 10 and 20 + 0.5 × 40 = 40.
         g.Center = {0, 0.5f};
         g.Oklab = true;
         n->ConicGradient(g);
       },
       1,
       [](const auto& ops) {
         EXPECT_EQ(ops[0].Paint, scene::PaintConicOklab);
         EXPECT_EQ(ops[0].Gradient[0], 10);
         EXPECT_EQ(ops[0].Gradient[1], 40);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto ops = opsOf(r.scale, [&](paintWindow& p) { r.look(p.box(10, 20, 80, 40)); });
    // An ASSERT, since the checks index into ops and must not run on a shorter list. It also ends
    // the test at the first row with a wrong count.
    ASSERT_EQ(ops.size(), r.ops);
    r.check(ops);
  }
}

// The box is 200 × 80 device pixels. At angle 0 the line is 80 long, from (100, 80) up to (100,
// 0); at 90 it is 200 long, from (0, 40) to (200, 40). Start and End then pick points along it:
// 0.5 is x = 100 and 0.8 is x = 160.
TEST(Decoration, LinearGradientLine) {
  struct row {
    std::string name;
    float angle, start, end;
    std::array<float, 4> want;  // p0, p1 on a 100 × 40 box at (0, 0), scale 2
  } rows[] = {
      {"0 and 0 run the whole line, bottom to top", 0, 0, 0, {100, 80, 100, 0}},
      {"left to right", 90, 0, 0, {0, 40, 200, 40}},
      {"0.5 and 0.5 switch within half a pixel", 90, 0.5f, 0.5f, {100, 40, 100.5f, 40}},
      {"reversed likewise, at the start", 90, 0.8f, 0.2f, {160, 40, 160.5f, 40}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p(200, 100, 2);
    p.run(
        [&] {
          ui::LinearGradient g;
          g.From = slate, g.To = cream, g.Angle = r.angle, g.Start = r.start, g.End = r.end;
          p.box(0, 0, 100, 40)->LinearGradient(g);
        },
        [&] {
          ASSERT_EQ(p.ops().size(), 1u);
          const scene::Op& op = p.ops()[0];
          EXPECT_EQ(op.Paint, scene::PaintLinear);
          for (int i = 0; i < 4; i++) EXPECT_NEAR(op.Gradient[i], r.want[i], 1e-3) << i;
        });
  }
}

TEST(Decoration, Stops) {
  paintWindow p;
  p.run(
      [&] {
        ui::LinearGradient g;
        // The second position lies before the first and is raised to it, so both read back as 0.2.
        g.Stops = {{slate, 0.2f}, {cream, 0.1f}, {slate, 0.9f}};
        p.box(0, 0, 50, 50)->LinearGradient(g);
        ui::LinearGradient many;
        // More stops than an op may have; the range checked below holds the first 32 of the 40.
        for (int i = 0; i < 40; i++) many.Stops.push_back({slate, i / 40.0f});
        p.box(0, 50, 50, 0.1f)->LinearGradient(many);
      },
      [&] {
        const scene::Scene& s = p.e().scene;
        ASSERT_EQ(p.ops().size(), 2u);
        // Compared exactly, as positions are copied or raised to an earlier one, with no
        // arithmetic that could round.
        EXPECT_EQ(stopPositions(s, p.ops()[0]), (std::vector<float>{0.2f, 0.2f, 0.9f}));
        EXPECT_EQ(p.ops()[1].Stops[1] - p.ops()[1].Stops[0], 32);
        // A line too short for the box gets half a pixel.
        const auto& g = p.ops()[1].Gradient;
        // The length is measured whatever the direction: the end is the start plus half a unit
        // vector.
        EXPECT_NEAR(std::hypot(g[2] - g[0], g[3] - g[1]), 0.5, 1e-5);
      });
}

TEST(Decoration, Dividers) {
  // A wrapped row of six children of 50 in 180 points: three a line, four lines.
  paintWindow p(200, 100, 1);
  p.run(
      [&] {
        // Three children and two gaps take 170 of the 180 points, and a fourth would need 230, so
        // it wraps. The lines lie at 0 to 20 and 30 to 50, which makes the row 50 high.
        node* row = p.c().newElement(kindBox)->Row()->Wrap()->Width(180)->Gap(10)->AlignItems(AlignStart);
        row->Dividers(1, slate);
        row->Children([&] {
          for (int i = 0; i < 6; i++) p.c().newElement(kindBox)->Size(50, 20);
        });
        // The column starts below the row at 50. Its children lie at 50 to 60, 64 to 74 and 78 to
        // 88, so the middles of the gaps are 62 and 76.
        node* col = p.c().newElement(kindBox)->Width(40)->Gap(4);
        col->Dividers(1, slate);
        col->Children([&] {
          for (int i = 0; i < 3; i++) p.c().newElement(kindBox)->Height(10);
        });
      },
      [&] {
        std::vector<scene::Rect> got;
        for (const scene::Op& op : p.ops()) got.push_back(op.Rect);
        // The third and fourth children are neighbours in the tree but share no height, so no line
        // is expected between them. The vertical lines come twice because each wrapped line adds
        // its own pair over the full height of the row. At 55, a one-pixel line starts at 54.5,
        // rounded to 55.
        const std::vector<scene::Rect> want = {
            // The row: between neighbours of one line, across the whole row.
            {55, 0, 1, 50}, {115, 0, 1, 50}, {55, 0, 1, 50}, {115, 0, 1, 50},
            {0, 62, 40, 1}, {0, 76, 40, 1},                                      // the column
        };
        EXPECT_EQ(got, want);
        // Dividers are plain rectangles, unlike the box ops, which set Continuous.
        for (const scene::Op& op : p.ops()) EXPECT_FALSE(op.Continuous);
      },
      true);
}

// Calls the painter directly with just a scene, a scale and a clip, which is all that divider()
// needs for a plain colour.
TEST(Decoration, DividerInDevicePixels) {
  Painter q;
  scene::Scene s;
  q.s = &s;
  q.scale = 2;
  q.clip = {0, 0, 100, 100};
  q.divider(10.25f, 0, 50, 1, false, slate);
  // This line runs from x = 200 to 250 while the clip ends at 100, so it must leave no op behind.
  q.divider(10.25f, 200, 250, 1, false, slate);  // outside the clip
  ASSERT_EQ(s.Ops.size(), 1u);
  // The thickness is 1 × 2 = 2 pixels and the top is 10.25 × 2 - 1 = 19.5, rounded to 20. The ends
  // 0 and 50 become 0 and 100.
  EXPECT_EQ(s.Ops[0].Rect, (scene::Rect{0, 20, 100, 2}));
}

// Rect and Radii describe the shadow after offset and spread, while Cast and CastRadii describe
// the shape it belongs to: the box itself for an outer shadow, the area inside the borders for an
// inset one.
TEST(Shadows, OuterAndInset) {
  struct row {
    std::string name;
    float scale;
    std::function<void(node*)> look;
    std::function<void(const scene::Op&)> check;
  } rows[] = {
      {"spread -4 on radius 2 gives radius 0", 1, [](node* n) { n->Radius(2)->Shadow(0, 0, 4, -4, slate); },
       [](const scene::Op& op) {
         // 2 - 4 would be negative, so the radius stops at 0. The rectangle loses 4 on each side:
         // 80 - 8 = 72 and 40 - 8 = 32.
         EXPECT_EQ(op.Radii, (std::array<float, 4>{}));
         EXPECT_EQ(op.Rect, (scene::Rect{14, 24, 72, 32}));
         EXPECT_EQ(op.Cast, (scene::Rect{10, 20, 80, 40}));
         EXPECT_EQ(op.CastRadii, (std::array<float, 4>{2, 2, 2, 2}));
       }},
      {"a square box stays square", 1, [](node* n) { n->Shadow(1, 2, 4, 10, slate); },
       [](const scene::Op& op) {
         // The spread of 10 must not round the corners of a box that has none.
         EXPECT_EQ(op.Radii, (std::array<float, 4>{}));
         // Offset and spread combine to x = 10 + 1 - 10 = 1 and y = 20 + 2 - 10 = 12, and the size
         // grows by 20 each way.
         EXPECT_EQ(op.Rect, (scene::Rect{1, 12, 100, 60}));
         EXPECT_EQ(op.Blur, 4);
         EXPECT_FALSE(op.Inset);
       }},
      {"a negative radius takes no spread either", 2, [](node* n) { n->Radius(-3)->Shadow(0, 0, 4, 4, slate); },
       [](const scene::Op& op) {
         // The spread is 8 pixels at scale 2: 20 - 8 = 12, 40 - 8 = 32, 160 + 16 = 176 and 80 + 16
         // = 96.
         EXPECT_EQ(op.Rect, (scene::Rect{12, 32, 176, 96}));
         EXPECT_EQ(op.Radii, op.CastRadii);
       }},
      {"inset inside 2-point borders at scale 2 starts 4 pixels in", 2,
       [](node* n) { n->Border(2, RGBA(0, 0, 0, 0))->InsetShadow(0, 0, 3, 0, slate); },
       [](const scene::Op& op) {
         EXPECT_TRUE(op.Inset);
         // The border is transparent and adds no op, but its width still counts: 20 + 4 = 24 and
         // 160 - 8 = 152.
         EXPECT_EQ(op.Cast, (scene::Rect{24, 44, 152, 72}));
         EXPECT_EQ(op.Rect, op.Cast);
         EXPECT_EQ(op.Blur, 6);
       }},
      {"an offset of 0.3 points at scale 1 does not move it; the spread shrinks the hole", 1,
       [](node* n) { n->Radius(6)->InsetShadow(0.3f, 0.6f, 0, 2, slate); },
       [](const scene::Op& op) {
         // The offsets round to 0 and 1 pixel, then the spread moves each side in by 2: x = 10 + 0
         // + 2 = 12 and y = 20 + 1 + 2 = 23.
         EXPECT_EQ(op.Rect, (scene::Rect{12, 23, 76, 36}));
         EXPECT_EQ(op.Radii, (std::array<float, 4>{4, 4, 4, 4}));
         EXPECT_EQ(op.CastRadii, (std::array<float, 4>{6, 6, 6, 6}));
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto ops = opsOf(r.scale, [&](paintWindow& p) { r.look(p.box(10, 20, 80, 40)); });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Kind, scene::KindShadow);
    EXPECT_TRUE(ops[0].Continuous);
    r.check(ops[0]);
  }
}

// Two borders of 2 points use up the whole width of 4, leaving no area inside to shade. The border
// has no colour, so it adds nothing either.
TEST(Shadows, InsetUsedUpByBordersPaintsNothing) {
  const auto ops = opsOf(1, [](paintWindow& p) { p.box(10, 20, 4, 40)->BorderWidth(2)->InsetShadow(0, 0, 2, 0, slate); });
  EXPECT_TRUE(ops.empty());
}

// Each row is a 100 × 100 box at (10, 20) with bars 6 thick. The expected values are spelled out
// as sums: 3 is the margin beside a thumb and 2 the space at each end of its track. Insets are in
// the order top, right, bottom, left.
TEST(ScrollBars, Geometry) {
  const std::array<float, 4> none{};
  struct row {
    std::string name;
    uint32_t flags;
    float contentW, contentH, scrollX, scrollY;
    bool rtl;
    std::array<float, 4> inset;
    std::function<void(const scrollBarRects&)> check;
  } rows[] = {
      {"0.5 points more content shows no bar", flagScrollY, 100, 100.5f, 0, 0, false, none,
       [](const scrollBarRects& b) {
         EXPECT_FALSE(b.v);
         EXPECT_EQ(b.vThumb, Rect{});
       }},
      {"0.6 points more shows it", flagScrollY, 100, 100.6f, 0, 0, false, none,
       [](const scrollBarRects& b) { EXPECT_TRUE(b.v); }},
      {"a minimum thumb at the end of long content", flagScrollY, 100, 10000, 0, 9900, false, none,
       [](const scrollBarRects& b) {
         // The thumb can use 100 - 2 × 2 = 96 points. Its share, 96 × 100 / 10000, is below 1, so
         // it takes the minimum of 24. Scrolled to the end, 9900 of 9900, it has moved the
         // remaining 72.
         EXPECT_EQ(b.vThumb, (Rect{10 + 100 - 6 - 3, 20 + 2 + 72, 6, 24}));
         EXPECT_EQ(b.vTrack, (Rect{10 + 100 - 12, 20, 12, 100}));
       }},
      {"both bars leave the corner to the vertical one", flagScrollX | flagScrollY, 500, 500, 0, 0, false,
       {1, 2, 3, 4},
       [](const scrollBarRects& b) {
         // Besides the top and bottom insets, the track gives up 9 for the other bar, its
         // thickness of 6 plus the margin of 3.
         EXPECT_EQ(b.vTrack.H, 100 - 1 - 3 - 9);
         EXPECT_EQ(b.hTrack.W, 100 - 2 - 4 - 9);
         EXPECT_EQ(b.hThumb.Y, 20 + 100 - 3 - 6 - 3);
       }},
      {"right to left: the vertical bar on the left", flagScrollY, 100, 300, 0, 0, true, {0, 0, 0, 5},
       [](const scrollBarRects& b) {
         // The left inset of 5 pushes the bar in from the left edge, as the right one would in
         // left-to-right order.
         EXPECT_EQ(b.vThumb.X, 10 + 5 + 3);
         EXPECT_EQ(b.vTrack.X, 10 + 5);
       }},
      {"right to left: the horizontal thumb at the right end at offset 0", flagScrollX, 400, 100, 0, 0, true, none,
       [](const scrollBarRects& b) {
         // A quarter of the content is visible, and 96 / 4 = 24.
         EXPECT_EQ(b.hThumb.W, 24);
         EXPECT_EQ(b.hThumb.X + b.hThumb.W, 10 + 100 - 2);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r.check(scrollBars(r.flags, 10, 20, 100, 100, r.contentW, r.contentH, r.scrollX, r.scrollY, 6, r.rtl, r.inset));
  }
}

// The hovered thumb is 96 × 100 / 400 = 24 long. The dragged one uses the content height of 200
// captured in scrollDrag, giving 48; the current height of 800 would give the minimum of 24.
TEST(ScrollBars, PaintedWhileHoveredOrDragged) {
  struct row {
    std::string name;
    bool hovered, dragged;
    double grownTo;  // content height at paint time
    size_t ops;
    Rect thumb;
  } rows[] = {
      {"neither hovered nor dragged", false, false, 400, 0, {}},
      {"hovered", true, false, 400, 1, {91, 2, 6, 24}},
      {"dragged: wider, the captured size kept while content grows", false, true, 800, 1, {89, 2, 8, 48}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p;
    p.run(
        [&] {
          // Fixed here because the expected thumbs are worked out from it: x = 100 - 6 - 3 = 91,
          // and 89 for the dragged thumb, which is 8 wide.
          p.c().theme->ScrollbarWidth = 6;
          node* n = p.box(0, 0, 100, 100);
          n->flags |= flagScrollY;
          n->contentW = 100;
          n->contentH = r.grownTo;
          if (r.hovered) p.e().hover = {n->id};
          if (r.dragged) p.e().scrollDrag = {n->st, 100, 200, false};
        },
        [&] {
          std::vector<scene::Op> fills;
          // Ops of other kinds, such as clips, are left out of the count.
          for (const scene::Op& op : p.ops())
            if (op.Kind == scene::KindFill) fills.push_back(op);
          ASSERT_EQ(fills.size(), r.ops);
          if (!r.ops) return;
          // The table gives the thumb in points, and snap turns it into the device pixels of the
          // op.
          EXPECT_EQ(fills[0].Rect, p.e().painter.snap(r.thumb));
          EXPECT_EQ(fills[0].Color, p.c().theme->Scrollbar.scene());
          EXPECT_EQ(fills[0].Radii[0], r.thumb.W / 2);
        });
    // scrollDrag holds the node's state, so both are emptied before the window goes out of scope
    // at the end of the row.
    p.e().hover.clear();
    p.e().scrollDrag = {};
  }
}

// ---- custom painting ----

TEST(CustomPaint, Rectangles) {
  struct row {
    std::string name;
    float scale;
    std::function<void(Painter&)> draw;
    std::function<void(const scene::Op&)> check;
  } rows[] = {
      {"Line mostly vertical", 1, [](Painter& q) { q.Line(10, 10, 10, 50, 2, slate); },
       [](const scene::Op& op) { EXPECT_EQ(op.Rect, (scene::Rect{9, 10, 2, 40})); }},
      {"Line mostly horizontal", 1, [](Painter& q) { q.Line(0, 0, 30, 10, 2, slate); },
       [](const scene::Op& op) { EXPECT_EQ(op.Rect, (scene::Rect{0, -1, 30, 2})); }},
      {"Line diagonal counts as horizontal", 1, [](Painter& q) { q.Line(0, 0, 10, 10, 2, slate); },
       [](const scene::Op& op) { EXPECT_EQ(op.Rect, (scene::Rect{0, -1, 10, 2})); }},
      {"FocusRing", 1, [](Painter& q) { q.FocusRing({0, 0, 100, 20}, {4, 4, 4, 4}); },
       [](const scene::Op& op) {
         // The ring lies outside the box: 3 points out on each side and 2 thick, which leaves a
         // gap of 1. The radius grows by the same 3, from 4 to 7.
         EXPECT_EQ(op.Rect, (scene::Rect{-3, -3, 106, 26}));
         EXPECT_EQ(op.Radii, (std::array<float, 4>{7, 7, 7, 7}));
         EXPECT_EQ(op.Border, (std::array<float, 4>{2, 2, 2, 2}));
         EXPECT_EQ(op.Color.A, 0);
       }},
      {"Fill radius 8 at scale 2", 2, [](Painter& q) { q.Fill({1, 1, 10, 10}, slate, 8); },
       [](const scene::Op& op) {
         EXPECT_EQ(op.Radii, (std::array<float, 4>{16, 16, 16, 16}));
         EXPECT_TRUE(op.Continuous);
         EXPECT_EQ(op.Color, slate.scene());
       }},
      {"Stroke 0.3 at scale 2", 2, [](Painter& q) { q.Stroke({1, 1, 10, 10}, slate, 0, 0.3f); },
       [](const scene::Op& op) {
         // 0.3 × 2 = 0.6 rounds to one device pixel.
         EXPECT_EQ(op.Border, (std::array<float, 4>{1, 1, 1, 1}));
         EXPECT_EQ(op.Color.A, 0);
       }},
      {"Stroke 0 has no border", 1, [](Painter& q) { q.Stroke({1, 1, 10, 10}, slate, 0, 0); },
       [](const scene::Op& op) { EXPECT_EQ(op.Border, (std::array<float, 4>{})); }},
      {"StrokeDashed", 1, [](Painter& q) { q.StrokeDashed({1, 1, 10, 10}, slate, 2, 1); },
       [](const scene::Op& op) {
         EXPECT_TRUE(op.Dashed);
         EXPECT_EQ(op.BorderColor, slate.scene());
         EXPECT_EQ(op.Color.A, 0);
       }},
      {"FillGradient with a wide colour gets a side record", 1,
       [](Painter& q) {
         ui::LinearGradient g;
         // A component above 1 makes the colour a wide one, which is what op.Wide then points to.
         g.From = fromWide(1.2f, 0, 0), g.To = slate;
         q.FillGradient({0, 0, 10, 10}, g, 0);
       },
       [](const scene::Op& op) { EXPECT_EQ(op.Wide, 1); }},
      {"FillConicGradient never", 1,
       [](Painter& q) {
         ui::ConicGradient g;
         // The wide colour sits in a stop here, and a conic gradient passes no colours on to
         // op.Wide.
         g.Stops = {{fromWide(1.2f, 0, 0), 0}, {slate, 1}};
         q.FillConicGradient({0, 0, 10, 10}, g, 0);
       },
       [](const scene::Op& op) { EXPECT_EQ(op.Wide, 0); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto ops = opsOf(r.scale, [&](paintWindow& p) {
      // The box has no look of its own, so the single op must come from the callback.
      p.box(0, 0, 50, 50)->Draw([&](Painter& q, Rect) { r.draw(q); });
    });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Kind, scene::KindFill);
    r.check(ops[0]);
  }
}

TEST(CustomPaint, NestedClipsRestore) {
  paintWindow p;
  p.run(
      [&] {
        p.box(0, 0, 50, 50)->Draw([&](Painter& q, Rect) {
          const Rect before = q.clip;
          q.Clip({10, 10, 100, 100}, 4, [&] {
            // The new clip is cut to the one already in force: starting at 10, only 90 of its 100
            // points of height remain.
            EXPECT_EQ(q.clip, (Rect{10, 10, 100, 90}));
            // The filled rectangle lies outside both clips, yet its op is expected below: Fill
            // records it and leaves the cutting to the clip ops around it.
            q.Clip({20, 20, 10, 10}, 0, [&] { q.Fill({0, 0, 5, 5}, slate, 0); });
          });
          EXPECT_EQ(q.clip, before);
        });
      },
      [&] {
        std::vector<scene::Kind> kinds;
        for (const scene::Op& op : p.ops()) kinds.push_back(op.Kind);
        // Each push has its pop, in nested order, so whatever is painted afterwards is not clipped
        // by either.
        EXPECT_EQ(kinds, (std::vector<scene::Kind>{scene::KindPushClip, scene::KindPushClip, scene::KindFill,
                                                   scene::KindPopClip, scene::KindPopClip}));
        EXPECT_EQ(p.ops()[0].Radii, (std::array<float, 4>{4, 4, 4, 4}));
        EXPECT_TRUE(p.ops()[0].Continuous);
      });
}

TEST(CustomPaint, Transforms) {
  paintWindow p(200, 100, 2);
  p.run(
      [&] {
        p.box(0, 0, 50, 50)->Draw([&](Painter& q, Rect) {
          // An empty transform must leave the op exactly like the plain fill after it, with no
          // matrix set.
          q.Transform({}, 5, 5, [&] { q.Fill({1, 2, 3, 4}, slate, 0); });
          q.Fill({1, 2, 3, 4}, slate, 0);
          q.Transform(Rotation(30), 20, 10, [&] { q.Fill({1, 2, 3, 4}, slate, 0); });
          // The painter's own transform has to be back to none once the callback returns.
          EXPECT_FALSE(q.transform.Set);
        });
      },
      [&] {
        ASSERT_EQ(p.ops().size(), 3u);
        EXPECT_FALSE(p.ops()[0].Transform.Set);
        EXPECT_EQ(p.ops()[0].Rect, p.ops()[1].Rect);
        const scene::Affine& m = p.ops()[2].Transform;
        ASSERT_TRUE(m.Set);
        // A rotation leaves its own origin in place. (20, 10) in points is (40, 20) at scale 2, so
        // that point must map to itself.
        const auto [x, y] = m.Point(40, 20);  // the origin in device pixels
        EXPECT_NEAR(x, 40, 1e-4);
        EXPECT_NEAR(y, 20, 1e-4);
      });
}

TEST(CustomPaint, EmptyTextAddsNothing) {
  const auto ops = opsOf(1, [](paintWindow& p) {
    p.box(0, 0, 50, 50)->Draw([](Painter& q, Rect) { q.Text(0, 0, "", 13, slate); });
  });
  EXPECT_TRUE(ops.empty());
}

}  // namespace
}  // namespace ruvi::ui
