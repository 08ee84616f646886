// The editor's key bindings: the keys a focused field claims from the router.
#include <gtest/gtest.h>

#include "ruvi/ui/editor.hpp"
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {
namespace {

using namespace platform;

// Each row builds a fresh textEditor, switches on at most one of its options and compares wants()
// with the expected answer. Nothing is queued or edited, so the rows do not depend on each other.
TEST(EditorKeys, WhatAFieldClaims) {
  constexpr platform::Key keyC = KeyA + 2, keyE = KeyA + 4, keyH = KeyA + 7, keyK = KeyA + 10, keyV = KeyA + 21,
                keyG = KeyA + 6;
  // single leaves all three options off; each other name switches on just the option compared with
  // it in the loop.
  enum Field { single, area, readOnly, emptyLeaving };
  struct Case {
    Field f;
    Modifiers mods;
    platform::Key key;
    bool want;
  };
  // wants() drops Shift for an editable field but compares a read-only field's modifiers whole for
  // letters: Command+Shift+Z is claimed in single, Command+Shift+C is not in readOnly. The
  // Command+letter rows count on commandMod being ModCommand.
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
    // A mismatch does not stop the loop; the message gives field, modifiers and key as numbers,
    // enough to find the row.
    EXPECT_EQ(ed.wants(c.mods, c.key), c.want) << "field " << c.f << " mods " << int(c.mods) << " key " << int(c.key);
  }
  // Backspace in a field that leaves it alone only while empty.
  textEditor full;
  full.leaveEmptyBackspace = true;
  // With text in the buffer buf.n is no longer 0, so the option stops holding Backspace back even
  // without modifiers.
  full.buf.set("x");
  EXPECT_TRUE(full.wants(0, KeyBackspace));
}

}  // namespace
}  // namespace ruvi::ui
