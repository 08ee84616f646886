// The list's selection: clicks on rows (choose, extend from the pivot, toggle),
// the keys while the list has focus (arrows, Home, End, pages, select all, Return)
// and type-ahead on the rows' labels. Header rows are never selected.
#include <algorithm>

#include "base/unicase.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {

namespace {

// One list frame's selection operations over its state and row count.
struct selecting {
  listFrame& f;
  ListState& s;
  int64_t n;

  explicit selecting(listFrame& fr) : f(fr), s(*fr.s), n(fr.n) {}

  // Without a Header function no row counts as a header, so callers can ask for any index in the
  // list.
  bool header(int64_t i) const { return s.Header && s.Header(i); }

  // The owner's change notice; a frame pass follows showing the new selection.
  void changed() {
    if (f.owner && f.owner->st) markChanged(f.owner->st);
    consume();
  }
  void consume() { f.c->rt->consumed = true; }

  // Moves the cursor to row i. The owner is notified when the cursor is the choice itself (no
  // Selection) or when the application supplied Selected; otherwise the move just counts as
  // handled. A cursor already on i reports nothing, yet the row is still scrolled into view.
  void lead(int64_t i, bool resetPivot) {
    int64_t* cur = s.cursor();
    if (cur && *cur != i) {
      *cur = i;
      // Only the application's variable is a value of the list's own.
      if (!s.Selection || s.Selected)
        changed();
      else
        consume();
    }
    if (resetPivot) {
      s.pivot = i;
      s.span = 0;
    }
    s.ScrollIntoView(i);
  }

  // Makes row i the sole selected key. A set that already holds just that key is left alone, so
  // choosing the same row again sends no notice.
  void choose(int64_t i) {
    if (Selector* sel = s.Selection.get()) {
      const ui::Key k = s.keyOf(i);
      if (!(sel->size() == 1 && sel->has(k))) {
        sel->clear();
        sel->set(k, true);
        changed();
      }
    }
    lead(i, true);
  }

  // Needs a Selection, which click checks first. Deselecting a row also makes it the pivot, so a
  // following Shift click extends from it.
  void toggle(int64_t i) {
    Selector& sel = *s.Selection;
    const ui::Key k = s.keyOf(i);
    sel.set(k, !sel.has(k));
    changed();
    lead(i, true);
  }

  // Replaces the previous range from the pivot with the one reaching to i, leaving selected rows
  // outside both ranges alone. With pivot 5 and span 3, extending to row 3 clears 6 to 8, sets 3
  // to 5 and stores span -2.
  void extend(int64_t i) {
    const int64_t p = s.pivot;
    // The pivot may be unset, past the end of a shortened list, or a header; choosing i then sets
    // a new one.
    if (p < 0 || p >= n || header(p)) {
      choose(i);
      return;
    }
    Selector& sel = *s.Selection;
    // The old range's far end is clamped because the list may have shrunk since span was stored.
    const int64_t e0 = std::clamp(p + s.span, int64_t{0}, n - 1);
    const int64_t oldLo = std::min(p, e0), oldHi = std::max(p, e0);
    const int64_t lo = std::min(p, i), hi = std::max(p, i);
    bool any = false;
    for (int64_t r = oldLo; r <= oldHi; r++)
      if ((r < lo || r > hi) && !header(r)) any |= sel.set(s.keyOf(r), false);
    for (int64_t r = lo; r <= hi; r++)
      if (!header(r)) any |= sel.set(s.keyOf(r), true);
    if (any) changed();
    s.span = i - p;
    // The pivot stays put, so the next extension measures from the same row.
    lead(i, false);
  }

  void click(int64_t i, platform::Modifiers mods) {
    if (!s.Selection)
      choose(i);
    else if (mods & platform::ModShift)
      extend(i);
    else if (mods & commandMod)
      toggle(i);
    else
      choose(i);
  }

  // Walks from a row in steps of d to the next row that is not a header, or gives -1. The start
  // may lie just outside the list: step(-1, +1) finds the first such row and step(n, -1) the last.
  int64_t step(int64_t from, int64_t d) const {
    for (int64_t r = from + d; r >= 0 && r < n; r += d)
      if (!header(r)) return r;
    return -1;
  }

  int64_t page(int dir) {
    const int64_t* curp = s.cursor();
    const int64_t cur = curp ? *curp : -1;
    const double h = f.owner && f.owner->st ? f.owner->st->h : 0;
    // Without a valid cursor or a layout to measure by, a page key goes to the first row that is
    // not a header.
    if (cur < 0 || cur >= n || !s.laidOut || h <= 0) return step(-1, +1);
    const int64_t target = s.heights.rowAt(std::max(0.0, s.heights.top(cur, s.gap) + dir * h), s.gap);
    int64_t r = target;
    // A cursor inside the view first goes to the view's edge; from the edge the next press moves a
    // full view height. With rows 10 to 29 visible and the cursor on 15, page down gives 29, then
    // the row one height further on.
    if (dir > 0 && s.first <= cur && cur < s.last)
      r = s.last;
    else if (dir < 0 && s.first < cur && cur <= s.last)
      r = s.first;
    r = std::clamp(r, int64_t{0}, n - 1);
    if (header(r)) {
      // A header at the target is passed in the direction of travel, or backwards if no ordinary
      // row follows.
      const int64_t a = step(r, dir);
      r = a >= 0 ? a : step(r, -dir);
    }
    return r;
  }

  // The first row from the cursor on whose label starts with text (folded).
  int64_t typed(const std::string& text) {
    if (text.empty() || !s.Label) return -1;
    const int64_t* curp = s.cursor();
    const int64_t cur = curp ? *curp : -1;
    int64_t start = std::max<int64_t>(cur, 0);
    size_t p = text.size();
    // One repeated character, or a single one, looks for its next match after the cursor, so
    // typing "ss" steps through the rows starting with s. Mixed text such as "sa" starts at the
    // cursor's own row, which keeps its place while it still matches.
    if (std::all_of(text.begin(), text.end(), [&](char ch) { return ch == text[0]; })) {
      start = cur >= 0 ? cur + 1 : 0;
      p = 1;
    }
    const std::string_view want(text.data(), p);
    for (int64_t k = 0; k < n; k++) {
      // The search wraps around, so start may equal n. The division needs n > 0, which navigate
      // checks before calling.
      const int64_t r = (start + k) % n;
      const std::string label = s.Label(r);
      if (label.size() >= p && base::EqualFold(std::string_view(label).substr(0, p), want) && !header(r)) return r;
    }
    return -1;
  }

  void navigate() {
    node* o = f.owner;
    if (s.Label) o->flags |= flagNavKeys;
    if (n == 0) return;
    static constexpr platform::Key keys[] = {platform::KeyDown,     platform::KeyUp,     platform::KeyHome,
                                             platform::KeyEnd,      platform::KeyPageDown, platform::KeyPageUp};
    platform::Key key = platform::KeyNone;
    bool extendMode = false;
    for (platform::Key k : keys) {
      // If several keys arrive in one pass, the last match in the order of keys wins.
      if (o->Shortcut(0, k)) key = k, extendMode = false;
      if (s.Selection && o->Shortcut(platform::ModShift, k)) key = k, extendMode = true;
    }
    const bool all = s.Selection && o->Shortcut(commandMod, platform::KeyA);
    const int64_t* curp = s.cursor();
    const int64_t cur = curp ? *curp : -1;
    const bool valid = cur >= 0 && cur < n;
    // Return acts on the cursor as it stood before this pass's movement.
    if (o->Shortcut(0, platform::KeyEnter) && valid) markSubmitted(o->st);
    int64_t r = -1;
    switch (key) {
      case platform::KeyHome: r = step(-1, +1); break;
      case platform::KeyEnd: r = step(n, -1); break;
      case platform::KeyPageUp: r = page(-1); break;
      case platform::KeyPageDown: r = page(+1); break;
      case platform::KeyUp: r = valid ? step(cur, -1) : step(-1, +1); break;
      case platform::KeyDown: r = step(std::max<int64_t>(cur, -1), +1); break;
      default: break;
    }
    if (key != platform::KeyNone) {
      // No row lies that way: the selection stays as it is and the cursor's row is brought back
      // into view.
      if (r < 0) {
        if (valid) s.ScrollIntoView(cur);
      } else if (extendMode) {
        extend(r);
      } else {
        choose(r);
      }
    }
    // Selecting all leaves the cursor and the pivot where they are and sends at most one notice.
    if (all) {
      bool any = false;
      for (int64_t i = 0; i < n; i++)
        if (!header(i)) any |= s.Selection->set(s.keyOf(i), true);
      if (any) changed();
    }
    if (s.Label && o->st && o->st->typing) {
      const int64_t t = typed(o->st->typed);
      if (t >= 0) choose(t);
    }
  }
};

}  // namespace

void listClick(listFrame* f, int row, platform::Modifiers mods) {
  if (!f || !f->s || row < 0 || row >= f->n) return;
  selecting(*f).click(row, mods);
}

void listNavigate(listFrame* f) {
  if (!f || !f->s || !f->owner) return;
  selecting(*f).navigate();
}

void listFocus(listFrame* f) {
  if (f && f->owner) f->owner->Focus();
}

int64_t listCursor(listFrame* f) {
  if (!f || !f->s) return -1;
  const int64_t* cur = f->s->cursor();
  return cur ? *cur : -1;
}

bool listMultiple(listFrame* f) { return f && f->s && f->s->Selection; }

void listScrollRow(state* list, uint64_t row) {
  if (!list || !list->list) return;
  ListState& s = *list->list;
  // A row missing from the map leaves the scroll position unchanged.
  const auto it = s.rows.find(row);
  if (it != s.rows.end()) s.ScrollIntoView(it->second.row);
}

}  // namespace ruvi::ui
