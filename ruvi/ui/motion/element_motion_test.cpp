// The motion and scrolling methods of Element, as a view function calls them:
// answers under the test clock, answers of handles that do not resolve and of
// elements without state, and the checks that stop the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/motion/pose.hpp"
#include "ruvi/ui/motion/scroll_state.hpp"
#include "ruvi/ui/motion/timeline.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A window whose view function is `view`, run with the public Context.
struct elementRig : testing::frameRig {
  std::function<void(Context&)> view;
  // The lambda captures this, so a rig has to stay at the address where it was built; a copied rig
  // would still run the view of the first one. An empty view is skipped, which lets a frame run
  // before a test sets one.
  elementRig() {
    body = [this](context&) {
      if (view) view(*e->public_);
    };
  }
  // The clock moves before the frame runs, so the view already sees the new time. A step given as
  // 16ms means 16 ms since the previous frame.
  void tick(motionDuration d) {
    t += d;
    frame();
  }
  // The count runs from the start of the rig. A test that cares about one frame takes it before
  // and after the tick and compares.
  int asked() const { return h.count(testing::recordingHost::opRequestFrame); }
};

// The value of the default spring (critically damped, period 0.5 s) heading from
// 0 to 100, t seconds after it started at rest.
double defaultSpringAt(double t) {
  // The distance to the target starts at -100 with no speed and decays as (1 + w t) e^(-w t). With
  // w about 12.57, the value 0.1 s after the start is about 35.8.
  const double w = 2 * std::numbers::pi / 0.5;
  return 100 - 100 * (1 + w * t) * std::exp(-w * t);
}

// One frame of a keyed value: the clock advances by dt, the view asks for target
// under "x" (with reduced motion as given) and reads the answers.
struct valueStep {
  motionDuration dt;
  float target;
  float want;  // the value answered, within 1e-3
  // settled says that no motion is under way, arrived that one came to rest in this very frame. A
  // value that has rested for a while is therefore settled but not arrived.
  bool settled, arrived;
  bool asks;            // the frame asks for another
  // NAN marks a step whose velocity is not compared, because 0 is itself an expected answer in
  // some steps.
  float velocity = NAN;  // when given, Velocity("x")
  bool reduce = false;
};

// A case pairs one animating method with the steps it must follow, so different methods can share
// a table, as the first two cases share defaultSpring.
struct valueCase {
  const char* name;
  std::function<float(const Element&, float)> animate;
  std::vector<valueStep> steps;
};

TEST(ElementMotionTest, KeyedValuesFollowTheClock) {
  // The change is asked for at 16 ms and held until 216 ms. The frame at 266 ms is 50 ms into the
  // linear tween and shows 50; the one at 366 ms lies past the end at 316 ms and shows 100.
  const Animation delayed{.Duration = 100ms, .Ease = Linear, .Delay = 200ms};
  // The first request sets the value without motion, and the second starts the spring, which has
  // not moved yet in that frame. After 1.5 s the remaining distance is far below the precision of
  // 0.001, so the value lands exactly on 100, arrives once and stops asking for frames.
  const std::vector<valueStep> defaultSpring = {
      {0ms, 0, 0, true, false, false},
      {16ms, 100, 0, false, false, true},  // the spring starts in this frame
      {100ms, 100, static_cast<float>(defaultSpringAt(0.1)), false, false, true},
      {1400ms, 100, 100, true, true, false},
      {16ms, 100, 100, true, false, false},
  };
  // Velocities are per second: a linear run of 100 in 100 ms gives 1000, and a jump from 10 to 30
  // in 40 ms gives 500. The 150 ms gap before the last jump is beyond the 0.1 s limit, so that
  // jump reports 0.
  const valueCase cases[] = {
      {"the zero Animation is the default spring",
       [](const Element& e, float to) { return e.AnimateTo("x", to); }, defaultSpring},
      {"Spring without options is the same spring",
       [](const Element& e, float to) { return e.Spring("x", to); }, defaultSpring},
      {"Animate with 0 tweens over 1 ms",
       [](const Element& e, float to) { return e.Animate("x", to, 0ms); },
       {
           {0ms, 0, 0, true, false, false},
           {16ms, 100, 0, false, false, true},
           {1ms, 100, 100, true, true, false},
       }},
      {"AnimateWith follows its curve",
       [](const Element& e, float to) { return e.AnimateWith("x", to, 100ms, Linear); },
       {
           {0ms, 0, 0, true, false, false},
           {16ms, 100, 0, false, false, true},
           {25ms, 100, 25, false, false, true, 1000},
           {75ms, 100, 100, true, true, false, 0},
       }},
      {"reduced motion shows the new target at once and arrives in that frame",
       [](const Element& e, float to) { return e.AnimateTo("x", to); },
       {
           {0ms, 0, 0, true, false, false, NAN, true},
           {16ms, 100, 100, true, true, false, NAN, true},
           {16ms, 100, 100, true, false, false, NAN, true},
       }},
      {"reduced motion arrives also when the clock has just ended the motion",
       [](const Element& e, float to) { return e.Animate("x", to, 100ms); },
       {
           {0ms, 0, 0, true, false, false},
           {16ms, 100, 0, false, false, true},
           {200ms, 100, 100, true, true, false, NAN, true},
       }},
      {"a delayed change does not move before its delay ends",
       [&delayed](const Element& e, float to) { return e.AnimateTo("x", to, delayed); },
       {
           {0ms, 0, 0, true, false, false},
           {16ms, 100, 0, false, false, true},
           {150ms, 100, 0, false, false, true},
           {100ms, 100, 50, false, false, true},
           {100ms, 100, 100, true, true, false},
       }},
      {"jumps 40 ms apart have a velocity, after more than 0.1 s none",
       [](const Element& e, float to) { return e.Jump("x", to); },
       {
           {0ms, 0, 0, true, false, false, 0},
           {40ms, 10, 10, true, false, false, 250},
           {40ms, 30, 30, true, false, false, 500},
           {150ms, 40, 40, true, false, false, 0},
       }},
  };
  for (const valueCase& vc : cases) {
    // A fresh rig per case keeps the key "x" unknown at the first step, which is what makes the
    // first target appear without motion.
    elementRig r;
    float got = -1, velocity = -1;
    bool settled = false, arrived = false;
    float target = 0;
    r.view = [&](Context& ctx) {
      const Element e = Box(ctx).Size(20, 20);
      // The value is asked for before the queries, since this call is what advances the channel
      // and records whether it came to rest in this frame.
      got = vc.animate(e, target);
      settled = e.Settled("x");
      arrived = e.Arrived("x");
      velocity = e.Velocity("x");
    };
    for (size_t i = 0; i < vc.steps.size(); i++) {
      const valueStep& s = vc.steps[i];
      SCOPED_TRACE(::testing::Message() << vc.name << ", step " << i);
      target = s.target;
      r.h.prefs.ReduceMotion = s.reduce;
      r.e->prefsKnown = false;  // as after the window reports changed preferences
      // Taken before the tick, so the comparison below sees just the requests made during this
      // step.
      const int asked = r.asked();
      r.tick(s.dt);
      EXPECT_NEAR(got, s.want, 1e-3);
      EXPECT_EQ(settled, s.settled);
      EXPECT_EQ(arrived, s.arrived);
      // The first step builds the window's first frame, and its requests are left out of the
      // comparison, so the asks value in a first row has no effect.
      if (i > 0) {
        EXPECT_EQ(r.asked() > asked, s.asks);
      }
      // NAN is unequal to itself, so the unset velocity has to be found with isnan and not by
      // comparison.
      if (!std::isnan(s.velocity)) {
        EXPECT_NEAR(velocity, s.velocity, 1e-2);
      }
    }
  }
}

// The test covers two different fallbacks. A handle without a node answers zero or false, while a
// live element without usable state answers as if the motion were already over: the target, the
// first keyframe or the start of the loop.
TEST(ElementMotionTest, UnresolvedHandlesAndElementsWithoutStateAnswerTheirDefaults) {
  const Color red = RGB(255, 0, 0);
  // Each query as a number: a colour is 1 when it is red, 0 when it is the zero colour.
  struct query {
    const char* name;
    std::function<double(const Element&)> ask;
    // Settled shows the difference best: an unresolved handle answers 0 because there is no
    // element, a stateless one answers 1 because nothing is moving.
    double unresolved, stateless;
  } queries[] = {
      {"AnimateTo", [](const Element& e) { return e.AnimateTo("k", 5); }, 0, 5},
      {"Animate", [](const Element& e) { return e.Animate("k", 5, 10ms); }, 0, 5},
      {"AnimateWith", [](const Element& e) { return e.AnimateWith("k", 5, 10ms, Linear); }, 0, 5},
      {"Spring", [](const Element& e) { return e.Spring("k", 5, SpringOptions{}); }, 0, 5},
      {"Jump", [](const Element& e) { return e.Jump("k", 5); }, 0, 5},
      {"Keyframes", [](const Element& e) { return e.Keyframes("k", {{0ms, 3}, {1s, 4}}); }, 0, 3},
      {"Loop", [](const Element& e) { return e.Loop("k", 1s, [](float t) { return t + 0.5f; }); }, 0, 0.5},
      {"Velocity", [](const Element& e) { return e.Velocity("k"); }, 0, 0},
      {"Settled", [](const Element& e) { return e.Settled("k"); }, 0, 1},
      {"Arrived", [](const Element& e) { return e.Arrived("k"); }, 0, 0},
      {"InView", [](const Element& e) { return e.InView(); }, 0, 0},
      {"Transitioning", [](const Element& e) { return e.Transitioning(); }, 0, 0},
      {"AnimateColor",
       [red](const Element& e) {
         // A colour that is neither red nor zero becomes -1, which matches neither expected value
         // and so fails the comparison.
         const Color c = e.AnimateColor("k", red);
         return c == red ? 1 : c == Color{} ? 0 : -1;
       },
       0, 1},
      // The missing timeline: its tweens answer From, and it has no record.
      {"Timeline",
       [](const Element& e) {
         Timeline& tl = e.Timeline("k");
         // The tween contributes 7, its From value, and a record would add 100. A result of 7 thus
         // proves both points at once.
         return tl.Tween({.From = 7, .To = 9}) + (tl.st ? 100 : 0);
       },
       7, 7},
  };
  // The setters answer the zero Element when the handle does not resolve.
  ScrollState scroll;
  struct setter {
    const char* name;
    // The second parameter is there for ScrollWith, which needs another element to follow; the
    // remaining setters ignore it.
    std::function<Element(const Element&, const Element& other)> set;
  } setters[] = {
      {"AnimatePose", [](const Element& e, const Element&) { return e.AnimatePose({.X = 5}); }},
      {"Transition", [](const Element& e, const Element&) { return e.Transition({}); }},
      {"ContentTransition", [](const Element& e, const Element&) { return e.ContentTransition({.Numeric = true}); }},
      {"ScrollIntoView", [](const Element& e, const Element&) { return e.ScrollIntoView(); }},
      {"ScrollWith", [](const Element& e, const Element& other) { return e.ScrollWith(other); }},
      {"TrackScroll", [&scroll](const Element& e, const Element&) { return e.TrackScroll(&scroll); }},
  };

  elementRig r;
  Element stale, live;
  node* n = nullptr;
  bool closing = false;
  std::function<void(const Element& other)> during;
  r.view = [&](Context& ctx) {
    const Element other = Box(ctx);
    live = Box(ctx).Size(20, 20);
    n = live.node();
    // The owner is null until the first pass has run, so stale keeps the handle of that pass and
    // is out of date in later ones.
    if (!stale.owner) stale = live;
    // The window is marked closed after the boxes exist, so live still has its node while the
    // calls in during run. The flag is taken back before the view returns, and the rest of the
    // frame proceeds as usual.
    if (closing) r.e->closed = true;
    if (during) during(other);
    r.e->closed = false;
  };
  r.frame();
  // A call that falls back must leave no trace. This looks at the node of the latest pass, at the
  // engine's transition and reveal lists and at the keyed tables of the state, which are made on
  // first use and so must still be absent.
  const auto untouched = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(n->poseSet);
    EXPECT_FALSE(n->contentSet);
    EXPECT_EQ(n->track, nullptr);
    EXPECT_EQ(n->followX, nullptr);
    EXPECT_TRUE(r.e->c.transitions.empty());
    EXPECT_TRUE(r.e->c.reveal.empty());
    EXPECT_TRUE(r.e->revealIDs.empty());
    const state& st = *n->st;
    EXPECT_FALSE(st.motions || st.colorMotions || st.anims || st.sequences || st.timelines || st.pose || st.track);
  };

  // A handle of an earlier pass, and the zero Element.
  for (const Element& gone : {stale, Element{}}) {
    // The calls are made from inside the view, with a pass in progress, so the answers come from
    // the handle being unresolved and not from the lack of a running frame.
    during = [&](const Element& other) {
      for (const query& q : queries) EXPECT_EQ(q.ask(gone), q.unresolved) << q.name;
      for (const setter& s : setters) EXPECT_EQ(s.set(gone, other).owner, nullptr) << s.name;
    };
    r.tick(16ms);
    untouched(gone.owner ? "stale handle" : "zero Element");
  }
  EXPECT_EQ(scroll.find(*r.e->public_), nullptr) << "a ScrollState given to an unresolved handle stays unbound";

  // A live handle while its window closes: the targets, and nothing kept.
  closing = true;
  // Just the queries are asked here. Their expected answers are the stateless column, although the
  // handle itself is live.
  during = [&](const Element&) {
    for (const query& q : queries) EXPECT_EQ(q.ask(live), q.stateless) << q.name;
  };
  r.tick(16ms);
  closing = false;
  during = nullptr;
  // One ordinary frame follows the closing one, and untouched then inspects its node, so a record
  // kept from the closing frame would show up here.
  r.tick(16ms);
  untouched("window closing");
}

// The keyed tables of a state, made and freed by the motion code: a copy of the
// state (an exit ghost's) has tables of its own with the same entries; a cleared
// state keeps every table it had, emptied, so a recycled state grows none again.
TEST(ElementMotionTest, KeyedTablesCopiedAndEmptiedWithTheirState) {
  state s;
  const Key k{"x"};
  s.motions = makeRecord<channelTable>();
  s.motions->emplace(k, channel::resting(2, motionTime{}));
  s.colorMotions = makeRecord<colorMotionTable>();
  s.colorMotions->emplace(k, colorMotion{RGB(1, 2, 3), RGB(4, 5, 6), RGB(1, 2, 3), {}});
  s.anims = makeRecord<animTable>();
  s.anims->emplace(k, anim{motionTime{} + 5ns});
  const state copy(s);
  ASSERT_TRUE(copy.motions && copy.colorMotions && copy.anims);
  // Different addresses prove that the tables were copied and not shared. The lookups below then
  // prove that the entries came along.
  EXPECT_NE(copy.motions.get(), s.motions.get());
  EXPECT_NE(copy.colorMotions.get(), s.colorMotions.get());
  EXPECT_NE(copy.anims.get(), s.anims.get());
  EXPECT_EQ(copy.motions->at(k).value, 2);
  EXPECT_EQ(copy.colorMotions->at(k).to, RGB(4, 5, 6));
  EXPECT_EQ(copy.anims->at(k).start, motionTime{} + 5ns);

  // The addresses are noted before clear, because the point is that the same table objects survive
  // it and not merely that some tables exist.
  const void* tables[] = {s.motions.get(), s.colorMotions.get(), s.anims.get()};
  s.clear();
  EXPECT_EQ(s.motions.get(), tables[0]);
  EXPECT_EQ(s.colorMotions.get(), tables[1]);
  EXPECT_EQ(s.anims.get(), tables[2]);
  EXPECT_TRUE(s.motions->empty() && s.colorMotions->empty() && s.anims->empty());
  EXPECT_EQ(copy.motions->size(), 1u) << "the copy keeps its entries";
}

TEST(ElementMotionDeathTest, ChecksStopTheProgramWithTheirMessages) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork, which matters for a program that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::function<void(const Element&)> call;
    // The text is matched as a regular expression anywhere in the error output, so a message may
    // be given by its beginning, as for the Timeline with key 7.
    const char* message;
  } cases[] = {
      {[](const Element& e) { e.Keyframes("k", {{0ms, 1}}); },
       "ui: Keyframes needs at least two frames starting at zero"},
      {[](const Element& e) { e.Keyframes("k", {{10ms, 1}, {20ms, 2}}); },
       "ui: Keyframes needs at least two frames starting at zero"},
      {[](const Element& e) { e.Keyframes("k", {{0ms, 1}, {50ms, 2}, {50ms, 3}}); },
       "ui: keyframe times must strictly increase"},
      {[](const Element& e) { e.Spring("k", 1, SpringOptions{}, SpringOptions{.Bounce = 0.2}); },
       "ui: Spring takes at most one SpringOptions"},
      {[](const Element& e) {
         e.Timeline("t");
         e.Timeline("t");
       },
       "ui: an element asked for its Timeline \"t\" twice in one build: give each timeline a key of its own"},
      {[](const Element& e) {
         e.Timeline(7);
         e.Timeline(7);
       },
       "ui: an element asked for its Timeline 7 twice in one build"},
      {[](const Element& e) { e.AnimatePose({.Scale = NAN}); }, "ui: transform values must be finite"},
      {[](const Element& e) { e.AnimatePose({.Y = NAN}); }, "ui: transform values must be finite"},
      {[](const Element& e) { e.AnimateTo("k", INFINITY); }, "ui: animation values must be finite"},
      {[](const Element& e) { e.AnimateColor("k", {}, {.Delay = -1ms}); },
       "ui: animation durations must not be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The rig is built inside the statement, so the engine and its window exist in the child
    // process that is expected to die, and the parent holds nothing of them.
    EXPECT_DEATH(
        {
          elementRig r;
          r.view = [&](Context& ctx) { c.call(Box(ctx)); };
          r.frame();
        },
        c.message);
  }
}

TEST(ElementMotionTest, OneTimelineRequestPerPassGetsTheSameObjectEveryFrame) {
  elementRig r;
  std::vector<const Timeline*> got;
  r.view = [&](Context& ctx) {
    got.push_back(&Box(ctx).Timeline("t"));
    // Marking the first pass as consumed makes the engine build the frame again. Three frames of
    // two passes give the six pointers expected below, and asking once in either pass does not
    // count as asking twice.
    if (r.e->pass == 0) r.e->consumed = true;  // a second pass in every frame
  };
  for (int i = 0; i < 3; i++) r.tick(16ms);
  ASSERT_EQ(got.size(), 6u);
  for (const Timeline* tl : got) EXPECT_EQ(tl, got[0]);
  EXPECT_NE(got[0]->st, nullptr);
}

// The lower limit also covers zero and negative periods. After 250 µs the loop is a quarter
// through; 1250 µs later it stands at 1500 µs, which is half way through its second round.
TEST(ElementMotionTest, LoopPeriodsBelowOneMillisecondRunAtOne) {
  for (const motionDuration period : {0ms, -5ms}) {
    elementRig r;
    float got = -1;
    r.view = [&](Context& ctx) { got = Box(ctx).Loop("l", period, Linear); };
    r.frame();
    EXPECT_EQ(got, 0);
    r.tick(250us);
    EXPECT_FLOAT_EQ(got, 0.25f);
    r.tick(1250us);
    EXPECT_FLOAT_EQ(got, 0.5f);
  }
}

TEST(ElementMotionTest, APoseOfScaleZeroKeepsTheNaturalSize) {
  elementRig r;
  node* posed = nullptr;
  Rect bounds;  // as the view reads them: the previous commit
  r.view = [&](Context& ctx) {
    const Element e = Box(ctx).Size(40, 30).AnimatePose({.Scale = 0});
    bounds = e.Bounds();
    posed = e.node();
  };
  r.frame();
  // Bounds answers from the previous commit, so the size laid out in the first frame can be read
  // in the second one at the earliest.
  r.tick(16ms);
  // Channel 2 holds the scale. The 0 that was passed in is kept as 1, so the box is not shrunk to
  // nothing.
  EXPECT_EQ(posed->st->pose->ch[2].value, 1);
  EXPECT_EQ(bounds, (Rect{0, 0, 40, 30}));
}

TEST(ElementMotionTest, TheZeroTransitionAnimatesPositionSizeAndColoursOver200Milliseconds) {
  const Color grey = RGB(128, 128, 128), blue = RGB(0, 0, 255);
  elementRig r;
  float top = 0, width = 100;
  Color fill = grey;
  node* sub = nullptr;
  r.view = [&](Context& ctx) {
    Column(ctx).Size(200, 100).Children([&] {
      // The height of this box is what moves the second one: raising top from 0 to 40 pushes it
      // down by 40 without changing anything on it directly.
      Box(ctx).Size(10, top);
      sub = Box(ctx).Size(width, 20).Background(fill).Transition({}).node();
    });
  };
  r.frame();
  top = 40;
  width = 60;
  fill = blue;
  r.tick(16ms);  // the change is seen: everything starts here
  // Half way in time the eased progress is 0.875, so y is 35 and the width 65. The step at 199 ms
  // checks that the transition is still running just before its end, and the last one that it
  // lands exactly at 200 ms.
  const struct {
    motionDuration dt;
    float u;  // eased progress
  } steps[] = {{100ms, EaseOut(0.5f)}, {99ms, EaseOut(199.0f / 200)}, {1ms, 1}};
  for (const auto& s : steps) {
    r.tick(s.dt);
    SCOPED_TRACE(::testing::Message() << "progress " << s.u);
    // The box on screen is kept in the engine's transition record under the element's id, apart
    // from the width in the node, which is compared once the transition is over.
    const tbox shown = r.e->trans.at(sub->id)->shown;
    EXPECT_NEAR(shown.y, 40 * s.u, 1e-3);
    EXPECT_NEAR(shown.w, 100 - 40 * s.u, 1e-3);
    EXPECT_EQ(sub->bg, mixPremultiplied(grey, blue, s.u));
  }
  EXPECT_EQ(sub->w, 60);
  EXPECT_EQ(sub->bg, blue);
}

// A 200 × 100 scroller with ten rows 50 high (400 points to scroll) tracking `s`
// after its rows were built, followed horizontally by nothing.
TEST(ElementMotionTest, TrackScrollTakesWrittenOffsetsInThatFrameWithOneMorePass) {
  const struct {
    const char* name;
    float written;
    float offset;
    int passes;
  } cases[] = {
      {"a written offset is taken", 100, 100, 2},
      {"beyond the content it is clamped", 1000, 400, 2},
      {"an unchanged offset runs one pass", 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    elementRig r;
    ScrollState s;
    node* scroller = nullptr;
    std::vector<double> seen;  // the container's offset in each pass
    r.view = [&](Context& ctx) {
      const Element e = Scroll(ctx).Size(200, 100).Children([&] {
        for (int i = 0; i < 10; i++) Box(ctx).Size(200, 50);
      });
      // Tracking comes after Children, so an offset written by the caller reaches a container
      // whose rows already exist in this pass.
      e.TrackScroll(&s);
      scroller = e.node();
      // Read after TrackScroll, so the first entry of a frame is the offset as written, 1000
      // included. Clamping to 400 shows only in the value left after the frame.
      seen.push_back(scroller->st->scrollY);
    };
    r.frame();
    EXPECT_EQ(s.Bounds(*r.e->public_), (Rect{0, 0, 200, 100})) << "bound to the scroller";
    EXPECT_EQ(s.MaxY, 400);
    s.Y = c.written;
    // The passes of the first frame are dropped, so the size of seen is the number of passes that
    // the written offset caused.
    seen.clear();
    r.tick(16ms);
    EXPECT_EQ(static_cast<int>(seen.size()), c.passes);
    EXPECT_EQ(seen.front(), c.written) << "taken in the pass that tracked it";
    EXPECT_EQ(scroller->st->scrollY, c.offset);
    EXPECT_EQ(s.Y, c.offset);
  }
}

TEST(ElementMotionTest, InViewIsFalseForAnElementBuiltForTheFirstTime) {
  elementRig r;
  // newIn starts as true, so the false expected later has to come from the query and not from the
  // initial value.
  bool both = false, oldIn = false, newIn = true;
  r.view = [&](Context& ctx) {
    oldIn = Box(ctx).Key("old").Size(20, 20).InView();
    if (both) newIn = Box(ctx).Key("new").Size(20, 20).InView();
  };
  r.frame();
  // Two frames run with the old box alone. From the second on, InView can rely on what an earlier
  // frame recorded for it.
  r.tick(16ms);
  both = true;
  r.tick(16ms);
  EXPECT_TRUE(oldIn);
  EXPECT_FALSE(newIn);
  // One frame later the new box has a recorded size as well, and the same query turns true.
  r.tick(16ms);
  EXPECT_TRUE(newIn);
}

TEST(ElementMotionTest, ScrollWithFollowsOnlyALiveElementOfTheSameWindow) {
  testing::testWindow other;
  other.beginFrame();
  Element foreign;
  // The other window's frame stays open until the end of the test. Its handle is thus live, and
  // the refusal below is due to the window and not to an outdated handle.
  other.pass([&](Context& ctx) { foreign = Box(ctx); });  // live in its own frame

  elementRig r;
  ScrollState s;
  s.X = 50;
  Element stale;
  node *header = nullptr, *label = nullptr;
  std::function<Element(const Element& body)> followed;
  r.view = [&](Context& ctx) {
    const Element h = Row(ctx).Size(200, 20).Children([&] { label = Box(ctx).Size(40, 20).node(); });
    const Element body = Row(ctx).Size(200, 50).Children([&] { Box(ctx).Size(600, 50); });
    // The row is made a horizontal scroller by its flag. Its content is 600 wide in a width of
    // 200, so the offset of 50 lies within the range.
    body.node()->flags |= flagScrollX;
    body.TrackScroll(&s);
    h.ScrollWith(body);  // then replaced: the last call decides
    // The header already follows body when this call is made, so the refused cases also prove that
    // a target that cannot be followed removes the earlier one. The call still answers the header
    // itself.
    EXPECT_EQ(h.ScrollWith(followed(body)).slot, h.slot);
    header = h.node();
    // Stored at the end of the first pass, so by the time the third case uses it the handle
    // belongs to an earlier frame.
    if (!stale.owner) stale = body;
  };
  const struct {
    const char* name;
    std::function<Element(const Element& body)> followed;
    bool follows;
  } cases[] = {
      {"the scroller of this window", [](const Element& body) { return body; }, true},
      {"an element of another window", [&](const Element&) { return foreign; }, false},
      {"a handle of an earlier pass", [&](const Element&) { return stale; }, false},
      {"the zero Element", [](const Element&) { return Element{}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    followed = c.followed;
    r.tick(16ms);
    EXPECT_EQ(header->followX != nullptr, c.follows);
    // The label moves left by the scroller's offset of 50 when the header follows it, and
    // otherwise stays at 0.
    EXPECT_EQ(label->x, c.follows ? -50 : 0);
  }
  other.endFrame();
}

}  // namespace
}  // namespace ruvi::ui
