// The frame painter: the scene's size, the element paint order, culling, running
// opacity, clips, occlusion, debug outlines, focus rings and the frame services.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui {
namespace {

using testing::paintWindow;
using namespace std::chrono_literals;

// Checks what one painted frame contains, by building small trees and reading back the result.
// paintWindow's run takes two callbacks: the first builds the tree, then the frame is painted, and
// the second inspects the scene's ops, the engine or the painter. Boxes are placed in window
// coordinates, nested ones too, so expected rectangles can be worked out by hand. What painting
// reads, such as flags, focus and hooks, must therefore be set before or inside the first
// callback. Some checks go on to drive the painter directly, after putting its state into known
// values.
constexpr Color red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255), black = RGB(0, 0, 0);

// The colours of the fill ops, in order (push and pop clips as "push" and "pop").
std::vector<std::string> order(const std::vector<scene::Op>& ops) {
  std::vector<std::string> out;
  for (const scene::Op& op : ops) {
    if (op.Kind == scene::KindPushClip) {
      out.push_back("push");
    } else if (op.Kind == scene::KindPopClip) {
      out.push_back("pop");
    } else {
      // A border painted by itself is a fill op with a transparent colour, so it is listed by its
      // border colour; a fill that has both is listed by its background alone.
      const scene::Color c = op.Kind == scene::KindFill && op.Color.A == 0 ? op.BorderColor : op.Color;
      out.push_back(std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B));
    }
  }
  return out;
}

TEST(PaintFrame, SceneAtDeviceSize) {
  // At scale 2 the width is exactly 201 pixels, while the height 50.25 × 2 = 100.5 comes out as
  // 101, so the last half row is not cut off.
  paintWindow p(100.5f, 50.25f, 2);
  p.run([] {},
        [&] {
          const scene::Scene& s = p.e().scene;
          EXPECT_EQ(s.Width, 201);
          EXPECT_EQ(s.Height, 101);
          EXPECT_EQ(s.Scale, 2);
          EXPECT_EQ(s.Clear, (scene::Color{}));
          // Compares addresses: the scene refers to the text system's own atlas, not to a
          // duplicate of it.
          EXPECT_EQ(s.MaskAtlas, &p.fs.sys.MaskAtlas);
          EXPECT_TRUE(s.Ops.empty());
          EXPECT_EQ(p.e().paints, 1u);
        });
}

TEST(PaintFrame, RepaintReplacesTheScene) {
  paintWindow p;
  p.run([&] { p.box(10, 10, 20, 20)->Background(red); },
        [&] {
          // The second paint of an unchanged tree. Ops added to the old ones would make 2, so the
          // count of 1 below shows that the list starts afresh, while the paint counter goes on.
          p.e().paint(p.c().root, p.width, p.height, p.scale);
          EXPECT_EQ(p.ops().size(), 1u);
          EXPECT_EQ(p.e().paints, 2u);
        });
}

// A row lists the opacity of each op expected, so an empty list means that nothing was painted.
// The comparison is exact, which works because 1, 0.5 and 0.25 have exact float values. In the
// shadow row the right edge is at −30 + 20 = −10, well past the plain margin, yet both the shadow
// and the background are painted.
TEST(PaintOrder, OpacityAndCulling) {
  struct row {
    std::string name;
    std::function<void(paintWindow&)> build;
    std::vector<float> opacities;  // of the ops painted, in order
  } rows[] = {
      {"opacity 0.002 and disabled skips the subtree",
       [](paintWindow& p) {
         // Disabled halves the opacity, so 0.002 becomes 0.001, which is low enough to drop the
         // box. The child has no opacity setting of its own and must vanish with it.
         node* n = p.box(10, 10, 50, 50)->Background(red)->Opacity(0.002f);
         n->flags |= flagDisabled;
         n->Children([&] { p.box(10, 10, 10, 10)->Background(green); });
       },
       {}},
      {"disabled inside disabled paints at a quarter",
       [](paintWindow& p) {
         // The factors pile up down the tree: the outer box paints at 0.5 and the inner one at 0.5
         // × 0.5 = 0.25.
         node* n = p.box(10, 10, 50, 50)->Background(red);
         n->flags |= flagDisabled;
         n->Children([&] { p.box(10, 10, 10, 10)->Background(green)->flags |= flagDisabled; });
       },
       {0.5f, 0.25f}},
      {"opacity and pose fade multiply",
       [](paintWindow& p) {
         // The two factors sit on the same element here, so a single op with 0.5 × 0.5 = 0.25 is
         // expected.
         node* n = p.box(10, 10, 50, 50)->Background(red)->Opacity(0.5f);
         n->poseFade = 0.5f;
       },
       {0.25f}},
      {"3 points outside the clip still paints",
       [](paintWindow& p) { p.box(-23, 10, 20, 20)->Background(red); },
       {1}},
      {"4 points outside does not, its children are visited",
       [](paintWindow& p) {
         // The right edge is at −24 + 20 = −4, one point further out than in the row before, so
         // the red box is culled. The child starts at 10, inside the window, and gives the only
         // op: culling an element must not cull its subtree, as children may lie outside their
         // parent.
         p.box(-24, 10, 20, 20)->Background(red)->Children([&] { p.box(10, 10, 5, 5)->Background(green); });
       },
       {1}},
      {"a shadow's reach widens the margin",
       [](paintWindow& p) { p.box(-30, 10, 20, 20)->Background(red)->Shadow(2, 2, 4, 0, black); },
       {1, 1}},
      {"invisible skips the subtree",
       [](paintWindow& p) {
         // Both boxes lie inside the window, so it is not culling that leaves the list empty.
         p.box(10, 10, 20, 20)->Background(red)->Invisible()->Children([&] { p.box(10, 10, 5, 5)->Background(green); });
       },
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p;
    p.run([&] { r.build(p); },
          [&] {
            std::vector<float> got;
            for (const scene::Op& op : p.ops()) got.push_back(op.Opacity);
            EXPECT_EQ(got, r.opacities);
          });
  }
}

// The inner box is the box less its borders: x 10 + 4, y 20 + 2, width 100 − 4 − 2 = 94, height 50
// − 2 − 2 = 46. Each inner radius is 10 less the wider of the two borders meeting at that corner,
// so the corners on the left get 6 and those on the right 8. With one axis clipped, the other
// spans −1000000 to 1000000 and the radii are zero.
TEST(PaintOrder, ClipsOfContainers) {
  struct row {
    std::string name;
    uint32_t flags;
    Rect rect;
    std::array<float, 4> radii;
  } rows[] = {
      // Box (10, 20, 100, 50), border 2 top and 4 left, radius 10.
      {"scrolling clips to the inner box with inner radii", flagScrollY, {14, 22, 94, 46}, {6, 8, 8, 6}},
      {"clipping both axes likewise", flagClipX | flagClipY, {14, 22, 94, 46}, {6, 8, 8, 6}},
      {"horizontal clip only opens the vertical axis", flagClipX, {14, -1000000, 94, 2000000}, {}},
      {"vertical clip only opens the horizontal axis", flagClipY, {-1000000, 22, 2000000, 46}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p;
    p.run([&] { p.box(10, 20, 100, 50)->BorderWidth(2, 2, 2, 4)->Radius(10)->flags |= r.flags; },
          [&] {
            node* n = p.c().root->first;
            // Asks the node directly instead of reading the push op, so the rectangle is compared
            // before any scaling to pixels.
            const auto [rect, radii] = n->clipRect();
            EXPECT_EQ(rect, r.rect);
            EXPECT_EQ(radii, r.radii);
          });
  }
}

TEST(PaintOrder, EmptyClipEmitsOnlyItsPushAndPop) {
  paintWindow p;
  p.run(
      [&] {
        // Two borders of 2 use up the whole width of 4, so the inner box is empty and the green
        // child is left out although it overlaps the box. The push still needs its pop, or clips
        // would no longer pair up for what follows.
        node* n = p.box(10, 10, 4, 20)->BorderWidth(2)->Clip();
        n->Children([&] { p.box(10, 10, 10, 10)->Background(green); });
      },
      [&] { EXPECT_EQ(order(p.ops()), (std::vector<std::string>{"push", "pop"})); });
}

TEST(PaintOrder, BorderOfAClippingContainerAfterItsChildren) {
  paintWindow p;
  p.run(
      [&] {
        // The border is an op of its own after the pop, so that children reaching the edge cannot
        // cover it and the clip to the inner box does not cut it away.
        p.box(10, 10, 50, 50)->Background(red)->Border(2, blue)->Clip()->Children([&] {
          p.box(12, 12, 10, 10)->Background(green);
        });
        // The same box without children: nothing can cover its border, so one op carries
        // background and border together.
        p.box(70, 10, 50, 50)->Background(red)->Border(2, blue)->Clip();
      },
      [&] {
        EXPECT_EQ(order(p.ops()),
                  (std::vector<std::string>{"255,0,0", "push", "0,255,0", "pop", "0,0,255", "255,0,0", "push", "pop"}));
        // The first background has no border, the last one carries it.
        EXPECT_EQ(p.ops()[0].Border, (std::array<float, 4>{}));
        // Op 4 is the first box's separate border, and op 5 the second box's single fill.
        EXPECT_EQ(p.ops()[4].Border, (std::array<float, 4>{2, 2, 2, 2}));
        EXPECT_EQ(p.ops()[5].Border, (std::array<float, 4>{2, 2, 2, 2}));
      });
}

// The colours give each element away: 1 and 2 are the children in flow, 7 the ghost, 9 the
// absolute child and 0 the divider. They are added in a different order from the one in which they
// must be painted.
TEST(PaintOrder, GhostsFirstAbsoluteAfterDividers) {
  paintWindow p;
  p.run(
      [&] {
        node* row = p.box(0, 0, 200, 40)->Row();
        row->ghosts = true;
        row->Dividers(1, black);
        row->Children([&] {
          p.box(0, 0, 40, 40)->Background(RGB(1, 1, 1));
          p.box(150, 0, 20, 20)->Background(RGB(9, 9, 9))->Absolute();
          // A ghost made by hand: it is out of flow and marked as leaving, and the row's ghosts
          // field is set above. Neither it nor the absolute child gets a divider, so the two
          // children in flow have just one between them.
          node* g = p.box(100, 0, 40, 40)->Background(RGB(7, 7, 7));
          g->flags |= flagOutOfFlow;
          g->leaving = 1;
          p.box(50, 0, 40, 40)->Background(RGB(2, 2, 2));
        });
      },
      [&] {
        EXPECT_EQ(order(p.ops()),
                  (std::vector<std::string>{"7,7,7", "1,1,1", "2,2,2", "0,0,0", "9,9,9"}));
      });
}

TEST(PaintOrder, Opaque) {
  struct row {
    std::string name;
    std::function<void(paintWindow&, std::vector<int>&)> build;
    std::vector<int> want;  // 1: the hook saw opaque
  } rows[] = {
      {"inside an opaque background",
       [](paintWindow& p, std::vector<int>& seen) {
         // Hooks run during the paint, so they see the painter's opaque value as it stands for
         // their own element.
         p.box(0, 0, 100, 100)->Background(red)->Children([&] {
           p.box(10, 10, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
         });
       },
       {1}},
      {"a transformed element never",
       [](paintWindow& p, std::vector<int>& seen) {
         p.box(0, 0, 100, 100)->Background(red)->Children([&] {
           node* n = p.box(10, 10, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
           // A shift of 1 point leaves the box well inside the red one, yet any transform is
           // enough to give up the claim of being covered.
           n->world = scene::Translation(1, 0);
         });
       },
       {0}},
      {"a translucent background does not cover",
       [](paintWindow& p, std::vector<int>& seen) {
         p.box(0, 0, 100, 100)->Background(red)->Opacity(0.5f)->Children([&] {
           p.box(10, 10, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
         });
       },
       {0}},
      {"wholly outside the clip counts as covered",
       [](paintWindow& p, std::vector<int>& seen) {
         // The first box begins 2 points beyond the clip's edge at 50, within the culling margin,
         // so its hook still runs; none of it can show, hence the 1. The second lies inside the
         // clip with no background beneath it, hence the 0.
         p.box(0, 0, 50, 50)->Clip()->Children([&] {
           p.box(52, 10, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
           p.box(10, 10, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
         });
       },
       {1, 0}},
      {"a hole after an opaque box uncovers what meets it",
       [](paintWindow& p, std::vector<int>& seen) {
         // The hook adds its hole after the red background and before the children are painted.
         // The hole covers 40 to 60 on both axes: the child at 45 to 55 meets it, the one at 5 to
         // 15 does not and stays covered.
         p.box(0, 0, 100, 100)
             ->Background(red)
             ->Draw([](Painter& q, Rect) { q.holes.push_back({40, 40, 20, 20}); })
             ->Children([&] {
               p.box(45, 45, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
               p.box(5, 5, 10, 10)->Draw([&](Painter& q, Rect) { seen.push_back(q.opaque); });
             });
       },
       {0, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p;
    std::vector<int> seen;
    // The number of entries counts too: a hook that ran twice or not at all would fail the
    // comparison.
    p.run([&] { r.build(p, seen); }, [&] { EXPECT_EQ(seen, r.want); });
  }
}

TEST(PaintOrder, PainterBalancedAfterEachElement) {
  paintWindow p;
  p.run(
      [&] {
        // Opacity, clip and transform are all set on this one element, so each has something to
        // restore.
        node* n = p.box(0, 0, 100, 100)->Background(red)->Opacity(0.5f)->Clip();
        n->world = scene::Translation(5, 5);
        n->Children([&] { p.box(10, 10, 10, 10)->Background(green); });
      },
      [&] {
        Painter& q = p.e().painter;
        // Gives every field a known value, then paints the element once more outside a frame. A
        // value left behind would leak into the siblings painted next.
        q.opacity = 1;
        q.clip = {0, 0, 200, 100};
        q.transform = {};
        q.opaque = false;
        q.under.clear();
        q.element(p.c().root->first);
        EXPECT_EQ(q.opacity, 1);
        EXPECT_EQ(q.clip, (Rect{0, 0, 200, 100}));
        EXPECT_FALSE(q.transform.Set);
        EXPECT_FALSE(q.opaque);
        EXPECT_TRUE(q.under.empty());
      });
}

TEST(PaintOrder, HookFailureRestoresTransform) {
  paintWindow p;
  bool fail = false;
  p.run(
      [&] {
        // The flag is read at paint time: the frame painted by run must pass, and only the direct
        // call below is to throw.
        node* n = p.box(0, 0, 10, 10)->Draw([&](Painter&, Rect) {
          if (fail) throw std::runtime_error("hook");
        });
        n->world = scene::Translation(5, 5);
      },
      [&] {
        Painter& q = p.e().painter;
        q.transform = {};
        fail = true;
        EXPECT_THROW(q.element(p.c().root->first), std::runtime_error);
        // The exception leaves element early, so the transform has to be put back while the stack
        // unwinds, not by a statement after the hook.
        EXPECT_FALSE(q.transform.Set);
      });
}

TEST(PaintOrder, NestedDebugOutlinedOnce) {
  paintWindow p;
  p.run(
      [&] {
        // Margin 2 grows the box to 8, 8, 104 × 64, and padding 4 shrinks it to 14, 14, 92 × 52;
        // these are the first two outlines expected below.
        p.box(10, 10, 100, 60)->Padding(4)->Margin(2)->Debug()->Children([&] {
          // Asks for outlines itself inside a parent that has them, and must still get one, not
          // two. It has no margin or padding, so its box is the only rectangle to show.
          p.box(14, 14, 20, 20)->Debug();
          p.box(40, 14, 20, 20)->Invisible();
        });
      },
      [&] {
        const auto& ops = p.ops();
        ASSERT_EQ(ops.size(), 4u);  // the outer's margin, content and box; the inner's box
        EXPECT_EQ(ops[0].Rect, (scene::Rect{8, 8, 104, 64}));
        EXPECT_EQ(ops[0].BorderColor, (scene::Color{249, 115, 22, 204}));
        EXPECT_EQ(ops[1].Rect, (scene::Rect{14, 14, 92, 52}));
        EXPECT_EQ(ops[1].BorderColor, (scene::Color{34, 197, 94, 204}));
        EXPECT_EQ(ops[2].Rect, (scene::Rect{10, 10, 100, 60}));
        EXPECT_EQ(ops[3].Rect, (scene::Rect{14, 14, 20, 20}));
        for (const scene::Op& op : ops) {
          EXPECT_EQ(op.Border, (std::array<float, 4>{1, 1, 1, 1}));
          // Outlines are borders of 1 without a fill, so they do not hide the elements beneath.
          EXPECT_EQ(op.Color.A, 0);
          EXPECT_EQ(op.Opacity, 1);
        }
      });
}

TEST(PaintOrder, FocusRingOfTheFocusedElement) {
  struct row {
    std::string name;
    bool visibleRings, windowFocused, ringOff;
    size_t ops;
  } rows[] = {
      {"focused, rings shown, window focused", true, true, false, 1},
      {"rings not shown", false, true, false, 0},
      {"window without focus", true, false, false, 0},
      {"ring switched off", true, true, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    paintWindow p;
    // Both switches are set before run, as the ring is decided while the frame is painted.
    p.e().focusVisible = r.visibleRings;
    p.e().windowFocused = r.windowFocused;
    p.run(
        [&] {
          node* n = p.box(10, 10, 40, 20)->Radius(4);
          n->flags |= flagFocusable;
          n->FocusRing(!r.ringOff);
          // Focus is held as an element id, which exists once the box has been built.
          p.e().focused = n->id;
        },
        [&] {
          // ASSERT stops the row on a wrong count, so the first op is not read from an empty list.
          ASSERT_EQ(p.ops().size(), r.ops);
          if (r.ops) {
            // The ring reaches 3 points beyond the box on every side: 10 − 3 = 7, 40 + 6 = 46 and
            // 20 + 6 = 26.
            EXPECT_EQ(p.ops()[0].Rect, (scene::Rect{7, 7, 46, 26}));
            EXPECT_EQ(p.ops()[0].BorderColor, p.c().theme->Focus.scene());
          }
        });
  }
}

TEST(PaintServices, AfterKeepsTheEarliest) {
  // Both orders are tried, since keeping the last or the first request would pass one of them by
  // chance.
  for (const auto& ds : {std::vector{500ms, 100ms}, std::vector{100ms, 500ms}}) {
    paintWindow p;
    p.run([] {},
          [&] {
            Painter& q = p.e().painter;
            for (auto d : ds) q.After(d);
            // An exact comparison, which needs Now() to give the same time here as during the
            // After calls.
            EXPECT_EQ(p.e().repaintAt, q.Now() + 100ms);
          });
  }
}

// Adds the optional acceleratedHost interface to the recording host, for the case in which
// Accelerated() must be true.
struct gpuHost : testing::recordingHost, acceleratedHost {
  bool accelerated() override { return true; }
};

TEST(PaintServices, AcceleratedAndAnimationFrame) {
  paintWindow p;
  p.run([] {},
        [&] {
          Painter& q = p.e().painter;
          EXPECT_FALSE(q.Accelerated());
          EXPECT_FALSE(p.e().repainting);
          q.AnimationFrame();
          EXPECT_TRUE(p.e().repainting);
        });
  gpuHost h;
  auto e = engine::newRuntime(nullptr, &h);
  // No frame is painted with this engine, so the painter is linked to its runtime by hand before
  // it is asked.
  e->painter.rt = e.get();
  EXPECT_TRUE(e->painter.Accelerated());
}

// Vertically the edges −0.25 and 0.25 scale to −0.5 and 0.5 and round to −1 and 1, a height of 2,
// where rounding the size alone would give 1. Boxes that share an edge thus share it in pixels
// too.
TEST(PaintGeometry, SnapRoundsEdges) {
  Painter q;
  q.scale = 2;
  // Edges 20.5 → 21 and 41.5 → 42 (halves away from zero), not origin and size.
  EXPECT_EQ(q.snap({10.25f, -0.25f, 10.5f, 0.5f}), (scene::Rect{21, -1, 21, 2}));
  // The rectangles overlap vertically but not horizontally. Both sizes become zero, not just the
  // negative width, and the origin is the larger of the two on each axis.
  EXPECT_EQ(intersect({0, 0, 10, 10}, {20, 5, 10, 10}), (Rect{20, 5, 0, 0}));
  EXPECT_EQ(intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
}

}  // namespace
}  // namespace ruvi::ui
