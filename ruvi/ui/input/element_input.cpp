// The element input interface: what an element declares it takes part in
// (focus, window dragging, hit testing, disabling, modal scopes, focus groups,
// copying, tooltips) and the queries over the facts the input machinery left in
// its state and in the engine (clicks, press, hover, focus, shortcuts). The queries
// answer zero for a disabled element: disabled in this pass or an ancestor, or its
// state disabled at the last commit.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {

namespace {

// Enough for any real tree; stops a walk over a broken parent chain.
constexpr int maxFocusSteps = 10000;

}  // namespace

// ---- engine helpers shared with the Context and handles ----

bool engine::takeShortcut(const shortcutReg& r) {
  nextRegs.push_back(r);
  auto it = std::find_if(delivered.begin(), delivered.end(), [&](const shortcutReg& d) {
    return d.id == r.id && d.mods == r.mods && d.key == r.key;
  });
  if (it == delivered.end()) return false;
  delivered.erase(it);
  consumed = true;
  return true;
}

bool engine::focusWithin(uint64_t id) {
  if (id == 0) return false;
  uint64_t at = focused;
  for (int i = 0; i < maxFocusSteps && at != 0; i++) {
    auto it = states.find(at);
    if (it == states.end()) return false;
    if (at == id) return true;
    at = it->second->parent;
  }
  return false;
}

// ---- declarations ----

node* node::Focusable() {
  flags |= flagFocusable;
  return this;
}

node* node::KeepFocus() {
  flags |= flagKeepFocus;
  return this;
}

node* node::DragWindow() {
  flags |= flagDragWindow;
  return this;
}

node* node::PassThrough() {
  flags |= flagPassThrough;
  return this;
}

node* node::Disabled(bool on) {
  if (on)
    flags |= flagDisabled;
  else
    flags &= ~flagDisabled;
  return this;
}

node* node::FocusGroup(Orientation o) {
  focusGroup = o;
  return this;
}

node* node::CopyData(std::function<transfer::Data(const std::vector<SelectedText>&)> fn) {
  copyData = std::move(fn);
  return this;
}

node* node::Tooltip(std::string_view t) {
  if (description.empty()) description = t;
  if (t.empty() || !c || !c->rt || !c->theme) return this;
  const auto [bg, fg] = c->theme->inverse();
  flags |= flagHover;
  tip = true;
  c->rt->attachTooltip(this, t, bg, fg);
  return this;
}

node* node::AutoFocus() {
  if (state* s = liveState(); s && s->born == c->rt->frame) Focus();
  return this;
}

node* node::Focus() {
  flags |= flagFocusable;
  if (!liveState()) return this;
  engine* e = c->rt;
  if (e->focused != id) {
    e->focused = id;
    e->blinkStart = e->now();
  }
  return this;
}

// ---- queries ----

bool node::enabled() const {
  if (st && (st->flags & flagDisabled)) return false;
  return !IsDisabled();
}

bool node::IsDisabled() const {
  for (const node* n = this; n; n = n->parent)
    if (n->flags & flagDisabled) return true;
  return false;
}

namespace {

// The count of a click query: the record becomes clickable; a disabled element
// or one without state reports nothing; a count marks the input consumed.
int clickCount(node* n, int statePlain::*count) {
  n->flags |= flagClickable;
  state* s = n->liveState();
  if (!s || !n->enabled()) return 0;
  const int v = s->*count;
  if (v != 0) n->c->rt->consumed = true;
  return v;
}

}  // namespace

bool node::Clicked() { return clickCount(this, &statePlain::clicks) != 0; }
int node::Clicks() { return clickCount(this, &statePlain::clicks); }
bool node::DoubleClicked() { return clickCount(this, &statePlain::doubleClicks) != 0; }
bool node::RightClicked() { return clickCount(this, &statePlain::rightClicks) != 0; }

platform::Modifiers node::ClickModifiers() const {
  const state* s = liveState();
  return s ? s->clickMods : 0;
}

bool node::Pressed() {
  flags |= flagHover | flagClickable;
  state* s = liveState();
  if (!s || !s->pressed || !enabled()) return false;
  engine* e = c->rt;
  if (!e->contains(s, Rect{s->x, s->y, s->w, s->h}, Point{e->pointerX, e->pointerY})) return false;
  if (s->pressPending) e->consumed = true;
  return true;
}

bool node::Hovered() {
  flags |= flagHover;
  state* s = liveState();
  if (!s || !enabled()) return false;
  engine* e = c->rt;
  if (std::find(e->hover.begin(), e->hover.end(), id) == e->hover.end()) return false;
  // During a press-drag that started elsewhere only the box under the pointer
  // counts, not the chain left from before the press.
  const state* p = e->pressed;
  if (p && p->pressed && p != s)
    return e->pointerIn && e->contains(s, Rect{s->x, s->y, s->w, s->h}, Point{e->pointerX, e->pointerY});
  return true;
}

bool node::Focused() const {
  if (!liveState()) return false;
  engine* e = c->rt;
  return e->focused == id && e->windowFocus();
}

bool node::FocusVisible() const { return Focused() && c->rt->focusVisible; }

bool node::FocusWithin() const { return liveState() && c->rt->focusWithin(id); }

bool node::Shortcut(platform::Modifiers m, platform::Key k) {
  if (!liveState() || !enabled()) return false;
  return c->rt->takeShortcut({id, m, k, false, serial, false});
}

// ---- the Element forms ----

namespace {

// Runs the pass's pending value inputs of the element's window, so that a control
// bound to a variable has applied its click before the caller reads it.
ui::node* finalized(const Element& el) {
  ui::node* n = el.node();
  if (n && n->c && n->c->rt) n->c->rt->finalizeInputs(false);
  return el.node();
}

}  // namespace

#define ZR_DECLARE(Name, Params, Args)       \
  Element Element::Name Params const {       \
    ui::node* n = node();                    \
    if (!n) return {};                       \
    n->Name Args;                            \
    return *this;                            \
  }
ZR_DECLARE(Focusable, (), ())
ZR_DECLARE(KeepFocus, (), ())
ZR_DECLARE(DragWindow, (), ())
ZR_DECLARE(PassThrough, (), ())
ZR_DECLARE(Disabled, (bool on), (on))
ZR_DECLARE(Modal, (), ())
ZR_DECLARE(FocusGroup, (Orientation o), (o))
ZR_DECLARE(CopyData, (std::function<transfer::Data(const std::vector<SelectedText>&)> fn), (std::move(fn)))
ZR_DECLARE(Tooltip, (std::string_view text), (text))
ZR_DECLARE(AutoFocus, (), ())
ZR_DECLARE(Focus, (), ())
#undef ZR_DECLARE

#define ZR_QUERY(Type, Name)              \
  Type Element::Name() const {            \
    ui::node* n = node();                 \
    return n ? n->Name() : Type{};        \
  }
ZR_QUERY(platform::Modifiers, ClickModifiers)
ZR_QUERY(bool, Pressed)
ZR_QUERY(bool, PressedOutside)
ZR_QUERY(bool, Hovered)
ZR_QUERY(bool, Focused)
ZR_QUERY(bool, FocusVisible)
ZR_QUERY(bool, FocusWithin)
ZR_QUERY(bool, IsDisabled)
ZR_QUERY(bool, Highlighted)
ZR_QUERY(bool, Dismissed)
#undef ZR_QUERY

#define ZR_CLICK_QUERY(Type, Name)        \
  Type Element::Name() const {            \
    ui::node* n = finalized(*this);       \
    return n ? n->Name() : Type{};        \
  }
ZR_CLICK_QUERY(bool, Clicked)
ZR_CLICK_QUERY(int, Clicks)
ZR_CLICK_QUERY(bool, DoubleClicked)
ZR_CLICK_QUERY(bool, RightClicked)
#undef ZR_CLICK_QUERY

bool Element::Shortcut(platform::Modifiers mods, platform::Key key) const {
  ui::node* n = finalized(*this);
  return n && n->Shortcut(mods, key);
}

bool Element::OverlayShortcut(platform::Modifiers mods, platform::Key key) const {
  ui::node* n = finalized(*this);
  return n && n->OverlayShortcut(mods, key);
}

}  // namespace ruvi::ui
