// Keyboard routing through surface events on a real window: keys by position,
// claims that keep a raw handler from seeing registered combinations, typing and
// type-ahead, activation and menu buttons, and shortcuts routed across frames.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::placed;
using K = platform::SurfaceEventKind;
using platform::ModCommand;
using platform::ModControl;
using platform::ModOption;
using platform::ModShift;

// The key code of a capital letter.
constexpr platform::Key letter(char c) { return static_cast<platform::Key>(platform::KeyA + (c - 'A')); }

class KeyRouting : public InputWindow {};

// The key codes a focused raw handler saw, by kind.
struct keyLog {
  // Both kinds land here in arrival order, so after one press and release events[0] is the down
  // and events[1] the up.
  std::vector<InputEvent> events;
  // The returned function keeps a pointer to this log, so the log must outlive the window that
  // calls it. `take` is copied at this point. Events of other kinds are answered false without
  // being recorded, which keeps the focusing click out of the counts.
  std::function<bool(const InputEvent&)> fn(bool take = true) {
    return [this, take](const InputEvent& ev) {
      if (ev.Kind != InputKeyDown && ev.Kind != InputKeyUp) return false;
      events.push_back(ev);
      return take;
    };
  }
};

// A press without a code goes through keyDownPhysical, which puts the physical key in its place
// when Control, Option or Command is held and notes it in byPosition for the key up. With
// Control+Option on physical A the handler sees KeyA twice; Shift is not one of those modifiers,
// so there it sees KeyNone twice.
TEST_F(KeyRouting, LayoutsWithoutACodeUseThePhysicalKeyUnderShortcutModifiers) {
  keyLog log;
  open([&](Context& ctx) { placed(ctx, 10, 10, 40, 40).Focusable().HandleInput(log.fn()); });
  // Key events go to the handler of the focused element, so the element has to be clicked before a
  // key is sent.
  click(20, 20);
  const struct {
    const char* name;
    platform::Modifiers mods;
    platform::Key want;
  } cases[] = {
      {"control and option", ModControl | ModOption, platform::KeyA},
      {"command", ModCommand, platform::KeyA},
      {"shift alone", ModShift, platform::KeyNone},
      {"no modifier", 0, platform::KeyNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks below index events by position, so leftovers of the previous case must go.
    log.events.clear();
    EXPECT_TRUE(key(platform::KeyNone, c.mods, platform::KeyA));
    // The key up of the same physical key reports the down's code without its own.
    send(testing::keySurfaceEvent(K::KeyRelease, platform::KeyNone, c.mods, platform::KeyA));
    // The size is asserted, not merely expected, because indexing a shorter vector below would be
    // undefined behaviour.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].Key, c.want);
    EXPECT_EQ(log.events[1].Kind, InputKeyUp);
    EXPECT_EQ(log.events[1].Key, c.want);
  }
}

// keyDownPhysical offers a press to the focused handler only when nobody has claimed it. A claim
// comes from a registration on the focus chain or on the window; claimedBy skips overlay
// registrations and those of elements off the chain. So Command+S on the sibling still reaches the
// handler, while on the ancestor it does not.
TEST_F(KeyRouting, ARawHandlerDoesNotSeeCombinationsItsChainOrTheWindowRegistered) {
  keyLog log;
  // The body reads this anew whenever it builds, so changing it alters the registrations from the
  // next frame on.
  std::string who;
  open([&](Context& ctx) {
    if (who == "window") ctx.Shortcut(ModCommand, letter('S'));
    Element outer = placed(ctx, 0, 0, 200, 100);
    outer.Children([&] {
      Element self = placed(ctx, 10, 10, 40, 40).Focusable().HandleInput(log.fn());
      if (who == "self") self.Shortcut(ModCommand, letter('S'));
      Element sibling = placed(ctx, 100, 10, 40, 40);
      if (who == "sibling") sibling.Shortcut(ModCommand, letter('S'));
      if (who == "overlay") sibling.OverlayShortcut(ModCommand, letter('S'));
      if (who == "disabled element") placed(ctx, 150, 10, 40, 40).Disabled(true).Shortcut(ModCommand, letter('S'));
    });
    // Registering after the children makes no difference: claimedBy looks for the id in the focus
    // chain, whatever the order of the registrations.
    if (who == "ancestor") outer.Shortcut(ModCommand, letter('S'));
  });
  click(20, 20);
  const struct {
    const char* who;
    bool seen;
  } cases[] = {
      {"self", false}, {"ancestor", false}, {"window", false},        {"sibling", true},
      {"overlay", true}, {"nobody", true},   {"disabled element", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    who = c.who;
    frame();  // the registrations of this frame claim the next press
    log.events.clear();
    // The handler takes what it sees, so the press is then reported as handled; a claimed press
    // goes to the shortcut queue instead and the answer is false.
    EXPECT_EQ(key(letter('S'), ModCommand), c.seen);
    EXPECT_EQ(log.events.size(), c.seen ? 1u : 0u);
    // A claimed press is still queued here. This frame routes it, so that it cannot spill into the
    // next case.
    frame();
  }
}

// A modifier other than Shift or Option rules a press out before its key is looked at. KeyNone
// counts as text, since a layout may type a character from a key that has no code.
TEST(KeyTyping, WhichPressesTypeText) {
  const struct {
    platform::Modifiers mods;
    platform::Key key;
    bool types;
  } cases[] = {
      {0, platform::KeyA, true},          {ModShift, platform::KeyA, true},      {ModOption, platform::KeyA, true},
      {ModShift | ModOption, platform::Key9, true}, {0, platform::KeySpace, true}, {0, platform::KeySemicolon, true},
      {0, platform::KeyNone, true},       {ModControl, platform::KeyA, false},   {ModCommand, platform::KeyA, false},
      {0, platform::KeyEnter, false},     {0, platform::KeyTab, false},          {0, platform::KeyLeft, false},
      {0, platform::KeyContextMenu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " mods " << int{c.mods});
    EXPECT_EQ(typesText(c.mods, c.key), c.types);
  }
}

// The pause is measured from the last character that was typed, not from the first one. Option+C
// types nothing and leaves typedAt alone, so D comes 100 + 1000 = 1100 ms after the space and
// clears "ab ". The digit comes 999 ms after E, just short of the limit, and is appended.
TEST_F(KeyRouting, TypeAheadCollectsLettersWithinASecond) {
  int clicks = 0;
  uint64_t id = 0;
  open([&](Context& ctx) {
    Element list = placed(ctx, 10, 10, 100, 100).Focusable();
    // Type-ahead is gated on this flag; without it letters would go on to the shortcut queue and
    // `typed` would stay empty.
    list.node()->flags |= flagNavKeys;
    if (list.Clicked()) clicks++;
    id = list.ID();
  });
  click(20, 20);
  const auto typed = [&] {
    return onEngine([&](engine& e) { return e.states.at(id)->typed; });
  };
  const struct {
    const char* name;
    int64_t afterMS;
    platform::Modifiers mods;
    platform::Key key;
    const char* want;
  } steps[] = {
      {"a leading space is not typed", 0, 0, platform::KeySpace, ""},
      {"a", 0, 0, platform::KeyA, "a"},
      {"b half a second later", 500, 0, letter('B'), "ab"},
      {"a space inside the text", 100, 0, platform::KeySpace, "ab "},
      {"option+c is not typed", 100, ModOption, letter('C'), "ab "},
      {"a second later starts afresh", 1000, 0, letter('D'), "d"},
      {"shift types the lower case", 100, ModShift, letter('E'), "de"},
      {"a digit", 999, 0, platform::Key0 + 7, "de7"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The clock moves before the press, so afterMS is the gap between this press and the previous
    // step.
    advance(std::chrono::milliseconds(s.afterMS));
    key(s.key, s.mods);
    frame();
    EXPECT_EQ(typed(), s.want);
  }
  // The leading space went on to activate the element.
  EXPECT_EQ(clicks, 2);  // the focusing click and the space
}

// The third and fourth cases differ in flagToggle alone. For the plain button claimedBy skips
// window registrations, so Enter clicks it; for the check box it counts them, so the press is
// queued and the window's shortcut answers.
TEST_F(KeyRouting, EnterAndSpaceActivateUnlessTheChainOrTheWindowClaimsThem) {
  struct outcome {
    // Each scenario expects exactly one of these to be 1, so a press answered twice or by the
    // wrong party fails.
    int clicks = 0, ancestor = 0, window = 0;
  };
  struct scenario {
    const char* name;
    bool toggle, ancestorEnter, windowEnter;
    platform::Key key;
    outcome want;
  };
  const scenario cases[] = {
      {"enter on a button", false, false, false, platform::KeyEnter, {1, 0, 0}},
      {"enter on a button under an ancestor's enter", false, true, false, platform::KeyEnter, {0, 1, 0}},
      {"enter on a button beside a window enter", false, false, true, platform::KeyEnter, {1, 0, 0}},
      {"enter on a check box beside a window enter", true, false, true, platform::KeyEnter, {0, 0, 1}},
      {"space on a check box beside a window enter", true, false, true, platform::KeySpace, {1, 0, 0}},
  };
  // Set before the window opens because the body dereferences it whenever it builds.
  const scenario* cur = &cases[0];
  outcome got;
  open([&](Context& ctx) {
    if (cur->windowEnter && ctx.Shortcut(0, platform::KeyEnter)) got.window++;
    Element outer = placed(ctx, 0, 0, 200, 100);
    outer.Children([&] {
      Element b = placed(ctx, 10, 10, 40, 40).Focusable();
      if (cur->toggle) b.node()->flags |= flagToggle;
      if (b.Clicked()) got.clicks++;
    });
    if (cur->ancestorEnter && outer.Shortcut(0, platform::KeyEnter)) got.ancestor++;
  });
  click(20, 20);
  for (const scenario& c : cases) {
    SCOPED_TRACE(c.name);
    cur = &c;
    frame();  // the scenario's registrations
    // Reset after the registering frame, which also drops the click that gave the element focus.
    got = {};
    // Cleared by hand so that finding it true later can only come from the key press.
    onEngine([](engine& e) { return e.focusVisible = false; });
    key(c.key);
    // One frame is enough to route and answer the press; the others would reveal a second answer.
    for (int i = 0; i < 3; i++) frame();
    EXPECT_EQ(got.clicks, c.want.clicks);
    EXPECT_EQ(got.ancestor, c.want.ancestor);
    EXPECT_EQ(got.window, c.want.window);
    // The activating branch sets focusVisible itself. A claimed Enter leaves that branch without
    // touching it.
    EXPECT_EQ(onEngine([](engine& e) { return e.focusVisible; }), c.want.clicks != 0);
  }
}

// Option+Down matches the menu button branch, which returns before anything is queued, so `keys`
// stays empty. Control+Down matches neither of the accepted pairings and falls through to the
// queue. No frame may run before these checks, as routeKeys empties `keys`.
TEST_F(KeyRouting, OptionDownOpensAMenuButtonAndControlDownIsAShortcut) {
  open([&](Context& ctx) {
    Element b = placed(ctx, 10, 10, 40, 40).Focusable();
    b.node()->flags |= flagMenuButton;
  });
  click(20, 20);
  key(platform::KeyDown, ModOption);
  EXPECT_TRUE(onEngine([](engine& e) { return e.focusVisible && e.keys.empty(); }));
  onEngine([](engine& e) { return e.focusVisible = false; });
  key(platform::KeyDown, ModControl);
  EXPECT_FALSE(onEngine([](engine& e) { return e.focusVisible; }));
  EXPECT_EQ(onEngine([](engine& e) { return e.keys.size(); }), 1u);
}

// ---- shortcuts across frames ----

TEST_F(KeyRouting, AShortcutAnswersOncePerPressAndTwoPressesTakeTwoFrames) {
  std::vector<int> hits;  // per frame
  open([&](Context& ctx) {
    const bool got = placed(ctx, 10, 10, 40, 40).Focusable().Shortcut(ModCommand, letter('S'));
    // A press answered while no slot has been opened starts one. The cast gives both arms of the
    // conditional the type void, which push_back already has.
    if (got) hits.empty() ? hits.push_back(1) : void(hits.back()++);
  });
  click(20, 20);
  const auto run = [&] {
    // The slot is opened before the frame, so a hit during it is counted in hits.back().
    hits.push_back(0);
    frame();
  };
  key(letter('S'), ModCommand);
  run();
  run();
  EXPECT_EQ(hits, (std::vector<int>{1, 0}));
  hits.clear();
  // Both presses wait in `keys` and are routed together by the next frame, yet the shortcut
  // answers one of them per frame: hence {1, 1, 0} and not {2, 0, 0}.
  key(letter('S'), ModCommand);
  key(letter('S'), ModCommand);
  run();
  run();
  run();
  EXPECT_EQ(hits, (std::vector<int>{1, 1, 0}));
}

// The first frame routes the press against registrations that lack it, so it becomes unrouted;
// settleKeys then finds it among those just made and queues a retry. The second frame routes the
// retry to the element, which is why `element` goes from 0 to 1 there.
TEST_F(KeyRouting, ARegistrationMadeAfterThePressGetsItOnceOneFrameLater) {
  int mode = 0;  // 1: the element registers, 2: the window does
  int element = 0, window = 0;
  open([&](Context& ctx) {
    Element f = placed(ctx, 10, 10, 40, 40).Focusable();
    if (mode == 1 && f.Shortcut(ModCommand, letter('K'))) element++;
    if (mode == 2 && ctx.Shortcut(ModCommand, letter('K'))) window++;
  });
  click(20, 20);
  key(letter('K'), ModCommand);
  mode = 1;  // the frame that routes the press registers the shortcut first
  frame();
  EXPECT_EQ(element, 0);
  frame();
  EXPECT_EQ(element, 1);
  // The retry goes to the element; when it does not pick it up the press is
  // dropped, though the window registers the same combination by then.
  mode = 0;
  // Drops the element's registration from the first half. Otherwise the next press would be routed
  // at once and no retry would take place.
  frame();
  key(letter('K'), ModCommand);
  mode = 1;
  frame();
  mode = 2;
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(element, 1);
  EXPECT_EQ(window, 0);
}

// routeKey asks the focus chain first, then takes the matching overlay with the highest serial,
// then the window. With "window first second" nothing on the chain matches and `second`, built
// after `first`, has the higher serial and wins.
TEST_F(KeyRouting, OverlaysWinByBuildOrderBelowTheFocusChainAndAboveTheWindow) {
  std::map<std::string, int> hits;
  std::string registered;
  open([&](Context& ctx) {
    // A plain substring search, so no registrant's name may be contained in another's.
    const auto has = [&](const char* who) { return registered.find(who) != std::string::npos; };
    if (has("window") && ctx.Shortcut(ModCommand, letter('W'))) hits["window"]++;
    Element first = placed(ctx, 0, 0, 50, 50);
    Element focused = placed(ctx, 60, 0, 50, 50).Focusable();
    Element second = placed(ctx, 120, 0, 50, 50);
    if (has("first") && first.OverlayShortcut(ModCommand, letter('W'))) hits["first"]++;
    if (has("second") && second.OverlayShortcut(ModCommand, letter('W'))) hits["second"]++;
    if (has("focused") && focused.Shortcut(ModCommand, letter('W'))) hits["focused"]++;
  });
  click(70, 10);
  const struct {
    const char* registered;
    const char* winner;
  } cases[] = {
      {"window first second", "second"},
      {"window first", "first"},
      {"window first second focused", "focused"},
      {"window", "window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    registered = c.registered;
    // The new set must be registered by a finished frame before the press, or the press would be
    // routed against the previous case's registrations.
    frame();
    hits.clear();
    key(letter('W'), ModCommand);
    frame();
    frame();
    // An entry appears only on a hit, so comparing the whole map also proves that the others
    // stayed silent.
    EXPECT_EQ(hits, (std::map<std::string, int>{{c.winner, 1}}));
  }
}

TEST_F(KeyRouting, ADisabledElementsShortcutNeitherFiresNorClaims) {
  keyLog log;
  int hits = 0;
  open([&](Context& ctx) {
    Element outer = placed(ctx, 0, 0, 200, 100).Disabled(true);
    outer.Children([&] {
      // This child is not disabled itself; it stands for content that is disabled through its
      // parent.
      if (placed(ctx, 100, 10, 40, 40).Shortcut(ModCommand, letter('D'))) hits++;
    });
    if (outer.Shortcut(ModCommand, letter('D'))) hits++;
    // The handler answers false, so the press is logged and still travels on to the shortcut
    // queue, where a wrongly kept registration could fire.
    placed(ctx, 0, 120, 40, 40).Focusable().HandleInput(log.fn(false));
  });
  click(10, 130);
  frame();
  key(letter('D'), ModCommand);
  EXPECT_EQ(log.events.size(), 1u);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(hits, 0);
}

// Nothing reaches the host at the press itself. The frame's routeKeys leaves Escape unrouted, and
// settleKeys calls the host only after checking the registrations made in that frame too.
// Shift+Escape takes the same path but is dropped, because the fallback requires no modifiers.
TEST(KeyEscape, AnUnregisteredPlainEscapeReachesTheHostAfterTheFrame) {
  testing::frameRig rig;
  rig.frame();
  const auto escapes = [&] { return rig.h.count(testing::recordingHost::opEscape); };
  const struct {
    platform::Modifiers mods;
    int want;
  } cases[] = {{0, 1}, {ModShift, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mods});
    const int before = escapes();
    EXPECT_FALSE(rig.e->event(testing::keySurfaceEvent(K::KeyPress, platform::KeyEscape, c.mods)));
    EXPECT_EQ(escapes(), before);
    rig.frame();
    // A second frame shows that one press gives one call.
    rig.frame();
    EXPECT_EQ(escapes(), before + c.want);
  }
  // A registered Escape is the shortcut's, not the host's.
  int hits = 0;
  rig.body = [&](context& c) {
    testing::frameRig::box(c);
    if (c.rt->public_->Shortcut(0, platform::KeyEscape)) hits++;
  };
  // Registers the shortcut before the press, so that the press is matched in the first frame after
  // it without a retry.
  rig.frame();
  const int before = escapes();
  rig.e->event(testing::keySurfaceEvent(K::KeyPress, platform::KeyEscape));
  rig.frame();
  rig.frame();
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(escapes(), before);
}

}  // namespace
}  // namespace ruvi::ui
