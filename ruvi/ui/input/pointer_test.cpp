// Pointer input through surface events on a real window: focus by press, click
// counting per element, releases that count nothing, a second button taking the
// capture, focus loss during a press, key-up codes, modifiers and the cursor.
#include <gtest/gtest.h>

#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::placed;
using testing::surfaceEvent;
using K = platform::SurfaceEventKind;

// The raw events an element's handler received.
struct rawLog {
  std::vector<InputEvent> events;
  bool take = false;  // what the handler answers for pointer down
  // `take` is read through the pointer at the time of each event, so a test may change it after
  // opening the window. The log must outlive that window.
  std::function<bool(const InputEvent&)> fn() {
    return [this](const InputEvent& ev) {
      events.push_back(ev);
      return ev.Kind == InputPointerDown && take;
    };
  }
  // The index is tested before it is decremented, so it runs from size - 1 down to 0 and an empty
  // log gives null without wrapping. The pointer is good only until `events` grows or is cleared.
  const InputEvent* last(InputKind k) const {
    for (size_t i = events.size(); i-- > 0;)
      if (events[i].Kind == k) return &events[i];
    return nullptr;
  }
};

class PointerInput : public InputWindow {};

TEST_F(PointerInput, PressMovesFocusOnlyWithThePrimaryButtonAndNotFromKeepFocus) {
  uint64_t field = 0;
  open([&](Context& ctx) {
    field = placed(ctx, 10, 10, 40, 40).Focusable().ID();
    // The child has a click handler of its own, so a press on it shows that KeepFocus also covers
    // what is inside the element.
    placed(ctx, 100, 10, 60, 60).KeepFocus().Children([&] { Box(ctx).Size(20, 20).OnClick([] {}); });
  });
  click(20, 20);
  ASSERT_NE(field, 0u);
  EXPECT_EQ(onEngine([](engine& e) { return e.focused; }), field);
  const struct {
    const char* name;
    double x, y;
    int button;
  } keeps[] = {
      {"secondary on empty space", 250, 150, 1},
      {"other button on empty space", 250, 150, 2},
      {"primary on the keep-focus element", 150, 60, 0},
      {"primary inside the keep-focus element", 105, 15, 0},
  };
  for (const auto& k : keeps) {
    SCOPED_TRACE(k.name);
    click(k.x, k.y, k.button);
    EXPECT_EQ(onEngine([](engine& e) { return e.focused; }), field);
  }
  // The same spot as the first two cases, now with the primary button: focus drops to 0, so it was
  // the button that spared it before.
  click(250, 150);
  EXPECT_EQ(onEngine([](engine& e) { return e.focused; }), 0u);
}

// The platform counts presses wherever they land, while the engine counts those on one element.
// The platform's counts 1, 2, 3 therefore arrive as 1 on the first element, then 1 and 2 on the
// second.
TEST_F(PointerInput, DoubleClickStartedOnAnotherElementCountsOne) {
  rawLog log;
  bool doubled = false;
  open([&](Context& ctx) {
    placed(ctx, 10, 10, 40, 40).OnClick([] {});
    Element b = placed(ctx, 100, 10, 40, 40).HandleInput(log.fn());
    // The answer is true only in the build that sees the double click, so it is gathered over all
    // builds.
    doubled |= b.DoubleClicked();
  });
  click(20, 20, 0, 1);
  click(110, 20, 0, 2);  // the platform saw a double click
  ASSERT_NE(log.last(InputPointerDown), nullptr);
  EXPECT_EQ(log.last(InputPointerDown)->Clicks, 1);
  EXPECT_FALSE(doubled);
  // On the same element the second press is a double click.
  click(110, 20, 0, 3);
  EXPECT_EQ(log.last(InputPointerDown)->Clicks, 2);
  EXPECT_TRUE(doubled);
}

// The handler hears of the release in the outside and disabled cases as well; only the click is
// withheld.
TEST_F(PointerInput, ReleaseOutsideOrOnADisabledElementCountsNoClick) {
  rawLog log;
  log.take = true;
  bool disabled = false;
  uint64_t id = 0;
  open([&](Context& ctx) { id = placed(ctx, 10, 10, 40, 40).HandleInput(log.fn()).Disabled(disabled).ID(); });
  const auto releaseCounts = [&](double x, double y) {
    // The release and the reading happen in one call, before a frame can collect and reset the
    // count.
    return onEngine([&](engine& e) {
      surface->Send(surfaceEvent(K::ButtonRelease, x, y));
      return e.states.at(id)->clicks;
    });
  };
  // Inside and enabled: one click, so the two cases below are not vacuous.
  press(20, 20);
  EXPECT_EQ(releaseCounts(20, 20), 1);
  // Lets the frame consume the counted click, so the next case starts from 0.
  frame();

  press(20, 20);
  log.events.clear();
  EXPECT_EQ(releaseCounts(200, 100), 0);
  EXPECT_NE(log.last(InputPointerUp), nullptr);
  frame();

  press(20, 20);
  disabled = true;
  // Disabling takes effect when the tree is rebuilt, so the frame has to fall between press and
  // release.
  frame();
  log.events.clear();
  EXPECT_EQ(releaseCounts(20, 20), 0);
  EXPECT_NE(log.last(InputPointerUp), nullptr);
}

// The second press moves the capture from button 0 to button 1. Releasing button 0 then no longer
// matches the captured one and ends nothing; releasing button 1 ends the press and counts one
// right click.
TEST_F(PointerInput, SecondButtonTakesOverTheCapture) {
  rawLog log;
  int right = 0, clicks = 0;
  open([&](Context& ctx) {
    Element a = placed(ctx, 10, 10, 60, 60).HandleInput(log.fn());
    // Adds 0 or 1 per build, so a click reported twice would show as 2.
    right += a.RightClicked();
    clicks += a.Clicks();
  });
  press(20, 20, 0);
  press(30, 30, 1);
  EXPECT_EQ(onEngine([](engine& e) { return e.pressButton; }), 1);
  log.events.clear();
  release(30, 30, 0);
  // The primary release only reaches the handler; the capture stays.
  ASSERT_NE(log.last(InputPointerUp), nullptr);
  EXPECT_EQ(log.last(InputPointerUp)->Button, 0);
  EXPECT_TRUE(onEngine([](engine& e) { return e.pressed != nullptr; }));
  EXPECT_EQ(clicks, 0);
  release(30, 30, 1);
  EXPECT_FALSE(onEngine([](engine& e) { return e.pressed != nullptr; }));
  EXPECT_EQ(right, 1);
  EXPECT_EQ(clicks, 0);
}

// Focus loss makes the engine send the handler a pointer up with the button and click count of the
// press it ends, here 0 and 2. The real release that follows finds nothing pressed and must not
// add a click.
TEST_F(PointerInput, LosingWindowFocusCancelsThePress) {
  rawLog log;
  int clicks = 0;
  open([&](Context& ctx) { clicks += placed(ctx, 10, 10, 60, 60).HandleInput(log.fn()).Clicks(); });
  click(20, 20, 0, 1);
  ASSERT_EQ(clicks, 1);
  press(20, 20, 0, 2);
  log.events.clear();
  send(surfaceEvent(K::FocusLost));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].Kind, InputPointerUp);
  EXPECT_EQ(log.events[0].Button, 0);
  EXPECT_EQ(log.events[0].Clicks, 2);
  EXPECT_FALSE(onEngine([](engine& e) { return e.pressed != nullptr; }));
  release(20, 20, 0, 2);
  EXPECT_EQ(clicks, 1);
}

// The first key up finds physical A in byPosition, reports its code and removes it; the second
// finds nothing there and reports KeyNone. The entry is planted directly, in place of a press
// under Control, Option or Command.
TEST_F(PointerInput, KeyUpWithoutCodeReportsThePhysicalKeysCode) {
  rawLog log;
  open([&](Context& ctx) { placed(ctx, 10, 10, 60, 60).Focusable().HandleInput(log.fn()); });
  click(20, 20);
  // Key routing notes the physical keys it turned into key codes.
  onEngine([](engine& e) { return e.byPosition.push_back(platform::KeyA), 0; });
  // No key code is set, as a layout without one would deliver it.
  platform::SurfaceEvent up = surfaceEvent(K::KeyRelease);
  up.PhysicalKey = platform::KeyA;
  EXPECT_FALSE(send(up));
  ASSERT_NE(log.last(InputKeyUp), nullptr);
  EXPECT_EQ(log.last(InputKeyUp)->Key, platform::KeyA);
  EXPECT_EQ(log.last(InputKeyUp)->PhysicalKey, platform::KeyA);
  // Only once: the physical key was forgotten.
  send(up);
  EXPECT_EQ(log.last(InputKeyUp)->Key, platform::KeyNone);
}

TEST_F(PointerInput, CursorFollowsTheHoveredElement) {
  open([&](Context& ctx) { placed(ctx, 10, 10, 60, 60).Cursor(platform::Cursor::Pointer); });
  move(20, 20);
  EXPECT_EQ(cursor(), platform::Cursor::Pointer);
  move(200, 150);
  EXPECT_EQ(cursor(), platform::Cursor::Default);
}

// A move that carries new modifiers updates the engine's copy without asking for a frame; the
// dedicated modifier event does both.
TEST(PointerModifiers, OnlyAModifierChangeAsksForAFrame) {
  testing::frameRig rig;
  rig.frame();
  // Puts the pointer in place first, so that the next move differs in its modifiers alone.
  rig.e->event(surfaceEvent(K::PointerMove, 10, 10));
  const int before = rig.h.count(testing::recordingHost::opRequestFrame);
  rig.e->event(surfaceEvent(K::PointerMove, 10, 10, 0, 0, platform::ModShift));
  EXPECT_EQ(rig.e->mods, platform::ModShift);
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), before);
  platform::SurfaceEvent m = surfaceEvent(K::ModifiersChanged);
  m.Mods = platform::ModCommand;
  EXPECT_FALSE(rig.e->event(m));
  EXPECT_EQ(rig.e->mods, platform::ModCommand);
  EXPECT_EQ(rig.h.count(testing::recordingHost::opRequestFrame), before + 1);
}

}  // namespace
}  // namespace ruvi::ui
