/*
 * Checks the playhead, keyed keyframe sequences and timelines by driving an engine whose clock the
 * tests set by hand. Each rig builds one element in every pass and runs a callback on it; a test
 * changes time or options, renders a frame and compares what the callback recorded. Counts of
 * frame requests tell whether an animation still asks to go on. Misuse is covered by death tests,
 * where the program must stop with the expected message.
 */
#include "ruvi/ui/motion/timeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// ---- the playhead ----

TEST(PlayheadTest, MapsElapsedTimeIntoRepeatedPlays) {
  // In the first case a cycle lasts 1.5s, so 2.5s falls in pass 1 with 1s gone, which alternation
  // mirrors to 0.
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
    // The pass of a finished run is not capped: 5s over plays of 1s with repeat 2 gives 5.
    EXPECT_EQ(p.pass, c.want.pass);
    EXPECT_EQ(p.finished, c.want.finished);
  }
}

// ---- keyed keyframe sequences ----

// One element built in every pass; `use` runs on it with the element's node.
struct keyframeRig : testing::frameRig {
  std::function<void(node*)> use;
  keyframeRig() {
    body = [this](context& c) {
      node* n = box(c);
      if (use) use(n);
    };
  }
  // A frame at start + d (the clock never goes back).
  void at(motionTime start, motionDuration d) {
    // Set from a fixed start instead of added up, so the times in the tests read as absolute
    // times.
    t = start + d;
    frame();
  }
  // Counts the requests since the rig was made, so tests compare it with a count taken before the
  // frame.
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
};

// Without an Ease the segment is linear, so the value is a tenth of the elapsed milliseconds:
// 500ms shows 50.
std::vector<Keyframe> zeroToHundred() { return {{0s, 0}, {1s, 100}}; }

TEST(KeyframesTest, OnePlayReachesItsLastValueArrivesOnceThenSettles) {
  keyframeRig r;
  float got = -1;
  bool settled = false, arrived = false;
  const std::vector<Keyframe> frames = zeroToHundred();
  r.use = [&](node* n) {
    got = n->Keyframes("k", frames);
    settled = n->Settled("k");
    arrived = n->Arrived("k");
  };
  // Taken before the first frame, which starts the sequence, so t0 is its time zero.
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
  // The value and Settled outlast the finishing frame, while Arrived belongs to that frame alone.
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
  // With a RepeatDelay of 500ms a cycle lasts 1.5s: 1400ms still holds 100, 1500ms starts the
  // second play at 0 and 2500ms finishes. In the EaseOut case 1500ms is half way from 100 to 0;
  // the curve gives 0.875, hence 12.5.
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
      // Read anew for each sample, since an unfinished frame must add exactly one request and a
      // finished one none.
      const int asked = r.frames();
      r.at(t0, s.at);
      // The duration counts nanoseconds, so the division prints milliseconds.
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
    // Starts as true, so the check fails unless the callback clears it.
    bool settled = true;
    forever.use = [&](node* n) {
      n->Keyframes("k", zeroToHundred(), o);
      settled = n->Settled("k");
    };
    const motionTime t0 = forever.t;
    forever.frame();
    // One jump over 1001 plays: the position is computed from the start time, so no frames are
    // needed in between.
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
    // Forever counts as an even number of plays, so alternation ends on the first value and
    // one-way play on the last.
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
  // Captures frames and o by reference, so changing them below alters what the next frame passes
  // in.
  r.use = [&](node* n) { got = n->Keyframes("k", frames, o); };
  const motionTime t0 = r.t;
  r.frame();
  r.at(t0, 500ms);
  EXPECT_FLOAT_EQ(got, 50);
  frames = {{0s, 1000}, {2s, 2000}};  // ignored: the copy taken at the start rules
  r.at(t0, 750ms);
  EXPECT_FLOAT_EQ(got, 75);
  frames = zeroToHundred();
  // The new Run is rendered at the same 750ms, so the old sequence is sampled at 75. The delay
  // puts the new start at 950ms.
  o = {.Run = 1, .Delay = 200ms};
  r.at(t0, 750ms);
  EXPECT_FLOAT_EQ(got, 75) << "a restart holds the value on screen through its delay";
  r.at(t0, 950ms);
  EXPECT_FLOAT_EQ(got, 75);
  // This is 500ms after the new start: 75 + 0.5 * (100 - 75) = 87.5.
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
    // Keeps the first element only, so the next frame turns it into a stale handle.
    if (!kept.owner) kept = e;
  };
  r.frame();
  EXPECT_EQ(live, 7);
  r.t += 16ms;
  r.frame();
  EXPECT_EQ(kept.Keyframes("j", {{0s, 7}, {1s, 8}}), 0) << "a handle of an earlier pass";
  EXPECT_FALSE(kept.Settled("j"));
}

TEST(KeyframesDeathTest, MisuseStopsTheProgram) {
  // This style starts the test binary again for each death test, so the child does not inherit the
  // parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the NAN case the following time also goes backwards, yet the value message is expected,
  // because the loop meets the NAN frame first.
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
            // The lower-case entry takes a span of pointers, so a case can pass two options. They
            // point into cases, which outlives the frame.
            std::vector<const KeyframeOptions*> o;
            for (const auto& k : c.options) o.push_back(&k);
            n->keyframes("k", c.frames, o);
          };
          r.frame();
        },
        c.message);
  }
}


// ---- timelines ----

// One element whose view asks for the timeline "t" with `opts` and declares
// its tweens through `declare`.
struct timelineRig : testing::frameRig {
  // Read in every build, so a test sets it and then renders the next frame.
  TimelineOptions opts;
  std::function<void(Timeline&)> declare;
  // Points at the handle inside the timeline's record in the element state, so it can be asked
  // after the frame too.
  Timeline* tl = nullptr;
  timelineRig() {
    body = [this](context& c) {
      node* n = box(c);
      // Set before declare runs, because a callback may reach the record through tl.
      tl = &n->Timeline("t", opts);
      if (declare) declare(*tl);
    };
  }
  // Adds to the clock, unlike keyframeRig::at, so the gaps of successive steps sum up.
  void after(motionDuration d) {
    t += d;
    frame();
  }
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
};

// Two 200 ms tweens from 10 to 20, the second after the first; a and b record
// what they show.
struct twoTweens {
  // -1 lies outside the range from 10 to 20, so a tween that was not declared is noticed.
  float a = -1, b = -1;
  void operator()(Timeline& t) {
    a = t.Tween({10, 20, 200ms});
    b = t.Tween({10, 20, 200ms});
  }
};

TEST(TimelineTest, TweensInSequenceFollowTheClockAndFinish) {
  timelineRig r;
  twoTweens v;
  // std::ref keeps std::function from copying v; with a copy, the a and b read here would stay at
  // -1.
  r.declare = std::ref(v);
  r.frame();
  EXPECT_EQ(v.a, 10);
  EXPECT_EQ(v.b, 10);
  EXPECT_EQ(r.tl->Duration(), 400ms) << "the build measures the length";
  // The second tween runs from 200ms to 400ms and is half way at 300ms; EaseOut(0.5) is 0.875, so
  // b is 18.75.
  r.after(300ms);
  EXPECT_EQ(v.a, 20);
  EXPECT_FLOAT_EQ(v.b, 10 + 0.875f * 10);
  EXPECT_EQ(r.tl->Time(), 300ms);
  EXPECT_FALSE(r.tl->Settled());
  const int asked = r.frames();
  r.after(100ms);
  EXPECT_EQ(v.b, 20);
  EXPECT_TRUE(r.tl->Arrived());
  EXPECT_TRUE(r.tl->Settled());
  EXPECT_EQ(r.tl->Progress(), 1);
  EXPECT_EQ(r.frames(), asked) << "a finished timeline asks for no frame";
  r.after(100ms);
  EXPECT_FALSE(r.tl->Arrived());
  EXPECT_TRUE(r.tl->Settled());
}

TEST(TimelineTest, PlacementsAndLabels) {
  timelineRig r;
  motionDuration withStart{-1}, labelled{-1};
  // The first tween covers 0 to 100ms, so the two "mid" labels fall at 50ms and 100ms. With(-50ms)
  // would start at -50ms and is raised to 0; the tween at the label starts at 100 + 5 = 105ms.
  r.declare = [&](Timeline& t) {
    t.Tween({0, 1, 100ms});
    t.Label("mid", With(50ms));
    t.Label("late", At(300ms));
    t.Label("mid", After(0ms));  // the later of two equal labels wins
    t.Tween({0, 1, 100ms}, With(-50ms));
    withStart = r.tl->st->segs.back().start;
    t.Tween({0, 1, 10ms}, AtLabel("mid", 5ms));
    labelled = r.tl->st->segs.back().start;
    t.Tween({0, 1, 200ms}, At(1s));
  };
  r.frame();
  EXPECT_EQ(withStart, 0ms);
  EXPECT_EQ(labelled, 105ms);
  // The last tween ends at 1s + 200ms and sets the length; labels do not add to it.
  EXPECT_EQ(r.tl->Duration(), 1200ms);
}

TEST(TimelineTest, PauseSeekProgressReverseAndAlternation) {
  // Steps with a gap of 0ms switch the options without letting time pass, so the next gap runs
  // under them.
  struct step {
    motionDuration after;
    TimelineOptions o;
    float b;  // the second tween's value
    motionDuration time;
    bool settled;
  };
  // In the alternating case 300ms + 200ms = 500ms is 100ms into the second play, mirrored to
  // 300ms; another 300ms reaches the end at 800ms, back at 0.
  struct {
    const char* name;
    std::vector<step> steps;
  } cases[] = {
      // Options take effect after the clock has advanced over the frame's gap.
      {"a pause holds the values and keeps the run unsettled",
       {{100ms, {}, 10, 100ms, false},
        {0ms, {.Paused = true}, 10, 100ms, false},
        {200ms, {.Paused = true}, 10, 100ms, false},
        {0ms, {}, 10, 100ms, false},
        {150ms, {}, 10 + 10 * EaseOut(0.25f), 250ms, false}}},
      {"seek and progress hold the playhead",
       {{0ms, {.Seek = 150ms}, 10, 150ms, false},
        {500ms, {.Seek = 150ms}, 10, 150ms, false},
        {0ms, {.Progress = 0.5f}, 10, 200ms, false},
        {500ms, {.Progress = 1}, 20, 400ms, true}}},
      {"reversing half way plays back to the start",
       {{200ms, {}, 10, 200ms, false},
        {0ms, {.Reverse = true}, 10, 200ms, false},
        {100ms, {.Reverse = true}, 10, 100ms, false},
        {150ms, {.Reverse = true}, 10, 0ms, true}}},
      {"a new run under reverse starts from the end",
       {{200ms, {}, 10, 200ms, false}, {0ms, {.Run = 1, .Reverse = true}, 20, 400ms, false}}},
      {"alternating twice ends at the start",
       {{300ms, {.Repeat = 1, .Alternate = true}, 10 + 10 * EaseOut(0.5f), 300ms, false},
        {200ms, {.Repeat = 1, .Alternate = true}, 10 + 10 * EaseOut(0.5f), 300ms, false},
        {300ms, {.Repeat = 1, .Alternate = true}, 10, 0ms, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timelineRig r;
    twoTweens v;
    r.declare = std::ref(v);
    // A first frame with default options measures the 400ms on which Progress and a reversed new
    // run depend.
    r.frame();
    int i = 0;
    for (const step& s : c.steps) {
      SCOPED_TRACE(i++);
      r.opts = s.o;
      r.after(s.after);
      EXPECT_FLOAT_EQ(v.b, s.b);
      EXPECT_EQ(r.tl->Time(), s.time);
      EXPECT_EQ(r.tl->Settled(), s.settled);
    }
  }
}

TEST(TimelineTest, ReducedMotionShowsTheFinalStateAtOnce) {
  struct {
    TimelineOptions o;
    float a;
    float progress;
  } cases[] = {{{}, 20, 1}, {{.Reverse = true}, 10, 0}, {{.Repeat = 1, .Alternate = true}, 10, 0}};
  // One frame is enough, since the reduced state picks an end of each tween without a measured
  // length. Reverse and two alternating plays pick the start, hence 10.
  for (const auto& c : cases) {
    timelineRig r;
    r.h.prefs.ReduceMotion = true;
    r.opts = c.o;
    twoTweens v;
    r.declare = std::ref(v);
    r.frame();
    EXPECT_EQ(v.a, c.a);
    EXPECT_EQ(v.b, c.a);
    EXPECT_EQ(r.tl->Progress(), c.progress);
    EXPECT_TRUE(r.tl->Arrived());
  }
}

TEST(TimelineTest, AGrowingFinishedTimelinePlaysOnIntoTheNewPart) {
  timelineRig r;
  bool third = false;
  float c = -1;
  twoTweens v;
  r.declare = [&](Timeline& t) {
    v(t);
    if (third) c = t.Tween({0, 30, 300ms, Linear});
  };
  r.frame();
  r.after(400ms);
  ASSERT_TRUE(r.tl->Settled());
  third = true;
  // These 16ms do not count, because the timeline was at rest. The third tween stands at its
  // start, 400ms, and this build raises the length to 700ms.
  r.after(16ms);
  EXPECT_EQ(c, 0);
  EXPECT_FALSE(r.tl->Settled());
  // A third of the linear 300ms tween from 0 to 30, hence 10.
  r.after(100ms);
  EXPECT_FLOAT_EQ(c, 10);
  r.after(200ms);
  EXPECT_EQ(c, 30);
  EXPECT_TRUE(r.tl->Settled());
}

TEST(TimelineTest, AnotherPassOfTheFrameGetsTheSameHandleAndStaleOnesTheMissing) {
  timelineRig r;
  std::vector<Timeline*> handles;
  std::vector<motionDuration> times;
  r.declare = [&](Timeline& t) {
    t.Tween({0, 1, 1s});
    handles.push_back(&t);
    times.push_back(t.Time());
    // Makes the engine build the same frame a second time, as the count of two handles below
    // confirms.
    if (r.e->pass == 0) r.e->consumed = true;
  };
  r.frame();
  // Drops what the first frame recorded, so the comparison covers the passes of the second frame.
  handles.clear();
  times.clear();
  r.after(100ms);
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], handles[1]);
  // The second pass goes through cue() without tick(), so the 100ms are added once.
  EXPECT_EQ(times[0], times[1]);
  // A default Element has no node and gets the shared missing handle, on which a tween answers its
  // From.
  Timeline& missing = Element{}.Timeline("t");
  EXPECT_EQ(missing.Tween({3, 4, 1s}), 3);
  EXPECT_EQ(missing.Duration(), 0ms);
  EXPECT_FALSE(missing.Settled());
}

TEST(TimelineDeathTest, MisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    std::function<void(node*)> use;
    const char* message;
  } cases[] = {
      {[](node* n) { n->Timeline("t", {.Repeat = -2}); },
       "ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative"},
      {[](node* n) { n->Timeline("t", {.Seek = 1ms, .Progress = 0.5f}); },
       "ui: a Timeline takes Seek or Progress, not both"},
      {[](node* n) {
         n->Timeline("t");
         n->Timeline("t");
       },
       "ui: an element asked for its Timeline \"t\" twice in one build: give each timeline a key of its own"},
      {[](node* n) {
         // A numeric key is printed without quotes. The expected text is just the beginning, since
         // EXPECT_DEATH looks for a match within the output.
         n->Timeline(7);
         n->Timeline(7);
       },
       "ui: an element asked for its Timeline 7 twice in one build"},
      {[](node* n) { n->Timeline("t").Tween({0, 1, 1s}, At(0ms), At(1ms)); },
       "ui: a Timeline placement takes at most one Placement"},
      {[](node* n) { n->Timeline("t").Tween({0, 1, 1s}, AtLabel("soon")); }, "ui: a Timeline has no label soon"},
      {[](node* n) { n->Timeline("t").Tween({0, NAN, 1s}); }, "ui: tween values must be finite"},
      {[](node* n) { n->Timeline("t").Tween({0, 1, -1ms}); }, "ui: animation durations must not be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The rig is made inside the statement, so the engine that stops is the one in the child
    // process.
    EXPECT_DEATH(
        {
          keyframeRig r;
          r.use = c.use;
          r.frame();
        },
        c.message);
  }
}

}  // namespace
}  // namespace ruvi::ui
