// The editor's key bindings: which key presses a focused field claims from the
// key router, and what a claimed key does to the text and the selection.
#include <algorithm>
#include <tuple>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/text/input_method.hpp"

namespace ruvi::ui {

namespace {

// Control + these letters act as navigation keys (Emacs style), besides A, E and K
// which the editor handles itself.
bool emacsLetter(platform::Key k) {
  // This set has to match the cases of emacsNavigation: wants claims a Control press by this list
  // and key carries it out by the other, so a letter in one alone would be claimed without effect
  // or not reach the editor at all.
  switch (k) {
    case platform::KeyA + 1:   // B
    case platform::KeyA + 5:   // F
    case platform::KeyA + 15:  // P
    case platform::KeyA + 13:  // N
    case platform::KeyA + 7:   // H
    case platform::KeyA + 3:   // D
      return true;
    default:
      return false;
  }
}

constexpr platform::Key editorKeyC = platform::KeyA + 2, editorKeyE = platform::KeyA + 4,
                        editorKeyK = platform::KeyA + 10, editorKeyV = platform::KeyA + 21,
                        editorKeyX = platform::KeyA + 23, editorKeyY = platform::KeyA + 24;

// Control + B, F, P, N, H, D as the navigation keys they stand for.
platform::Key emacsNavigation(platform::Key k) {
  // KeyNone tells key that the letter is not a navigation key, so that it tries emacsKey next.
  switch (k) {
    case platform::KeyA + 1: return platform::KeyLeft;
    case platform::KeyA + 5: return platform::KeyRight;
    case platform::KeyA + 15: return platform::KeyUp;
    case platform::KeyA + 13: return platform::KeyDown;
    case platform::KeyA + 7: return platform::KeyBackspace;
    case platform::KeyA + 3: return platform::KeyDelete;
    default: return platform::KeyNone;
  }
}

}  // namespace

// Works in display indexes, since the layout also counts the text being composed, and converts the
// found edges back to text indexes. With no laid-out line the whole text counts as one.
std::pair<int, int> textEditor::lineEdges(int pos) const {
  if (area) return areaLineEdges(area, pos);  // its rows are its own
  if (!layout || layout->Lines.empty()) return {0, buf.n};
  const int d = displayIndex(pos);
  const auto& lines = layout->Lines;
  size_t k = 0;
  for (; k < lines.size(); ++k) {
    const bool last = k + 1 == lines.size();
    if (lines[k].End > d) break;
    if (lines[k].End == d && (last || lines[k + 1].Start > d)) break;
  }
  if (k == lines.size()) k = lines.size() - 1;
  return {textIndex(lines[k].Start), textIndex(lines[k].End)};
}

// Works on the paragraph around the caret, not on the laid-out line as Home and End do, so it
// needs no layout. False means the key was not handled and key goes on with its own switch.
bool textEditor::emacsKey(platform::Key key, bool extend) {
  const int p = buf.para(caret);
  const int s = buf.start(p), e = buf.end(p);
  if (key == platform::KeyA) {
    move(s, extend);
  } else if (key == editorKeyE) {
    move(e, extend);
  } else if (key == editorKeyK) {
    // The selection is dropped first, as only the text behind the caret is to go.
    anchor = caret;
    visualSelection = false;
    selected.clear();
    int to = e;
    // At the paragraph's end the line feed itself goes and joins the next paragraph: in "ab\ncd"
    // with the caret at 2, the range 2 to 3 is deleted. At the end of the text the range stays
    // empty.
    if (caret == e && e < buf.n) ++to;
    deleteRange(caret, to);
  } else {
    return false;
  }
  hasDesired = false;
  return true;
}

void textEditor::key(const editEvent& ev, state* st) {
  using namespace platform;
  platform::Key k = ev.key;
  const bool shift = (ev.mods & ModShift) != 0;
  // Shift is kept apart because it only extends or picks redo. The rest is compared as a whole, so
  // Command+Option+Backspace matches neither single modifier and deletes one cluster.
  platform::Modifiers m = ev.mods & ~ModShift;
  if (m == ModControl) {
    if (platform::Key nav = emacsNavigation(k); nav != KeyNone) {
      k = nav;
      // Control is used up by the translation; the key then acts as if pressed alone, with Shift
      // still in force.
      m = 0;
    } else if (emacsKey(k, shift)) {
      return;
    }
  }
  const auto [lo, hi] = selection();
  const bool rtl = caretParagraphRTL();
  switch (k) {
    case KeyEnter:
      if (multiline) {
        insert("\n");
      } else if (st) {
        // Outside a frame the submit waits for the next build pass.
        st->submitMods = ev.mods;
        markSubmitted(st);
        if (st->rt) st->rt->consumed = true;
      }
      break;
    case KeyBackspace:
      hasDesired = false;
      if (lo != hi) {
        // Inserting an empty string over a selection deletes it, and a selection takes precedence
        // over the word and line variants below.
        insert("");
      } else if (m == ModCommand) {
        deleteRange(lineEdges(caret).first, caret);
      } else if (m == ModOption) {
        deleteRange(buf.prevWord(caret), caret);
      } else if (caret > 0 && !readOnly) {
        // This branch edits through record and replace itself, so the text start and readOnly are
        // checked before either is called.
        record(true);
        replace(graphemes.prev(buf, caret), caret, "");
      }
      break;
    case KeyDelete:
      hasDesired = false;
      if (lo != hi) {
        insert("");
      } else if (m == ModOption) {
        deleteRange(caret, buf.nextWord(caret));
      } else if (caret < buf.n) {
        deleteRange(caret, graphemes.next(buf, caret));
      }
      break;
    case KeyHome:
    case KeyEnd:
      if (m == ModControl || !multiline) {
        move(k == KeyHome ? 0 : buf.n, shift);
      } else {
        const auto [s, e] = lineEdges(caret);
        move(k == KeyHome ? s : e, shift);
      }
      break;
    case KeyLeft:
    case KeyRight: {
      hasDesired = false;
      const bool left = k == KeyLeft;
      if (m == ModCommand) {
        const auto [s, e] = lineEdges(caret);
        // In a right-to-left paragraph the line's start lies on the right. Left there makes both
        // flags true, so the comparison fails and the end is chosen.
        move(left != rtl ? s : e, shift);
      } else if (m == ModOption) {
        move(left != rtl ? buf.prevWord(caret) : buf.nextWord(caret), shift);
      } else if (!shift && lo != hi) {
        // A plain arrow over a selection only collapses it to the edge on that side, without a
        // further step: with 1 to 3 selected in left-to-right text, Left puts the caret at 1.
        const text::CaretPosition q = collapseVisual(left ? -1 : 1);
        movePosition(q.Index, q.Affinity, false);
      } else {
        const text::CaretPosition q = visualNext(left ? -1 : 1);
        movePosition(q.Index, q.Affinity, shift);
      }
      break;
    }
    case KeyPageUp:
    case KeyPageDown: {
      float lh = area ? areaLineHeight(area) : 0;
      if (!(lh > 0)) lh = layout && !layout->Lines.empty() ? layout->Lines[0].Height : 18;
      const float h = st ? st->h : 0;
      // A page is one line less than fits, so that one line stays in view: height 100 with lines
      // of 20 gives 4. Without a state the height is 0 and the lower bound makes it one line.
      const int n = std::max(static_cast<int>(h / std::max(lh, 1.0f)) - 1, 1);
      vertical(k == KeyPageUp ? -n : n, shift);
      break;
    }
    case KeyUp:
    case KeyDown:
      if (m == ModCommand || !multiline)
        move(k == KeyUp ? 0 : buf.n, shift);
      else
        vertical(k == KeyUp ? -1 : 1, shift);
      break;
    case KeyA:
      if (m == commandMod) selectAll();
      break;
    case editorKeyC:
      if (m == commandMod) command("copy", st);
      break;
    case editorKeyV:
      if (m == commandMod) command("paste", st);
      break;
    case editorKeyX:
      if (m == commandMod) command("cut", st);
      break;
    case editorKeyY:
      if (m == commandMod) command("redo", st);
      break;
    case KeyZ:
      if (m == commandMod) command(shift ? "redo" : "undo", st);
      break;
    default:
      break;
  }
}

void textEditor::command(std::string_view name, state* st) {
  if (readOnly && name != "copy" && name != "selectAll") return;
  const auto [lo, hi] = selection();
  engine* e = st ? st->rt : nullptr;
  ui::host* h = e ? e->host : nullptr;
  if (name == "undo") {
    takeBack(false);
  } else if (name == "redo") {
    takeBack(true);
  } else if (name == "cut" || name == "copy") {
    // A password field keeps its text off the clipboard.
    if (lo == hi || password || !h) return;
    // The clipboard is written before the cut, which removes the text that selectedText reads.
    h->writeClipboard(selectedText());
    if (name == "cut") insert("");
  } else if (name == "paste" || name == "pasteAndMatchStyle") {
    if (!h) return;
    const std::string t = h->readClipboard();
    if (onPaste) {
      // A host was found, so e cannot be null here. When onPaste returns true it has dealt with
      // the text and nothing is inserted.
      e->consumed = true;
      if (onPaste(t)) return;
    }
    // An empty clipboard must not reach insert, which would delete the selection.
    if (!t.empty()) insert(t);
  } else if (name == "delete") {
    if (lo != hi) insert("");
  } else if (name == "selectAll") {
    selectAll();
  }
}

// Moves by hit-testing a point in the middle of the target line instead of counting lines, so the
// caret lands wherever the layout places that point.
void textEditor::vertical(int lines, bool extend) {
  float x = 0, height = 0;
  double top = 0, total = 0;
  if (area) {
    if (!areaParaLayout(area, 0)) return;  // not laid out yet
    const areaCaret c = areaCaretAt(area, caret, composeCaret);
    x = c.x, top = c.y, height = c.height;
    total = areaHeight(area);
  } else if (layout) {
    const text::Layout::CaretBox c = layout->CaretAt({displayIndex(caret) + composeCaret, caretAffinity});
    x = c.x, top = c.top, height = c.height;
    total = layout->Height;
  } else {
    return;
  }
  // The column is taken at the first vertical move and kept over the following ones, so that
  // passing a short line does not lose it. Sideways moves, deletions and presses clear hasDesired.
  if (!hasDesired) {
    desiredX = x;
    hasDesired = true;
  }
  // With top 40, height 20 and lines -1 the target is 30, the middle of the line above. From a
  // first line at top 0 it is -10, which moves to the start of the text.
  const double target = top + 0.5 * height + static_cast<double>(lines) * height;
  if (target < 0) {
    move(0, extend);
  } else if (target > total) {
    move(buf.n, extend);
  } else if (area) {
    const text::CaretPosition p = areaHitPosition(area, desiredX, static_cast<float>(target));
    movePosition(p.Index, p.Affinity, extend);
  } else {
    const text::CaretPosition p = layout->PositionAt(desiredX, static_cast<float>(target));
    movePosition(std::min(textIndex(p.Index), buf.n), p.Affinity, extend);
  }
}

void engine::editorPress(state* st, int count) {
  // Set before the press, which reads Shift from pressMods to decide whether to extend.
  st->editor->pressMods = st->pressMods;
  st->editor->press(st->pressX, st->pressY, count, pressButton);
}

void engine::editorRelease(state* st) { st->editor->release(); }

void textEditor::press(float x, float y, int clicks, int button) {
  if (button != 0) return;
  if (!layout && !(area && areaParaLayout(area, 0))) return;
  // Committed before the hit test, since hitPosition converts its result by way of the composition
  // and the caret.
  commitPressed();
  const text::CaretPosition pos = hitPosition(x, y);
  dragging = true;
  hasDesired = false;
  const int unit = std::min(clicks, 3);
  dragUnit = unit;
  if (unit >= 2) {
    // Words and lines are selected by anchor and caret alone; with the flag left set,
    // selectedRanges would still return the old visual ranges.
    visualSelection = false;
    selected.clear();
  }
  if (unit <= 1) {
    movePosition(pos.Index, pos.Affinity, (pressMods & platform::ModShift) != 0);
  } else if (unit == 2) {
    std::tie(anchor, caret) = buf.wordAt(pos.Index);
  } else if (multiline) {
    std::tie(anchor, caret) = lineEdges(pos.Index);
  } else {
    selectAll();
  }
  // drag measures from this first range, as anchor and caret change while the pointer moves.
  dragStart = {anchor, caret};
  if (area) areaReveal(area);
}

void textEditor::commitPressed() {
  // Read before the commit, after which compose can no longer tell whether there was anything to
  // publish.
  const bool marked = !compose.empty();
  commitCompose();
  // The text changed outside the edit queue: it is written back like an edit of
  // the input method, else the next build would load the bound string over it.
  if (marked && client) client->publish();
}

void textEditor::drag(float x, float y) {
  const text::CaretPosition pos = hitPosition(x, y);
  if (dragUnit == 1) {
    movePosition(pos.Index, pos.Affinity, true);
  } else if (dragUnit == 2) {
    // The word first clicked stays selected; the selection grows by whole words.
    const auto [ws, we] = buf.wordAt(pos.Index);
    // Left of the first word the anchor switches to that word's end. With "three" at 8 to 13 in
    // "one two three", dragging to 5 gives anchor 13 and caret 4. A triple click has no branch
    // here, so its selection stays.
    if (pos.Index < dragStart.first) {
      anchor = dragStart.second;
      caret = ws;
    } else {
      anchor = dragStart.first;
      caret = std::max(we, dragStart.second);
    }
  }
  if (area) areaReveal(area);
}

bool textEditor::wants(platform::Modifiers mods, platform::Key key) const {
  using namespace platform;
  const platform::Modifiers m = mods & ~ModShift;
  // Read-only fields claim arrows, Home and End only with Shift, for selecting, and leave the
  // plain keys to others.
  if (readOnly) {
    switch (key) {
      case KeyHome: case KeyEnd: case KeyLeft: case KeyRight: case KeyUp: case KeyDown:
        return (mods & ModShift) != 0;
      case KeyA: case editorKeyC:
        return mods == commandMod;
      default:
        return false;
    }
  }
  switch (key) {
    case KeyEnter:
      return m == 0;
    case KeyEscape: case KeyTab:
      return false;
    case KeyBackspace:
      // An empty field with leaveEmptyBackspace gives up only the plain key; with a modifier
      // besides Shift it is still claimed.
      return !(leaveEmptyBackspace && buf.n == 0) || m != 0;
    case KeyDelete: case KeyHome: case KeyEnd: case KeyLeft: case KeyRight:
      return true;
    case KeyPageUp: case KeyPageDown: case KeyUp: case KeyDown:
      return multiline || m != 0;
    case KeyBack: case KeyForward:
      return false;
    default:
      break;
  }
  // These have to be ruled out before the last line, which would claim them as typing when no
  // modifier is held.
  if (key >= KeyF1 && key <= KeyF12) return false;
  switch (key) {
    case KeyA: case editorKeyC: case editorKeyV: case editorKeyX: case editorKeyY: case KeyZ:
      if (m == commandMod) return true;
      break;
    default:
      break;
  }
  if (m == ModControl && (emacsLetter(key) || key == KeyA || key == editorKeyE || key == editorKeyK)) return true;
  // What is left counts as typing if it has no modifier or only Option, Shift aside; Command+G
  // stays free for shortcuts.
  return m == 0 || m == ModOption;
}

}  // namespace ruvi::ui
