// Layout transitions and enter motions as frames under the test clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A column root holding a spacer of height `top`, then the subject of size
// subW × subH with transition `tr` (when `show`), which holds one 30 × 10 child.
struct layoutRig : testing::frameRig {
  float top = 0, subW = 100, subH = 20;
  // `childEnters` gives the inner box the same transition as the subject, for the test of nested
  // enters.
  bool show = true, rowParent = false, childEnters = false, disable = false;
  ElementTransition tr{.Duration = 100ms, .Ease = Linear};
  node* sub = nullptr;
  node* kid = nullptr;
  layoutRig() {
    body = [this](context& c) {
      node* holder = box(c, 200, 100);
      if (rowParent) holder->Row();
      else holder->Column();
      c.children(holder, [&] {
        // The spacer comes first, so in a column changing `top` moves the subject by that much
        // without touching its size.
        box(c, 10, top);
        if (!show) return;
        sub = box(c, subW, subH)->Transition(tr);
        c.children(sub, [&] {
          kid = box(c, 30, 10);
          if (childEnters) kid->Transition(tr);
        });
      });
      if (disable) e->public_->DisableAnimations();
    };
  }
  void tick(motionDuration d) {
    t += d;
    frame();
  }
  // Requires that the subject has been declared with a transition in an earlier frame; otherwise
  // there is no record to find.
  transitionRecord& rec() { return *e->trans.at(sub->id); }
  tbox shown() { return rec().shown; }
};

TEST(TransitionLayoutTest, MovesAndResizesFollowTheFlagsAndSnapFramesJump) {
  struct step {
    const char* name;
    bool position, size;
    float top, w;   // the change made after the first frame
    float y, wAt;   // shown 50 ms later
  };
  // The change moves y from 0 to 20 and shrinks the width from 100 to 60. Half way that is y 10
  // and width 80; a group left out by the flags shows its final value, 20 or 60, at once. No flags
  // at all count as both.
  const step cases[] = {
      {"no flags: both animate", false, false, 20, 60, 10, 80},
      {"position only: the size jumps", true, false, 20, 60, 10, 60},
      {"size only: the position jumps", false, true, 20, 60, 20, 80},
  };
  for (const step& s : cases) {
    layoutRig r;
    r.tr.Position = s.position;
    r.tr.Size = s.size;
    r.frame();
    EXPECT_EQ(r.rec().moving, 0) << s.name << ": nothing animates in the first frame";
    r.top = s.top;
    r.subW = s.w;
    // Starts the motion at the current instant, so that the next two ticks of 50 ms are exactly
    // its half and its end.
    r.tick(0ms);
    EXPECT_TRUE(r.sub->Transitioning()) << s.name;
    r.tick(50ms);
    EXPECT_NEAR(r.shown().y, s.y, 1e-4) << s.name;
    EXPECT_NEAR(r.shown().w, s.wAt, 1e-4) << s.name;
    EXPECT_FLOAT_EQ(r.sub->w, s.wAt) << s.name << ": the element is laid out at the shown size";
    r.tick(50ms);
    // Compared exactly, not within a tolerance: at the end the record takes the laid-out box
    // itself, with full opacity and no turn.
    EXPECT_EQ(r.shown(), (tbox{0, s.top, s.w, 20})) << s.name << ": at rest on the laid-out box";
    EXPECT_FALSE(r.sub->Transitioning()) << s.name;
  }

  // A window resize and a frame with animations disabled jump.
  layoutRig r;
  r.frame();
  r.top = 20;
  // The new `top` and the new window size arrive in one frame. A resize makes the element follow
  // its layout directly instead of trailing behind it.
  r.h.sizeValue = {220, 100, 1};
  r.tick(10ms);
  EXPECT_EQ(r.shown().y, 20) << "resizing";
  r.top = 40;
  r.disable = true;
  r.tick(10ms);
  EXPECT_EQ(r.shown().y, 40) << "animations disabled";
  EXPECT_EQ(r.rec().moving, 0);
}

TEST(TransitionLayoutTest, TheRootNeverAnimates) {
  layoutRig r;
  // The rig's body is replaced, so the root is the sole element that asks for a transition, and no
  // record may be made for it.
  r.body = [&](context& c) { c.root->Transition({.Enter = Motion{.Y = 8}}); };
  r.frame();
  r.tick(10ms);
  EXPECT_TRUE(r.e->trans.empty());
}

TEST(TransitionLayoutTest, EnterMotionsAndReducedMotion) {
  struct enter {
    const char* name;
    Motion m;
    bool reduce, disable;
    float y0, a0, y50, a50;  // shown at the first frame and 50 ms later
  };
  // An enter runs from the motion's values to rest: y from 8 to 0 and opacity from 0 to 1, so 4
  // and 0.5 after 50 ms. Reduced motion takes the offset away; if Opacity is 1 as well, nothing
  // remains to play.
  const enter cases[] = {
      {"slides up while fading in", {.Y = 8}, false, false, 8, 0, 4, 0.5f},
      {"reduced motion only fades", {.Y = 8}, true, false, 0, 0, 0, 0.5f},
      {"reduced motion without a fade does nothing", {.Y = 8, .Opacity = 1}, true, false, 0, 1, 0, 1},
      {"a frame with animations disabled plays none", {.Y = 8}, false, true, 0, 1, 0, 1},
  };
  for (const enter& c : cases) {
    layoutRig r;
    r.h.prefs.ReduceMotion = c.reduce;
    r.tr.Enter = c.m;
    r.show = false;
    // Nothing animates in the very first frame, so the subject must appear in a later one to
    // enter.
    r.frame();
    r.show = true;
    r.disable = c.disable;
    r.tick(10ms);
    EXPECT_NEAR(r.shown().y, c.y0, 1e-4) << c.name;
    EXPECT_NEAR(r.shown().alpha, c.a0, 1e-4) << c.name;
    r.disable = false;
    r.tick(50ms);
    EXPECT_NEAR(r.shown().y, c.y50, 1e-4) << c.name;
    EXPECT_NEAR(r.shown().alpha, c.a50, 1e-4) << c.name;
    // The node's own opacity is checked just for rows that are still fading at this point.
    if (c.a50 < 1) {
      EXPECT_TRUE(r.sub->opacitySet) << c.name;
      EXPECT_NEAR(r.sub->opacity, c.a50, 1e-4) << c.name;
    }
  }
}

TEST(TransitionLayoutTest, OnlyTheOutermostNewElementEnters) {
  layoutRig r;
  r.tr.Enter = Motion{.Y = 8};
  // Subject and child are both new in the same frame and both ask for the enter. Playing both
  // would add the child's offset to its container's.
  r.childEnters = true;
  r.show = false;
  r.frame();
  r.show = true;
  r.tick(10ms);
  EXPECT_NE(r.rec().moving, 0);
  EXPECT_EQ(r.e->trans.at(r.kid->id)->moving, 0) << "the child comes with its container";
}

TEST(TransitionLayoutTest, AnElementMovedDuringItsEnterContinuesFromItsNewPlace) {
  layoutRig r;
  r.tr.Colors = true;  // positions not re-headed: they follow the box
  r.tr.Enter = Motion{.Y = 8};
  r.show = false;
  r.frame();
  r.show = true;
  r.tick(10ms);
  r.tick(50ms);
  EXPECT_NEAR(r.shown().y, 4, 1e-4);
  r.top = 20;
  r.tick(0ms);
  // Half way the offset left is 4, and it is kept: 20 + 4 = 24.
  EXPECT_NEAR(r.shown().y, 24, 1e-4) << "the same offset from the new box";
  r.tick(50ms);
  // The enter keeps its original clock, so it ends 100 ms after it began, despite the move in
  // between.
  EXPECT_EQ(r.shown().y, 20);
}

TEST(TransitionLayoutTest, ACollapseGrowsAlongTheParentsMainAxis) {
  for (bool row : {true, false}) {
    layoutRig r;
    r.rowParent = row;
    r.tr.Enter = Motion{.Opacity = 1, .Collapse = true};
    r.show = false;
    r.frame();
    r.show = true;
    r.tick(10ms);
    // `collapse` names the axis: 1 for the width in a row, 2 for the height in a column. It goes
    // back to 0 when the motion ends.
    EXPECT_EQ(r.rec().collapse, row ? 1 : 2);
    // The collapsed side starts at 0 and the other one has its full size from the start.
    EXPECT_FLOAT_EQ(r.shown().w, row ? 0 : 100);
    EXPECT_FLOAT_EQ(r.shown().h, row ? 20 : 0);
    r.tick(50ms);
    // Half of 100 in the row, half of 20 in the column.
    EXPECT_FLOAT_EQ(row ? r.sub->w : r.sub->h, row ? 50 : 10);
    EXPECT_EQ(r.sub->flags & (flagClipX | flagClipY), flagClipX | flagClipY);
    EXPECT_FLOAT_EQ(r.kid->w, 30) << "the content keeps its size";
    r.tick(50ms);
    EXPECT_EQ(r.rec().collapse, 0);
    EXPECT_FALSE(r.sub->flags & flagClipX) << "a box at rest is not clipped";
  }
}

}  // namespace
}  // namespace ruvi::ui
