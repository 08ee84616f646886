// Focus through surface events on a real window: Tab traversal inside the modal
// scope, focus groups roving with the arrows, the focus queries and requests, and
// focus binding in both directions (with its misuse stopping the program).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/motion/scroll_state.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::placed;
using testing::surfaceEvent;
using K = platform::SurfaceEventKind;
using platform::ModShift;

constexpr uint8_t radioRole = static_cast<uint8_t>(platform::AccessRole::RadioButton) + 2;

class FocusInput : public InputWindow {
 protected:
  // A key press followed by a frame.
  void press(platform::Key k, platform::Modifiers mods = 0) {
    // The key acts on the Tab order of the last commit, and the frame after it commits the result,
    // so the next press starts from an up-to-date tree.
    key(k, mods);
    frame();
  }
  uint64_t focusedID() {
    // Zero means that nothing is focused.
    return onEngine([](engine& e) { return e.focused; });
  }
};

// One keyboard step of a traversal case and the element it must land on.
struct focusStep {
  platform::Key key;
  platform::Modifiers mods;
  const char* want;
};
struct traversalCase {
  // Also selects the tree that the test body builds: names ending in "group" get the focus group
  // between x and y, and unknown names get the plain a, b, c. Renaming a case can change what it
  // tests.
  const char* name;
  std::vector<focusStep> steps;
};

TEST_F(FocusInput, TabAndGroupArrowsMoveFocusByTheTabOrder) {
  // Every scenario has its own elements (keyed by its name), so groups do not
  // remember members across scenarios.
  const traversalCase cases[] = {
      {"plain", {{platform::KeyTab, 0, "a"}, {platform::KeyTab, 0, "b"}, {platform::KeyTab, 0, "c"}, {platform::KeyTab, 0, "a"}}},
      {"plain backwards from nothing", {{platform::KeyTab, ModShift, "c"}, {platform::KeyTab, ModShift, "b"}}},
      {"control+tab is no traversal", {{platform::KeyTab, 0, "a"}, {platform::KeyTab, platform::ModControl, "a"}}},
      // Commit has moved focus into the modal before the first key.
      {"modal", {{platform::KeyTab, 0, "m2"}, {platform::KeyTab, 0, "m1"}, {platform::KeyTab, ModShift, "m2"}}},
      {"one stop", {{platform::KeyTab, 0, "a"}, {platform::KeyTab, 0, "a"}}},
      {"radio group",
       {{platform::KeyTab, 0, "x"}, {platform::KeyTab, 0, "r2"}, {platform::KeyRight, 0, "r3"},
        {platform::KeyRight, 0, "r1"}, {platform::KeyTab, 0, "y"}, {platform::KeyTab, ModShift, "r1"},
        {platform::KeyLeft, 0, "r3"}, {platform::KeyDown, 0, "r3"}, {platform::KeyHome, 0, "r1"},
        {platform::KeyEnd, 0, "r3"}}},
      {"right-to-left group",
       {{platform::KeyTab, 0, "x"}, {platform::KeyTab, 0, "r2"}, {platform::KeyLeft, 0, "r3"},
        {platform::KeyRight, 0, "r2"}}},
      {"vertical group",
       {{platform::KeyTab, 0, "x"}, {platform::KeyTab, 0, "r2"}, {platform::KeyRight, 0, "r2"},
        {platform::KeyDown, 0, "r3"}, {platform::KeyUp, 0, "r2"}, {platform::KeyDown, ModShift, "r2"},
        {platform::KeyHome, 0, "r1"}}},
  };
  // The body captures this by reference, so assigning a new name changes the tree at the next
  // frame without opening another window.
  std::string scenario;
  std::map<std::string, uint64_t> ids;
  open([&](Context& ctx) {
    ctx.Key(scenario);
    Box(ctx).Children([&] {
      const auto focusable = [&](const char* name) {
        Element e = Box(ctx).Size(20, 20).Focusable();
        ids[name] = e.ID();
        return e;
      };
      if (scenario == "one stop") {
        focusable("a");
      } else if (scenario == "modal") {
        focusable("a");
        Box(ctx).Modal().Children([&] {
          focusable("m1");
          focusable("m2");
        });
        // Lies after the modal in the tree but outside its scope, so Tab from m2 has to wrap to m1
        // instead of landing here.
        focusable("b");
      } else if (scenario.ends_with("group")) {
        focusable("x");
        // The argument is a set of orientation bits: groupKey lets left and right rove when bit 1
        // is set, up and down when bit 2 is set. An arrow across the group's axis leaves focus
        // where it was, as KeyDown does on r3 in the radio group.
        Element g = Box(ctx).Row().FocusGroup(scenario == "vertical group" ? 2 : 1);
        if (scenario == "right-to-left group") g.Direction(RTL);
        g.Children([&] {
          for (int i = 1; i <= 3; i++) {
            Element r = focusable(("r" + std::to_string(i)).c_str());
            r.node()->role = radioRole;
            // r2 is the checked member. On the first Tab from x the group remembers nothing yet,
            // so tabStop accepts r2 rather than r1. Once the arrows have moved focus to r1, the
            // remembered member wins, and Shift+Tab from y returns to r1.
            r.node()->checked = i == 2 ? 2 : 1;
          }
        });
        focusable("y");
      } else {
        focusable("a");
        focusable("b");
        focusable("c");
      }
    });
  });
  for (const traversalCase& c : cases) {
    SCOPED_TRACE(c.name);
    scenario = c.name;
    ids.clear();
    // With nothing focused, Tab begins at the first entry and Shift+Tab at the last: with three
    // entries, moveFocus picks index 0 or index 2. The frame that follows has to come before the
    // first key, since it fills ids and commits the Tab order of the new scenario.
    onEngine([](engine& e) { return e.focused = 0; });
    frame();
    for (const focusStep& s : c.steps) {
      SCOPED_TRACE(::testing::Message() << "key " << s.key << " mods " << int{s.mods} << " to " << s.want);
      press(s.key, s.mods);
      // Without this check, ids[s.want] would insert 0 for a name that was never built, and that
      // would equal focusedID() whenever nothing is focused.
      ASSERT_TRUE(ids.contains(s.want));
      EXPECT_EQ(focusedID(), ids[s.want]);
      // The ring is expected after ignored arrows too: they move nothing, and the earlier Tab has
      // already made focus visible.
      if (s.mods != platform::ModControl) {
        EXPECT_TRUE(onEngine([](engine& e) { return e.focusVisible; }));
      }
    }
  }
}

TEST_F(FocusInput, KeyboardFocusScrollsTheFocusedElementIntoView) {
  // A 100-point view over five 50-point entries, tracked by s: a, b and c take
  // Tab, the last two are a vertical focus group the arrows rove through.
  ScrollState s;
  std::map<std::string, uint64_t> ids;
  uint64_t list = 0;
  open([&](Context& ctx) {
    Element l = Scroll(ctx).Absolute().Left(0).Top(0).Size(100, 100).TrackScroll(&s);
    l.Children([&] {
      // Shrink(0) keeps the entries at 50 points instead of squeezing them into the view. The
      // content is then 250 points high and the largest offset is 150.
      for (const char* name : {"a", "b", "c"}) ids[name] = Box(ctx).Size(100, 50).Shrink(0).Focusable().ID();
      Column(ctx).Shrink(0).FocusGroup(2).Children([&] {
        for (const char* name : {"g1", "g2"}) ids[name] = Box(ctx).Size(100, 50).Shrink(0).Focusable().ID();
      });
    });
    list = l.ID();
  });
  // Entry c spans 100 to 150, so coming from above the view stops at offset 50, with c at its
  // lower edge. Coming back from g2 at offset 150, it stops at 100, with c at its upper edge.
  // Shift+Tab from g2 skips g1, because a Tab step never lands in the group it leaves.
  const struct {
    platform::Key key;
    platform::Modifiers mods;
    const char* want;
    double offset;  // the nearest offset showing it
  } steps[] = {
      {platform::KeyTab, 0, "a", 0},
      {platform::KeyTab, 0, "b", 0},
      {platform::KeyTab, 0, "c", 50},
      {platform::KeyTab, 0, "g1", 100},
      {platform::KeyDown, 0, "g2", 150},
      {platform::KeyTab, ModShift, "c", 100},
      {platform::KeyTab, ModShift, "b", 50},
      {platform::KeyTab, ModShift, "a", 0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.want);
    press(st.key, st.mods);
    EXPECT_EQ(focusedID(), ids[st.want]);
    EXPECT_EQ(onEngine([&](engine& e) { return e.states.at(list)->scrollY; }), st.offset);
    EXPECT_EQ(onEngine([&](engine&) { return s.Y; }), st.offset) << "published to the tracked state";
  }
}

TEST_F(FocusInput, FocusShowsNoRingAndTabDoes) {
  // Starting visible at true proves that the body itself wrote the false expected below.
  bool request = true, visible = true;
  open([&](Context& ctx) {
    Element e = placed(ctx, 10, 10, 40, 40);
    if (request) e.Focus();
    visible = e.FocusVisible();
  });
  frame();
  EXPECT_NE(focusedID(), 0u);
  EXPECT_FALSE(visible);
  // Cleared first, so that the body no longer calls Focus() in the frames that check the result of
  // Tab.
  request = false;
  press(platform::KeyTab);
  // FocusVisible() is sampled while the body runs, so one more frame reads the state after the key
  // has been fully applied.
  frame();
  EXPECT_TRUE(visible);
}

TEST_F(FocusInput, TabSelectsAllTextOfAFieldAgain) {
  uint64_t id = 0;
  open([&](Context& ctx) { id = placed(ctx, 10, 10, 40, 40).Focusable().ID(); });
  // The editor is put straight onto the state of a plain box. As the only Tab stop, the box is
  // reached again from itself, and moveFocus still selects its text. Caret and anchor count
  // characters, so the selection ends at 5 and not at byte 6.
  onEngine([&](engine& e) {
    auto ed = std::make_shared<textEditor>();
    ed->buf.set("h\xc3\xa9llo");  // five characters in six bytes
    ed->caret = ed->anchor = 2;
    ed->visualSelection = true;
    e.states.at(id)->editor = ed;
    return e.focused = id;
  });
  press(platform::KeyTab);
  EXPECT_EQ(focusedID(), id);
  EXPECT_TRUE(onEngine([&](engine& e) {
    const textEditor& ed = *e.states.at(id)->editor;
    return ed.anchor == 0 && ed.caret == 5 && !ed.visualSelection && e.focusVisible;
  }));
}

TEST_F(FocusInput, AnInactiveWindowHasNoFocusedElementButKeepsFocusWithin) {
  bool focused = false, within = false, outerWithin = false;
  open([&](Context& ctx) {
    Element outer = placed(ctx, 0, 0, 100, 100);
    outer.Children([&] {
      Element inner = placed(ctx, 10, 10, 40, 40).Focusable();
      focused = inner.Focused();
      within = inner.FocusWithin();
    });
    outerWithin = outer.FocusWithin();
  });
  click(20, 20);
  EXPECT_TRUE(focused && within && outerWithin);
  // The window loses focus while the engine keeps its focused element. That is why FocusWithin()
  // stays true, and why Focused() returns with FocusGained alone, without another click.
  send(surfaceEvent(K::FocusLost));
  frame();
  EXPECT_FALSE(focused);
  EXPECT_TRUE(within && outerWithin);
  send(surfaceEvent(K::FocusGained));
  frame();
  EXPECT_TRUE(focused);
}

TEST_F(FocusInput, AutoFocusActsInTheElementsFirstFrameOnly) {
  bool show = false;
  uint64_t autoID = 0, other = 0;
  open([&](Context& ctx) {
    other = placed(ctx, 100, 10, 40, 40).Focusable().ID();
    if (show) autoID = placed(ctx, 10, 10, 40, 40).Focusable().AutoFocus().ID();
  });
  show = true;
  frame();
  EXPECT_EQ(focusedID(), autoID);
  click(110, 20);
  EXPECT_EQ(focusedID(), other);
  // The body calls AutoFocus() again in each of these frames, yet it must not take focus back from
  // the element the user clicked.
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(focusedID(), other);
}

TEST_F(FocusInput, FocusBindFollowsTheVariableAndWritesItBack) {
  int wanted = 0;
  bool showThird = false;
  std::map<int, uint64_t> ids;
  uint64_t unbound = 0;
  open([&](Context& ctx) {
    ids[1] = placed(ctx, 10, 10, 40, 40).FocusBind(&wanted, 1).ID();
    ids[2] = placed(ctx, 60, 10, 40, 40).FocusBind(&wanted, 2).ID();
    if (showThird) ids[3] = placed(ctx, 110, 10, 40, 40).FocusBind(&wanted, 3).ID();
    unbound = placed(ctx, 160, 10, 40, 40).Focusable().ID();
  });
  EXPECT_EQ(focusedID(), 0u);
  // Written by the program: focus follows within the same frame.
  wanted = 2;
  // applyFocusBindings finds 2 where it last saw 0, marks the wish as pending and focuses the
  // matching element in the same pass.
  frame();
  EXPECT_EQ(focusedID(), ids[2]);
  // Moved by the user: the variable follows.
  click(20, 20);
  EXPECT_EQ(wanted, 1);
  // From element 1 the first Tab reaches element 2 and the second the unbound one, since the third
  // is not built yet. Leaving the bound elements writes 0 back.
  press(platform::KeyTab);
  press(platform::KeyTab);
  EXPECT_EQ(focusedID(), unbound);
  EXPECT_EQ(wanted, 0);
  wanted = 2;
  frame();
  EXPECT_EQ(focusedID(), ids[2]);
  // Writing the zero value while a bound element holds focus clears the focus.
  wanted = 0;
  frame();
  EXPECT_EQ(focusedID(), 0u);
  // A value whose element is not built waits for it.
  wanted = 3;
  // Two frames, because the wish must also survive one in which the variable has not changed.
  // While it is pending, the write-back is skipped, so wanted stays 3 although nothing is focused.
  frame();
  frame();
  EXPECT_EQ(focusedID(), 0u);
  EXPECT_EQ(wanted, 3);
  showThird = true;
  // The third element gains focus in the very frame that first binds it. It is not among the
  // committed members yet, so the binding also searches the current ones; otherwise wanted would
  // be overwritten with 0.
  frame();
  EXPECT_EQ(focusedID(), ids[3]);
  EXPECT_EQ(wanted, 3);
}

// A record whose first member shares its address.
struct pairValue {
  int a = 0, b = 0;
  bool operator==(const pairValue&) const = default;
};

TEST(FocusBindMisuse, StopsTheProgramWithTheMatchingMessage) {
  const struct {
    const char* name;
    std::function<void(Element, Element)> bind;
    const char* message;
  } cases[] = {
      {"a nil pointer", [](Element a, Element) { a.FocusBind(static_cast<int*>(nullptr), 1); },
       "ui: FocusBind needs a non-nil pointer to a comparable value"},
      {"one value twice",
       [](Element a, Element b) {
         static int v = 0;
         // The first call records value 1 under the address of v, and the second finds it there
         // and stops the program.
         a.FocusBind(&v, 1);
         b.FocusBind(&v, 1);
       },
       "ui: FocusBind value bound twice in one window"},
      {"one address as two types",
       [](Element a, Element b) {
         // Both calls use the same address as key, so the second finds the entry made for
         // pairValue. The type check has to come before the comparison of values, which would
         // otherwise be handed an int as a pairValue.
         static pairValue v;
         a.FocusBind(&v, pairValue{1, 1});
         b.FocusBind(&v.a, 2);
       },
       "ui: FocusBind value must match the field type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so no binding carries over from the one before.
    testing::frameRig rig;
    rig.body = [&](context& ctx) {
      // C++ leaves the order of the two box calls open, so a case must not depend on which element
      // comes first in the tree.
      c.bind(ctx.rt->wrapElement(testing::frameRig::box(ctx)), ctx.rt->wrapElement(testing::frameRig::box(ctx)));
    };
    // The frame runs in a child process that is expected to die, so the loop goes on to the next
    // case. The message is matched as a regular expression against the child's error output.
    EXPECT_DEATH(rig.frame(), c.message);
  }
}

}  // namespace
}  // namespace ruvi::ui
