// In-window value drag and drop: the press handed from a plain element to the
// source around it, the drag started 4 points from the press, the accepting target
// under the pointer, edge auto-scroll, Escape, the drop read in the next build, and
// the ghost painted above the window (the source's subtree at 75 % opacity, with a
// count pill when the value holds more than one item).
#include "ruvi/ui/drag/dragdrop.hpp"

#include <string>

#include "ruvi/ui/paint/effect.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

// Squared window travel at which a press becomes a drag (4 points).
constexpr float startSquared = 16;
// The depth of the edge band of a scroll container that scrolls a drag.
constexpr float edgeBand = 32;

// Flags of an element that keeps its own press inside a source: text input,
// pointer or drag tracking, selectable text.
constexpr uint32_t ownPress = flagTakesText | flagPointerPosition | flagDraggable | flagSelectable;

// Searches depth-first and stops at the first node whose world is set. One such node anywhere in
// the subtree makes paintDrag move the ghost by transforms instead of by layout position.
bool hasVisualTransform(const node* n) {
  if (n->world.Set) return true;
  for (const node* c = n->first; c; c = c->next)
    if (hasVisualTransform(c)) return true;
  return false;
}

// Moves the painted subtree by (dx, dy) in the window, after its own transforms.
void shiftVisual(node* n, float dx, float dy) {
  // Each node holds its own world, so the translation has to be applied to every descendant too.
  n->world = scene::Translation(dx, dy).Mul(n->world);
  for (node* c = n->first; c; c = c->next) shiftVisual(c, dx, dy);
}

}  // namespace

int64_t dragCount(const std::any& v) {
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, and it matches
  // the stored type exactly. A shared_ptr to a derived class, or to non-const dragItems, therefore
  // counts as 0 unless the caller converts it first; so does a null pointer.
  if (const auto* items = std::any_cast<std::shared_ptr<const dragItems>>(&v); items && *items)
    return (*items)->dragCount();
  return 0;
}

// An empty dragValue offers nothing. A dragFn counts without being called, so dragMove still has
// to check what it returns.
bool dragSource(const state* st) { return st->dragValue.has_value() || st->dragFn || st->dataSource; }

const std::vector<state*>& chainStates(engine& e, float x, float y) {
  // Input runs on the window's UI thread only.
  thread_local std::vector<uint64_t> ids;
  // Shared by all callers on the thread, so code running inside a loop over the result must not
  // call this function again.
  thread_local std::vector<state*> out;
  ids.clear();
  out.clear();
  e.appendHitChain(ids, x, y);
  for (uint64_t id : ids)
    if (auto it = e.states.find(id); it != e.states.end()) out.push_back(it->second.get());
  return out;
}

// The press is stored relative to the element, so the point is rebuilt from where the element
// stands now rather than from where it stood at the press.
Point engine::pressPoint(const state* st) const {
  const auto [x, y] = st->world.Point(st->pressX + st->x, st->pressY + st->y);
  return {x, y};
}

// Skips the chain up to and including target, then returns the first enabled source around it. 0
// means the press stays put: target is a source itself, tracks its own press, or has no source
// around it.
uint64_t engine::pickDragger(const std::vector<uint64_t>& ids, const state* target) {
  if (!target || dragSource(target) || (target->flags & ownPress)) return 0;
  bool past = false;
  for (uint64_t id : ids) {
    if (!past) {
      past = id == target->id;
      continue;
    }
    auto it = states.find(id);
    if (it == states.end()) continue;
    const state* s = it->second.get();
    if (!(s->flags & flagDisabled) && dragSource(s)) return id;
  }
  return 0;
}

bool engine::handPress(float x, float y) {
  auto it = states.find(pressDragger);
  // The source is looked up again because it may have gone, or stopped offering a value, since the
  // press.
  if (pressDragger == 0 || it == states.end() || drag || !dragSource(it->second.get())) return false;
  state* to = it->second.get();
  const Point p = pressPoint(pressed);
  const float dx = x - p.X, dy = y - p.Y;
  // Pressed at (10, 10), a move to (12, 12) gives 4 + 4 = 8 and stays; a move to (10, 16) gives 36
  // and hands over.
  if (dx * dx + dy * dy < startSquared) return false;
  state* from = pressed;
  pressed = to;
  pressDragger = 0;
  from->pressed = false;
  to->pressed = true;
  to->pressMods = from->pressMods;
  to->pressPending = true;
  // The original press point is re-expressed in the source's coordinates. dragMove then measures
  // its threshold from the same window point, and the ghost hangs where the pointer first went
  // down.
  const Point l = to->local(p.X, p.Y);
  to->pressX = l.X, to->pressY = l.Y;
  to->drag.reset(now(), p.X, p.Y);
  return true;
}

uint64_t engine::valueTarget(float x, float y, const std::any& value) {
  for (const state* s : chainStates(*this, x, y)) {
    // A disabled or refusing target is passed over without ending the search, so an ancestor can
    // still take the value. The accepts function runs on moves, scrolls and the release, so it
    // should have no side effects.
    if (!(s->flags & flagReorder) || (s->flags & flagDisabled) || !s->accepts) continue;
    if (s->accepts(value)) return s->id;
  }
  return 0;
}

void engine::dragMove(float x, float y) {
  if (!pressed || pressButton != 0) return;
  if (!dragSource(pressed) && !handPress(x, y)) return;
  if (!drag) {
    const Point p = pressPoint(pressed);
    const float dx = x - p.X, dy = y - p.Y;
    if (dx * dx + dy * dy < startSquared) return;
    // The function wins over the stored value and runs only once the threshold is passed. If it
    // returns nothing and there is no data source, no drag starts and the next move asks again.
    std::any value = pressed->dragFn ? pressed->dragFn() : pressed->dragValue;
    if (!value.has_value() && !pressed->dataSource) return;
    drag.emplace();
    drag->src = pressed->id;
    drag->value = std::move(value);
    drag->offX = pressed->pressX, drag->offY = pressed->pressY;
    if (pressed->dataSource) {
      startDataDrag(pressed, x, y);
      return;
    }
  }
  if (drag->native || drag->canceled) return;
  drag->over = valueTarget(x, y, drag->value);
  requestFrame();
}

bool engine::dragEnd() {
  if (!drag) return false;
  if (drag->native) return true;
  // The record is emptied before the target is sought, so the drag is already over when accepts
  // runs.
  valueDrag d = std::move(*drag);
  drag.reset();
  if (!d.canceled) {
    // The target is sought afresh at the release point instead of trusting over, since the content
    // may have changed after the last move.
    if (uint64_t id = valueTarget(pointerX, pointerY, d.value)) {
      state* t = states.at(id).get();
      t->droppedValue = std::move(d.value);
      t->hasDropped = true;
      t->dropX = pointerX, t->dropY = pointerY;
    }
  }
  requestFrame();
  return true;
}

bool engine::dragCancel() {
  if (!drag || drag->canceled) return false;
  if (drag->native) {
    host->cancelDataDrag();
    return true;
  }
  // The cancelled record stays until the release. Without it, the next move of the still-held
  // press would start a new drag.
  drag->canceled = true;
  drag->over = 0;
  requestFrame();
  return true;
}

void engine::dragScroll() {
  if (!drag) return;
  // The ghost needs a fresh node each frame; the source's Drag call sets it again during the
  // build.
  drag->elem = nullptr;
  if (drag->canceled || drag->native) return;
  state* box = nullptr;
  for (state* s : chainStates(*this, pointerX, pointerY))
    if (s->flags & flagScrollY) {
      box = s;
      break;
    }
  if (!box) return;
  const float y = box->local(pointerX, pointerY).Y, h = box->h;
  float dy = 0;
  // At y = 70 in a container 80 tall, 10 points remain below, so the step is (32 - 10) * 0.5 = 11
  // points.
  if (y < edgeBand)
    dy = -(edgeBand - y) * 0.5f;
  else if (h - y < edgeBand)
    dy = (edgeBand - (h - y)) * 0.5f;
  if (dy == 0 || !scrollBy(box, 0, dy)) return;
  // Keeps frames coming while the pointer rests in the band; the target is sought again because
  // the content moved beneath it.
  animating = true;
  drag->over = valueTarget(pointerX, pointerY, drag->value);
}

void engine::paintDrag(Painter& p, float w, float h) {
  if (!drag || drag->canceled || drag->native || !drag->elem || !drag->elem->c) return;
  node* n = drag->elem;
  // A later pass of the frame that left the source out may have reused its record.
  if (n->id != drag->src) return;
  // Finds where the grabbed point is painted now; its distance to the pointer is how far the
  // subtree must move.
  const auto [gx, gy] = n->world.Point(drag->offX + n->x, drag->offY + n->y);
  const float dx = pointerX - gx, dy = pointerY - gy;
  const bool visual = hasVisualTransform(n);
  if (visual)
    shiftVisual(n, dx, dy);
  else
    shift(n, dx, dy);
  const float opacity = p.opacity;
  const Rect clip = p.clip;
  const bool ownOpacity = n->opacitySet;
  p.opacity = 0.75f;
  // The clip becomes the whole window, so the ghost can leave a scroll container that cuts off its
  // source.
  p.clip = {0, 0, w, h};
  n->opacitySet = false;
  p.element(n);
  p.opacity = 1;
  if (const int64_t count = dragCount(drag->value); count > 1) {
    const Theme& th = *defaultTheme();
    const float size = (th.FontSize > 0 ? th.FontSize : 13) - 2;
    const std::vector<Span> label{{.Text = std::to_string(count), .Size = size, .Weight = 600, .Color = th.AccentText}};
    const auto [tw, tl] = p.MeasureText(0, label);
    // The pill is never narrower than it is tall, so one digit still gets a round badge. Its
    // bottom edge lies at pointerY - tl - 14 + tl + 4, 10 points above the pointer.
    const float pw = std::max(tw + 10, tl + 4), ph = tl + 4;
    const float left = pointerX + 10, top = pointerY - tl - 14;
    p.Fill({left, top, pw, ph}, th.Accent, ph / 2);
    p.RichText(left + (pw - tw) / 2, top + 2, 0, label);
  }
  p.opacity = opacity;
  p.clip = clip;
  n->opacitySet = ownOpacity;
  if (visual)
    restoreVisual(n);
  else
    shift(n, -dx, -dy);
}

// ---- declarations ----

node* node::Drag(std::any value) {
  flags |= flagDraggable | flagHover;
  state* st = liveState();
  if (!st) return this;
  engine* e = c->rt;
  // A running drag is tied to this build's node and takes this build's value. The copy must come
  // before value is moved away below.
  if (e->drag && e->drag->src == id) {
    e->drag->elem = this;
    if (!e->drag->native) e->drag->value = value;
  }
  st->dragValue = std::move(value);
  return this;
}

bool node::Dragging() {
  state* st = liveState();
  if (!st) return false;
  engine* e = c->rt;
  if (e->drag && e->drag->src == id) return !e->drag->canceled;
  return st->pressed && enabled() && e->draggedAway(st);
}

node* node::AcceptDrop(std::function<bool(const std::any&)> accepts) {
  flags |= flagReorder;
  if (state* st = liveState()) st->accepts = std::move(accepts);
  return this;
}

std::optional<ValueDrop> node::Dropped() {
  state* st = liveState();
  if (!st || !st->hasDropped) return std::nullopt;
  // Reading does not clear the drop, so a second call in the same build returns it again.
  c->rt->consumed = true;
  return ValueDrop{st->droppedValue, {st->dropX, st->dropY}};
}

Element Element::Drag(std::any value) const {
  return apply([&](ui::node* n) { n->Drag(std::move(value)); });
}

bool Element::Dragging() const {
  ui::node* n = node();
  return n && n->Dragging();
}

Element Element::AcceptDrop(std::function<bool(const std::any&)> accepts) const {
  return apply([&](ui::node* n) { n->AcceptDrop(std::move(accepts)); });
}

std::optional<ValueDrop> Element::Dropped() const {
  ui::node* n = node();
  return n ? n->Dropped() : std::nullopt;
}

}  // namespace ruvi::ui
