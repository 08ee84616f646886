/*
 * Feeds synthetic events to a Hook, mostly on a clock the tests move themselves, so that the tap
 * and repeat limits can be checked to the millisecond. Small helpers build hotkeys and raw events;
 * a Step pairs an event with its delay and the expected swallow answer, Rig::Run plays the steps,
 * and Rig::Drain collects what the hook queued. A table covers hotkey recognition, and two further
 * tests cover recording and queues that are full or absent.
 */
#include "internal/platform/hook.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zindrel::platform {
namespace {

using std::chrono::milliseconds;

core::Hotkey Tap(std::uint16_t key, bool dbl = false) { return {"modifier_tap", key, dbl, 0}; }
core::Hotkey Combo(std::uint16_t key, std::uint8_t mods) { return {"combo", key, false, mods}; }
core::Hotkey Mouse(std::uint16_t button, std::uint8_t mods) { return {"mouse", button, false, mods}; }
// This type is not one the hook knows, so a slot filled with it matches no event.
const core::Hotkey kNone{"none", 0, false, 0};

// Shared by the key helpers and Trigger(), so an expected trigger must carry the position of the
// raw event that caused it.
constexpr double X = 10, Y = 20;
rawEvent ModDown(std::uint16_t k, bool other = false) { return {rawModifierDown, k, 0, other, false, X, Y}; }
rawEvent ModUp(std::uint16_t k) { return {rawModifierUp, k, 0, false, false, X, Y}; }
rawEvent KeyDown(std::uint16_t k, std::uint8_t mods = 0, bool repeat = false) {
  return {rawKeyDown, k, mods, false, repeat, X, Y};
}
rawEvent KeyUp(std::uint16_t k) { return {rawKeyUp, k, 0, false, false, X, Y}; }
rawEvent Button(double x, double y) { return {rawButtonDown, 0, 0, false, false, x, y}; }
rawEvent Move(double x, double y) { return {rawPointerMove, 0, 0, false, false, x, y}; }
rawEvent OtherDown(std::uint16_t b, std::uint8_t mods = 0) { return {rawOtherButtonDown, b, mods, false, false, X, Y}; }
rawEvent OtherUp(std::uint16_t b) { return {rawOtherButtonUp, b, 0, false, false, X, Y}; }

// One event fed after some milliseconds, with the answer expected.
struct Step {
  // Added to the clock before the event is handled, so it is the gap since the previous step.
  int afterMs;
  rawEvent e;
  bool swallow = false;
};

// A hook on a clock the steps move.
struct Rig {
  // An hour past the clock's zero, which is where lastFire_ and tapAt_ start, so the first event
  // lies far outside the time windows.
  Hook::TimePoint t = Hook::TimePoint(std::chrono::hours(1));
  // Reads t through this, so changing t is all it takes to let time pass. Hook cannot be copied,
  // hence a Rig cannot be either, and the captured pointer stays valid.
  Hook h{[this] { return t; }};
  explicit Rig(std::size_t capacity = 64) { h.out = std::make_shared<InputQueue>(capacity); }

  void Run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      t += milliseconds(steps[i].afterMs);
      // A wrong answer is reported with its step index, and the remaining steps still run.
      EXPECT_EQ(h.handle(steps[i].e), steps[i].swallow) << "step " << i;
    }
  }
  std::vector<InputEvent> Drain() {
    std::vector<InputEvent> got;
    while (auto ev = h.out->TryReceive()) got.push_back(*ev);
    return got;
  }
};

// A tap of a modifier: pressed, released after holdMs.
std::vector<Step> TapOf(std::uint16_t key, int afterMs, int holdMs = 50) {
  // afterMs runs from the previous release to this press, while the hook compares releases. A
  // second TapOf(61, 360) ends 360 + 50 = 410 ms after the first and misses the 400 ms double-tap
  // limit; with 300 it ends after 350 ms and pairs.
  return {{afterMs, ModDown(key)}, {holdMs, ModUp(key)}};
}
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

InputEvent Trigger(int count) { return {EventTrigger, X, Y, count}; }

TEST(Hook, Recognition) {
  struct Case {
    std::string name;
    core::Hotkey lookup, region, write;
    bool paused, popup, selecting;
    std::vector<Step> steps;
    std::vector<InputEvent> want;
  };
  const core::Hotkey opt = Tap(61);
  // The steps write this modifier pair as 6. The hook compares the whole value, so key 1 with
  // modifiers 2 passes through.
  const core::Hotkey region = Combo(1, core::kModOption | core::kModShift);
  const Case cases[] = {
      {"right Option within 450 ms", opt, region, kNone, false, false, false, TapOf(61, 0, 450), {Trigger(1)}},
      {"held 451 ms is no first tap of a double", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0, 451), TapOf(61, 100)}), {}},
      {"held 451 ms fires nothing", opt, region, kNone, false, false, false, TapOf(61, 0, 451), {}},
      {"taps 200 ms apart count 1, 2, 3, then 1", opt, region, kNone, false, false, false,
       Join({TapOf(61, 0), TapOf(61, 150), TapOf(61, 150), TapOf(61, 150)}),
       {Trigger(1), Trigger(2), Trigger(3), Trigger(1)}},
      {"taps 600 ms apart count 1 each", opt, region, kNone, false, false, false,
       Join({TapOf(61, 0), TapOf(61, 550), TapOf(61, 550)}), {Trigger(1), Trigger(1), Trigger(1)}},
      {"double tap: the second tap fires, the third starts again", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0), TapOf(61, 300), TapOf(61, 300)}), {Trigger(1)}},
      {"double tap too slow", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0), TapOf(61, 360)}), {}},
      {"single and double tap on one key: the single wins every time", opt, region, Tap(61, true), false, false,
       false, Join({TapOf(61, 0), TapOf(61, 100), TapOf(61, 100)}), {Trigger(1), Trigger(2), Trigger(3)}},
      {"Shift pressed while Option is down, Option released first", opt, region, kNone, false, false, false,
       {{0, ModDown(61)}, {20, ModDown(56, true)}, {20, ModUp(61)}, {20, ModUp(56)}}, {}},
      {"Shift pressed while Option is down, Shift released first", opt, region, kNone, false, false, false,
       {{0, ModDown(61)}, {20, ModDown(56, true)}, {20, ModUp(56)}, {20, ModUp(61)}}, {}},
      {"a key typed between two taps", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0), {{20, KeyDown(0)}, {20, KeyUp(0)}}, TapOf(61, 20)}), {}},
      {"a button pressed between two taps", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0), {{20, Button(1, 2)}}, TapOf(61, 20)}), {}},
      {"the pointer moved between two taps", Tap(61, true), region, kNone, false, false, false,
       Join({TapOf(61, 0), {{20, Move(1, 2)}}, TapOf(61, 20)}), {Trigger(1)}},
      {"region combo fires once; key-up and auto-repeats swallowed", opt, region, kNone, false, false, false,
       {{0, KeyDown(1, 6), true}, {30, KeyDown(1, 6, true), true}, {30, KeyDown(1, 6, true), true},
        {30, KeyUp(1), true}, {30, KeyUp(1), false}},
       {{EventRegion, X, Y, 0}}},
      {"combo with other modifiers passes", opt, region, kNone, false, false, false,
       {{0, KeyDown(1, 2)}, {30, KeyUp(1)}}, {}},
      {"lookup combo thrice within 500 ms counts 1, 2, 3", Combo(2, 8), region, kNone, false, false, false,
       {{0, KeyDown(2, 8), true}, {100, KeyUp(2), true}, {100, KeyDown(2, 8), true}, {100, KeyUp(2), true},
        {100, KeyDown(2, 8), true}, {100, KeyUp(2), true}},
       {Trigger(1), Trigger(2), Trigger(3)}},
      {"writing-aid mouse button", opt, region, Mouse(3, 8), false, false, false,
       {{0, OtherDown(3, 8), true}, {50, OtherUp(3), true}, {50, OtherDown(3, 0)}, {50, OtherUp(3)}},
       {{EventWrite, X, Y, 0}}},
      {"Escape with the region selector: swallowed", opt, region, kNone, false, true, true,
       {{0, KeyDown(53), true}, {30, KeyUp(53), true}}, {{EventEscape, 0, 0, 0}}},
      {"Escape with the popup only: passed on", opt, region, kNone, false, true, false,
       {{0, KeyDown(53)}, {30, KeyUp(53)}}, {{EventEscape, 0, 0, 0}}},
      {"Escape otherwise: nothing", opt, region, kNone, false, false, false, {{0, KeyDown(53)}, {30, KeyUp(53)}}, {}},
      {"pointer, wheel and clicks while the popup is up", opt, region, kNone, false, true, false,
       {{0, Move(5, 6)}, {10, Button(7, 8)}},
       {{EventPointerMove, 5, 6, 0}, {EventClick, 7, 8, 0}}},
      {"pointer and clicks without the popup: nothing", opt, region, kNone, false, false, false,
       {{0, Move(5, 6)}, {10, Button(7, 8)}}, {}},
      {"paused: no hotkey, but Escape and clicks still arrive", opt, region, kNone, true, true, false,
       Join({TapOf(61, 0), {{10, KeyDown(1, 6)}, {10, KeyUp(1)}, {10, KeyDown(53)}, {10, Button(3, 4)}}}),
       {{EventEscape, 0, 0, 0}, {EventClick, 3, 4, 0}}},
      {"an unknown hotkey type never matches", {"key", 61, false, 0}, region, kNone, false, false, false,
       TapOf(61, 0), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig for each row, so that no pending tap, count or swallowed key carries over.
    Rig r;
    r.h.escKey = 53;
    r.h.SetHotkeys(c.lookup, c.region, c.write);
    r.h.paused = c.paused;
    r.h.popup = c.popup;
    r.h.selecting = c.selecting;
    r.Run(c.steps);
    // Compares the whole sequence, so an extra, missing or reordered event fails the row; an empty
    // list demands silence.
    EXPECT_EQ(r.Drain(), c.want);
  }
}

TEST(Hook, RecordingSwallowsWhatItRecords) {
  Rig r;
  r.h.escKey = 53;
  // Key 1 with modifiers 6 is also pressed below, where it must come out as a record and not as a
  // region event.
  r.h.SetHotkeys(Tap(61), Combo(1, 6), kNone);
  r.h.paused = true;  // recording works while paused
  auto rec = r.h.StartRecording();
  ASSERT_TRUE(r.h.recording());
  // Escape alone records a cancel, but with modifiers 8 it is an ordinary combo, whose auto-repeat
  // is swallowed without a second record. The modifier taps and the left button pass through. The
  // taps of 58 end 100 + 50 = 150 ms apart, so the queue gets a single tap and then a double.
  r.Run(Join({{{0, KeyDown(53), true}, {10, KeyUp(53), true}},
              {{10, KeyDown(53, 8), true}, {10, KeyDown(53, 8, true), true}, {10, KeyUp(53), true}},
              {{10, OtherDown(2, 4), true}, {10, OtherUp(2), true}, {10, Button(1, 1)}},
              TapOf(58, 10), TapOf(58, 100),
              {{10, KeyDown(1, 6), true}, {10, KeyUp(1), true}}}));
  std::vector<Recorded> got;
  while (auto x = rec->TryReceive()) got.push_back(*x);
  const std::vector<Recorded> want = {{RecordCancel, 0, 0},   {RecordCombo, 53, 8}, {RecordMouse, 2, 4},
                                      {RecordTap, 58, 0},     {RecordDoubleTap, 58, 0}, {RecordCombo, 1, 6}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(r.Drain().empty()) << "nothing fires while recording";

  // A full recording queue drops; a stopped recording records nothing and swallows nothing.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(r.h.handle(KeyDown(4, 8)));
  // The queue was drained above, so eight of the twelve presses fill it and four are dropped,
  // although all twelve are swallowed.
  EXPECT_EQ(rec->Size(), 8u);
  r.h.StopRecording();
  EXPECT_FALSE(r.h.recording());
  EXPECT_FALSE(r.h.handle(KeyDown(5, 8)));
  EXPECT_FALSE(r.h.handle(KeyUp(5)));
  // The hook let go only of its own reference, so rec still owns the queue with its contents.
  EXPECT_EQ(rec->Size(), 8u);
}

TEST(Hook, FullQueueDropsWithoutBlocking) {
  Rig r(2);
  r.h.SetHotkeys(Tap(61), kNone, kNone);
  r.h.popup = true;
  for (int i = 0; i < 10; ++i) {
    // Longer than the 500 ms repeat window, so a further tap would count as 1 again. The clock
    // stands still between press and release, a hold of 0 ms.
    r.t += milliseconds(600);
    EXPECT_FALSE(r.h.handle(ModDown(61)));
    EXPECT_FALSE(r.h.handle(ModUp(61)));
    EXPECT_FALSE(r.h.handle(Move(i, i)));
  }
  // Each round offers a trigger and then a move. The first round fills both places and the other
  // nine are dropped, so the oldest events survive.
  EXPECT_EQ(r.Drain(), (std::vector<InputEvent>{Trigger(1), {EventPointerMove, 0, 0, 0}}));
  // Draining makes room again: a full queue loses events but does not stop the hook.
  r.h.handle(Move(1, 1));
  EXPECT_EQ(r.Drain(), (std::vector<InputEvent>{{EventPointerMove, 1, 1, 0}}));
  // No queue at all: events are dropped.
  Hook bare;
  bare.SetHotkeys(Tap(61), kNone, kNone);
  // This Hook runs on the real steady clock. The release follows at once, so the tap matches and
  // send() is reached with a null queue.
  EXPECT_FALSE(bare.handle(ModDown(61)));
  EXPECT_FALSE(bare.handle(ModUp(61)));
}

}  // namespace
}  // namespace zindrel::platform
