/*
 * Drives a posed element through frames at chosen times and checks what arrives in the pose
 * channels, the node's matrix and fade, and the world transform. The rig's body declares the
 * current pose whenever the view runs, so a test changes the pose between frames and steps the
 * clock with tick. A change starts in the frame that takes it, so progress counts from that frame
 * and not from the assignment. Golden images at two scales check the painted result, and death
 * tests cover the values that are refused.
 */
#include "ruvi/ui/motion/pose.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A 100 × 50 box at the window's origin, posed by `pose` in every pass; the
// box's node of the latest pass is `el`.
struct poseRig : testing::frameRig {
  Pose pose;
  // Linear easing over 100 ms makes each 25 ms tick a quarter of the way, so expected values can
  // be worked out by hand.
  Animation anim{.Duration = 100ms, .Ease = Linear};
  std::function<void(node*)> extra;
  node* el = nullptr;
  poseRig() {
    body = [this](context& c) {
      el = box(c, 100, 50);
      el->AnimatePose(pose, anim);
      if (extra) extra(el);
    };
  }
  // Moves the clock before the frame; calling frame() alone leaves the time where it is.
  void tick(motionDuration d = 25ms) {
    t += d;
    frame();
  }
  // Needs an earlier frame that declared the pose, since none of the pointers on the way is
  // checked.
  poseRecord& rec() { return *el->st->pose; }
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
};

// Where the world transform of s puts the point (x, y).
Point worldPoint(const scene::Affine& m, float x, float y) {
  if (!m.Set) return {x, y};
  const auto [px, py] = m.Point(x, y);
  return {px, py};
}

TEST(PoseTest, AFirstPoseShowsAtOnceAndALaterChangeAnimates) {
  poseRig r;
  r.pose = {.Scale = 0.9f};
  r.frame();
  EXPECT_FLOAT_EQ(r.rec().ch[2].value, 0.9);
  // Scaled about the centre (50, 25).
  Point corner = worldPoint(r.el->st->world, 0, 0);
  // The corner lies (−50, −25) from the centre; 0.9 of that is (−45, −22.5), which gives (5, 2.5).
  EXPECT_NEAR(corner.X, 5, 1e-4);
  EXPECT_NEAR(corner.Y, 2.5, 1e-4);
  r.pose = {.Scale = 1};
  r.tick();
  EXPECT_FLOAT_EQ(r.rec().ch[2].value, 0.9) << "the change starts in this frame";
  r.tick();
  // 25 of 100 ms on the way from 0.9 to 1: 0.9 + 0.1 × 0.25 = 0.925.
  EXPECT_NEAR(r.rec().ch[2].value, 0.925, 1e-6);
  // Five more ticks reach 150 ms past the start, beyond the 100 ms duration.
  for (int i = 0; i < 5; i++) r.tick();
  EXPECT_FALSE(r.rec().active());
  EXPECT_FALSE(r.el->poseM.Set) << "the identity pose sets no matrix";
  EXPECT_FALSE(r.el->st->world.Set);
}

TEST(PoseTest, APoseDeclaredAgainAfterAFrameWithoutItStartsAtItsTarget) {
  poseRig r;
  bool declare = true;
  r.body = [&](context& c) {
    r.el = testing::frameRig::box(c, 100, 50);
    if (declare) r.el->AnimatePose(r.pose, r.anim);
  };
  r.pose = {.Scale = 0.5f};
  r.frame();
  declare = false;
  r.tick();
  EXPECT_FALSE(r.el->poseM.Set);
  declare = true;
  // Both X and Scale differ from the old pose; channels carried on from it would still be moving
  // after this tick.
  r.pose = {.X = 30};
  r.tick();
  EXPECT_EQ(r.rec().ch[0].value, 30);
  EXPECT_EQ(r.rec().ch[2].value, 1);
  EXPECT_FALSE(r.rec().active());
}

TEST(PoseTest, ZeroAndOutOfRangeFadesClamp) {
  struct {
    Pose p;
    // A fade needs no matrix; of these cases only the offset of 3 sets one.
    bool matrix;
    float fade;
  } cases[] = {
      {{}, false, 0},
      {{.Fade = 1.5f}, false, 1},
      {{.Fade = -1}, false, 0},
      {{.X = 3}, true, 0},
  };
  for (const auto& c : cases) {
    poseRig r;
    r.pose = c.p;
    r.frame();
    EXPECT_EQ(r.el->poseM.Set, c.matrix);
    EXPECT_EQ(r.el->poseFade, c.fade);
  }
}

TEST(PoseTest, ReducedMotionMovesAtOnceButFadesAndInstantFramesJumpAll) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "instant frame");
    poseRig r;
    r.h.prefs.ReduceMotion = reduce;
    // Shows the identity pose first, so the change below is not a first declaration, which would
    // land at once anyway.
    r.frame();
    r.pose = {.X = 40, .Fade = 1};
    if (!reduce) r.extra = [&](node*) { r.e->public_->DisableAnimations(); };
    r.tick();
    EXPECT_EQ(r.rec().ch[0].value, 40);
    // Under reduced motion the fade still animates and has only started in this frame, so it is at
    // 0.
    EXPECT_EQ(r.el->poseFade, reduce ? 0 : 1);
    EXPECT_EQ(r.rec().active(), reduce);
  }
}

TEST(PoseTest, RotationTurnsAboutTheCentreAfterTheDeclaredTransform) {
  poseRig r;
  r.pose = {.Rotate = 90};
  r.frame();
  // Clockwise about (50, 25): the top-left corner goes to (75, −25).
  Point corner = worldPoint(r.el->st->world, 0, 0);
  EXPECT_NEAR(corner.X, 75, 1e-3);
  EXPECT_NEAR(corner.Y, -25, 1e-3);
  // A declared shift of 10 to the right applies first, then the turn about the
  // centre: the corner's offset (−40, −25) turns to (25, −40).
  r.extra = [](node* n) { n->Translate(10, 0); };
  r.tick();
  corner = worldPoint(r.el->st->world, 0, 0);
  EXPECT_NEAR(corner.X, 75, 1e-3);
  EXPECT_NEAR(corner.Y, -15, 1e-3);
}

TEST(PoseTest, AMovingPoseRepaintsWithoutRunningTheViewUntilItRests) {
  poseRig r;
  node* inner = nullptr;
  Pose innerPose;
  r.extra = [&](node* n) {
    n->Children([&] {
      inner = testing::frameRig::box(*n->c, 10, 10);
      inner->AnimatePose(innerPose, r.anim);
    });
  };
  r.frame();
  r.pose = {.X = 40};
  innerPose = {.Y = 20};
  r.tick();
  const int views = r.views;
  int repaints = 0;
  // The cap ends the loop should the pose never come to rest.
  for (; repaints < 20 && r.rec().active(); repaints++) {
    const int asked = r.frames();
    r.tick();
    EXPECT_EQ(r.views, views) << "a moving pose only repaints";
    // The inner box inherits the outer pose's move and adds its own.
    const Point p = worldPoint(inner->st->world, 0, 0);
    EXPECT_NEAR(p.X, r.rec().ch[0].value, 1e-3);
    EXPECT_NEAR(p.Y, inner->st->pose->ch[1].value, 1e-3);
    // One more frame is asked for while the pose moves, and none once it has arrived.
    EXPECT_EQ(r.frames(), asked + (r.rec().active() ? 1 : 0));
  }
  // 100 ms in steps of 25 ms.
  EXPECT_EQ(repaints, 4);
  EXPECT_EQ(worldPoint(inner->st->world, 0, 0).X, 40);
  EXPECT_EQ(worldPoint(inner->st->world, 0, 0).Y, 20);
}

TEST(PoseDeathTest, MisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    Pose p;
    Animation a;
    const char* message;
  } cases[] = {
      {{.Rotate = NAN}, {}, "ui: transform values must be finite"},
      {{.X = INFINITY}, {}, "ui: transform values must be finite"},
      {{}, {.Delay = -1ms}, "ui: animation durations must not be negative"},
      {{}, {.Spring = {.Bounce = 2}}, "ui: spring Bounce must be between -1 and 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Building the rig inside the statement keeps the failing frame in the child process.
    EXPECT_DEATH(
        {
          poseRig r;
          r.pose = c.p;
          r.anim = c.a;
          r.frame();
        },
        c.message);
  }
}


// A card posed over a striped background in a 160 × 100 window, painted by full
// and repaint-only frames and compared with testdata/pose-<name>-<scale>x.png.
TEST(PoseGolden, TurnedScaledHalfFadedCardAndHalfWayThere) {
  const Pose posed{.Scale = 0.9f, .Rotate = 90, .Fade = 0.5f};
  for (const bool halfWay : {false, true}) {
    for (const float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(halfWay ? "half way" : "at rest");
      testing::frameRig r;
      r.h.sizeValue = {160, 100, scale};
      Pose pose = halfWay ? Pose{} : posed;
      r.body = [&](context& c) {
        c.root->Background(RGB(250, 250, 250))->Stripes(RGB(40, 70, 160), 4, 6, 45)->Padding(20, 40);
        node* card = c.newElement(kindBox)->Size(80, 60)->Background(RGB(240, 150, 40))->Radius(8)->Border(2, RGB(40, 40, 40));
        card->AnimatePose(pose, {.Duration = 200ms, .Ease = Linear});
      };
      r.frame();
      if (halfWay) {
        pose = posed;
        // This pass only starts the animation; the 100 ms that follow are half of its 200 ms.
        r.t += 16ms;
        r.frame();
        const int views = r.views;
        r.t += 100ms;
        r.frame();
        EXPECT_EQ(r.views, views) << "a repaint-only frame";
      }
      testing::expectGoldenScene("pose", halfWay ? "halfway" : "card", scale, r.e->scene);
    }
  }
}

}  // namespace
}  // namespace ruvi::ui
