// The editor's key bindings: the keys a focused field claims from the router.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"

namespace ruvi::ui {
namespace {
// A namespace of its own, so that the directive stays out of the other tests of the
// unity build.
namespace editorkeys {

// Named one by one: a using-directive here would reach the other tests of a unity batch.
using platform::KeyA;
using platform::Modifiers;
using platform::KeyBack;
using platform::KeyBackspace;
using platform::KeyDelete;
using platform::KeyDown;
using platform::KeyEnd;
using platform::KeyEnter;
using platform::KeyEscape;
using platform::KeyF1;
using platform::KeyHome;
using platform::KeyLeft;
using platform::KeyPageDown;
using platform::KeyRight;
using platform::KeyTab;
using platform::KeyUp;
using platform::KeyZ;
using platform::ModCommand;
using platform::ModControl;
using platform::ModOption;
using platform::ModShift;

TEST(EditorKeys, WhatAFieldClaims) {
  constexpr platform::Key keyC = KeyA + 2, keyE = KeyA + 4, keyH = KeyA + 7, keyK = KeyA + 10, keyV = KeyA + 21,
                keyG = KeyA + 6;
  enum Field { single, area, readOnly, emptyLeaving };
  struct Case {
    Field f;
    Modifiers mods;
    platform::Key key;
    bool want;
  };
  const Case cases[] = {
      {single, 0, KeyUp, false},
      {single, 0, KeyDown, false},
      {single, ModOption, KeyUp, true},
      {single, ModOption | ModShift, KeyDown, true},
      {area, 0, KeyUp, true},
      {area, 0, KeyPageDown, true},
      {single, 0, KeyPageDown, false},
      {single, 0, KeyEnter, true},
      {single, ModShift, KeyEnter, true},
      {single, ModCommand, KeyEnter, false},
      {single, 0, KeyEscape, false},
      {single, 0, KeyTab, false},
      {single, ModCommand | ModOption, KeyBackspace, true},
      {single, 0, KeyF1 + 4, false},
      {single, 0, KeyBack, false},
      {single, ModCommand, keyV, true},
      {single, ModCommand | ModShift, KeyZ, true},
      {single, ModCommand | ModControl, keyV, false},
      {single, ModCommand, keyG, false},  // a shortcut, not typing
      {single, 0, keyG, true},             // typing
      {single, ModOption, keyG, true},
      {single, ModControl, keyH, true},
      {single, ModControl, keyE, true},
      {single, ModControl | ModShift, keyK, true},
      {single, ModControl, keyG, false},
      {readOnly, 0, KeyLeft, false},
      {readOnly, ModShift, KeyLeft, true},
      {readOnly, ModShift | ModCommand, KeyEnd, true},
      {readOnly, ModCommand, keyC, true},
      {readOnly, ModCommand, KeyA, true},
      {readOnly, ModCommand | ModShift, keyC, false},
      {readOnly, ModCommand, keyV, false},
      {readOnly, 0, keyG, false},
      {readOnly, 0, KeyEnter, false},
      {emptyLeaving, 0, KeyBackspace, false},
      {emptyLeaving, ModOption, KeyBackspace, true},
  };
  for (const auto& c : cases) {
    textEditor ed;
    ed.multiline = c.f == area;
    ed.readOnly = c.f == readOnly;
    ed.leaveEmptyBackspace = c.f == emptyLeaving;
    EXPECT_EQ(ed.wants(c.mods, c.key), c.want) << "field " << c.f << " mods " << int(c.mods) << " key " << int(c.key);
  }
  // Backspace in a field that leaves it alone only while empty.
  textEditor full;
  full.leaveEmptyBackspace = true;
  full.buf.set("x");
  EXPECT_TRUE(full.wants(0, KeyBackspace));
}

// An editor holding text with the caret at a given offset, on a fixed clock, that
// takes keys through its queue as the router hands them over.
struct navRig {
  textEditor ed;
  explicit navRig(std::string_view text, int caret, bool multiline = false) {
    ed.multiline = multiline;
    ed.now = [] { return textEditor::clock::time_point(std::chrono::seconds(100)); };
    ed.setText(text);
    ed.caret = ed.anchor = caret;
  }
  navRig& press(platform::Modifiers m, platform::Key k) {
    ed.queue.push_back({.kind = editKey, .mods = m, .key = k});
    ed.process();
    return *this;
  }
};

TEST(EditorKeys, DeletionsAndEmacsKeysWithoutALayout) {
  constexpr platform::Key keyD = KeyA + 3, keyH = KeyA + 7, keyK = KeyA + 10, keyE = KeyA + 4;
  struct Case {
    const char* name;
    const char* text;
    int caret;
    Modifiers mods;
    platform::Key key;
    const char* want;
    int wantCaret;
    size_t wantSteps;
  };
  const Case cases[] = {
      {"Backspace at 0", "abc", 0, 0, KeyBackspace, "abc", 0, 0},
      {"Delete at the end", "abc", 3, 0, KeyDelete, "abc", 3, 0},
      {"Backspace", "abc", 2, 0, KeyBackspace, "ac", 1, 1},
      {"Control+H", "abc", 2, ModControl, keyH, "ac", 1, 1},
      {"Control+D", "abc", 1, ModControl, keyD, "ac", 1, 1},
      {"Backspace over a family emoji", "a\U0001F468\u200D\U0001F469\u200D\U0001F467", 6, 0, KeyBackspace, "a", 1, 1},
      {"Command+Backspace at a line start", "abc", 0, ModCommand, KeyBackspace, "abc", 0, 0},
      {"Command+Backspace", "ab cd", 4, ModCommand, KeyBackspace, "d", 0, 1},
      {"Option+Backspace", "ab cd", 5, ModOption, KeyBackspace, "ab ", 3, 1},
      {"Option+Delete", "ab cd", 0, ModOption, KeyDelete, " cd", 0, 1},
      {"Super+Option+Backspace is one cluster", "ab cd", 5, ModCommand | ModOption, KeyBackspace, "ab c", 4, 1},
      {"Control+K to the paragraph end", "ab\ncd", 1, ModControl, keyK, "a\ncd", 1, 1},
      {"Control+K at a paragraph end", "ab\ncd", 2, ModControl, keyK, "abcd", 2, 1},
      {"Control+K at the text end", "ab\ncd", 5, ModControl, keyK, "ab\ncd", 5, 0},
      {"Control+E", "ab\ncd", 3, ModControl, keyE, "ab\ncd", 5, 0},
      {"Control+A", "ab\ncd", 4, ModControl, KeyA, "ab\ncd", 3, 0},
  };
  for (const auto& c : cases) {
    navRig g(c.text, c.caret, true);
    g.press(c.mods, c.key);
    EXPECT_EQ(g.ed.String(), c.want) << c.name;
    EXPECT_EQ(g.ed.caret, c.wantCaret) << c.name;
    EXPECT_EQ(g.ed.anchor, c.wantCaret) << c.name;
    EXPECT_EQ(g.ed.undo.size(), c.wantSteps) << c.name;
  }
}

TEST(EditorKeys, MovesSelectionsAndCommands) {
  // Option+Up and Option+Down in a single-line field: its start and its end.
  navRig s("hello", 2);
  s.press(ModOption, KeyUp);
  EXPECT_EQ(s.ed.caret, 0);
  s.press(ModOption | ModShift, KeyDown);
  EXPECT_EQ(std::pair(s.ed.anchor, s.ed.caret), std::pair(0, 5));
  // Select all twice: anchor 0, caret at the end.
  s.ed.move(2, false);
  s.press(ModCommand, KeyA).press(ModCommand, KeyA);
  EXPECT_EQ(std::pair(s.ed.anchor, s.ed.caret), std::pair(0, 5));
  // Backspace deletes the selection as one step; Command+Z brings it back,
  // Command+Shift+Z takes it again.
  s.press(0, KeyBackspace);
  EXPECT_EQ(s.ed.String(), "");
  s.press(ModCommand, KeyZ);
  EXPECT_EQ(s.ed.String(), "hello");
  s.press(ModCommand | ModShift, KeyZ);
  EXPECT_EQ(s.ed.String(), "");

  // Enter in a single-line field leaves the text; in a text area it is a line feed.
  navRig one("ab", 2), area("ab", 2, true);
  one.press(0, KeyEnter);
  area.press(0, KeyEnter);
  EXPECT_EQ(one.ed.String(), "ab");
  EXPECT_EQ(area.ed.String(), "ab\n");

  // A read-only field: Shift+Left extends, Backspace and every command but copy
  // and select all change nothing.
  navRig ro("abc", 3);
  ro.ed.readOnly = true;
  ro.press(ModShift, KeyLeft);
  EXPECT_EQ(std::pair(ro.ed.anchor, ro.ed.caret), std::pair(3, 2));
  ro.press(0, KeyBackspace);
  ro.ed.command("delete");
  ro.ed.command("paste");
  EXPECT_EQ(ro.ed.String(), "abc");
  EXPECT_TRUE(ro.ed.undo.empty());
  ro.ed.command("selectAll");
  EXPECT_EQ(std::pair(ro.ed.anchor, ro.ed.caret), std::pair(0, 3));
  // With the caret alone, Backspace and Delete open no undo step either.
  ro.ed.move(2, false);
  ro.press(0, KeyBackspace).press(0, KeyDelete);
  EXPECT_EQ(ro.ed.String(), "abc");
  EXPECT_TRUE(ro.ed.undo.empty());

  // Home and End in a text area not laid out yet: the whole text is one line.
  navRig para("ab\ncde\nf", 5, true);
  para.press(0, KeyHome);
  EXPECT_EQ(para.ed.caret, 0);
  para.press(ModShift, KeyEnd);
  EXPECT_EQ(std::pair(para.ed.anchor, para.ed.caret), std::pair(0, 8));
}

TEST(EditorKeys, SidewaysMovesFollowTheShapedLine) {
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  const auto shaped = [&](navRig& g) {
    text::Params p;
    p.Text = g.ed.String();
    p.Style.Size = 15;
    g.ed.layout = sys.Shape(p);
  };
  // Left over a selection collapses to its left end and goes no further; Shift+Left
  // extends by one step.
  navRig ltr("abcdef", 4);
  shaped(ltr);
  ltr.ed.anchor = 1;
  ltr.press(ModShift, KeyLeft);
  EXPECT_EQ(std::pair(ltr.ed.anchor, ltr.ed.caret), std::pair(1, 3));
  ltr.press(0, KeyLeft);
  EXPECT_EQ(std::pair(ltr.ed.anchor, ltr.ed.caret), std::pair(1, 1));
  ltr.press(ModCommand, KeyRight);
  EXPECT_EQ(ltr.ed.caret, 6);
  ltr.press(ModCommand | ModShift, KeyLeft);
  EXPECT_EQ(std::pair(ltr.ed.anchor, ltr.ed.caret), std::pair(6, 0));

  // In a right-to-left paragraph Option+Left goes forward to the next word's end.
  navRig rtl("\u05d0\u05d1\u05d2 \u05d3\u05d4", 0);
  shaped(rtl);
  ASSERT_TRUE(rtl.ed.caretParagraphRTL());
  rtl.press(ModOption, KeyLeft);
  EXPECT_EQ(rtl.ed.caret, 3);
  rtl.press(ModOption, KeyRight);
  EXPECT_EQ(rtl.ed.caret, 0);
}

TEST(EditorKeys, ClickCountsSelectAndDragsGrowByTheirUnit) {
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  navRig g("one two three", 0);
  text::Params p;
  p.Text = g.ed.String();
  p.Style.Size = 15;
  g.ed.layout = sys.Shape(p);
  const auto xAt = [&](int i) { return g.ed.layout->CaretAt({i, text::Downstream}).x; };
  const float y = g.ed.layout->Lines[0].Y + 2;

  // Before any layout a press does nothing.
  navRig bare("abc", 1);
  bare.ed.press(0, 0, 1, 0);
  EXPECT_FALSE(bare.ed.dragging);
  // Only the primary button counts.
  g.ed.press(xAt(5), y, 1, 1);
  EXPECT_FALSE(g.ed.dragging);

  // A double click in "three" selects it; dragging left extends word by word from
  // the word under the pointer to the end of "three".
  g.ed.press(xAt(10), y, 2, 0);
  EXPECT_TRUE(g.ed.dragging);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(8, 13));
  g.ed.drag(xAt(5), y);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(13, 4));
  g.ed.drag(xAt(1), y);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(13, 0));
  g.ed.release();
  EXPECT_FALSE(g.ed.dragging);

  // A triple click in a single-line field selects everything; a drag changes nothing.
  g.ed.press(xAt(2), y, 3, 0);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(0, 13));
  g.ed.drag(xAt(6), y);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(0, 13));

  // One click places the caret; Shift extends from the anchor; a drag extends.
  g.ed.press(xAt(4), y, 1, 0);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(4, 4));
  g.ed.drag(xAt(7), y);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(4, 7));
  g.ed.pressMods = ModShift;
  g.ed.press(xAt(9), y, 1, 0);
  EXPECT_EQ(std::pair(g.ed.anchor, g.ed.caret), std::pair(4, 9));
}

}  // namespace editorkeys
}  // namespace
}  // namespace ruvi::ui
