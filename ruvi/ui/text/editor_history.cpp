// The editor's undo history: steps opened before user edits, typing that joins
// the newest step within a second, the logged edit, undo and redo, and texts set
// by the application folded into the newest step.
#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"

namespace ruvi::ui {

namespace {

// Keeps the undo and redo lists as steps of logged changes plus the selection on either side.
// record opens or rejoins a step, then replace logs into the last one and applies the change
// through edit. takeBack replays a step and moves it to the opposite list, while setText folds the
// application's text into the newest step.
constexpr size_t maxUndoSteps = 200;
constexpr auto coalesceWindow = std::chrono::seconds(1);

int historyRunes(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

}  // namespace

std::string undoStep::before(std::string_view after) const {
  if (!changes.empty() && changes.front().app) return changes.front().removed;
  std::string s(after);
  // Newest first, because each offset refers to the text left by the changes before it. From
  // "abXd", a change at 2 that put "X" for "c" gives "abcd".
  for (size_t k = changes.size(); k-- > 0;) {
    const change& c = changes[k];
    // Logged offsets count characters, while std::string needs bytes.
    const size_t at = base::utf8::ByteOffset(s, static_cast<size_t>(std::max(c.at, 0)));
    s.replace(at, std::min(c.inserted.size(), s.size() - at), c.removed);
  }
  return s;
}

void textEditor::record(bool typing) {
  const clock::time_point t = now ? now() : clock::now();
  if (typing && coalesce && t - lastEdit < coalesceWindow && !undo.empty()) {
    // The window slides with each keystroke: typing at 0, 0.8 and 1.6 seconds stays one step.
    lastEdit = t;
    return;
  }
  undoStep s;
  s.caret = caret;
  s.anchor = anchor;
  s.selectionBefore = static_cast<const editorSelection&>(*this).clone();
  undo.push_back(std::move(s));
  if (undo.size() > maxUndoSteps) undo.erase(undo.begin());
  // The redo steps were logged against a text that this edit leaves behind.
  redo.clear();
  coalesce = typing;
  lastEdit = t;
}

void textEditor::replace(int from, int to, std::string_view text) {
  from = std::clamp(from, 0, buf.n);
  to = std::clamp(to, 0, buf.n);
  // Reversed ends are swapped here, before edit would collapse them: 5..2 replaces 2..5.
  if (from > to) std::swap(from, to);
  std::string mapped;
  if (!multiline) {
    mapped.assign(text);
    // One space per byte, before logging, so redo inserts exactly what the buffer received. mapped
    // must outlive text, which now views it.
    std::replace_if(mapped.begin(), mapped.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
    text = mapped;
  }
  if (!undo.empty()) {
    // slice copies, so the log never pins the whole text.
    std::string removed = buf.slice(from, to);
    undoStep& s = undo.back();
    change* last = s.changes.empty() ? nullptr : &s.changes.back();
    // Adjoining insertions merge: "a" at 4 then "b" at 5 become one change at 4 inserting "ab". An
    // app change is not extended.
    if (last && removed.empty() && !last->app && from == last->at + historyRunes(last->inserted))
      last->inserted.append(text);
    else
      s.changes.push_back({from, std::move(removed), std::string(text), false});
  }
  edit(from, to, text);
  caret = anchor = from + historyRunes(text);
  caretAffinity = anchorAffinity = text::Downstream;
  visualSelection = false;
  selected.clear();
  if (!undo.empty()) {
    // Rewritten by every replace, so the step ends with the selection after its last change.
    undoStep& s = undo.back();
    s.caretAfter = caret;
    s.anchorAfter = anchor;
    s.selectionAfter = static_cast<const editorSelection&>(*this).clone();
  }
}

void textEditor::takeBack(bool redoing) {
  std::vector<undoStep>& src = redoing ? redo : undo;
  std::vector<undoStep>& dst = redoing ? undo : redo;
  if (src.empty()) return;
  undoStep s = std::move(src.back());
  src.pop_back();
  if (!redoing) {
    for (size_t k = s.changes.size(); k-- > 0;) {
      const change& c = s.changes[k];
      // Undoing "ab" inserted at 4 replaces 4..6 with nothing; the reverse order keeps earlier
      // offsets valid.
      edit(c.at, c.at + historyRunes(c.inserted), c.removed);
    }
    static_cast<editorSelection&>(*this) = s.selectionBefore.clone();
    caret = s.caret;
    anchor = s.anchor;
  } else {
    for (const change& c : s.changes) edit(c.at, c.at + historyRunes(c.removed), c.inserted);
    static_cast<editorSelection&>(*this) = s.selectionAfter.clone();
    caret = s.caretAfter;
    anchor = s.anchorAfter;
  }
  dst.push_back(std::move(s));
  // Typing after an undo or redo must open its own step.
  coalesce = false;
  if (area) areaReveal(area);
}

void textEditor::setText(std::string_view t) {
  compositionActive = false;
  if (!undo.empty()) {
    undoStep& s = undo.back();
    // Must run before buf.set, since before works back from the current text. If typing turned "x"
    // into "xa" and the application sets "XA", undo returns to "x".
    std::string old = s.before(buf.string());
    s.changes.clear();
    s.changes.push_back({0, std::move(old), std::string(t), true});
  }
  redo.clear();
  buf.set(t);
  visualSelection = false;
  selected.clear();
  caret = std::min(caret, buf.n);
  anchor = std::min(anchor, buf.n);
  if (!undo.empty()) {
    undoStep& s = undo.back();
    s.caretAfter = caret;
    s.anchorAfter = anchor;
    s.selectionAfter = static_cast<const editorSelection&>(*this).clone();
  }
}

}  // namespace ruvi::ui
