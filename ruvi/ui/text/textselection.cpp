// Static text selection: the read-only editors of selectable texts, their
// collection in tree order, and the one cross-element selection of a window
// spread over them, driven by the pointer and by the copy and select-all commands.
#include "ruvi/ui/text/textselection.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/paint/transform.hpp"

namespace ruvi::ui {

namespace {

// Id 0 stands for no element. The state remains owned by the engine's map.
state* selState(engine& e, uint64_t id) {
  if (id == 0) return nullptr;
  auto it = e.states.find(id);
  return it == e.states.end() ? nullptr : it->second.get();
}

// Lengths and offsets of the selection count characters. Bytes come in when text is cut out for
// copying.
int selRunes(const textEditor& ed) { return ed.buf.n; }

// The index in texts of the text id of the selection's scope, or -1.
int selIndex(engine& e, uint64_t id) {
  for (size_t i = 0; i < e.texts.size(); i++)
    if (e.texts[i]->id == id && e.texts[i]->textScope == e.selection.scope && e.selection.scope != 0)
      return static_cast<int>(i);
  return -1;
}

// Orders by place in texts first, then by offset. Both points should be in the scope, since an
// unknown id has index -1 and would sort before the others.
int selCompare(engine& e, const textPoint& a, const textPoint& b) {
  const int ia = selIndex(e, a.id), ib = selIndex(e, b.id);
  return ia != ib ? ia - ib : a.at - b.at;
}

// Tells whether a text lies between the two end texts, the ends included. Offsets are not looked
// at, so a collapsed selection includes the text that holds its caret.
bool selIncludes(engine& e, uint64_t id) {
  const textBounds b = textSelectionBounds(e);
  if (b.from.id == 0) return false;
  const int i = selIndex(e, id), f = selIndex(e, b.from.id), t = selIndex(e, b.to.id);
  return i >= 0 && f >= 0 && t >= 0 && f <= i && i <= t;
}

constexpr uint32_t selBlockers = flagUnselectable | flagClickable | flagFocusable;

// Whether n ends the search for a scope (or keeps n itself out of one).
bool selBlocks(const node* n, bool text) {
  return (n->flags & selBlockers) || n->inputFn || (!text && (n->flags & flagTakesText));
}

// Gives text n its scope and, when selectable, its read-only editor holding its text.
void selPrepare(engine& e, node* n) {
  state* s = n->st;
  if (n->kind != kindText || !s) return;
  // Text inside a text is part of the outer one, whose editor covers it, so it gets no scope of
  // its own.
  if (n->parent && n->parent->kind == kindText) {
    s->textScope = 0;
    return;
  }
  uint64_t scope = 0;
  if (!selBlocks(n, true))
    for (const node* a = n->parent; a; a = a->parent) {
      // Tested before the blockers, so a selectable box that is itself clickable still serves as
      // scope, whereas a clickable box between it and the text ends the search.
      if (a->kind == kindBox && (a->flags & flagSelectable)) {
        scope = a->id;
        break;
      }
      if (selBlocks(a, false)) break;
    }
  // The old selection would span a text that has left its scope, so it is dropped if it included
  // this one. This must happen while s->textScope still holds the old scope.
  if (s->textScope != 0 && s->textScope != scope) {
    if (e.selection.scope == s->textScope && selIncludes(e, s->id)) e.selection = {};
    if (s->editor) s->editor->caret = s->editor->anchor = 0;
  }
  s->textScope = scope;
  // Being in a scope makes a text selectable, so the checks here and in selCollect need to look at
  // this one flag. Without a scope the text's own declaration decides.
  if (scope != 0) n->flags |= flagSelectable;
  if (!(n->flags & flagSelectable)) return;
  if (!s->editor) {
    s->editor = std::make_shared<textEditor>();
    s->editor->readOnly = s->editor->shown.readOnly = true;
    s->editor->multiline = true;
    s->editor->now = [rt = &e] { return rt->now(); };
  }
  textEditor& ed = *s->editor;
  // Version 0 marks a buffer that was never filled, so an empty text is also set once. The
  // increment below takes it out of that state.
  if (n->text != ed.buf.s || ed.buf.version == 0) {
    // Appending, as from "ab" to "abc", leaves the old offsets valid, so the selection and the
    // caret survive. After another change they could point at different characters and are
    // dropped.
    const bool grew = ed.buf.version != 0 && n->text.starts_with(ed.buf.s);
    if (!grew && scope != 0 && e.selection.scope == scope && selIncludes(e, s->id)) e.selection = {};
    const int caret = ed.caret, anchor = ed.anchor;
    ed.setText(n->text);
    ed.buf.version++;
    ed.caret = ed.anchor = 0;
    if (grew) ed.caret = caret, ed.anchor = anchor;
  }
  if (e.focused == s->id || !ed.queue.empty()) ed.process(s);
}

// The point of window (x, y) in text s: before its top the start, at or below its
// bottom the end.
textPoint selHit(const state* s, float x, float y) {
  const textEditor& ed = *s->editor;
  const Point l = s->local(x, y);
  const float lx = l.X - ed.originX, ly = l.Y - ed.originY;
  int at = 0;
  if (ed.layout && ly >= 0) at = ly >= ed.layout->Height ? selRunes(ed) : ed.layout->IndexAt(lx, ly);
  // The layout is handed over when texts are collected and the buffer is filled when they are
  // prepared, so an index from the layout is clamped to the buffer.
  return {s->id, std::clamp(at, 0, selRunes(ed))};
}

// The word (unit 2) or visual line (unit 3) around offset at of s; else (at, at).
std::pair<int, int> selUnit(const state* s, int at, int unit) {
  const textEditor& ed = *s->editor;
  if (unit == 2) return ed.buf.wordAt(at);
  if (unit == 3) return ed.lineEdges(at);
  return {at, at};
}

// Visits parents before children and siblings in order, which gives texts the order that the
// comparisons, copying and caret moves rely on. An invisible or ghost node hides its whole
// subtree.
void selCollect(engine& e, node* n, bool hidden) {
  if (n->flags & (flagInvisible | flagGhost)) hidden = true;
  state* s = n->st;
  if (!hidden && s && n->kind == kindText && !(n->parent && n->parent->kind == kindText) &&
      !(s->flags & flagDisabled) && (n->flags & flagSelectable) && s->editor) {
    // The editor measures with the layout the text was painted from.
    s->editor->layout = n->tl;
    // The layout starts inside border and padding: index 3 is the left side, 0 the top. Hit tests
    // subtract this origin and caret moves add it.
    s->editor->originX = n->border[3] + n->pad[3];
    s->editor->originY = n->border[0] + n->pad[0];
    e.texts.push_back(s);
  }
  for (node* c = n->first; c; c = c->next) selCollect(e, c, hidden);
}

// Handles the whole tree, hidden nodes included, so a text that is hidden for a while keeps its
// editor up to date.
void selPrepareTree(engine& e, node* n) {
  selPrepare(e, n);
  for (node* c = n->first; c; c = c->next) selPrepareTree(e, c);
}

}  // namespace

// Puts the two ends in text order, so a drag from the third text back to the first comes out as
// first to third. The result has id 0 when an end was not collected, while a collapsed selection
// has valid ends but some is false.
textBounds textSelectionBounds(engine& e) {
  const textSelection& t = e.selection;
  if (t.scope == 0 || selIndex(e, t.anchor.id) < 0 || selIndex(e, t.caret.id) < 0) return {};
  const bool swap = selCompare(e, t.anchor, t.caret) > 0;
  textBounds b{swap ? t.caret : t.anchor, swap ? t.anchor : t.caret, false};
  b.some = selCompare(e, b.from, b.to) != 0;
  return b;
}

textPoint textSelectionAt(engine& e, uint64_t scope, float x, float y) {
  std::vector<uint64_t> chain;
  e.appendHitChain(chain, x, y);
  // A text directly under the pointer wins over a nearer line of another text.
  for (uint64_t id : chain) {
    state* s = selState(e, id);
    if (s && s->textScope == scope && s->editor && !(s->flags & flagDisabled)) return selHit(s, x, y);
  }
  // Empty space: the nearest line of the nearest text.
  float best = std::numeric_limits<float>::infinity();
  state* win = nullptr;
  for (state* s : e.texts) {
    if (s->textScope != scope || s->vw <= 0 || s->vh <= 0 || !s->editor || !s->editor->layout) continue;
    const textEditor& ed = *s->editor;
    for (const text::Line& line : ed.layout->Lines) {
      // Under a rotation two opposite corners do not span the line: all four do.
      const Rect box = intersect(
          transformRect(s->world, Rect{s->x + ed.originX + line.X, s->y + ed.originY + line.Y, line.Width, line.Height}),
          Rect{s->vx, s->vy, s->vw, s->vh});
      if (box.W <= 0 || box.H <= 0) continue;
      const float l = box.X, r = box.X + box.W, t = box.Y, b = box.Y + box.H;
      // Distance to the box, 0 on an axis where the point is within it. For a line spanning x 10
      // to 50 and y 0 to 20, the point (53, 24) gives 3 and 4, squared 25. On a tie the earlier
      // text stays.
      const float dx = x < l ? l - x : x > r ? x - r : 0, dy = y < t ? t - y : y > b ? y - b : 0;
      if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, win = s;
    }
  }
  // Id 0 tells the callers that the scope has no visible line to select from.
  return win ? selHit(win, x, y) : textPoint{};
}

// True means that the command belongs to a text in a scope, even if there was nothing to do, as
// for a disabled text or an empty selection. False is returned when there is no such text.
bool textSelectionCommand(engine& e, state* s, std::string_view name) {
  if (!s || s->textScope == 0) return false;
  if (s->flags & flagDisabled) return true;
  if (name == "copy") {
    const textBounds b = textSelectionBounds(e);
    if (!b.some || e.selection.scope != s->textScope) return true;
    state* scope = selState(e, s->textScope);
    // A copyData function on the scope replaces the plain text written below.
    if (scope && scope->copyData) {
      e.host->writeClipboardData(scope->copyData(selectedTexts(e, s->textScope)));
      return true;
    }
    std::string out;
    const int f = selIndex(e, b.from.id), t = selIndex(e, b.to.id);
    for (int i = f; i <= t; i++) {
      state* x = e.texts[i];
      if (x->textScope != e.selection.scope || !x->editor) continue;
      const std::string& src = x->editor->buf.s;
      const int n = selRunes(*x->editor);
      // The first text counts from the selection's start, the last up to its end, and those
      // between in full. "Hello" from 3, "big" and "world" up to 2 copy as "lo", "big" and "wo" on
      // separate lines.
      const int from = i == f ? std::min(b.from.at, n) : 0, to = i == t ? std::min(b.to.at, n) : n;
      if (i > f) out += '\n';
      // Character offsets become byte offsets before cutting, since in "éa" character 1 starts at
      // byte 2. A range that ends before it starts yields no text.
      const size_t a = base::utf8::ByteOffset(src, from), z = base::utf8::ByteOffset(src, std::max(from, to));
      out.append(src, a, z - a);
    }
    e.host->writeClipboard(out);
    return true;
  }
  if (name == "selectAll") {
    state *first = nullptr, *last = nullptr;
    for (state* x : e.texts)
      if (x->textScope == s->textScope) {
        if (!first) first = x;
        last = x;
      }
    if (!first || !last->editor) return true;
    // Clearing the record first also ends a drag and forgets the remembered column.
    e.selection = {};
    e.selection.scope = s->textScope;
    e.selection.anchor = {first->id, 0};
    e.selection.caret = {last->id, selRunes(*last->editor)};
    return true;
  }
  return true;
}

bool textSelectionMenu(engine& e, state* s, float x, float y) {
  if (!s || s->textScope == 0 || !s->editor) return false;
  const textPoint p = selHit(s, x, y);
  const textBounds b = textSelectionBounds(e);
  const state* f = e.focusedState();
  // The selection counts as visible when the window has focus and the focused element is an
  // enabled one of the same scope.
  const bool visible = e.windowFocus() && !(s->flags & flagDisabled) && e.selection.scope == s->textScope && f &&
                       f->textScope == s->textScope && !(f->flags & flagDisabled);
  // A point within the visible selection keeps it, so that a menu command can act on it. Otherwise
  // the selection collapses to the point.
  if (!(visible && b.some && selCompare(e, b.from, p) <= 0 && selCompare(e, p, b.to) <= 0)) {
    e.selection = {};
    e.selection.scope = s->textScope;
    e.selection.anchor = e.selection.caret = p;
  }
  e.focused = s->id;
  e.focusVisible = false;
  return true;
}

// Hands out each text whole, with the selected character range beside it, so the receiver can see
// the context of a partly selected first or last text.
std::vector<SelectedText> selectedTexts(engine& e, uint64_t scope) {
  const textBounds b = textSelectionBounds(e);
  if (!b.some || e.selection.scope != scope) return {};
  std::vector<SelectedText> out;
  const int f = selIndex(e, b.from.id), t = selIndex(e, b.to.id);
  for (int i = f; i <= t; i++) {
    state* x = e.texts[i];
    if (x->textScope != scope || !x->editor) continue;
    const int n = selRunes(*x->editor);
    out.push_back({x->id, x->editor->buf.s, i == f ? std::min(b.from.at, n) : 0, i == t ? std::min(b.to.at, n) : n});
  }
  return out;
}

// ---- element declarations ----

node* node::Selectable() {
  // Text inside a text follows the outer one, and kinds other than boxes and texts are left as
  // they are.
  if ((parent && parent->kind == kindText) || (kind != kindBox && kind != kindText)) return this;
  // The two flags exclude each other, so the later of Selectable and Unselectable wins.
  flags = (flags | flagSelectable) & ~flagUnselectable;
  return this;
}

node* node::Unselectable() {
  if (parent && parent->kind == kindText) return this;
  flags = (flags | flagUnselectable) & ~flagSelectable;
  return this;
}

Element Element::Selectable() const {
  ui::node* n = node();
  if (!n) return {};
  n->Selectable();
  return *this;
}

Element Element::Unselectable() const {
  ui::node* n = node();
  if (!n) return {};
  n->Unselectable();
  return *this;
}

std::vector<SelectedText> Element::SelectedTexts() const {
  ui::node* n = node();
  // The closed flag is read before the engine's selection is touched, so a closed window answers
  // with an empty list.
  if (!n || !n->c || !n->c->rt || n->c->rt->closed.load(std::memory_order_acquire)) return {};
  return selectedTexts(*n->c->rt, n->id);
}

// ---- frame steps ----

void prepareSelectable(node* n) {
  // Texts made during layout get their scope and editor here.
  if (n->c && n->c->rt) selPrepare(*n->c->rt, n);
}

// Has to run before collectSelectable, which skips texts that have no editor yet.
void engine::prepareSelectable(node* root) {
  if (root) selPrepareTree(*this, root);
}

// Rebuilds the list from scratch. Indices into texts hold until the next call, which is why the
// selection stores ids.
void engine::collectSelectable(node* root, bool hidden) {
  texts.clear();
  if (root) selCollect(*this, root, hidden);
}

void engine::syncTextSelection() {
  // Texts of a scope are cleared first, so those that have left the selection lose their
  // highlight. A text without a scope keeps the selection of its own editor.
  for (state* s : texts)
    if (s->textScope != 0) s->editor->caret = s->editor->anchor = 0;
  if (selection.scope == 0) return;
  if (selIndex(*this, selection.anchor.id) < 0 || selIndex(*this, selection.caret.id) < 0) {
    selection = {};
    return;
  }
  // Content can move under a resting pointer, for example by scrolling, so the drag is worked out
  // again from the last pointer position.
  if (selection.dragging && pressed) moveTextSelection(pointerX, pointerY);
  const textBounds b = textSelectionBounds(*this);
  const int f = selIndex(*this, b.from.id), t = selIndex(*this, b.to.id);
  for (int i = f; i <= t && f >= 0; i++) {
    state* x = texts[i];
    if (x->textScope != selection.scope) continue;
    const int n = selRunes(*x->editor);
    // Spreads the selection over the editors. From offset 3 of the first text to 2 of the third,
    // the first gets 3 to its end, the second all of its text and the third 0 to 2.
    x->editor->anchor = i == f ? std::min(b.from.at, n) : 0;
    x->editor->caret = i == t ? std::min(b.to.at, n) : n;
  }
}

// ---- auto-scroll and keys ----

void engine::scrollTextSelection() {
  if (!selection.dragging || !pressed) return;
  // Starts at the pressed text and climbs to the nearest box that scrolls vertically.
  state* box = pressed;
  while (box && !(box->flags & flagScrollY)) box = selState(*this, box->parent);
  if (!box) return;
  // Half the depth into the 32-point band at either edge, at most 16 points.
  const float ly = box->local(pointerX, pointerY).Y, h = box->h;
  float dy = 0;
  // At 12 points below the top edge the step is -(32 - 12) / 2 = -10. A pointer above the box
  // reaches the limit of -16.
  if (ly < 32)
    dy = -std::min(32 - ly, 32.0f) * 0.5f;
  else if (h - ly < 32)
    dy = std::min(32 - (h - ly), 32.0f) * 0.5f;
  if (dy != 0 && scrollBy(box, 0, dy)) animating = true;
}

bool engine::textSelectionKey(state* s, platform::Modifiers m, platform::Key key) {
  if (!s || s->textScope == 0 || !s->editor) return false;
  if (s->flags & flagDisabled) return true;
  if (m == platform::ModCommand && key == platform::KeyA) return textSelectionCommand(*this, s, "selectAll");
  // Letter keys are numbered in a row, so KeyA + 2 is C.
  if (m == platform::ModCommand && key == platform::KeyA + 2) return textSelectionCommand(*this, s, "copy");
  // Without a usable selection in this scope, the keys start from the caret of the text that
  // received them.
  if (selection.scope != s->textScope || selIndex(*this, selection.caret.id) < 0) {
    selection = {};
    selection.scope = s->textScope;
    selection.anchor = selection.caret = {s->id, s->editor->caret};
  }
  // A text not collected in this frame (hidden) has no place in the order.
  const int ci = selIndex(*this, selection.caret.id);
  if (ci < 0) return false;
  state* c = texts[ci];
  const textEditor& ed = *c->editor;
  const int n = selRunes(ed);
  // The moves below change the caret while the anchor stays, so Shift makes no difference to which
  // of them is chosen.
  const platform::Modifiers mm = m & ~platform::ModShift;
  // The neighbouring text of the scope before (dir -1) or after (dir 1) c.
  const auto neighbour = [&](int dir) -> state* {
    for (int i = ci + dir; i >= 0 && i < static_cast<int>(texts.size()); i += dir)
      if (texts[i]->textScope == selection.scope) return texts[i];
    return nullptr;
  };
  const auto firstLast = [&](bool last) {
    state* t = nullptr;
    for (state* x : texts)
      if (x->textScope == selection.scope && (!t || last)) t = x;
    return t;
  };
  const bool up = key == platform::KeyUp, down = key == platform::KeyDown;
  if ((mm == platform::ModCommand && (up || down)) ||
      (mm == platform::ModControl && (key == platform::KeyHome || key == platform::KeyEnd))) {
    const bool toEnd = down || key == platform::KeyEnd;
    // Never null, because the text holding the caret is itself in the scope.
    state* t = firstLast(toEnd);
    selection.caret = {t->id, toEnd ? selRunes(*t->editor) : 0};
    selection.hasDesired = false;
    return true;
  }
  if ((up || down) && ed.layout) {
    const auto cb = ed.layout->Caret(selection.caret.at);
    // Aims at the middle of the adjacent line. A caret with top 20 and height 20 gives 30 - 20 =
    // 10 for Up.
    const float y = cb.top + cb.height / 2 + (up ? -cb.height : cb.height);
    // The column is remembered at the first vertical move and includes the text's own x, so it
    // carries over to texts that start elsewhere and survives short lines.
    if (!selection.hasDesired) {
      selection.desiredX = c->x + ed.originX + cb.x;
      selection.hasDesired = true;
    }
    // Leaving the layout enters the neighbour at its last line going up or its first going down.
    // Without a neighbour the caret goes to the start or end of this text.
    if (y < 0 || y >= ed.layout->Height) {
      state* t = neighbour(up ? -1 : 1);
      if (!t || !t->editor->layout) {
        selection.caret = {c->id, up ? 0 : n};
        return true;
      }
      const textEditor& te = *t->editor;
      const float ty = up ? te.layout->Height - 1 : 0;
      selection.caret = {t->id, te.layout->IndexAt(selection.desiredX - t->x - te.originX, ty)};
      return true;
    }
    selection.caret.at = ed.layout->IndexAt(selection.desiredX - c->x - ed.originX, y);
    return true;
  }
  selection.hasDesired = false;
  const bool left = key == platform::KeyLeft, right = key == platform::KeyRight;
  // Crossing into the next text takes one key press, matching the line break that copying puts
  // between texts. With Command held the key stays within the text.
  if (mm != platform::ModCommand && ((left && selection.caret.at == 0) || (right && selection.caret.at == n))) {
    if (state* t = neighbour(left ? -1 : 1)) {
      selection.caret = {t->id, left ? selRunes(*t->editor) : 0};
      return true;
    }
  }
  // Within the text the editor moves its caret by its own key table; the
  // selection's own anchor stays, and the editor keeps no selection of its own.
  textEditor& ce = *c->editor;
  ce.caret = ce.anchor = selection.caret.at;
  ce.caretAffinity = ce.anchorAffinity = text::Downstream;
  ce.visualSelection = false;
  ce.selected.clear();
  ce.key({.kind = editKey, .mods = m, .key = key}, c);
  // The editor's result is read back into the selection, then its own range is collapsed.
  // syncTextSelection later writes the range to be shown.
  selection.caret.at = std::clamp(ce.caret, 0, n);
  ce.anchor = ce.caret;
  ce.visualSelection = false;
  ce.selected.clear();
  return true;
}

// ---- pointer ----

bool engine::pressTextSelection(state* s, platform::Modifiers m, int count) {
  if (!s || (s->flags & flagDisabled)) return false;
  // A selectable box has no editor and is its own scope, so a press on its empty space can start a
  // selection too.
  const uint64_t scope = s->textScope != 0 ? s->textScope : ((s->flags & flagSelectable) && !s->editor ? s->id : 0);
  if (scope == 0) return false;
  std::vector<uint64_t> chain;
  appendHitChain(chain, pointerX, pointerY);
  // The chain is walked up to the scope. An unselectable element on the way keeps the press from
  // selecting.
  for (uint64_t id : chain) {
    if (id == scope) break;
    if (const state* c = selState(*this, id); c && (c->flags & flagUnselectable)) return false;
  }
  const textPoint p = textSelectionAt(*this, scope, pointerX, pointerY);
  if (p.id == 0) return false;
  // Shift keeps the existing anchor if its text is still collected. Otherwise both ends start at
  // the pressed point.
  if (!(selection.scope == scope && (m & platform::ModShift) && selIndex(*this, selection.anchor.id) >= 0))
    selection = {scope, p};
  selection.caret = p;
  // 1 selects by character, 2 by word and 3 by line. Further clicks stay at lines.
  selection.unit = std::min(count, 3);
  selection.dragging = true;
  selection.hasDesired = false;
  state* t = selState(*this, p.id);
  if (selection.unit >= 2) {
    const auto [ws, we] = selUnit(t, p.at, selection.unit);
    selection.anchor = {p.id, ws};
    selection.caret = {p.id, we};
  }
  // Remembers the word or line first selected, which moveTextSelection keeps covered whichever way
  // the drag goes.
  selection.start = {selection.anchor, selection.caret};
  // The press passes from s to the text that was found, which may be another element when s is the
  // scope's box.
  s->pressed = false;
  focused = t->id;
  focusVisible = false;
  pressed = t;
  t->pressed = true;
  t->pressMods = m;
  // The selection drives this drag: a drag of the editor's own left from an earlier
  // press would move its caret under the selection's.
  t->editor->dragging = false;
  return true;
}

void engine::moveTextSelection(float x, float y) {
  const textPoint p = textSelectionAt(*this, selection.scope, x, y);
  if (p.id == 0) return;
  if (selection.unit <= 1) {
    selection.caret = p;
    return;
  }
  const auto [ws, we] = selUnit(selState(*this, p.id), p.at, selection.unit);
  // With the word 6 to 11 selected first, dragging back to offset 2 in the word 0 to 5 puts the
  // anchor at 11 and the caret at 0, so both words are covered. Dragging forward anchors at 6
  // instead.
  if (selCompare(*this, p, selection.start[0]) >= 0) {
    selection.anchor = selection.start[0];
    selection.caret = {p.id, we};
    if (selCompare(*this, selection.caret, selection.start[1]) < 0) selection.caret = selection.start[1];
  } else {
    selection.anchor = selection.start[1];
    selection.caret = {p.id, ws};
  }
}

// The engine's static text selection (engine.hpp).
textSelection* newRecord(textSelection*) { return new textSelection(); }
// Counterpart of newRecord, which allocates with new. The pointer parameter of both picks the
// overload for this record type.
void deleteRecord(textSelection* p) noexcept { delete p; }

}  // namespace ruvi::ui
