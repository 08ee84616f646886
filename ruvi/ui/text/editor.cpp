// The editor's core: the raw edit, typing and deleting over the selection, the
// input method's composition, the queue of edit events and the binding to a
// shared document.
#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/input_event.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/text/input_method.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {

namespace {

// Carries text edits from the surface into the buffer. engine::editEvent translates a surface
// event, and routeEditEvent hands it to the input-method adapter, the raw handler or the editor's
// queue. process later applies the queue in order. insert and deleteRange call record before
// replace, because replace logs into the newest undo step. loadBuffer replaces text and history
// together when the bound document has moved.
int runeCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// CR LF is one line break.
std::string joinCRLF(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); i++) {
    // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
    out.push_back(t[i]);
  }
  return out;
}

}  // namespace

void textEditor::edit(int from, int to, std::string_view text) {
  from = std::clamp(from, 0, buf.n);
  // The lower bound is from, so a reversed range becomes empty instead of swapped: 5..2 inserts at
  // 5.
  to = std::clamp(to, from, buf.n);
  const buffer::replaced r = buf.replace(from, to, text);
  if (area) areaEdited(area, r);
}

void textEditor::insert(std::string_view text) {
  if (readOnly) return;
  const std::string t = joinCRLF(text);
  const auto [lo, hi] = selection();
  // Read before any replace, which collapses the selection and clears the selected list.
  const std::vector<text::Range> ranges = selectedRanges();
  // Just a single character with nothing selected counts as typing and may join the previous step;
  // longer text or a replaced selection opens its own.
  record(lo == hi && runeCount(t) == 1);
  if (ranges.empty()) {
    replace(caret, caret, t);
  } else {
    // Backwards, so the earlier offsets stay valid; the text lands at the first.
    for (size_t k = ranges.size(); k-- > 0;) replace(ranges[k].Start, ranges[k].End, k == 0 ? std::string_view(t) : "");
  }
  hasDesired = false;
}

void textEditor::deleteRange(int from, int to) {
  // Returning before record keeps an empty deletion from adding an undo step and clearing redo.
  if (from == to || readOnly) return;
  record(false);
  replace(from, to, "");
  hasDesired = false;
}

void textEditor::commitCompose() {
  if (!compose.empty()) {
    // Emptied before replace and publish run, so neither finds the marked text still pending.
    const std::string taken = std::exchange(compose, std::string());
    replace(caret, caret, taken);
    if (client) client->publish();
  }
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
}

void textEditor::process(state* st) {
  std::vector<editEvent> taken = std::exchange(queue, {});
  for (const editEvent& ev : taken) {
    if (ev.replace) {
      anchor = std::min(std::max(ev.from, 0), buf.n);
      caret = std::min(std::max(ev.to, 0), buf.n);
    }
    switch (ev.kind) {
      case editKey:
        // The marked text becomes real text first, so the key acts on a buffer that contains it.
        commitCompose();
        key(ev, st);
        break;
      case editInsert:
        // Inserted text supersedes the marked text: with "e" marked and "é" inserted, only "é"
        // reaches the buffer.
        compose.clear();
        insert(ev.text);
        break;
      case editCompose: {
        if (readOnly) break;
        if (area) areaReveal(area);
        // Marked text stays outside buf until commitCompose, so each update simply overwrites the
        // last.
        compose = ev.text;
        // A caret of 9 in "abc" becomes 3.
        composeCaret = std::clamp(ev.caret, 0, runeCount(ev.text));
        const auto [lo, hi] = selection();
        // The first non-empty marked text removes the selection; later updates find it collapsed.
        // Empty marked text leaves it alone.
        if (!ev.text.empty() && lo != hi) deleteRange(lo, hi);
        break;
      }
      case editCommand:
        commitCompose();
        command(ev.text, st);
        break;
      default:
        break;
    }
  }
  // A steady stream of keystrokes reuses one list.
  if (queue.empty()) {
    // Done only while queue is still empty, as the move would otherwise discard events queued
    // during the loop.
    taken.clear();
    queue = std::move(taken);
  }
  // A held button keeps extending the selection, also without pointer motion.
  if (dragging && st && st->pressed && st->rt) {
    const Point p = st->local(st->rt->pointerX, st->rt->pointerY);
    drag(p.X, p.Y);
  }
}

void textEditor::loadBuffer(const TextSnapshot& snap) {
  // Logged changes hold offsets into the old text and cannot be applied to the new one.
  undo = {};
  redo = {};
  queue = {};
  compose.clear();
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
  buf.setSnapshot(snap.root);
  // Remembered so that syncBuffer reloads only after the root or version changes.
  published = snap;
  // The caret survives the load but is clamped: 8 in a text of 5 characters becomes 5.
  caret = std::min(caret, buf.n);
  anchor = std::min(anchor, buf.n);
  visualSelection = false;
  selected.clear();
  coalesce = false;
  if (area) areaReveal(area);
}

void textEditor::syncBuffer() {
  if (!document) return;
  const TextSnapshot snap = document->Snapshot();
  if (snap.root != published.root || snap.version != published.version) loadBuffer(snap);
}

// ---- routing edit events to the focused element ----

void routeEditEvent(engine& e, editEvent ev) {
  state* st = e.focusedState();
  if (!st) return;
  // Text and marked text of an element with an input-method client go through its adapter.
  if (st->textClient && st->textAdapter && e.windowFocus() && !(st->flags & flagDisabled) &&
      !(st->editor && st->editor->readOnly) && (ev.kind == editInsert || ev.kind == editCompose)) {
    std::optional<platform::TextRange> range;
    if (ev.replace) range = platform::TextRange{ev.from, ev.to};
    if (ev.kind == editInsert) {
      st->textAdapter->ReplaceText(range, ev.text);
    } else {
      // ev.caret counts characters, so it is converted for the adapter; equal ends place a caret
      // rather than a selection.
      const int at = unitsOfChars(ev.text, std::clamp(ev.caret, 0, runeCount(ev.text)));
      st->textAdapter->SetMarkedText(range, ev.text, {at, at});
    }
    return;
  }
  if (!st->editor) {
    state* hs = e.focusHandler();
    // A handler on some other element does not get the event; it must sit on the focused one.
    if (hs != st) return;
    static constexpr InputKind kinds[] = {0, InputText, InputComposition, InputCommand};
    // Rejecting keys and larger kinds keeps the index within the four entries of kinds.
    if (ev.kind == editKey || ev.kind > editCommand) return;
    InputEvent in;
    in.Kind = kinds[ev.kind];
    in.Text = ev.text;
    in.Caret = ev.caret;
    bool took = e.deliver(hs, in);
    if (!took && ev.kind == editCommand && ev.text == "pasteAndMatchStyle") {
      InputEvent paste;
      paste.Kind = InputCommand;
      paste.Text = "paste";
      took = e.deliver(hs, paste);
    }
    if (took) e.blinkStart = e.now();
    return;
  }
  const bool field = st->flags & flagTakesText;
  const bool selectable = (st->flags & flagSelectable) && ev.kind == editCommand;
  if (!field && !selectable) return;
  // A command handled here is not queued, so the editor does not apply it a second time.
  if (ev.kind == editCommand && textSelectionCommand(e, st, ev.text)) {
    e.requestFrame();
    return;
  }
  st->editor->queue.push_back(std::move(ev));
  e.blinkStart = e.now();
  // The queued event changes nothing until the build pass runs process, so a frame is needed.
  e.requestFrame();
}

void engine::editEvent(const platform::SurfaceEvent& sev) {
  using K = platform::SurfaceEventKind;
  ui::editEvent ev;
  ev.text = sev.Text;
  switch (sev.Kind) {
    case K::InsertText:
      ev.kind = editInsert;
      break;
    case K::SetMarkedText:
      ev.kind = editCompose;
      ev.caret = sev.Caret;
      break;
    case K::EditCommand:
      ev.kind = editCommand;
      break;
    default:
      return;
  }
  // With neither a client nor an active state the range is ignored and the edit applies at the
  // current selection.
  if (ev.kind != editCommand && sev.Replace) {
    // The range is in the units of the state last sent: the client's own, or
    // characters of its text from ime.base.
    if (ime.state.Client) {
      ev.replace = true, ev.from = sev.From, ev.to = sev.To;
    } else if (ime.state.Active) {
      const int n = static_cast<int>(base::utf8::RuneCount(ime.state.Text));
      // Clamped to the sent text, then ordered: with base 100 and 10 characters, From 7 and To 3
      // give 103..107.
      const int a = std::clamp(sev.From, 0, n), b = std::clamp(sev.To, 0, n);
      ev.replace = true, ev.from = ime.base + std::min(a, b), ev.to = ime.base + std::max(a, b);
    }
  }
  routeEditEvent(*this, std::move(ev));
}

}  // namespace ruvi::ui
