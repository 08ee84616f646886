// Action callbacks: OnClick, OnChange, OnSubmit and OnShortcut record an action
// during the build pass; after the view code the engine runs the change and
// submit notices that are due, then the clicks and shortcuts that fired.
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/handle.hpp"

namespace ruvi::ui {

namespace {

enum : uint8_t { actClick = 0, actChange = 1, actSubmit = 2, actShortcut = 3, actWindowShortcut = 4, actHandleShortcut = 5 };

// Records an action of el's window; nothing for a dead element or no callback.
Element on(const Element& el, uint8_t kind, platform::Modifiers mods, platform::Key key, std::function<void()> fn) {
  ui::node* n = el.node();
  if (!n || !fn || !n->c || !n->c->rt || n->c->rt->closed) return el;
  // A click action captures presses even when the view never asks Clicked.
  if (kind == actClick) n->flags |= flagClickable;
  action a;
  a.e = el;
  a.kind = kind;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  n->c->rt->actions.push_back(std::move(a));
  return el;
}

}  // namespace

Element Element::OnClick(std::function<void()> fn) const { return on(*this, actClick, 0, platform::KeyNone, std::move(fn)); }

Element Element::OnChange(std::function<void()> fn) const {
  return on(*this, actChange, 0, platform::KeyNone, std::move(fn));
}

Element Element::OnSubmit(std::function<void()> fn) const {
  return on(*this, actSubmit, 0, platform::KeyNone, std::move(fn));
}

Element Element::OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  return on(*this, actShortcut, mods, key, std::move(fn));
}

void Context::OnShortcut(platform::Modifiers mods, platform::Key key, std::function<void()> fn) const {
  context* c = build();
  if (!c || !fn) return;
  if (c->parent && c->parent != c->root) {
    rt->wrapElement(c->parent).OnShortcut(mods, key, std::move(fn));
    return;
  }
  action a;
  a.kind = actWindowShortcut;
  a.mods = mods;
  a.key = key;
  a.fn = std::move(fn);
  a.window = rt->public_;
  rt->actions.push_back(std::move(a));
}

node* engine::actionNode(const action& a) {
  if (a.handle) {
    if (!a.window) return nullptr;
    Handle h;
    h.state = a.handle;
    return a.window->Resolve(h).node();
  }
  if (!a.e.owner || a.e.owner.get() != arena.get()) return nullptr;
  return a.e.node();
}

void engine::runNoticeActions() {
  const size_t count = actions.size();
  for (size_t i = 0; i < count; i++) {
    action& a = actions[i];
    a.ready = false;
    if (closing) return;
    if (a.kind != actChange && a.kind != actSubmit) continue;
    node* n = actionNode(a);
    if (!n || !n->liveState() || !n->enabled()) continue;
    const state* st = n->st;
    a.ready = a.kind == actChange ? st->changed && !st->changeDelivered : st->submitted && !st->submitDelivered;
  }
  // Every delivered mark is set before any callback runs, so all actions of one
  // element see the same change, and none runs twice for it.
  for (size_t i = 0; i < count; i++) {
    const action& a = actions[i];
    if (!a.ready) continue;
    if (node* n = actionNode(a); n && n->st) (a.kind == actChange ? n->st->changeDelivered : n->st->submitDelivered) = true;
  }
  for (size_t i = 0; i < count; i++) {
    if (closing) return;
    if (!actions[i].ready) continue;
    consumed = true;
    // A callback may register more actions: run a copy.
    const std::function<void()> fn = actions[i].fn;
    fn();
  }
}

void engine::runActions() {
  const size_t count = actions.size();
  for (size_t i = 0; i < count; i++) {
    if (closing) return;
    const uint8_t kind = actions[i].kind;
    if (kind == actChange || kind == actSubmit) continue;
    if (kind == actHandleShortcut) {
      action a = actions[i];  // the callback may register more actions
      runHandleShortcut(a);
      continue;
    }
    bool fires = false;
    if (kind == actWindowShortcut) {
      const action& a = actions[i];
      fires = a.window && a.window->Shortcut(a.mods, a.key);
    } else {
      node* n = actionNode(actions[i]);
      if (!n || !n->liveState() || !n->enabled()) continue;
      if (kind == actClick)
        fires = n->Clicked();
      else if (kind == actShortcut)
        fires = n->Shortcut(actions[i].mods, actions[i].key);
    }
    if (!fires) continue;
    consumed = true;
    const std::function<void()> fn = actions[i].fn;
    fn();
  }
}

}  // namespace ruvi::ui
