// Handles: the bindings of a handle (one per window), binding in a pass, focus
// requests and their application at the end of every build pass, the focus and
// box queries that work between passes, and shortcut actions on a handle.
#include "ruvi/ui/core/handle.hpp"

#include "base/log.hpp"

namespace ruvi::ui {

namespace {

// Whether a and b name the same record of the same pass.
bool sameElement(const Element& a, const Element& b) {
  // All three must match: the same slot under another owner or generation counts as a different
  // record.
  return a.owner == b.owner && a.slot == b.slot && a.gen == b.gen;
}

// The one Context of windows; more than one is a caller error.
const Context* oneWindow(std::span<const Context* const> windows, const char* message) {
  // An empty span gives null, which focus and cancelFocus read as "no window named".
  if (windows.size() > 1) base::Fatal(message);
  return windows.empty() ? nullptr : windows[0];
}

}  // namespace

handleBinding* Handle::find(const Context& window) const {
  if (!state || !window.runtime()) return nullptr;
  // Windows are matched by the address of their Context, so a copied Context finds nothing here.
  for (const auto& b : state->bindings)
    if (b->window.get() == &window && !b->closed) return b.get();
  return nullptr;
}

handleBinding* Handle::binding(const Context& window, bool create) {
  engine* e = window.runtime();
  if (!e) return nullptr;
  if (!state) {
    if (!create) return nullptr;
    state = std::make_shared<handleState>();
  }
  // The lookup comes before any creation, which keeps a handle at one open binding per window.
  if (handleBinding* b = find(window)) return b;
  // A Context that is not its engine's own (a copy) names no window a binding
  // could be found by again.
  if (!create || e->public_.get() != &window) return nullptr;
  auto b = std::make_shared<handleBinding>();
  b->window = e->public_;
  // A waiting request moves to the first binding made and is then cleared. After Focus() on an
  // unbound handle, the first window's binding starts with requested true and a second window's
  // with false.
  b->requested = state->pending;
  state->pending = false;
  state->bindings.push_back(b);
  // The binding is shared by the handle state and the engine, so the engine can still reach it at
  // the end of a pass or at close if the handle is gone.
  e->refs.push_back(b);
  return b.get();
}

Element Element::Bind(Handle& h) const {
  ui::node* n = node();
  if (!n) return *this;
  handleBinding* b = h.binding(*n->c->rt->public_, true);
  if (!b) return *this;
  // An element left from an earlier pass is no longer current and is simply replaced. Binding the
  // same element twice in one pass is allowed; a second, different one is fatal.
  if (b->element.current() && !sameElement(b->element, *this))
    base::Fatal("ui: Handle bound to two controls in one build");
  b->element = *this;
  return *this;
}

void Handle::focus(std::span<const Context* const> windows) {
  const Context* w = oneWindow(windows, "ui: Handle.Focus accepts one Context");
  handleBinding* b = nullptr;
  if (w) {
    b = binding(*w, true);
  } else {
    if (!state) state = std::make_shared<handleState>();
    for (const auto& each : state->bindings) {
      // Closed windows are skipped, so a handle bound in two windows of which one has closed still
      // has a single clear target.
      if (each->closed || !each->window->runtime()) continue;
      if (b) base::Fatal("ui: Handle.Focus needs a Context when bound in several windows");
      b = each.get();
    }
    if (!b) {
      state->pending = true;
      return;
    }
  }
  // A closed window or a copied Context yields no binding, and the request is dropped rather than
  // kept pending.
  if (!b || b->closed) return;
  b->requested = true;
  // The flag is acted on in applyFocusRequests at the end of a pass, so a frame is requested to
  // get one.
  if (engine* e = b->window->runtime()) e->requestFrame();
}

void Handle::cancelFocus(std::span<const Context* const> windows) {
  const Context* w = oneWindow(windows, "ui: Handle.CancelFocus accepts one Context");
  if (!state) return;
  if (w) {
    // Uses find, not binding, so cancelling in a window where the handle was never bound creates
    // nothing.
    if (handleBinding* b = find(*w)) b->requested = false;
    return;
  }
  state->pending = false;
  for (const auto& b : state->bindings) b->requested = false;
}

bool Handle::Focused(const Context& window) const {
  const handleBinding* b = find(window);
  // The id stays 0 until applyFocusRequests has seen the element at the end of a pass. Past this
  // check the runtime is known to exist, because find returns null without one.
  if (!b || b->id == 0) return false;
  engine* e = window.runtime();
  return e->focused == b->id && e->windowFocus();
}

bool Handle::FocusWithin(const Context& window) const {
  const handleBinding* b = find(window);
  return b && b->id != 0 && window.runtime()->focusWithin(b->id);
}

Rect Handle::Bounds(const Context& window) const {
  const handleBinding* b = find(window);
  if (!b || b->id == 0) return {};
  engine* e = window.runtime();
  // The box is looked up by id in the engine's states, not through the element, so it can be read
  // between passes. A state that is gone gives an empty Rect.
  auto it = e->states.find(b->id);
  if (it == e->states.end()) return {};
  const ui::state& s = *it->second;
  return {s.x, s.y, s.w, s.h};
}

void Handle::OnShortcut(const Context& window, platform::Modifiers mods, platform::Key key, std::function<void()> fn) {
  if (!fn || !window.build()) return;
  engine* e = window.runtime();
  if (!state) state = std::make_shared<handleState>();
  action a;
  a.kind = 5;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  // The action keeps the shared state, not the Handle, so the Handle object may be destroyed
  // before the action runs.
  a.handle = state;
  a.window = e->public_;
  e->actions.push_back(std::move(a));
}

bool Context::Focused(const Handle& h) const { return h.Focused(*this); }

bool Context::FocusWithin(const Handle& h) const { return h.FocusWithin(*this); }

Element Context::Resolve(const Handle& h) const {
  const handleBinding* b = h.find(*this);
  return b && b->element.current() ? b->element : Element{};
}

void engine::runHandleShortcut(action& a) {
  if (a.kind != 5 || !a.handle || !a.window) return;
  // A temporary Handle over the same state is equivalent to the one OnShortcut was called on.
  Handle h;
  h.state = a.handle;
  Element el = a.window->Resolve(h);
  ui::node* n = el.node();
  // The element is resolved when the action runs, not when it was queued, so it may be bound later
  // in the same pass than the OnShortcut call.
  if (!n || !n->enabled() || !el.Shortcut(a.mods, a.key)) return;
  consumed = true;
  a.fn();
}

void engine::applyFocusRequests() {
  for (const auto& b : refs) {
    if (b->closed) continue;
    ui::node* n = b->element.current();
    if (n && b->element.owner->rt != this) n = nullptr;
    // The id is refreshed with or without a request, and an element left out of this pass keeps
    // its old id, so Bounds can still find its last box.
    if (n) b->id = n->id;
    // A request that cannot be met yet stays set and is tried again at the end of later passes.
    if (!b->requested || !n || !n->liveState() || !n->enabled()) continue;
    b->requested = false;
    // If the element already has focus, the request counts as met without another Focus call or
    // marking the pass consumed.
    if (focused != n->id) {
      n->Focus();
      consumed = true;
    }
  }
  applyFocusBindings();
}

void engine::closeRefs() {
  // Handles may still share these bindings after the engine lets go of them, so each is marked
  // closed first; find then ignores it.
  for (const auto& b : refs) {
    b->closed = true;
    b->requested = false;
  }
  refs.clear();
}

}  // namespace ruvi::ui
