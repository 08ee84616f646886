// The list's builders (List with a row function, or List, ItemKey, Selection and
// Rows) and its row elements.
#include <algorithm>

#include "base/log.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {

namespace {

// The accessibility roles of the list (a table) and of its rows.
constexpr uint8_t roleList = 13, roleRow = 29;

// The local slots of a list element: its own state, and what the builder-less form declared.
struct listDeclKey {};
const ui::Key listStateKey{"list"};

node* listElement(context& c) {
  node* e = c.newElement(kindBox);
  e->widget.assign("List");
  e->role = roleList;
  e->flags |= flagHover | flagScrollY;
  return e;
}

ListState* stateFor(node* e, ListState* s) {
  if (s) return s;
  return coreLocal<std::shared_ptr<ListState>>(e, listStateKey, [] { return std::make_shared<ListState>(); }).get();
}

// What a builder-less list declared in the current pass, or none.
listDecl* declOf(node* e) {
  if (!e || !e->st || !e->st->locals) return nullptr;
  auto it = e->st->locals->find(ui::Key(listDeclKey{}));
  if (it == e->st->locals->end()) return nullptr;
  listDecl* decl = std::any_cast<listDecl>(&it->second);
  const engine& rt = *e->c->rt;
  if (!decl || decl->frame != rt.frame || decl->pass != rt.pass) return nullptr;
  return decl;
}

bool chosenRow(ListState& s, int64_t i, const ui::Key& key) {
  if (s.Header && s.Header(i)) return false;
  if (s.Selection) return s.Selection->has(key);
  return s.Selected && *s.Selected == i;
}

}  // namespace

node* listFrame::build(int64_t i) {
  context& cx = *c;
  ListState& st = *s;
  ui::Key key = st.keyOf(i);
  node* r = cx.newElement(kindBox);
  // Keyed, so a row keeps its hover, presses and animations when its index changes.
  cx.rekey(r, key);
  r->shrink = 0;
  r->listRow = true;
  r->rowIndex = i;
  if (st.Label) r->label = st.Label(i);
  r->role = roleRow;
  const rowBuild saved = rb;
  rb = {this, i, key, false};
  const bool header = st.Header && st.Header(i);
  if ((st.Selected || st.Selection) && !header) {
    r->flags |= flagClickable | flagHover | flagListItem;
    const bool chosen = chosenRow(st, i, key);
    rb.chosen = chosen;
    if (r->st) valueBinding<listRowInput>(r->st) = {this, static_cast<int>(i)};
    if (!r->valueInput) addValueInput(r, listRowValueInput);
    r->checked = chosen ? 2 : 1;  // the selected state rows export
    if (chosen) {
      r->bg = theme->Accent;
      r->TextColor(theme->AccentText);
    }
    std::array<float, 4> radii;
    radii.fill(theme->Radius);
    // A run of selected rows without gaps is drawn as one rounded block.
    if (st.Selection && st.gap == 0 && chosen) {
      if (i > 0 && chosenRow(st, i - 1, st.keyOf(i - 1))) radii[0] = radii[1] = 0;
      if (i < n - 1 && chosenRow(st, i + 1, st.keyOf(i + 1))) radii[2] = radii[3] = 0;
    }
    r->radius = radii;
    if (!chosen)
      r->styleFn = [hover = theme->SurfaceHover](node* n) {
        if (n->Hovered()) n->bg = hover;
      };
    const int64_t* cur = st.cursor();
    if (st.Selection && cur && *cur == i && !chosen)
      r->paintAfterFn = [rt = cx.rt, ownerID = owner->id, radii](Painter& p, Rect box) {
        if (rt->focused == ownerID && rt->windowFocused && rt->focusVisible)
          p.FocusRing({box.X + 3, box.Y + 3, box.W - 6, box.H - 6}, radii);
      };
  }
  if (st.Reorder && !header) {
    r->flags |= flagDraggable | flagHover;
    if (r->st) {
      // The rows are worked out once, when the drag starts.
      r->st->dragFn = [s = this->s, i] {
        return std::any(std::shared_ptr<const dragItems>(std::make_shared<rowDrag>(s, s->frame.dragged(i))));
      };
      engine& rt = *cx.rt;
      if (rt.drag && rt.drag->src == r->id) rt.drag->elem = r;
      if (r->Dragging()) r->Opacity(0.4f);
    }
  }
  rowBuild* outer = cx.row;
  cx.row = &rb;
  cx.children(r, [&] {
    if (row) row(i);
  });
  cx.row = outer;
  rb = saved;
  rows.push_back({i, std::move(key), r, 0});
  return r;
}

node* listFrame::buildLate(int64_t i) {
  node* parent = c->parent;
  Theme* passTheme = c->theme;
  c->parent = e;
  c->theme = theme;
  node* r = build(i);
  c->parent = parent;
  c->theme = passTheme;
  c->rt->late = true;
  return r;
}

node* coreList(context& c, ListState* s, int64_t n, std::function<void(int64_t)> row) {
  node* e = listElement(c);
  buildList(c, e, e, stateFor(e, s), n, std::move(row));
  return e;
}

Element listWith(Context& ctx, ListState* state, int64_t n, std::span<const std::function<void(int64_t)>> rows) {
  if (!ctx.build()) return {};
  if (rows.size() > 1) base::Fatal("ui: List accepts one row builder");
  if (rows.size() == 1) return buildElement(ctx, [&](context& c) { return coreList(c, state, n, rows[0]); });
  return buildElement(ctx, [&](context& c) {
    node* e = listElement(c);
    ListState* s = stateFor(e, state);
    coreLocal<listDecl>(e, listDeclKey{}, [] { return listDecl{}; }) =
        listDecl{s, std::max<int64_t>(n, 0), false, c.rt->frame, c.rt->pass};
    return e;
  });
}

Element Element::ItemKey(std::function<ui::Key(int64_t)> key) const {
  if (listDecl* decl = declOf(node())) decl->state->Key = std::move(key);
  return *this;
}

Element Element::Selection(std::shared_ptr<Selector> sel) const {
  if (listDecl* decl = declOf(node())) decl->state->Selection = std::move(sel);
  return *this;
}

Element Element::Rows(const std::function<void(const ListRow&)>& fn) const {
  ui::node* e = node();
  listDecl* decl = declOf(e);
  if (!decl) return *this;
  if (decl->built) base::Fatal("ui: List.Rows called twice in one pass");
  decl->built = true;
  context& c = *e->c;
  engine& rt = *c.rt;
  rt.building++;
  ListState* s = decl->state;
  // Kept by value: layout may build more rows after the view returned.
  buildList(c, e, e, s, decl->count, [fn, s, list = *this, ctx = rt.public_.get()](int64_t i) {
    if (fn) fn(ListRow{ctx, i, list, s->frame.rb.chosen});
  });
  rt.endBuild();
  return *this;
}

bool ListRow::Selected() const { return owner.current() && selected; }

bool ListRow::ListFocused() const {
  ui::node* n = owner.current();
  return n && n->FocusWithin();
}

}  // namespace ruvi::ui
