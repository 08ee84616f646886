/*
 * Checks the playhead arithmetic directly and keyframe sequences through a test frame loop. The
 * rig builds one element per frame, hands its node to the test's use callback and lets at() set
 * the clock, so a test can read the value at exact times and count the frames requested from the
 * recording host. A sequence starts in the first frame, at t0, and later times are measured from
 * there. Further tests cover restarts, stale handles and the fatal checks.
 */
#include "ruvi/ui/timeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "ruvi/ui/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// ---- the playhead ----

TEST(PlayheadTest, MapsElapsedTimeIntoRepeatedPlays) {
  // The cases expect pass to stay unclamped once finished: t = 5 s over 1 s plays with repeat 2
  // gives pass 5, though the last play was pass 2.
  struct {
    const char* name;
    motionDuration t, length;
    int64_t repeat;
    bool alternate;
    motionDuration gap;
    playPosition want;
  } cases[] = {
      {"a gap's end mirrored in an odd play", 2500ms, 1s, 3, true, 500ms, {0ms, 1, false}},
      {"before the start", -1ms, 1s, 0, false, 0ms, {0ms, 0, false}},
      {"no length", 300ms, 0ms, 0, false, 0ms, {300ms, 0, false}},
      {"inside the first play", 250ms, 1s, 0, false, 0ms, {250ms, 0, false}},
      {"the gap holds the end", 1200ms, 1s, 2, false, 500ms, {1s, 0, false}},
      {"the next play starts after the gap", 1600ms, 1s, 2, false, 500ms, {100ms, 1, false}},
      {"the last play does not wait out its gap", 2500ms, 1s, 1, false, 500ms, {1s, 1, true}},
      {"an even count of alternating plays ends at the start", 2s, 1s, 1, true, 0ms, {0ms, 2, true}},
      {"an odd count ends at the end", 5s, 1s, 2, true, 0ms, {1s, 5, true}},
      {"forever never finishes", 1001s + 250ms, 1s, RepeatForever, true, 0ms, {750ms, 1001, false}},
      {"a negative gap counts as none", 1500ms, 1s, 3, false, -400ms, {500ms, 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const playPosition p = playhead(c.t, c.length, c.repeat, c.alternate, c.gap);
    EXPECT_EQ(p.position, c.want.position);
    EXPECT_EQ(p.pass, c.want.pass);
    EXPECT_EQ(p.finished, c.want.finished);
  }
}

// ---- keyed keyframe sequences ----

// One element built in every pass; `use` runs on it with the element's node.
struct keyframeRig : testing::frameRig {
  std::function<void(node*)> use;
  // The body captures this, so a rig must stay where it was constructed; a copy would still call
  // the original's use.
  keyframeRig() {
    body = [this](context& c) {
      node* n = box(c);
      if (use) use(n);
    };
  }
  // A frame at start + d (the clock never goes back).
  void at(motionTime start, motionDuration d) {
    t = start + d;
    frame();
  }
  // The count is cumulative, so tests save it before a frame and compare the difference.
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
};

std::vector<Keyframe> zeroToHundred() { return {{0s, 0}, {1s, 100}}; }

TEST(KeyframesTest, OnePlayReachesItsLastValueArrivesOnceThenSettles) {
  keyframeRig r;
  float got = -1;
  bool settled = false, arrived = false;
  const std::vector<Keyframe> frames = zeroToHundred();
  // Settled and Arrived are read after Keyframes in the same pass, since that call is what samples
  // the sequence and marks it finished.
  r.use = [&](node* n) {
    got = n->Keyframes("k", frames);
    settled = n->Settled("k");
    arrived = n->Arrived("k");
  };
  const motionTime t0 = r.t;
  r.frame();
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(settled);
  r.at(t0, 500ms);
  EXPECT_FLOAT_EQ(got, 50);
  EXPECT_FALSE(arrived);
  int asked = r.frames();
  r.at(t0, 1s);
  EXPECT_EQ(got, 100);
  EXPECT_TRUE(settled);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(r.frames(), asked) << "a finished sequence asks for no frame";
  // Settled stays true after the end, whereas Arrived is expected just in the frame in which the
  // sequence finished.
  r.at(t0, 1500ms);
  EXPECT_EQ(got, 100);
  EXPECT_TRUE(settled);
  EXPECT_FALSE(arrived);
}

TEST(KeyframesTest, RepeatsAlternationDelaysAndCurvesFollowTheClock) {
  struct sample {
    motionDuration at;
    float value;
    bool done;
  };
  // The EaseOut case expects 12.5 because the curve gives 0.875 at half way: 100 + 0.875 * (0 -
  // 100). The segment before it has no curve and is linear.
  struct {
    const char* name;
    std::vector<Keyframe> frames;
    KeyframeOptions o;
    std::vector<sample> samples;  // after the first frame, in time order
  } cases[] = {
      {"alternating twice rises then falls",
       zeroToHundred(),
       {.Repeat = 1, .Alternate = true},
       {{500ms, 50, false}, {1s, 100, false}, {1500ms, 50, false}, {2s, 0, true}}},
      {"alternating three times ends high",
       zeroToHundred(),
       {.Repeat = 2, .Alternate = true},
       {{1500ms, 50, false}, {2s, 0, false}, {2500ms, 50, false}, {3s, 100, true}}},
      {"a pause between plays holds the last value, none after the last",
       zeroToHundred(),
       {.Repeat = 1, .RepeatDelay = 500ms},
       {{1s, 100, false}, {1400ms, 100, false}, {1500ms, 0, false}, {2s, 50, false}, {2500ms, 100, true}}},
      {"a delay holds the first value",
       {{0s, 10}, {1s, 110}},
       {.Delay = 200ms},
       {{100ms, 10, false}, {200ms, 10, false}, {700ms, 60, false}, {1200ms, 110, true}}},
      {"each segment eases with its own curve",
       {{0s, 0}, {1s, 100}, {2s, 0, EaseOut}},
       {},
       {{500ms, 50, false}, {1500ms, 12.5f, false}, {2s, 0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyframeRig r;
    float got = -1;
    bool settled = false;
    r.use = [&](node* n) {
      got = n->Keyframes("k", c.frames, c.o);
      settled = n->Settled("k");
    };
    const motionTime t0 = r.t;
    r.frame();
    EXPECT_EQ(got, c.frames.front().Value);
    for (const sample& s : c.samples) {
      const int asked = r.frames();
      r.at(t0, s.at);
      EXPECT_FLOAT_EQ(got, s.value) << "at " << s.at.count() / 1000000 << " ms";
      EXPECT_EQ(settled, s.done) << "at " << s.at.count() / 1000000 << " ms";
      // Frames keep coming through delays and pauses until the end.
      EXPECT_EQ(r.frames(), asked + (s.done ? 0 : 1)) << "at " << s.at.count() / 1000000 << " ms";
    }
  }
}

TEST(KeyframesTest, ForeverNeverEndsButReducedMotionEndsAtOnce) {
  for (const bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "alternating" : "one way");
    const KeyframeOptions o{.Repeat = RepeatForever, .Alternate = alternate};
    keyframeRig forever;
    bool settled = true;
    forever.use = [&](node* n) {
      n->Keyframes("k", zeroToHundred(), o);
      settled = n->Settled("k");
    };
    const motionTime t0 = forever.t;
    forever.frame();
    // 1001 s is an exact play boundary (pass 1001, remainder 0), far beyond the finite repeat
    // counts used in these tests.
    forever.at(t0, 1000s + 1s);
    EXPECT_FALSE(settled);

    keyframeRig reduced;
    reduced.h.prefs.ReduceMotion = true;
    float got = -1;
    bool arrived = false;
    reduced.use = [&](node* n) {
      got = n->Keyframes("k", zeroToHundred(), o);
      settled = n->Settled("k");
      arrived = n->Arrived("k");
    };
    reduced.frame();
    // Reduced motion jumps to finalValue within the first call; forever counts as an even number
    // of plays, so alternating ends on the first frame's 0 and one way on the last frame's 100.
    EXPECT_EQ(got, alternate ? 0 : 100);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(arrived);
  }
}

TEST(KeyframesTest, OnlyANewRunRestartsAndItGlidesFromTheValueShown) {
  keyframeRig r;
  float got = -1;
  std::vector<Keyframe> frames = zeroToHundred();
  KeyframeOptions o;
  // Frames and options are captured by reference, so the assignments below reach the next frame's
  // call.
  r.use = [&](node* n) { got = n->Keyframes("k", frames, o); };
  const motionTime t0 = r.t;
  r.frame();
  r.at(t0, 500ms);
  EXPECT_FLOAT_EQ(got, 50);
  frames = {{0s, 1000}, {2s, 2000}};  // ignored: the copy taken at the start rules
  r.at(t0, 750ms);
  EXPECT_FLOAT_EQ(got, 75);
  frames = zeroToHundred();
  o = {.Run = 1, .Delay = 200ms};
  // The clock stays at 750 ms, so the restart happens at the moment the old sequence showed 75.
  // Its play begins at 950 ms, after the delay.
  r.at(t0, 750ms);
  EXPECT_FLOAT_EQ(got, 75) << "a restart holds the value on screen through its delay";
  r.at(t0, 950ms);
  EXPECT_FLOAT_EQ(got, 75);
  // Halfway through the 1 s segment from 75 to 100: 75 + 0.5 * 25 = 87.5.
  r.at(t0, 1450ms);
  EXPECT_FLOAT_EQ(got, 87.5f) << "the first segment glides from the old value";
  r.at(t0, 1950ms);
  EXPECT_EQ(got, 100);
}

TEST(KeyframesTest, StaleHandlesAnswerZeroAndElementsForward) {
  keyframeRig r;
  Element kept;
  float live = -1;
  r.use = [&](node* n) {
    const Element e = r.e->wrapElement(n);
    live = e.Keyframes("k", {{0s, 7}, {1s, 8}});
    // Keeps the first pass's handle; later passes leave it alone so that it goes stale.
    if (!kept.owner) kept = e;
  };
  r.frame();
  EXPECT_EQ(live, 7);
  r.t += 16ms;
  r.frame();
  // The answer is 0 rather than 7, the value node::keyframes itself returns for a node without
  // live state.
  EXPECT_EQ(kept.Keyframes("j", {{0s, 7}, {1s, 8}}), 0) << "a handle of an earlier pass";
  EXPECT_FALSE(kept.Settled("j"));
}

TEST(KeyframesDeathTest, MisuseStopsTheProgram) {
  // The threadsafe style runs each death statement in a freshly started process instead of
  // continuing a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The NAN case also breaks the time order at its third frame; the finite message is expected
  // because the checks go frame by frame, in order.
  struct {
    std::vector<Keyframe> frames;
    std::vector<KeyframeOptions> options;
    const char* message;
  } cases[] = {
      {{{0s, 0}}, {}, "ui: Keyframes needs at least two frames starting at zero"},
      {{{10ms, 0}, {1s, 1}}, {}, "ui: Keyframes needs at least two frames starting at zero"},
      {{{0s, 0}, {100ms, 1}, {100ms, 2}}, {}, "ui: keyframe times must strictly increase"},
      {{{0s, 0}, {100ms, NAN}, {50ms, 2}}, {}, "ui: keyframe values must be finite"},
      {{{0s, 0}, {1s, 1}}, {{}, {}}, "ui: Keyframes takes at most one KeyframeOptions"},
      {{{0s, 0}, {1s, 1}},
       {{.Repeat = -2}},
       "ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative"},
      {{{0s, 0}, {1s, 1}},
       {{.RepeatDelay = -1ms}},
       "ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(
        {
          keyframeRig r;
          r.use = [&](node* n) {
            // keyframes takes pointers to options; they point into the case's vector, which
            // outlives the call. Calling it directly allows passing two options at once.
            std::vector<const KeyframeOptions*> o;
            for (const auto& k : c.options) o.push_back(&k);
            n->keyframes("k", c.frames, o);
          };
          r.frame();
        },
        c.message);
  }
}

}  // namespace
}  // namespace ruvi::ui
