/*
 * Checks animated values at two levels. The channel and helper tests call motion.hpp directly with
 * explicit times, comparing springs and tweens with closed forms or worked numbers. The keyed
 * tests go through motionRig, which rebuilds one element in each pass and runs a callback on it;
 * locals captured by reference carry new targets in and answers out between frames. Because a
 * key's first request shows its target at once, these tests run one frame to set a start value
 * before changing the target. The death tests check the message with which bad input stops the
 * program.
 */
#include "ruvi/ui/motion/motion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using std::numbers::pi;

// A fixed base keeps the results independent of the clock, and 50 s differs from the motionTime{}
// that a fresh channel holds in its time fields.
const motionTime motionT0 = motionTime{} + 50s;

// A duration of s seconds.
motionDuration secs(double s) { return std::chrono::duration_cast<motionDuration>(std::chrono::duration<double>(s)); }

// A channel at rest on 0 at motionT0, retargeted to 100 with a.
channel headedFor100(const Animation& a) {
  // The channel must rest at motionT0 first, because retarget takes no time and starts from the
  // value and time already stored.
  channel ch = channel::resting(0, motionT0);
  ch.retarget(100, a);
  return ch;
}

// ---- springs and tweens ----

struct springCase {
  const char* name;
  SpringOptions o;
  std::function<double(double)> want;  // the value at t seconds, from 0 toward 100
};

// The wanted formulas work with the displacement from the target, which starts at -100 with
// velocity 0, and add 100 at the end. For Stiffness 170 and Damping 26 the decay rate is 26 / 2 =
// 13 and the angular frequency is sqrt(170 - 13 * 13) = 1, hence the plain cos(t) and sin(t).
TEST(ChannelTest, SpringsFollowTheirClosedFormsWhetherSteppedOnceOrInFrames) {
  const double w = 4 * pi;  // the zero options' angular frequency
  // Bounce -0.5 gives a damping ratio of 2, so the decay rate is 2w, and r1 and r2 are the two
  // real roots of the overdamped equation.
  const double a = 2 * w, s = std::sqrt(a * a - w * w), r1 = -a + s, r2 = -a - s;
  const springCase cases[] = {
      {"critical", {}, [&](double t) { return 100 - (100 + 400 * pi * t) * std::exp(-w * t); }},
      {"underdamped",
       {.Stiffness = 170, .Damping = 26},
       [](double t) { return 100 + std::exp(-13 * t) * (-100 * std::cos(t) - 1300 * std::sin(t)); }},
      {"overdamped",
       {.Bounce = -0.5},
       [&](double t) {
         // The weights follow from the start: c1 + c2 = -100 for the displacement and c1 * r1 + c2
         // * r2 = 0 for the velocity.
         const double c1 = (0 - r2 * -100) / (r1 - r2), c2 = -100 - c1;
         return 100 + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Animation anim{.Spring = c.o};
    for (double t : {0.05, 0.1, 0.3, 0.7}) {
      channel once = headedFor100(anim);
      once.step(motionT0 + secs(t));
      EXPECT_NEAR(once.value, c.want(t), 1e-9) << "t " << t;
      channel frames = headedFor100(anim);
      motionTime at = motionT0;
      // The loop stops short of t, so that the step after it lands exactly on t and both channels
      // are compared at the same instant. Stepping in frames must not build up error, since each
      // step restarts the closed form from the last value and velocity.
      while (at + 16670us < motionT0 + secs(t)) {
        at += 16670us;
        frames.step(at);
      }
      frames.step(motionT0 + secs(t));
      EXPECT_NEAR(frames.value, once.value, 1e-9) << "t " << t;
      EXPECT_NEAR(frames.velocity, once.velocity, 1e-7) << "t " << t;
    }
  }
  // These fixed numbers guard against a mistake shared by the formulas above and the solver. For
  // the critical spring at 0.1 s, 100 - 225.66 * exp(-1.2566) is about 35.774.
  channel critical = headedFor100({}), under = headedFor100({.Spring = {.Stiffness = 170, .Damping = 26}});
  critical.step(motionT0 + 100ms);
  under.step(motionT0 + 100ms);
  EXPECT_NEAR(critical.value, 35.774, 0.001);
  EXPECT_NEAR(under.value, 37.513, 0.001);
  // A spring without displacement or velocity must stay at exactly 0, even at 100 s where the
  // exponentials have all but vanished; a NaN would fail here too.
  for (double t : {0.0, 1.0, 100.0}) {
    const springState zero = solveSpring(0, 0, 1, 170, 26, t);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.v, 0);
  }
}

// Duration and Bounce are turned into constants through the angular frequency 2π / period: the
// default 0.5 s gives 4π, so the stiffness is 16π² and the critical damping 2 * 4π = 8π. In this
// form both constants are multiplied by the mass, as the last case shows, while Stiffness and
// Damping are taken as given. A missing one of that pair gets its fixed default and is not derived
// from the other.
TEST(ChannelTest, SpringOptionsBecomeConstants) {
  struct {
    const char* name;
    SpringOptions o;
    double m, k, c, eps;
  } cases[] = {
      {"zero: critical at 4π", {}, 1, 16 * pi * pi, 8 * pi, 0.001},
      {"only stiffness", {.Stiffness = 300}, 1, 300, 26, 0.001},
      {"only damping", {.Damping = 10}, 1, 170, 10, 0.001},
      {"not scaled by mass", {.Mass = 2, .Stiffness = 300}, 2, 300, 26, 0.001},
      {"bounce -0.5: ζ = 2, period 1 s, mass 2",
       {.Duration = 1s, .Bounce = -0.5, .Mass = 2, .Precision = 0.5},
       2,
       4 * pi * pi * 2,
       2 * 2 * 2 * pi * 2,
       0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const springConstants p = c.o.physics();
    EXPECT_EQ(p.mass, c.m);
    EXPECT_NEAR(p.stiffness, c.k, 1e-9);
    EXPECT_NEAR(p.damping, c.c, 1e-9);
    EXPECT_EQ(p.precision, c.eps);
  }
}

TEST(ChannelDeathTest, BadSpringOptionsStopTheProgram) {
  // The threadsafe style runs the test binary again for each death check instead of continuing in
  // a plain fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    SpringOptions o;
    const char* message;
  } cases[] = {
      {{.Duration = 1s, .Stiffness = 200}, "ui: a spring takes Duration and Bounce or Stiffness and Damping, not both"},
      {{.Bounce = 1}, "ui: spring Bounce must be between -1 and 1"},
      {{.Bounce = -1}, "ui: spring Bounce must be between -1 and 1"},
      {{.Mass = -1}, "ui: spring options must not be negative"},
      {{.Duration = -1ns}, "ui: spring options must not be negative"},
      {{.Damping = std::nan("")}, "ui: spring values must be finite"},
      {{.Velocity = INFINITY}, "ui: spring values must be finite"},
      {{.Mass = 1e-300, .Stiffness = 1e300}, "ui: spring options exceed numerical range"},
  };
  // Both ends of the Bounce range are excluded, so 1 and -1 themselves must fail. In the last case
  // each value is finite, but stiffness / mass would be 1e600, far beyond float64.
  for (const auto& c : cases) EXPECT_DEATH((void)c.o.physics(), c.message);
}

// Halfway through, the linear curve gives 50 and a speed of 100 / 0.3, about 333.3 per second. At
// the full duration the value must equal the target exactly, with the velocity cleared, so that
// owners can compare without a tolerance.
TEST(ChannelTest, TweensEaseAndEndExactly) {
  channel ch = channel::resting(0, motionT0);
  ch.retarget(100, {.Duration = 300ms, .Ease = Linear});
  ch.step(motionT0 + 150ms);
  EXPECT_EQ(ch.value, 50);
  EXPECT_NEAR(ch.velocity, 100 / 0.3, 0.01);  // a float32 difference quotient
  ch.step(motionT0 + 300ms);
  EXPECT_EQ(ch.value, 100);
  EXPECT_EQ(ch.velocity, 0);
  EXPECT_FALSE(ch.moving);

  EXPECT_EQ(EaseOut(0.5f), 0.875f);
  for (float t : {0.0f, 0.1f, 0.3f, 0.77f, 1.0f}) {
    // The same float32 operations in the same order allow an exact comparison; computing in
    // float64 could differ in the last bit.
    const float u = 1.0f - t;
    EXPECT_EQ(EaseOut(t), 1.0f - u * u * u) << t;
  }
  channel eased = channel::resting(0, motionT0);
  eased.retarget(100, {.Duration = 300ms});  // no curve given: EaseOut
  eased.step(motionT0 + 150ms);
  // 0.875 * 100 is exact in binary, so no tolerance is needed.
  EXPECT_EQ(eased.value, 87.5);
}

// A Velocity of 0 means that none was given, so the default options leave a running motion's speed
// alone instead of stopping it.
TEST(ChannelTest, SpringVelocityOptionReplacesTheVelocityAndZeroKeepsIt) {
  channel ch = channel::resting(0, motionT0);
  ch.velocity = 50;
  channel kept = ch;
  ch.retarget(100, {.Spring = {.Velocity = -20}});
  EXPECT_EQ(ch.velocity, -20);
  kept.retarget(100, {});
  EXPECT_EQ(kept.velocity, 50);
}

TEST(ChannelTest, StepsWithoutTimeChangeNothingAndOwnValueRests) {
  channel ch = headedFor100({});
  ch.step(motionT0 + 40ms);
  const channel once = ch;
  // A second step at the same time must leave the channel moving: with no time elapsed there is
  // nothing to solve and no reason to come to rest.
  ch.step(motionT0 + 40ms);
  EXPECT_EQ(ch.value, once.value);
  EXPECT_EQ(ch.velocity, once.velocity);
  EXPECT_TRUE(ch.moving);

  channel still = channel::resting(7, motionT0);
  still.retarget(7, {});
  // Retargeting to the channel's own value still marks it as moving; rest is found by the first
  // step that covers some time.
  EXPECT_TRUE(still.moving);
  still.step(motionT0 + 16ms);
  EXPECT_FALSE(still.moving);
  EXPECT_EQ(still.value, 7);
}

// The change is queued at 50 ms with a delay of 200 ms, so it falls due at 250 ms. An advance from
// 200 to 400 ms must run the old motion up to 250 ms and the new one from there; starting the new
// one at 400 ms, or at 200 ms, would make the result depend on the frame rate. The loop covers
// both a spring and a tween as the new motion.
TEST(ChannelTest, AQueuedTargetWaitsAndOneAdvanceAcrossItEqualsTwo) {
  for (const Animation& a : {Animation{}, Animation{.Duration = 100ms}}) {
    channel ch = headedFor100({});
    ch.advance(motionT0 + 50ms);
    channel plain = ch;
    ch.queue(-40, Animation{.Duration = a.Duration, .Delay = 200ms}, motionT0 + 50ms);
    EXPECT_EQ(ch.goal(), -40);
    ch.advance(motionT0 + 200ms);
    plain.advance(motionT0 + 200ms);
    EXPECT_EQ(ch.value, plain.value);  // still the old motion
    EXPECT_EQ(ch.target, 100);

    channel across = ch, split = ch;
    across.advance(motionT0 + 400ms);
    split.advance(motionT0 + 250ms);
    split.advance(motionT0 + 400ms);
    EXPECT_FALSE(across.pending);
    EXPECT_EQ(across.target, -40);
    EXPECT_NEAR(across.value, split.value, 1e-9);
    EXPECT_NEAR(across.velocity, split.velocity, 1e-7);
  }
}

TEST(ChannelTest, HeadForNeverRestartsAMotionTowardTheSameValue) {
  channel ch = headedFor100({});
  ch.step(motionT0 + 50ms);
  const channel before = ch;
  // The tween asked for here has the target of the running spring, so it is ignored: curve stays
  // false and the value is untouched.
  headFor(ch, 100, {.Duration = 1s}, motionT0 + 50ms);
  EXPECT_FALSE(ch.curve);
  EXPECT_EQ(ch.value, before.value);

  // During the delay only the queue changes, so target is still 100 while the channel is already
  // bound for 0.
  headFor(ch, 0, {.Delay = 100ms}, motionT0 + 50ms);
  EXPECT_TRUE(ch.pending);
  EXPECT_EQ(ch.target, 100);
  headFor(ch, 30, {}, motionT0 + 60ms);  // no delay: at once, dropping the queued one
  EXPECT_FALSE(ch.pending);
  EXPECT_EQ(ch.target, 30);
}

// Ten points beyond the range show as only about 5.213, alike on both sides, and a dimension of 0
// cuts the excess off. A flick travels about 0.499 points for each point per second, so -500 moves
// 249.5 points back.
TEST(MotionHelpersTest, RubberbandAndProjection) {
  EXPECT_NEAR(Rubberband(110, 0, 100, 100), 105.213f, 0.001f);
  EXPECT_NEAR(Rubberband(-10, 0, 100, 100), -5.213f, 0.001f);
  EXPECT_EQ(Rubberband(110, 0, 100, 0), 100);
  EXPECT_EQ(Rubberband(42, 0, 100, 100), 42);
  EXPECT_NEAR(Project(0, 1000), 499, 0.001);
  EXPECT_NEAR(Project(10, -500), 10 - 249.5f, 0.001);
}

// Each colour counts by its alpha, so a fully transparent one adds no tint: red fading to
// transparent stays pure red at alpha 127.5, rounded to 128, and does not darken. Two transparent
// colours give Color{} whatever their channels hold, which also covers division by a zero alpha.
TEST(MotionHelpersTest, MixPremultiplied) {
  const Color red = RGB(255, 0, 0);
  EXPECT_EQ(mixPremultiplied(red, Color{}, 0.5f), RGBA(255, 0, 0, 128));
  EXPECT_EQ(mixPremultiplied(RGBA(0, 255, 0, 0), RGBA(0, 0, 255, 0), 0.5f), Color{});
  EXPECT_EQ(mixPremultiplied(red, RGB(0, 0, 255), 0.5f), RGBA(128, 0, 128, 255));
  EXPECT_EQ(mixPremultiplied(red, RGB(0, 0, 255), 0), red);
}

// ---- keyed element animations ----

// One element built in every pass; `use` runs on it and records what it answers.
struct motionRig : testing::frameRig {
  // Must be set before the first frame when the test needs answers, and may be replaced between
  // frames.
  std::function<void(node*)> use;
  node* el = nullptr;
  motionRig() {
    // The lambda holds this, so a rig must stay where it was built; copying it would leave the
    // body pointing at the old one. The element is taken anew in each pass, so el refers to the
    // latest pass.
    body = [this](context& c) {
      el = box(c);
      if (use) use(el);
    };
  }
  // Time moves before the frame runs, so the pass sees the new time; the first frame of a test
  // uses frame() directly to stay at the start time.
  void tick(motionDuration d = 16ms) {
    t += d;
    frame();
  }
  // The count runs over the rig's whole life, so tests compare it with an earlier reading.
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
  channel& motion(const Key& k) { return el->st->motions->at(k); }
};

TEST(KeyedAnimationTest, FirstRequestShowsTargetThenMovesUntilArrival) {
  motionRig r;
  float target = 0, got = -1;
  bool settled = false, arrived = false;
  r.use = [&](node* n) {
    // AnimateTo comes first because it brings the key up to this frame; Settled and Arrived then
    // report the state it left.
    got = n->AnimateTo("x", target);
    settled = n->Settled("x");
    arrived = n->Arrived("x");
  };
  r.frame();
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(settled);
  target = 100;
  r.tick();
  EXPECT_EQ(got, 0);  // the spring starts in this frame
  EXPECT_FALSE(settled);
  r.tick();
  EXPECT_GT(got, 0);
  EXPECT_LT(got, 100);
  int arrivals = 0, n = 0;
  // The bound of 200 frames, or 3.2 s, keeps a spring that fails to settle from hanging the test.
  for (; n < 200 && !settled; n++) {
    const int asked = r.frames();
    r.tick();
    // A moving key asks for the next frame; the frame it arrives in does not.
    EXPECT_EQ(r.frames(), asked + (settled ? 0 : 1));
    arrivals += arrived;
  }
  EXPECT_EQ(got, 100);
  EXPECT_TRUE(arrived);
  // Arrived is true in a single frame, so callers can use it to trigger something once.
  EXPECT_EQ(arrivals, 1);
  const int asked = r.frames();
  r.tick();
  EXPECT_FALSE(arrived);
  EXPECT_EQ(r.frames(), asked) << "nothing moves, no frame";
}

TEST(KeyedAnimationTest, TwoPassesOfOneFrameStepOnce) {
  motionRig one, two;
  std::vector<float> passes;
  float target = 0;
  one.use = [&](node* n) { n->AnimateTo("x", target); };
  two.use = [&](node* n) {
    passes.push_back(n->AnimateTo("x", target));
    // Marking the first pass as consumed makes the engine build the frame again, and the size
    // check below confirms that it did. Both passes must show one value, and it must match the rig
    // that builds once, or a repeated pass would speed the motion up.
    if (two.e->pass == 0) two.e->consumed = true;
  };
  one.frame();
  two.frame();
  target = 100;
  for (int i = 0; i < 3; i++) {
    one.tick();
    passes.clear();
    two.tick();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], passes[1]);
    EXPECT_EQ(two.motion("x").value, one.motion("x").value);
  }
}

TEST(KeyedAnimationTest, DelayedChangesWaitRestartAndGiveWayToImmediateOnes) {
  motionRig r;
  float target = 0, got = -1;
  Animation a{.Duration = 100ms, .Ease = Linear, .Delay = 300ms};
  r.use = [&](node* n) { got = n->AnimateTo("x", target, a); };
  r.frame();
  // T is the time of the next tick. The second target is asked for at T + 116 ms and so falls due
  // at T + 416 ms, whereas the first would have been due at T + 300 ms.
  target = 100;  // asked at T
  r.tick(16ms);
  r.tick(100ms);  // T + 100 ms: a new target restarts the wait
  target = 50;
  r.tick(16ms);   // asked at T + 116 ms
  r.tick(284ms);  // T + 400 ms: the first wait would be over, the second is not
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(r.motion("x").pending);
  r.tick(50ms);  // T + 450 ms: 34 ms into the 100 ms tween to 50
  // The tween starts at T + 416 ms, not in the frame that notices it, so 34 of its 100 ms have
  // passed and the value is 0.34 * 50 = 17.
  EXPECT_NEAR(got, 17, 0.01);
  a.Delay = 0ms;
  target = -10;  // without a delay: at once
  r.tick();
  EXPECT_FALSE(r.motion("x").pending);
  EXPECT_EQ(r.motion("x").target, -10);
  a.Delay = 200ms;
  target = 80;
  r.tick();
  target = 5;
  a.Delay = 0ms;
  r.tick();
  EXPECT_FALSE(r.motion("x").pending) << "a change without delay drops the queued one";
  EXPECT_EQ(r.motion("x").goal(), 5);
}

TEST(KeyedAnimationTest, ReducedMotionAndInstantFramesJumpAndArrive) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "instant frame");
    motionRig r;
    r.h.prefs.ReduceMotion = reduce;
    float target = 0, got = -1;
    bool arrived = false;
    Color shown;
    Color colour = RGB(255, 0, 0);
    r.use = [&](node* n) {
      // Called in each pass, so that the frame that changes the target is itself instant.
      if (!reduce) r.e->public_->DisableAnimations();
      got = n->AnimateTo("x", target);
      arrived = n->Arrived("x");
      shown = n->AnimateColor("c", colour, {.Duration = 100ms});
    };
    r.frame();
    target = 100;
    colour = RGB(0, 0, 255);
    r.tick();
    EXPECT_EQ(got, 100);
    EXPECT_TRUE(arrived);
    // Colours are not movement: only an instant frame skips their fade.
    EXPECT_EQ(shown == colour, !reduce);
    r.tick();
    // A jump also counts as an arrival, but only in the frame that made it.
    EXPECT_FALSE(arrived);
  }
}

// The frame that changes the options is first stepped with the old constants, so its value and
// velocity match the unchanged rig exactly; the new stiffness and damping act from there on.
// Without this order the value would jump whenever the options change.
TEST(KeyedAnimationTest, NewSpringOptionsInFlightKeepValueAndVelocity) {
  motionRig plain, changed;
  SpringOptions o;
  float target = 0;
  plain.use = [&](node* n) { n->AnimateTo("x", target); };
  changed.use = [&](node* n) { n->Spring("x", target, o); };
  for (motionRig* r : {&plain, &changed}) r->frame();
  target = 100;
  for (motionRig* r : {&plain, &changed}) r->tick(), r->tick();
  o = {.Stiffness = 300, .Damping = 10};
  plain.tick();
  changed.tick();
  EXPECT_EQ(changed.motion("x").value, plain.motion("x").value);
  EXPECT_EQ(changed.motion("x").velocity, plain.motion("x").velocity);
  EXPECT_EQ(changed.motion("x").k, 300);
  EXPECT_EQ(changed.motion("x").c, 10);

  // A tween in flight keeps going as it was.
  motionRig tween;
  bool spring = false;
  tween.use = [&](node* n) {
    if (spring)
      n->AnimateTo("x", target);
    else
      n->Animate("x", target, 500ms);
  };
  target = 0;
  tween.frame();
  target = 100;
  tween.tick();
  spring = true;
  // The target is the same, so asking for a spring does not replace the running tween.
  tween.tick();
  EXPECT_TRUE(tween.motion("x").curve);
  EXPECT_EQ(tween.motion("x").duration, 500ms);
}

// A duration of 0 in an Animation would select a spring, so Animate uses 1 ms instead; a single 16
// ms frame is then enough to arrive.
TEST(KeyedAnimationTest, AnimateWithZeroRunsAOneMillisecondTween) {
  motionRig r;
  float target = 0, got = -1;
  bool arrived = false;
  r.use = [&](node* n) {
    got = n->Animate("x", target, 0ms);
    arrived = n->Arrived("x");
  };
  r.frame();
  target = 100;
  r.tick();
  EXPECT_TRUE(r.motion("x").curve);
  EXPECT_EQ(r.motion("x").duration, 1ms);
  r.tick();
  EXPECT_EQ(got, 100);
  EXPECT_TRUE(arrived);
}

TEST(KeyedAnimationTest, JumpsCarryTheirVelocityIntoTheNextSpring) {
  motionRig r;
  std::function<float(node*)> step;
  float velocity = -1;
  r.use = [&](node* n) {
    // An empty std::function throws when called, so step must be assigned before each test's first
    // frame.
    step(n);
    velocity = n->Velocity("x");
  };
  for (float v : {0.0f, 10.0f, 20.0f}) {
    step = [v](node* n) { return n->Jump("x", v); };
    if (v == 0)
      r.frame();
    else
      r.tick();
  }
  // The last jump moved 10 units in 16 ms, which is 10 / 0.016 = 625 per second.
  EXPECT_FLOAT_EQ(velocity, 625);
  step = [](node* n) { return n->AnimateTo("x", 100); };
  r.tick();
  EXPECT_FLOAT_EQ(velocity, 625);  // the spring starts with the jumps' speed
  EXPECT_FALSE(r.motion("x").curve);
  step = [](node* n) { return n->Jump("x", 30); };
  r.tick(200ms);
  // This jump follows a spring and a gap of 200 ms, and it reports no speed to carry on.
  EXPECT_EQ(velocity, 0);
}

TEST(KeyedAnimationTest, UnusedKeysAreSettledAndNotArrived) {
  motionRig r;
  bool settled = false, arrived = true;
  float velocity = -1;
  r.use = [&](node* n) {
    n->AnimateColor("c", RGB(1, 2, 3));
    settled = n->Settled("never");
    arrived = n->Arrived("never");
    // The key "c" belongs to a colour, and colours live in their own table, so it has no velocity
    // to report.
    velocity = n->Velocity("c");
  };
  r.frame();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(arrived);
  EXPECT_EQ(velocity, 0);
}

TEST(KeyedAnimationTest, AColourChangedHalfWayStartsFromTheColourShown) {
  motionRig r;
  Color target = RGB(255, 0, 0), shown;
  r.use = [&](node* n) { shown = n->AnimateColor("c", target, {.Duration = 100ms, .Ease = Linear}); };
  r.frame();
  target = RGB(0, 0, 255);
  r.tick();
  EXPECT_EQ(shown, RGB(255, 0, 0));
  r.tick(50ms);
  EXPECT_EQ(shown, RGB(128, 0, 128));
  const Color half = shown;
  target = RGB(0, 255, 0);
  // The old fade would be at 66 ms by now, but the new one starts from the colour last shown, so
  // nothing visibly skips in the frame of the change.
  r.tick();
  EXPECT_EQ(shown, half);
  r.tick(50ms);
  EXPECT_EQ(shown, half.Mix(RGB(0, 255, 0), 0.5f));
}

TEST(KeyedAnimationTest, LoopFollowsItsCurveOverThePeriod) {
  motionRig r;
  float linear = -1, eased = -1;
  r.use = [&](node* n) {
    linear = n->Loop("l", 1s, Linear);
    eased = n->Loop("e", 1s, EaseOut);
  };
  r.frame();
  EXPECT_EQ(linear, 0);
  const int asked = r.frames();
  r.tick(1250ms);
  // After 1250 ms a cycle of 1 s is 250 ms into its second round, so the phase is 0.25; the curve
  // is applied to that phase and not to the total time.
  EXPECT_EQ(linear, 0.25f);
  EXPECT_EQ(eased, EaseOut(0.25f));
  EXPECT_GT(r.frames(), asked);
}

TEST(KeyedAnimationTest, InViewReadsThePreviousCommit) {
  testing::frameRig r;
  bool visible = true, clipped = true;
  r.body = [&](context& c) {
    node* shown = testing::frameRig::box(c);
    visible = shown->InView();
    node* clip = testing::frameRig::box(c, 50, 10)->Clip();
    c.children(clip, [&] {
      node* away = testing::frameRig::box(c);
      // Top(100) places the child beyond its clipping parent, so it counts as out of view although
      // it was built.
      away->Top(100)->Absolute();
      clipped = away->InView();
    });
  };
  r.frame();
  EXPECT_FALSE(visible) << "no commit seen yet";
  r.t += 16ms;
  r.frame();
  EXPECT_TRUE(visible);
  EXPECT_FALSE(clipped);
}

TEST(KeyedAnimationTest, ElementsForwardAndStaleHandlesAnswerZero) {
  motionRig r;
  Element kept;
  float live = -1;
  r.use = [&](node* n) {
    const Element e = r.e->wrapElement(n);
    live = e.AnimateTo("x", 42);
    // Only the handle of the first pass is kept, so it is stale once the next frame has been
    // built.
    if (!kept.owner) kept = e;
  };
  r.frame();
  EXPECT_EQ(live, 42);
  r.tick();
  // A handle of an earlier pass: zero values, and no entry made for its key.
  EXPECT_EQ(kept.AnimateTo("y", 7), 0);
  EXPECT_EQ(kept.Jump("y", 7), 0);
  // A stale handle answers false here, unlike an unused key on a live element, which counts as
  // settled.
  EXPECT_FALSE(kept.Settled("y"));
  EXPECT_FALSE(kept.InView());
  EXPECT_EQ(kept.AnimateColor("y", RGB(1, 2, 3)), Color{});
  EXPECT_EQ(kept.Loop("y", 1s, Linear), 0);
  EXPECT_FALSE(r.el->st->motions->contains("y"));
}

TEST(KeyedAnimationDeathTest, MisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    std::function<void(node*)> use;
    const char* message;
  } cases[] = {
      {[](node* n) { n->AnimateTo("x", NAN); }, "ui: animation values must be finite"},
      {[](node* n) { n->Jump("x", INFINITY); }, "ui: animation values must be finite"},
      {[](node* n) { n->AnimateTo("x", 1, {.Duration = -1ms}); }, "ui: animation durations must not be negative"},
      {[](node* n) { n->AnimateColor("x", {}, {.Delay = -1ms}); }, "ui: animation durations must not be negative"},
      {[](node* n) { n->AnimateTo("x", 1, {.Spring = {.Bounce = 2}}); }, "ui: spring Bounce must be between -1 and 1"},
      {[](node* n) { n->Spring("x", 1, SpringOptions{}, SpringOptions{}); },
       "ui: Spring takes at most one SpringOptions"},
  };
  for (const auto& c : cases) {
    motionRig r;
    // A fresh rig means that each call is a key's first request, so the checks must come before
    // the shortcut that simply shows the target.
    r.use = c.use;
    EXPECT_DEATH(r.frame(), c.message);
  }
}

}  // namespace
}  // namespace ruvi::ui
