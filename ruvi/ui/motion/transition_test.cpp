/*
 * Tests the transition record from its arithmetic up to its effect on nodes. The channel tests
 * need no window: they put a record at rest on a box, head it for a new target and sample it at
 * chosen times after a fixed start. The later tests build a real column in a frame, then either
 * apply a box to it by hand or ask whether it is in motion. The order rest, head, sample matters
 * throughout, since a motion starts from whatever the channels hold when it is headed.
 */
#include "ruvi/ui/motion/transition.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/motion/pose.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

const motionTime transT0 = motionTime{} + 100s;

// A record at rest on the box (0, 0, 100, 50) at transT0 with settings t.
transitionRecord restingRecord(const ElementTransition& t) {
  transitionRecord r;
  r.t = t;
  r.target = {0, 0, 100, 50};
  // Puts the channels on the box itself, so a later head() has a defined place to start from.
  r.rest(r.target, transT0);
  return r;
}

// A pass starts without the transition requests of the last one (the reset of
// the build context forgets them through the transition code).
TEST(TransitionPassTest, ResetForgetsTheRequestsOfTheLastPass) {
  testing::testWindow w;
  w.frame([&](Context&) {
    context& c = w.c();
    // Filled by hand with empty requests, so whatever the second pass finds could only be left
    // over from this one.
    c.transitions.resize(2);
    c.sortedUses.resize(2);
  });
  w.frame([&](Context&) {
    context& c = w.c();
    EXPECT_TRUE(c.transitions.empty() && c.sortedUses.empty());
  });
}

TEST(TransitionChannelTest, SettingsChooseTheTweenOrTheGivenAnimation) {
  // x heads from 0 to 100 at transT0 and is read 40 ms later.
  struct choice {
    const char* name;
    ElementTransition t;
    double want;
  };
  // The reference for the last row: a bare channel driven by a default Animation over the same 40
  // ms.
  channel spring = channel::resting(0, transT0);
  spring.retarget(100, Animation{});
  spring.advance(transT0 + 40ms);
  // After 40 ms a 200 ms tween is at 0.2 of its time and an 80 ms one at 0.5, before the ease is
  // applied. In the last row an Animation is given too, and it wins over the Duration.
  const choice cases[] = {
      {"no animation, no duration: 200 ms ease-out", {}, 100.0 * EaseOut(0.2f)},
      {"80 ms with its ease", {.Duration = 80ms, .Ease = Linear}, 50},
      {"80 ms without an ease eases out", {.Duration = 80ms}, 100.0 * EaseOut(0.5f)},
      {"the zero animation is the default spring", {.Duration = 80ms, .Animation = Animation{}}, spring.value},
  };
  for (const choice& c : cases) {
    transitionRecord r = restingRecord(c.t);
    tbox to = r.target;
    to.x = 100;
    // Only the position group is headed, so the width has to stay on the target, which is checked
    // below.
    r.head(to, groupPosition, transT0);
    EXPECT_EQ(r.moving, groupPosition) << c.name;
    const tbox b = r.sample(r.target, transT0 + 40ms);
    EXPECT_NEAR(b.x, c.want, 1e-4) << c.name;
    EXPECT_FLOAT_EQ(b.w, 100) << c.name << ": groups not headed stay on the target";
  }
  EXPECT_EQ(transitionRecord{}.duration(), motionDuration{200ms});
  // A negative duration counts as unset and falls back to 200 ms.
  EXPECT_EQ(transitionRecord{.t = {.Duration = -5ms}}.duration(), motionDuration{200ms});
}

TEST(TransitionChannelTest, TheSameTargetNeverRestartsAndADelayedOneIsReplaced) {
  transitionRecord r = restingRecord({.Duration = 100ms, .Ease = Linear});
  tbox to = r.target;
  to.y = 100;
  r.head(to, groupPosition, transT0);
  // Elements are declared in each frame, so heading for an unchanged target must be harmless. A
  // restart here would give 55 at 60 ms instead of 60.
  r.head(to, groupPosition, transT0 + 50ms);
  EXPECT_NEAR(r.sample(r.target, transT0 + 60ms).y, 60, 1e-4) << "heading again kept the motion's start";

  // With a delay: a second target while the first waits restarts the wait.
  transitionRecord d = restingRecord({.Animation = Animation{.Duration = 100ms, .Ease = Linear, .Delay = 100ms}});
  to = d.target;
  to.x = 100;
  d.head(to, groupPosition, transT0);
  to.x = 200;
  // The wait now runs from 50 ms to 150 ms, so nothing has moved at 120 ms. At 200 ms the motion
  // to 200 is half done, which gives 100.
  d.head(to, groupPosition, transT0 + 50ms);
  EXPECT_EQ(d.sample(d.target, transT0 + 120ms).x, 0) << "the delay counts from the second call";
  EXPECT_NEAR(d.sample(d.target, transT0 + 200ms).x, 100, 1e-4) << "half way to the replacing target";
}

TEST(TransitionChannelTest, ADelayKeepsTheOldMotionThatLong) {
  transitionRecord r = restingRecord({.Animation = Animation{.Duration = 100ms, .Ease = Linear, .Delay = 100ms}});
  tbox to = r.target;
  to.x = 100;
  r.head(to, groupPosition, transT0);  // runs from 100 ms to 200 ms
  EXPECT_NEAR(r.sample(r.target, transT0 + 150ms).x, 50, 1e-4);
  to.x = 0;
  // The first motion goes on during the new delay: it arrives at 100 at 200 ms, stays there until
  // 250 ms, and is half way back at 300 ms.
  r.head(to, groupPosition, transT0 + 150ms);  // turns at 250 ms
  EXPECT_NEAR(r.sample(r.target, transT0 + 200ms).x, 100, 1e-4);
  EXPECT_NEAR(r.sample(r.target, transT0 + 250ms).x, 100, 1e-4);
  EXPECT_NEAR(r.sample(r.target, transT0 + 300ms).x, 50, 1e-4);
}

TEST(TransitionChannelTest, AtRestTheLaidOutBoxShowsExactly) {
  transitionRecord r = restingRecord({.Duration = 100ms});
  // Fractions that do not come out even, so a box rebuilt by interpolation could differ in the
  // last digit; the end must be equal, not near.
  const tbox laid{1.0f / 3, 33.3f, 77.7f, 0.1f};
  r.head(laid, groupPosition | groupSize, transT0);
  r.collapse = 2;
  tbox mid = r.sample(laid, transT0 + 50ms);
  EXPECT_EQ(r.moving, groupPosition | groupSize);
  EXPECT_NE(mid, laid);
  EXPECT_EQ(mid.alpha, 1) << "a group that never moved rests on the target";
  const tbox end = r.sample(laid, transT0 + 100ms);
  EXPECT_EQ(end, laid);
  EXPECT_EQ(r.moving, 0);
  EXPECT_EQ(r.collapse, 0) << "a collapse ends with the motion";
  // The channels hold doubles; after the motion they carry the laid-out float value as it is.
  EXPECT_EQ(r.ch[0].value, double(laid.x)) << "groups at rest sit on the target";
}

TEST(TransitionChannelTest, MovingChannelsFollowAChangedLayoutBox) {
  transitionRecord r = restingRecord({.Duration = 100ms, .Ease = Linear});
  // rest() changes what is shown and leaves `r.target` alone, so the next line heads from here
  // back to the full box.
  r.rest({-20, 0, 0, 50}, transT0);  // an enter from 20 points left, collapsed
  r.head(r.target, groupPosition | groupSize, transT0);
  r.sample(r.target, transT0 + 50ms);  // x −10, w 50
  // The layout moves the element 30 points right and makes it twice as wide.
  const tbox moved{30, 0, 200, 50};
  transitionRecord kept = r;
  // A mask of 0 means that no group is about to be headed again. The position moves by 30, from
  // −10 to 20, and its target from 0 to 30; the width doubles from 50 to 100, with its target at
  // 200.
  r.follow(moved, 0);
  EXPECT_NEAR(r.ch[0].value, 20, 1e-9) << "a position shifts by the move";
  EXPECT_NEAR(r.ch[0].target, 30, 1e-9);
  EXPECT_NEAR(r.ch[2].value, 100, 1e-9) << "a size scales with the box";
  EXPECT_NEAR(r.ch[2].target, 200, 1e-9);
  EXPECT_EQ(r.ch[1].value, kept.ch[1].value) << "an unchanged value is left alone";
  // The groups in the mask get a new heading straight after, which has to start from the values
  // shown, so follow() must not shift them first.
  kept.follow(moved, transitPosition | transitSize);
  EXPECT_EQ(kept.ch[0].value, -10) << "groups about to be re-headed are left alone";
  EXPECT_EQ(kept.ch[2].value, 50);
}

TEST(TransitionChannelTest, OnlyAScaleOrRotationMakesATurn) {
  EXPECT_FALSE(tbox{}.turn().second);
  // (1, 0) is scaled to (2, 0) and turned by 90 degrees to (0, 2).
  auto [m, set] = tbox{.scale = 2, .rot = 90}.turn();
  ASSERT_TRUE(set);
  const auto [px, py] = m.m.Point(1, 0);
  EXPECT_NEAR(px, 0, 1e-5);
  EXPECT_NEAR(py, 2, 1e-5);
}

// A 100 × 50 column holding a full-width bar of height 10; `parent` and `bar`
// are the nodes of the latest pass.
struct transitionRig : testing::frameRig {
  node* parent = nullptr;
  node* bar = nullptr;
  bool declare = false, posed = false;
  transitionRig() {
    body = [this](context& c) {
      parent = box(c, 100, 50)->Column();
      // The bar asks for width 0 and fills the column instead, so its width tells at which size
      // the column was last laid out.
      c.children(parent, [&] { bar = box(c, 0, 10)->FillWidth(); });
      if (declare) parent->Transition({.Duration = 80ms});
      if (posed) parent->AnimatePose({.X = 20}, {.Duration = 100ms});
    };
  }
};

TEST(TransitionApplyTest, ACollapseClipsFullSizeChildrenAndAResizeLaysThemOut) {
  transitionRig r;
  r.frame();
  ASSERT_FLOAT_EQ(r.bar->w, 100);
  transitionRecord rec;
  // With `collapse` at 0 a changed size means a new layout of the content, and no clipping is
  // needed.
  rec.apply(r.parent, {5, 6, 40, 20});
  EXPECT_FLOAT_EQ(r.parent->w, 40);
  EXPECT_FLOAT_EQ(r.bar->w, 40) << "the content reflows at the frame's size";
  EXPECT_FALSE(r.parent->flags & (flagClipX | flagClipY));
  EXPECT_FLOAT_EQ(r.parent->x, 5);
  EXPECT_FLOAT_EQ(r.parent->y, 6);
  EXPECT_FALSE(r.parent->opacitySet);

  // A fresh frame restores the column's full size and the bar's 100 before the second case.
  r.frame();
  rec.collapse = 1;
  // The fifth value is the opacity. The height of −3 stands for a motion that overshoots, which
  // must not reach the node as a negative size.
  rec.apply(r.parent, {0, 0, 40, -3, 0.5f});
  EXPECT_FLOAT_EQ(r.parent->w, 40);
  EXPECT_FLOAT_EQ(r.parent->h, 0) << "sizes stay at least 0";
  EXPECT_FLOAT_EQ(r.bar->w, 100) << "the content keeps its full layout";
  EXPECT_EQ(r.parent->flags & (flagClipX | flagClipY), flagClipX | flagClipY);
  EXPECT_FLOAT_EQ(r.parent->opacity, 0.5f);
  EXPECT_TRUE(r.parent->opacitySet);
}

TEST(TransitionApplyTest, OwnOpacityAndTransformCombineWithTheBox) {
  transitionRig r;
  r.frame();
  r.parent->Opacity(0.5f)->Translate(3, 4);
  const Transform own = r.parent->transform;
  transitionRecord rec;
  // Opacities multiply: the element's own 0.5 times the box's 0.5 is 0.25.
  rec.apply(r.parent, {0, 0, 100, 50, 0.5f, 1, 0});
  EXPECT_FLOAT_EQ(r.parent->opacity, 0.25f);
  EXPECT_EQ(r.parent->transform.m.Point(0, 0), own.m.Point(0, 0)) << "scale 1 and rotation 0 add nothing";
  EXPECT_EQ(r.parent->transform.set(), own.set());
  // The point (1, 1) is first translated to (4, 5), then doubled to (8, 10). In the other order it
  // would end at (5, 6).
  rec.apply(r.parent, {0, 0, 100, 50, 1, 2, 0});
  const auto [px, py] = r.parent->transform.m.Point(1, 1);
  EXPECT_NEAR(px, 2 * 1 + 6, 1e-4) << "the element's own transform, then the scaling";
  EXPECT_NEAR(py, 2 * 1 + 8, 1e-4);
}

TEST(TransitionStateTest, DeclaringQueuesARequestAndTransitioningReadsRecentMotion) {
  transitionRig r;
  size_t requests = 0;
  r.declare = true;
  // A copy of the rig's body, since `r.body` is replaced next by a function that calls it.
  auto inner = r.body;
  r.body = [&](context& c) {
    inner(c);
    r.parent->Transition({.Duration = 40ms});
    requests = c.transitions.size();
    ASSERT_FALSE(c.transitions.empty());
    EXPECT_EQ(c.transitions.back().t.Duration, motionDuration{40ms});
    EXPECT_EQ(c.transitions.back().e, r.parent);
  };
  r.frame();
  // The rig asks for 80 ms and the test for 40 ms on the same node; both are queued, the later one
  // last.
  EXPECT_EQ(requests, 2u) << "every declaration is a request";
  EXPECT_FALSE(r.parent->Transitioning()) << "nothing moves";
  EXPECT_FALSE(r.bar->Transitioning()) << "never declared";

  // A record declared in this frame with a moving group.
  auto rec = std::make_shared<transitionRecord>();
  // The record is attached by hand, so its frame number has to be set as well: motion counts only
  // while the record was declared recently.
  rec->built = r.e->frame;
  rec->moving = groupPosition;
  r.parent->st->trec = rec;
  EXPECT_TRUE(r.parent->Transitioning());
  rec->moving = 0;
  rec->colorMoving = true;
  EXPECT_TRUE(r.parent->Transitioning());
  rec->colorMoving = false;
  rec->matching = true;
  EXPECT_TRUE(r.parent->Transitioning());
  // Still marked as matching, but two frames old, so the motion is no longer reported.
  rec->built = r.e->frame - 2;
  EXPECT_FALSE(r.parent->Transitioning()) << "a record not declared lately is over";
}

TEST(TransitionStateTest, AMovingPoseIsTransitioning) {
  transitionRig r;
  r.posed = true;
  r.frame();
  EXPECT_FALSE(r.parent->Transitioning()) << "a first pose shows at once";
  // The old body is copied into the capture before the assignment replaces it; a reference would
  // make the function call itself.
  r.body = [&, inner = r.body](context& c) {
    inner(c);
    r.parent->AnimatePose({.X = 0}, {.Duration = 100ms});
  };
  r.t += 10ms;
  r.frame();
  r.t += 10ms;
  r.frame();
  EXPECT_TRUE(r.parent->Transitioning());
  // Twelve steps of 10 ms cover more than the pose's 100 ms, so it has come to rest by the end.
  for (int i = 0; i < 12; i++) {
    r.t += 10ms;
    r.frame();
  }
  EXPECT_FALSE(r.parent->Transitioning());
}

}  // namespace
}  // namespace ruvi::ui
