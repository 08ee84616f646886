// Raw input handlers (an element's own function over raw events, its caret and
// input-method settings), their delivery, and drag tracking: the tracker every
// element state carries and the pointer and drag queries over it.
#include <chrono>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Samples older than this before the newest are left out of a velocity.
constexpr auto velocityWindow = std::chrono::milliseconds(100);
// A newest sample older than this means the pointer rests.
constexpr auto restAfter = std::chrono::milliseconds(50);
// Squared window travel at which a press becomes a drag (4 points).
constexpr float farSquared = 16;

}  // namespace

// ---- delivery ----

bool engine::deliver(state* st, InputEvent& ev) {
  // Accepts a null state, so the result of handler() or focusHandler() can be passed on unchecked.
  if (!st || !st->input) return false;
  const Point l = st->local(pointerX, pointerY);
  ev.X = l.X, ev.Y = l.Y;
  ev.Time = now();
  if (ev.Kind == InputScroll) {
    // The deltas are replaced in place, so the event must arrive with its scroll still in window
    // terms.
    const Point d = st->vector(pointerX, pointerY, ev.DX, ev.DY);
    ev.DX = d.X, ev.DY = d.Y;
  }
  // The handler may replace itself on the state: call a copy.
  const std::function<bool(const InputEvent&)> fn = st->input;
  // False means the handler declined the event; only an accepted one requests a frame.
  if (!fn(ev)) return false;
  requestFrame();
  return true;
}

// The first usable entry wins, so the order of ids decides who gets the event. Ids whose state is
// gone are skipped, as are disabled elements.
state* engine::handler(const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids) {
    auto it = states.find(id);
    if (it == states.end()) continue;
    state* s = it->second.get();
    if (s->input && !(s->flags & flagDisabled)) return s;
  }
  return nullptr;
}

// Null while the window is inactive, even though the focused id is kept.
state* engine::focusHandler() {
  auto it = states.find(focused);
  if (focused == 0 || it == states.end() || !it->second->input || !windowFocus()) return nullptr;
  return it->second.get();
}

// ---- element settings ----

node* node::HandleInput(std::function<bool(const InputEvent&)> fn) {
  inputFn = std::move(fn);
  return this;
}

node* node::TextCaret(Rect r) {
  caret = r;
  takesText = true;
  return this;
}

node* node::InputMethod(bool on) {
  noIME = !on;
  return this;
}

// ---- drag tracking ----

void dragTrack::reset(timePoint t, float px, float py) {
  *this = dragTrack{};
  // The origin is set after the wipe, and the first sample then records zero travel.
  ox = px, oy = py;
  add(t);
}

// A ring of eight samples: after index 7 comes 0, overwriting the oldest, and n stops at 8.
void dragTrack::add(timePoint t) {
  last = (last + 1) % 8;
  samples[static_cast<size_t>(last)] = {t, x, y, wx, wy};
  n = std::min(n + 1, 8);
}

void dragTrack::move(timePoint t, float dx, float dy, float wdx, float wdy) {
  // Events without window travel add no sample, so the newest one ages and velocities() can tell
  // that the pointer rests.
  if (wdx == 0 && wdy == 0) return;
  x += dx, y += dy;
  wx += wdx, wy += wdy;
  // Sticky: returning to the start does not undo a drag. Travel of (3, 2) gives 13 and stays a
  // press, (3, 3) gives 18 and is a drag.
  if (!far) far = wx * wx + wy * wy >= farSquared;
  add(t);
}

// Returns local x and y, then window x and y, per second. With samples at 0, 40 and 120 ms, the
// first lies outside the window, so the travel since 40 ms is divided by 0.08 s.
std::array<float, 4> dragTrack::velocities(timePoint t) const {
  if (n < 2) return {};
  const dragSample& newest = samples[static_cast<size_t>(last)];
  if (t - newest.at > restAfter) return {};
  const dragSample* oldest = &newest;
  for (int i = 1; i < n; i++) {
    // Adding 8 keeps the index from going negative: last 1 and i 3 give 6.
    const dragSample& s = samples[static_cast<size_t>((last - i + 8) % 8)];
    if (newest.at - s.at > velocityWindow) break;
    oldest = &s;
  }
  const float dt = std::chrono::duration<float>(newest.at - oldest->at).count();
  // Samples taken at the same instant would divide by zero.
  if (!(dt > 0)) return {};
  return {(newest.x - oldest->x) / dt, (newest.y - oldest->y) / dt, (newest.wx - oldest->wx) / dt,
          (newest.wy - oldest->wy) / dt};
}

// ---- pointer and drag queries ----

std::tuple<float, float, bool> node::PointerPosition() {
  state* s = liveState();
  if (!s) return {0, 0, false};
  flags |= flagPointerPosition;
  engine* e = c->rt;
  const Point l = s->local(e->pointerX, e->pointerY);
  // The position is reported even when the pointer is out; only the flag turns false.
  if (!e->pointerIn) return {l.X, l.Y, false};
  return {l.X, l.Y, e->contains(s, Rect{s->x, s->y, s->w, s->h}, Point{e->pointerX, e->pointerY})};
}

std::tuple<float, float, bool> node::Dragged() {
  state* s = liveState();
  if (!s) return {0, 0, false};
  // Set before the pressed test, so the element is marked draggable in frames without a press too.
  flags |= flagDraggable;
  if (!s->pressed) return {0, 0, false};
  // A press that has not moved yet returns true with zero offsets and consumes nothing.
  if (s->dragX != 0 || s->dragY != 0) c->rt->consumed = true;
  return {s->dragX, s->dragY, true};
}

std::pair<float, float> node::DragVelocity() {
  state* s = liveState();
  if (!s) return {0, 0};
  flags |= flagDraggable;
  if (!s->pressed) return {0, 0};
  return s->drag.velocity(c->rt->now());
}

std::tuple<float, float, bool> node::DragEnded() {
  state* s = liveState();
  if (!s) return {0, 0, false};
  flags |= flagDraggable;
  if (!s->released) return {0, 0, false};
  c->rt->consumed = true;
  // The velocity stored at release, since DragVelocity() gives zero once the press is over.
  return {s->releaseVX, s->releaseVY, true};
}

// ---- the Element forms ----

Element Element::HandleInput(std::function<bool(const InputEvent&)> fn) const {
  // The function is moved out of the capture, so this lambda is good for one call.
  return apply([&](ui::node* n) { n->HandleInput(std::move(fn)); });
}

Element Element::TextCaret(Rect r) const {
  return apply([&](ui::node* n) { n->TextCaret(r); });
}

Element Element::InputMethod(bool on) const {
  return apply([&](ui::node* n) { n->InputMethod(on); });
}

std::tuple<float, float, bool> Element::PointerPosition() const {
  ui::node* n = node();
  // An element without a node gives the same neutral result as a node without a live state.
  return n ? n->PointerPosition() : std::tuple<float, float, bool>{0, 0, false};
}

std::tuple<float, float, bool> Element::Dragged() const {
  ui::node* n = node();
  return n ? n->Dragged() : std::tuple<float, float, bool>{0, 0, false};
}

std::pair<float, float> Element::DragVelocity() const {
  ui::node* n = node();
  return n ? n->DragVelocity() : std::pair<float, float>{0, 0};
}

std::tuple<float, float, bool> Element::DragEnded() const {
  ui::node* n = node();
  return n ? n->DragEnded() : std::tuple<float, float, bool>{0, 0, false};
}

}  // namespace ruvi::ui
