// Drag to reorder: rows of a list with Reorder carry a rowDrag through the
// window's value drag; the list accepts only its own rows, marks where they would
// land and calls Reorder once per drop that moves something.
#include <algorithm>
#include <limits>

#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/widgets/list.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

// The row drag inside a dragged value, or none.
const rowDrag* rowDragOf(const std::any& v) {
  const auto* p = std::any_cast<std::shared_ptr<const dragItems>>(&v);
  return p && *p ? dynamic_cast<const rowDrag*>(p->get()) : nullptr;
}

// The laid-out row i of this pass, or none.
const node* builtRow(const listFrame& f, int64_t i) {
  for (const listRow& r : f.rows)
    if (r.i == i) return r.e;
  return nullptr;
}

}  // namespace

std::vector<int64_t> listFrame::dragged(int64_t i) const {
  const ListState& st = *s;
  if (!st.Selection || !st.Selection->has(st.keyOf(i))) return {i};
  std::vector<int64_t> v;
  for (int64_t r = 0; r < n; r++)
    if (!(st.Header && st.Header(r)) && st.Selection->has(st.keyOf(r))) v.push_back(r);
  return v;
}

int64_t listFrame::dropAt(float y) const {
  const engine& rt = *c->rt;
  int64_t lo = -1, hi = -1;
  for (const auto& [id, row] : s->rows) {
    const auto it = rt.states.find(id);
    if (it == rt.states.end() || (s->Header && s->Header(row.row))) continue;
    const state& rs = *it->second;
    if (rs.y + 0.5f * rs.h > y)
      lo = lo < 0 ? row.row : std::min(lo, row.row);
    else
      hi = std::max(hi, row.row);
  }
  if (lo >= 0) return lo;
  return std::min(hi + 1, n);
}

void listFrame::reorder() {
  ListState* st = s;
  if (!st->Reorder || !e || !e->st) return;
  e->AcceptDrop([st](const std::any& v) {
    const rowDrag* d = rowDragOf(v);
    return d && d->s == st;
  });
  state& es = *e->st;
  engine& rt = *c->rt;
  std::any value;
  float px = 0, py = 0;
  bool drop = false;
  if (es.hasDropped) {
    value = std::move(es.droppedValue);
    es.droppedValue.reset();
    es.hasDropped = false;
    px = es.dropX, py = es.dropY;
    drop = true;
  } else if (rt.drag && !rt.drag->canceled && rt.drag->over == e->id) {
    value = rt.drag->value;
    px = rt.pointerX, py = rt.pointerY;
  } else {
    return;
  }
  const rowDrag* d = rowDragOf(value);
  if (!d || d->s != st || d->rows.empty()) return;
  const float y = es.local(px, py).Y + es.y;
  const int64_t to = dropAt(y);
  if (drop) {
    if (d->rows.size() == 1 && (to == d->rows[0] || to == d->rows[0] + 1)) return;
    st->Reorder(d->rows, to);
    rt.consumed = true;
    return;
  }
  e->paintAfterFn = [this, to, accent = theme->Accent](Painter& p, Rect box) {
    const float g = std::max(0.0f, e->gapY);
    float lineY = 0;
    if (const node* r = builtRow(*this, to))
      lineY = r->y - 0.5f * g;
    else if (const node* above = builtRow(*this, to - 1))
      lineY = above->y + above->h + 0.5f * g;
    else
      return;
    const float x0 = box.X + e->pad[3] + e->border[3];
    const float w = box.W - (e->pad[1] + e->pad[3] + e->border[1] + e->border[3]);
    p.Fill({x0 + 4, lineY - 1, w - 4, 2}, accent, 1);
    p.Fill({x0, lineY - 4, 8, 8}, accent, 4);
  };
}

void listReorder(listFrame* f) {
  if (f && f->s) f->reorder();
}

}  // namespace ruvi::ui
