// Text fields driven through surface events: the keys a focused field claims and
// what they do, the edit commands with the clipboard and the paste hook, and mouse
// selection by click count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/text/textfield.hpp"

namespace ruvi::ui {
namespace {

using namespace platform;
using testing::K;

// Drives one text field at a time through surface events and checks its text, selection, undo
// steps, submits and clipboard. openField installs a build function that reads the fixture's
// members at each pass, so a test changes the field by changing those members and running a frame.
// It must come before reset, which makes a fresh field, focuses it and places the selection.
// Editor state belongs to the engine, so tests read and write it inside onEngine.
class FieldInput : public testing::InputWindow {
 protected:
  enum Field { single, area, readOnly, password };
  // What the next field is made with; gen keys it, so each setup gets a fresh one.
  Field kind = single;
  int pasteHook = 0;  // 0 none, 1 handles the paste, 2 lets it through
  int gen = 0;
  std::string value;
  uint64_t id = 0;
  int submits = 0;
  std::vector<std::string> pasted;

  void openField() {
    open([this](Context& ctx) {
      // The key must precede the element: a new gen gives the field new state, and with it an
      // editor without undo steps or selection from the row before.
      ctx.Key(gen);
      Element f = buildElement(ctx, [&](context& c) { return textInputBase(c, &value, kind == area); });
      // The field spans y 10 to 40 when single-line, so the mouse tests press at y 20. The area's
      // 100 points hold five whole 18-point lines.
      f.Absolute().Left(10).Top(10).Size(200, kind == area ? 100 : 30);
      if (kind == area) f.FixedLineHeight(18);
      if (kind == readOnly) f.ReadOnly(true);
      if (kind == password) f.Password();
      if (pasteHook)
        f.OnPaste([this](std::string_view t) {
          // Recorded in both hook modes, so a test can tell that the hook ran even when it let the
          // paste through.
          pasted.emplace_back(t);
          return pasteHook == 1;
        });
      // Submits are polled while building, so one is counted only once a frame has run after the
      // key.
      if (f.Submitted()) submits++;
      id = f.ID();
    });
  }
  // A fresh focused field holding text with the given selection, laid out.
  void reset(Field f, const std::string& text, int anchor, int caret, int hook = 0) {
    // These are set before the frame below, because the build function reads them there.
    kind = f, pasteHook = hook, gen++, value = text, submits = 0;
    pasted.clear();
    // The view changed outside the toolkit's knowledge: a full frame, not a repaint.
    onEngine([](engine& e) {
      e.requestFrame();
      return 0;
    });
    // The first frame builds the field and stores its id, which the lookup below needs; at()
    // throws for an unknown id.
    frame();
    onEngine([&](engine& e) {
      e.focused = id;
      textEditor& ed = *e.states.at(id)->editor;
      ed.anchor = anchor, ed.caret = caret;
      return 0;
    });
    // The second frame lays the field out with the focus and selection in place, so that keys and
    // caret positions work from them.
    frame();
  }
  // Looked up afresh at each call, since every reset leads to another editor. Call it inside
  // onEngine.
  textEditor& editor() { return *eng().states.at(id)->editor; }
  void setClipboard(const std::string& t) {
    ruvi::onMain([&] { ruvi::testing::Be()->clipboard().WriteText(t); });
  }
};

TEST_F(FieldInput, KeysAndCommandsOnAFocusedField) {
  // Letter keys are consecutive, so each offset is the letter's distance from A: C is 2, V is 21.
  constexpr platform::Key keyC = KeyA + 2, keyD = KeyA + 3, keyH = KeyA + 7, keyK = KeyA + 10, keyV = KeyA + 21;
  // The defaults describe a caret at 2 in "hello" and an event that changes nothing. A row names
  // only what differs, so one with just a key expects that key to have no effect.
  struct Row {
    const char* name;
    Field f = single;
    const char* text = "hello";
    int anchor = 2, caret = 2;
    Modifiers mods = 0;
    platform::Key key = KeyNone;  // none: the command below
    const char* command = "";
    int times = 1;
    int hook = 0;
    const char* clipboard = "clip";
    const char* want = nullptr;  // null: the text unchanged
    int wantAnchor = 2, wantCaret = 2;
    int wantSubmits = 0;
    Modifiers submitMods = 0;
    const char* wantClipboard = "clip";
    size_t wantSteps = 0;
  };
  // Three Hebrew letters, a space and two more. Leftwards is forwards here, so Option+Left from 0
  // lands at 3, after the first word. Offsets do not count UTF-8 bytes: those three letters take
  // six.
  const char* rtl = "\u05d0\u05d1\u05d2 \u05d3\u05d4";
  // Nine lines, line k starting at offset 2k. Four lines down from 0 is 8; four lines up from 17,
  // the end of the last line, is 9.
  const char* lines = "0\n1\n2\n3\n4\n5\n6\n7\n8";
  // In the row that keeps its column, the caret starts at column 5. The middle line has only two
  // characters, and the last starts at 10, so the second Down must reach 15. Had the column shrunk
  // to 2 on the way, it would be 12.
  const Row rows[] = {
      {.name = "plain Up in a single-line field", .key = KeyUp},
      {.name = "plain Down in a single-line field", .key = KeyDown},
      {.name = "Option+Up", .mods = ModOption, .key = KeyUp, .wantAnchor = 0, .wantCaret = 0},
      {.name = "Option+Down", .mods = ModOption, .key = KeyDown, .wantAnchor = 5, .wantCaret = 5},
      {.name = "Enter submits", .key = KeyEnter, .wantSubmits = 1},
      {.name = "Shift+Enter submits with Shift", .mods = ModShift, .key = KeyEnter, .wantSubmits = 1,
       .submitMods = ModShift},
      {.name = "Command+Enter", .mods = ModCommand, .key = KeyEnter},
      {.name = "read-only Left", .f = readOnly, .key = KeyLeft},
      {.name = "read-only Shift+Left", .f = readOnly, .mods = ModShift, .key = KeyLeft, .wantCaret = 1},
      {.name = "read-only Command+C", .f = readOnly, .anchor = 0, .mods = ModCommand, .key = keyC, .wantAnchor = 0,
       .wantClipboard = "he"},
      {.name = "read-only Command+V", .f = readOnly, .mods = ModCommand, .key = keyV},
      {.name = "read-only paste command", .f = readOnly, .command = "paste"},
      {.name = "Backspace at 0", .anchor = 0, .caret = 0, .key = KeyBackspace, .wantAnchor = 0, .wantCaret = 0},
      {.name = "Delete at the end", .anchor = 5, .caret = 5, .key = KeyDelete, .wantAnchor = 5, .wantCaret = 5},
      {.name = "Command+Backspace at the line start", .anchor = 0, .caret = 0, .mods = ModCommand,
       .key = KeyBackspace, .wantAnchor = 0, .wantCaret = 0},
      {.name = "Option+Left in a right-to-left paragraph", .text = rtl, .anchor = 0, .caret = 0, .mods = ModOption,
       .key = KeyLeft, .wantAnchor = 3, .wantCaret = 3},
      {.name = "Left collapses a selection to its left end", .anchor = 4, .caret = 1, .key = KeyLeft,
       .wantAnchor = 1, .wantCaret = 1},
      {.name = "Control+K at a paragraph end", .f = area, .text = "ab\ncd", .mods = ModControl, .key = keyK,
       .want = "abcd", .wantSteps = 1},
      {.name = "Control+K at the text end", .f = area, .text = "ab\ncd", .anchor = 5, .caret = 5,
       .mods = ModControl, .key = keyK, .wantAnchor = 5, .wantCaret = 5},
      {.name = "Control+H", .mods = ModControl, .key = keyH, .want = "hllo", .wantAnchor = 1, .wantCaret = 1,
       .wantSteps = 1},
      {.name = "Control+D", .mods = ModControl, .key = keyD, .want = "helo", .wantSteps = 1},
      {.name = "PageDown moves 4 of 18-point lines in 100 points", .f = area, .text = lines, .anchor = 0,
       .caret = 0, .key = KeyPageDown, .wantAnchor = 8, .wantCaret = 8},
      {.name = "PageUp back", .f = area, .text = lines, .anchor = 17, .caret = 17, .key = KeyPageUp,
       .wantAnchor = 9, .wantCaret = 9},
      {.name = "Down twice through a short line keeps the column", .f = area, .text = "abcdef\nab\nabcdef",
       .anchor = 5, .caret = 5, .key = KeyDown, .times = 2, .wantAnchor = 15, .wantCaret = 15},
      {.name = "Enter in a text area", .f = area, .text = "ab", .key = KeyEnter, .want = "ab\n", .wantAnchor = 3,
       .wantCaret = 3, .wantSteps = 1},
      {.name = "copy in a password field", .f = password, .anchor = 0, .caret = 5, .mods = ModCommand, .key = keyC,
       .wantAnchor = 0, .wantCaret = 5},
      {.name = "cut in a password field", .f = password, .anchor = 0, .caret = 5, .command = "cut", .wantAnchor = 0,
       .wantCaret = 5},
      {.name = "copy", .anchor = 0, .caret = 5, .command = "copy", .wantAnchor = 0, .wantCaret = 5,
       .wantClipboard = "hello"},
      {.name = "cut", .anchor = 1, .caret = 3, .command = "cut", .want = "hlo", .wantAnchor = 1, .wantCaret = 1,
       .wantClipboard = "el", .wantSteps = 1},
      {.name = "paste handled by the hook", .mods = ModCommand, .key = keyV, .hook = 1},
      {.name = "paste let through by the hook", .mods = ModCommand, .key = keyV, .hook = 2, .want = "heclipllo",
       .wantAnchor = 6, .wantCaret = 6, .wantSteps = 1},
      {.name = "pasteAndMatchStyle", .command = "pasteAndMatchStyle", .want = "heclipllo", .wantAnchor = 6,
       .wantCaret = 6, .wantSteps = 1},
      {.name = "paste of an empty clipboard", .mods = ModCommand, .key = keyV, .clipboard = "", .wantClipboard = ""},
      {.name = "select all twice", .mods = ModCommand, .key = KeyA, .times = 2, .wantAnchor = 0, .wantCaret = 5},
  };
  openField();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Set for every row, as copy and cut rows leave their own text behind.
    setClipboard(r.clipboard);
    reset(r.f, r.text, r.anchor, r.caret, r.hook);
    for (int i = 0; i < r.times; i++) {
      if (r.key != KeyNone) {
        key(r.key, r.mods);
      } else {
        // Commands arrive as an event of their own kind, with the name as text and no key.
        platform::SurfaceEvent ev = testing::surfaceEvent(K::EditCommand);
        ev.Text = r.command;
        send(ev);
      }
      // A frame after each event lets its edit reach the text and layout before the next repeat.
      frame();
    }
    EXPECT_EQ(value, r.want ? r.want : r.text);
    const auto got = onEngine([&](engine& e) {
      const textEditor& ed = editor();
      return std::tuple(ed.anchor, ed.caret, ed.undo.size(), e.states.at(id)->submitMods);
    });
    EXPECT_EQ(std::get<0>(got), r.wantAnchor);
    EXPECT_EQ(std::get<1>(got), r.wantCaret);
    // The editor is new for each row, so the size of undo is the number of steps this row made.
    EXPECT_EQ(std::get<2>(got), r.wantSteps);
    EXPECT_EQ(submits, r.wantSubmits);
    // The modifiers mean something only for a row that submitted.
    if (r.wantSubmits > 0) {
      EXPECT_EQ(std::get<3>(got), r.submitMods);
    }
    EXPECT_EQ(clipboardText(), r.wantClipboard);
    if (r.hook) {
      EXPECT_EQ(pasted, std::vector<std::string>{"clip"});
    }
  }
}

TEST_F(FieldInput, ClicksSelectByUnitAndDragsGrowByIt) {
  openField();
  reset(single, "one two three", 0, 0);
  // Turns a text offset into a window x: the field's left edge at 10, plus the text origin, less
  // the scroll, plus the caret's place in the layout.
  const auto xAt = [&](int i) {
    return onEngine([&](engine&) {
      const textEditor& ed = editor();
      return 10 + ed.originX - ed.scrollX + ed.layout->CaretAt({i, text::Downstream}).x;
    });
  };
  const auto selection = [&] { return onEngine([&](engine&) { return std::pair(editor().anchor, editor().caret); }); };
  // A double click in "three" selects it; dragging left grows by whole words and
  // keeps "three". (The toolkit counts clicks per element: the first press counts.)
  click(xAt(10), 20, 0, 1);
  // Pressed without a release, so the moves that follow are a drag.
  press(xAt(10), 20, 0, 2);
  // "three" covers 8 to 13.
  EXPECT_EQ(selection(), std::pair(8, 13));
  move(xAt(5), 20);
  // Offset 5 is inside "two", which starts at 4. The anchor flips from 8 to 13, because "three"
  // must stay selected while the caret goes left.
  EXPECT_EQ(selection(), std::pair(13, 4));
  move(xAt(1), 20);
  EXPECT_EQ(selection(), std::pair(13, 0));
  release(xAt(1), 20, 0, 2);
  EXPECT_FALSE(onEngine([&](engine&) { return editor().dragging; }));
  // Moving after the release changes nothing.
  move(xAt(9), 20);
  EXPECT_EQ(selection(), std::pair(13, 0));

  // A triple click selects the whole single-line text; dragging changes nothing.
  click(xAt(5), 20, 0, 1);
  click(xAt(5), 20, 0, 2);
  press(xAt(5), 20, 0, 3);
  // The text is 13 characters long, and the unit is already all of it, so the drag below has
  // nothing to add.
  EXPECT_EQ(selection(), std::pair(0, 13));
  move(xAt(2), 20);
  EXPECT_EQ(selection(), std::pair(0, 13));
  release(xAt(2), 20, 0, 3);
}

TEST_F(FieldInput, AKeyHookSeesQueuedEditsAndReplacesTheText) {
  openField();
  reset(single, "abc", 3, 3);
  std::vector<std::string> seen;
  onEngine([&](engine& e) {
    textEditor& ed = editor();
    // Placed straight on the editor. The next pass of textInputBase moves it away, so the key is
    // sent before any frame.
    ed.onTextKey = [&](TextKey& k) {
      seen.push_back(k.Text());
      if (k.Key != KeyEnter) return false;
      k.SetText("done");
      return true;
    };
    // Edits still queued when the key arrives apply before the hook looks.
    ed.queue.push_back({.kind = editCommand, .text = "selectAll"});
    // Select all and then Backspace empties "abc", which is why the hook must see an empty string.
    ed.queue.push_back({.kind = editKey, .key = KeyBackspace});
    // Cleared so that a true value afterwards can only come from this key.
    e.consumed = false;
    return 0;
  });
  key(KeyEnter);
  EXPECT_EQ(seen, std::vector<std::string>{""});
  EXPECT_EQ(value, "done") << "the bound string is set at once";
  EXPECT_TRUE(onEngine([](engine& e) { return e.consumed; }));
  // A submit would be counted in this frame, so it has to run before the check below.
  frame();
  EXPECT_EQ(submits, 0) << "the hook took the key";
  EXPECT_EQ(value, "done");
}

TEST_F(FieldInput, APressWhileComposingKeepsTheCommittedText) {
  openField();
  reset(single, "ab", 2, 2);
  onEngine([&](engine&) {
    // Put in by hand at the caret, 2, so the field shows "abxy" while the bound string still holds
    // "ab".
    editor().compose = "xy";
    return 0;
  });
  // Offset 1 lies before the composition, so writing "xy" into the text does not shift it, and the
  // caret is expected at exactly 1.
  const double x = onEngine([&](engine&) { return 10 + editor().layout->CaretAt({1, text::Downstream}).x; });
  click(x, 20);
  EXPECT_EQ(value, "abxy") << "written back, not reloaded over";
  EXPECT_EQ(onEngine([&](engine&) { return std::pair(editor().caret, editor().compose); }),
            (std::pair(1, std::string())));
}

}  // namespace
}  // namespace ruvi::ui
