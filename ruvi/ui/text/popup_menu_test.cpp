// Pop-up menus end to end: surface events into a window of the in-memory backend,
// the menu the window host hands its connection read back, and picks answered the
// way the platform answers them.
#include <gtest/gtest.h>

#include <optional>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/text/popup_menu.hpp"
#include "ruvi/ui/text/textfield.hpp"

namespace ruvi::ui {
namespace {


// Each row checks one rule of the shortcut text. Modifiers come out as Super, Ctrl, Alt, Shift, in
// that order, and a key without a name gives an empty string even with all four held, so no
// dangling "Super+" appears. Letters stay lower case although Shift is spelled out: Command, Shift
// and Z give "Super+Shift+z".
TEST(MenuAccelerator, NamesKeysWithModifiersInFixedOrder) {
  constexpr platform::Modifiers all =
      platform::ModCommand | platform::ModControl | platform::ModOption | platform::ModShift;
  struct acceleratorCase {
    platform::Modifiers mods;
    platform::Key key;
    const char* want;
  } cases[] = {
      {all, platform::KeyF1 + 4, "Super+Ctrl+Alt+Shift+F5"},
      {platform::ModCommand | platform::ModShift, platform::KeyZ, "Super+Shift+z"},
      {0, platform::KeyContextMenu, ""},
      {all, platform::KeyContextMenu, ""},
      {platform::ModCommand, platform::KeyNone, ""},
      {platform::ModCommand, platform::KeyBack, ""},
      {0, platform::KeyEnter, "Enter"},
      {platform::ModOption, platform::KeyDown, "Alt+Down"},
      {0, platform::KeyF12, "F12"},
      {platform::ModControl, platform::KeyMinus, "Ctrl+-"},
      {0, 37, "\\"},
      {0, 38, "`"},
      {0, platform::Key0 + 7, "7"},
      {0, platform::KeyA, "a"},
  };
  // The rows carry no name, so the modifier bits and key number are streamed to identify a failing
  // one.
  for (const acceleratorCase& c : cases) EXPECT_EQ(accelerator(c.mods, c.key), c.want) << c.mods << " " << c.key;
}

// A window whose pop-ups are kept: the menu, its place and the pick callback.
class MenuInput : public testing::InputWindow {
 protected:
  // The callback is stored beside the menu because a test answers the pop-up later, after the hook
  // has returned.
  struct popup {
    std::shared_ptr<platform::Menu> menu;
    double x = 0, y = 0;
    std::function<void(int64_t)> chosen;
  };
  // Oldest first. The table-driven tests clear it before each case, so a size of 0 or 1 speaks for
  // that case alone.
  std::vector<popup> popups;

  // The hook is set on the connection once open() has returned, so pop-ups are recorded from then
  // on. It captures the fixture and hands the test the very menu object and position the host
  // passed.
  void openMenus(std::function<void(Context&)> v, int width = 300, int height = 200) {
    open(std::move(v), width, height);
    ruvi::onMain([&] {
      host->conn->PopupMenu = [this](std::shared_ptr<platform::Menu> m, double x, double y,
                                     std::function<void(int64_t)> chosen) {
        popups.push_back({std::move(m), x, y, std::move(chosen)});
      };
    });
  }
  // Picks item id of the last pop-up as the platform would, then runs a frame.
  void pick(int64_t id) {
    // A failed ASSERT leaves just this helper, not the calling test, which carries on with its
    // next statement.
    ASSERT_FALSE(popups.empty());
    // Copied out of the vector, so the running function would not be moved if a new pop-up made
    // the vector grow during the call.
    auto f = popups.back().chosen;
    ruvi::onMain([&] { f(id); });
    // The callback only records the pick; the pass run here is the one that delivers it to the
    // builder.
    frame();
  }
  // One level deep: a submenu shows up as its own label, and its items must be read through
  // Submenu.
  static std::vector<std::string> labelsOf(const platform::Menu& m) {
    std::vector<std::string> out;
    for (const auto& it : m.Items) out.push_back(it->Type == platform::MenuItemType::Separator ? "-" : it->Label);
    return out;
  }
  // Separators count too, with whatever flag they carry. The tests expect true for one made by
  // Menu::Separator and false for the one inside the edit menu.
  static std::vector<bool> enabledOf(const platform::Menu& m) {
    std::vector<bool> out;
    for (const auto& it : m.Items) out.push_back(it->Enabled);
    return out;
  }
};

// A stand-in text field: a text-input element carrying the given editor.
Element fakeField(Context& ctx, float x, float y, float w, float h, const std::shared_ptr<textEditor>& ed) {
  Element f = testing::placed(ctx, x, y, w, h).Focusable();
  node* n = f.node();
  // The flag is set straight on the node, which makes the engine treat a plain focusable box as a
  // text field without building a real one.
  n->flags |= flagTakesText;
  // The first editor given to an element stays in its state across passes, so a test can keep
  // changing the same object through its own pointer.
  if (n->st && !n->st->editor) n->st->editor = ed;
  return f;
}

// Numbering runs depth first through the whole menu and separators take a number: One 1, separator
// 2, Two 3, More 4, Three 5, Four 6. A submenu item comes right after its parent, and the parent's
// next sibling continues from there.
TEST_F(MenuInput, ItemsArePositionsAndAChoiceReachesOnlyTheNextPass) {
  std::vector<int> ids;
  // Counters rather than flags, so a pick delivered twice would show as 2.
  int oneChosen = 0, twoChosen = 0, threeChosen = 0, moreChosen = 0, fourChosen = 0;
  // Held by reference in the builder, so the label at position 3 can change between the pop-up and
  // a later pick.
  std::string second = "Two";
  openMenus([&](Context& ctx) {
    testing::placed(ctx, 10, 10, 100, 50).ContextMenu([&](Menu& m) {
      ids.clear();
      MenuItem one = m.Item("One");
      m.Separator();
      MenuItem two = m.Item(second).Shortcut(platform::ModCommand, platform::KeyA);
      // Declared outside the submenu's builder and assigned inside it, so its position and choice
      // can still be read after Submenu returns.
      MenuItem three;
      MenuItem more = m.Submenu("More", [&](Menu& s) {
        three = s.Item("Three").Checked(true);
        // In a submenu this adds nothing and uses up no position, which is why Four still gets 6.
        s.EditItems();
      });
      MenuItem four = m.Item("Four").Disabled(true);
      ids = {one.ID(), two.ID(), more.ID(), three.ID(), four.ID()};
      // These sums also run while the menu is merely being collected. Chosen() must be false then,
      // or the counts would be off before the first pick.
      oneChosen += one.Chosen();
      twoChosen += two.Chosen();
      threeChosen += three.Chosen();
      moreChosen += more.Chosen();
      fourChosen += four.Chosen();
    });
  });
  EXPECT_TRUE(ids.empty());  // no request, no builder run
  // The press alone is enough here: the menu is up before any release is sent.
  press(20, 20, 1);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 5, 6}));
  const platform::Menu& m = *popups[0].menu;
  EXPECT_EQ(labelsOf(m), (std::vector<std::string>{"One", "-", "Two", "More", "Four"}));
  EXPECT_EQ(enabledOf(m), (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(m.Items[2]->Accelerator, "Super+a");
  ASSERT_TRUE(m.Items[3]->Submenu);
  ASSERT_EQ(m.Items[3]->Submenu->Items.size(), 1u);  // no edit items in a submenu
  EXPECT_EQ(m.Items[3]->Submenu->Items[0]->ID, 5);
  EXPECT_EQ(m.Items[3]->Submenu->Items[0]->Type, platform::MenuItemType::CheckBox);
  EXPECT_EQ(popups[0].x, 20);
  EXPECT_EQ(popups[0].y, 20);

  // Position 3 is Two, since the separator took 2.
  pick(3);
  EXPECT_EQ(twoChosen, 1);
  frame();
  EXPECT_EQ(twoChosen, 1);  // not in a later frame
  pick(5);
  EXPECT_EQ(threeChosen, 1);
  pick(4);  // the submenu item
  pick(6);  // the disabled item
  pick(0);
  pick(7);
  // Picks 0 and 7 lie outside the positions 1 to 6. None of the counters can go down, so a zero
  // sum means that each of the three is zero.
  EXPECT_EQ(moreChosen + fourChosen + oneChosen, 0);

  // The position now holds another label: the pick delivers nothing.
  second = "Deux";
  // The answered pop-up was built when position 3 read "Two", and the pass now finds "Deux" there.
  // Matching the label as well as the position keeps a pick from landing on an item that has since
  // taken its place.
  pick(3);
  EXPECT_EQ(twoChosen, 1);
}

// The point pressed decides which menu builders are candidates. The left half tests children of a
// box with a menu; the right half is covered by a disabled box that is a sibling of that one, so
// the outer menu is not in its chain of parents.
TEST_F(MenuInput, EmptyBuildersAndUnselectableOrDisabledTargetsOpenNothing) {
  // One editor serves all three fields, as the test looks at which menu opens and not at edits.
  auto ed = std::make_shared<textEditor>();
  ed->buf.set("text");
  int blockedRightClicks = 0;
  openMenus([&](Context& ctx) {
    Element outer = testing::placed(ctx, 0, 0, 300, 200).ContextMenu([](Menu& m) { m.Item("Outer"); });
    outer.Children([&] {
      // An empty builder on a field: neither its menu nor the edit menu.
      fakeField(ctx, 10, 10, 80, 20, ed).ContextMenu([](Menu&) {});
      Element blocked = testing::placed(ctx, 10, 50, 80, 20).OnClick([] {});
      blocked.node()->flags |= flagUnselectable;
      // Adds up over passes, so the single right click must be reported exactly once even though
      // no menu opens for it.
      blockedRightClicks += blocked.RightClicked();
      fakeField(ctx, 10, 90, 80, 20, ed).Disabled(true);
    });
    Element dead = testing::placed(ctx, 150, 0, 150, 200).Disabled(true).ContextMenu([](Menu& m) { m.Item("Dead"); });
    dead.Children([&] { fakeField(ctx, 160, 10, 80, 20, ed); });
  });
  // The field's own builder ran and produced no items. That ends the search: neither the edit menu
  // nor "Outer" steps in.
  click(20, 15, 1);
  EXPECT_TRUE(popups.empty());
  // An unselectable element inside the box with a menu: the press goes on.
  click(20, 55, 1);
  EXPECT_TRUE(popups.empty());
  EXPECT_EQ(blockedRightClicks, 1);
  // Every candidate disabled: nothing opens.
  click(170, 15, 1);
  EXPECT_TRUE(popups.empty());
  // A request or pending menu left behind could still open in a later frame, so both must be gone.
  EXPECT_FALSE(onEngine([](engine& e) { return e.menu.asked != 0 || e.menu.pending != nullptr; }));
  // A disabled field: the enabled box's menu.
  click(20, 95, 1);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(labelsOf(*popups[0].menu), (std::vector<std::string>{"Outer"}));
}

// A press on the field must give the edit menu although its parent box declares one. Cut and Copy
// need a selection and are off for a password, Select All needs text, and a read-only field drops
// Cut and Paste altogether instead of greying them.
TEST_F(MenuInput, FieldsGetTheEditMenuEvenInsideAContextMenu) {
  struct editCase {
    const char* name;
    bool readOnly, password;
    const char* text;
    // Either end may come first: the read-only case selects backwards, from 4 to 1, and Copy must
    // still be enabled.
    int anchor, caret;
    std::vector<std::string> labels;
    std::vector<bool> enabled;
  } cases[] = {
      {"selection", false, false, "hello", 1, 3, {"Cut", "Copy", "Paste", "-", "Select All"}, {1, 1, 1, 0, 1}},
      {"no selection", false, false, "hello", 2, 2, {"Cut", "Copy", "Paste", "-", "Select All"}, {0, 0, 1, 0, 1}},
      {"password", false, true, "hello", 0, 5, {"Cut", "Copy", "Paste", "-", "Select All"}, {0, 0, 1, 0, 1}},
      {"empty", false, false, "", 0, 0, {"Cut", "Copy", "Paste", "-", "Select All"}, {0, 0, 1, 0, 0}},
      {"read-only", true, false, "hello", 4, 1, {"Copy", "-", "Select All"}, {1, 0, 1}},
  };
  auto ed = std::make_shared<textEditor>();
  uint64_t field = 0;
  openMenus([&](Context& ctx) {
    testing::placed(ctx, 0, 0, 300, 200).ContextMenu([](Menu& m) { m.Item("Outer"); }).Children([&] {
      field = fakeField(ctx, 10, 10, 100, 20, ed).ID();
    });
  });
  for (const editCase& c : cases) {
    SCOPED_TRACE(c.name);
    popups.clear();
    onEngine([&](engine& e) {
      // Both the editor and its shown values are set, so they agree whichever of the two the menu
      // consults.
      ed->readOnly = ed->shown.readOnly = c.readOnly;
      ed->password = ed->shown.password = c.password;
      ed->buf.set(c.text);
      ed->anchor = c.anchor, ed->caret = c.caret;
      // Cleared so that the size check below counts this case's command alone.
      ed->queue.clear();
      // Focus is dropped before each case; otherwise the later focus check would pass on what the
      // case before left behind.
      return e.focused = 0;
    });
    press(30, 15, 1);
    release(30, 15, 1);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(labelsOf(*popups[0].menu), c.labels);
    std::vector<bool> want(c.enabled.begin(), c.enabled.end());
    EXPECT_EQ(enabledOf(*popups[0].menu), want);
    // The field took the focus; the last item runs on the field at once.
    EXPECT_EQ(onEngine([&](engine& e) { return e.focused; }), field);
    // Positions start at 1, so the number of labels is the position of the last item: 5 for the
    // full menu, 3 for the read-only one, Select All in both. The "empty" case picks it while
    // disabled and still expects the command in the queue.
    pick(static_cast<int64_t>(c.labels.size()));
    const auto queue = onEngine([&](engine&) { return ed->queue; });
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].kind, editCommand);
    EXPECT_EQ(queue[0].text, "selectAll");
  }
}

// The menu opens at the element's leading edge, at most 32 below its top: 20 + 32 = 52 for a
// height of 80, but 20 + 20 = 40 for a height of 20. Right to left uses the right edge, 10 + 100 =
// 110. Shift with F10 counts as the menu key; F10 alone, or the menu key with Control, does not.
TEST_F(MenuInput, TheContextMenuKeyOpensBelowTheFocusedElement) {
  struct keyCase {
    const char* name;
    float h;
    bool rtl;
    platform::Key key;
    platform::Modifiers mods;
    bool opens;
    double x, y;
  } cases[] = {
      {"tall", 80, false, platform::KeyContextMenu, 0, true, 10, 52},
      {"short", 20, false, platform::KeyContextMenu, 0, true, 10, 40},
      {"right to left", 80, true, platform::KeyContextMenu, 0, true, 110, 52},
      {"shift f10", 80, false, platform::KeyF1 + 9, platform::ModShift, true, 10, 52},
      {"f10 alone", 80, false, platform::KeyF1 + 9, 0, false, 0, 0},
      {"with a modifier", 80, false, platform::KeyContextMenu, platform::ModControl, false, 0, 0},
  };
  // The view reads the current case through this pointer in every pass, so it must be moved before
  // the frame that lays the case out.
  const keyCase* cur = &cases[0];
  uint64_t id = 0;
  openMenus([&](Context& ctx) {
    Element e = testing::placed(ctx, 10, 20, 100, cur->h).Focusable().Direction(cur->rtl ? RTL : LTR);
    e.ContextMenu([](Menu& m) { m.Item("Item"); });
    id = e.ID();
  });
  for (const keyCase& c : cases) {
    SCOPED_TRACE(c.name);
    cur = &c;
    popups.clear();
    // Runs before the key is sent, so the placement uses this case's height and direction and not
    // those of the one before.
    frame();
    onEngine([&](engine& e) { return e.focused = id; });
    key(c.key, c.mods);
    frame();
    ASSERT_EQ(popups.size(), c.opens ? 1u : 0u);
    if (!c.opens) continue;
    EXPECT_EQ(popups[0].x, c.x);
    EXPECT_EQ(popups[0].y, c.y);
    EXPECT_EQ(popups[0].menu->RightToLeft, c.rtl);
  }
}

TEST_F(MenuInput, AMenuButtonOpensBelowItselfAndItsPressEndsThere) {
  bool rtl = false, clicked = false;
  int chosen = 0;
  uint64_t id = 0;
  openMenus([&](Context& ctx) {
    Element b = testing::placed(ctx, 10, 20, 100, 30).Direction(rtl ? RTL : LTR).Menu([&](Menu& m) {
      chosen += m.Item("Open").Chosen();
    });
    // Gathered over all passes, so a click reported in any of them would be caught.
    clicked = clicked || b.Clicked();
    id = b.ID();
  });
  click(20, 30);
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].x, 10);
  // The full height counts here: top 20 plus height 30.
  EXPECT_EQ(popups[0].y, 50);
  EXPECT_FALSE(clicked);
  // The button must not stay pressed once its menu is up, neither in the engine nor in the
  // element's own state.
  EXPECT_FALSE(onEngine([&](engine& e) { return e.pressed != nullptr || e.states.at(id)->pressed; }));
  pick(1);
  EXPECT_EQ(chosen, 1);

  rtl = true;
  // Lays the button out right to left first; the next menu then starts at its right edge, 10 + 100
  // = 110.
  frame();
  onEngine([&](engine& e) { return e.focused = id; });
  key(platform::KeyDown);
  frame();
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[1].x, 110);
  EXPECT_EQ(popups[1].y, 50);
  EXPECT_TRUE(popups[1].menu->RightToLeft);
  // Opening from the keyboard leaves the focus marked as visible.
  EXPECT_TRUE(onEngine([&](engine& e) { return e.focusVisible; }));
}

TEST_F(MenuInput, ARightClickInAFieldKeepsItsSelectionOnlyInsideIt) {
  // A text selectable on its own and marked as a field: its editor measures with
  // the text's real layout.
  uint64_t id = 0;
  openMenus([&](Context& ctx) {
    Element t = Text(ctx, "hello wide world").Selectable().Absolute().Left(20).Top(30);
    t.node()->flags |= flagTakesText | flagFocusable;
    id = t.ID();
  });
  frame();
  // A point just right of the caret at offset k, halfway down its line; the extra 0.5 keeps it off
  // the exact boundary.
  const auto caretAt = [&](int k) {
    return onEngine([&](engine& e) {
      const state* st = e.states.at(id).get();
      const auto cb = st->editor->layout->Caret(k);
      return std::pair<double, double>{st->x + st->editor->originX + cb.x + 0.5, st->y + cb.top + cb.height / 2};
    });
  };
  const auto select = [&](int a, int c) {
    onEngine([&](engine& e) {
      textEditor& ed = *e.states.at(id)->editor;
      // A read-only editor would offer no Cut or Paste, which the label check below expects.
      ed.readOnly = false;
      ed.anchor = a, ed.caret = c;
      return 0;
    });
  };
  const auto ends = [&] {
    return onEngine([&](engine& e) {
      const textEditor& ed = *e.states.at(id)->editor;
      return std::pair{ed.anchor, ed.caret};
    });
  };
  select(6, 10);
  // Offset 8 lies inside the selection 6 to 10, so the right click must leave both ends alone.
  auto [x, y] = caretAt(8);
  press(x, y, 1);
  release(x, y, 1);
  EXPECT_EQ(ends(), (std::pair{6, 10}));
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(labelsOf(*popups[0].menu), (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Select All"}));
  // Offset 2 lies outside it, so the press collapses the selection to a caret there.
  std::tie(x, y) = caretAt(2);
  press(x, y, 1);
  release(x, y, 1);
  EXPECT_EQ(ends(), (std::pair{2, 2}));
  EXPECT_EQ(onEngine([](engine& e) { return e.focused; }), id);

  // The context-menu key opens at the bottom left of the caret.
  select(4, 4);
  key(platform::KeyContextMenu);
  frame();
  // Two from the right clicks and one from the key.
  ASSERT_EQ(popups.size(), 3u);
  const auto want = onEngine([&](engine& e) {
    const state* st = e.states.at(id).get();
    const auto cb = st->editor->layout->Caret(4);
    return std::pair<double, double>{st->x + st->editor->originX + cb.x, st->y + st->editor->originY + cb.top + cb.height};
  });
  EXPECT_FLOAT_EQ(popups[2].x, want.first);
  EXPECT_FLOAT_EQ(popups[2].y, want.second);
  // The text starts at x 20; a larger value shows that the menu follows the caret and not the
  // element's edge.
  EXPECT_GT(popups[2].x, 20);
}

TEST_F(MenuInput, AScrolledFieldPlacesByItsVisibleCaret) {
  std::string value = "the quick brown fox jumps over the lazy dog";
  uint64_t id = 0;
  openMenus([&](Context& ctx) {
    Element f = buildElement(ctx, [&](context& c) { return textInputBase(c, &value, false); });
    f.Absolute().Left(10).Top(10).Size(80, 30);
    id = f.ID();
  });
  onEngine([&](engine& e) {
    e.focused = id;
    // Focus was set directly, without an input event, so the frame is asked for by hand.
    e.requestFrame();
    return 0;
  });
  frame();
  // The caret at the end: the text is scrolled, so the caret shows at the right edge.
  const auto window = [&](int k) {
    return onEngine([&](engine& e) {
      const state* st = e.states.at(id).get();
      const textEditor& ed = *st->editor;
      const auto cb = ed.layout->Caret(k);
      return std::tuple<double, double, float>{st->x + ed.originX - ed.scrollX + cb.x,
                                               st->y + ed.originY + cb.top + cb.height, ed.scrollX};
    });
  };
  // The string has 43 characters, so this is the caret after the last one.
  const auto [cx, bottom, scroll] = window(43);
  // Without any scrolling the checks below would hold even for a placement that ignored it.
  ASSERT_GT(scroll, 0);
  key(platform::KeyContextMenu);
  frame();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_NEAR(popups[0].x, cx, 0.01);
  EXPECT_NEAR(popups[0].y, bottom, 0.01);

  // A right click outside the selection commits the composition and puts the caret
  // under the pointer, scroll included.
  onEngine([&](engine& e) {
    e.states.at(id)->editor->compose = "zz";
    return 0;
  });
  // Offset 40 is three characters from the end, so it is in view while the field is scrolled
  // there.
  const auto [x40, unused, s40] = window(40);
  press(x40 + 0.5, 20, 1);
  release(x40 + 0.5, 20, 1);
  const auto got = onEngine([&](engine& e) {
    const textEditor& ed = *e.states.at(id)->editor;
    return std::tuple(ed.String().substr(43), ed.compose, ed.caret, ed.anchor);
  });
  // The composition goes in at the old caret, 43, behind the clicked offset, so 40 needs no shift.
  // Both ends being 40 means no selection is left.
  EXPECT_EQ(got, (std::tuple(std::string("zz"), std::string(), 40, 40)));
  EXPECT_EQ(value.substr(43), "zz") << "the committed text reaches the bound string";
}

}  // namespace
}  // namespace ruvi::ui
