// Focus scopes: the modal, pop-over and focus-group scope of every focusable
// element, formed while the tree is committed; the Tab order rearranged so that
// pop-over contents follow their anchors; focus moved into an open modal; and the
// element operations overlays use.
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Bounds the climb in PressedOutside, where anchors and parents could form a loop. A climb that
// runs out counts as outside.
constexpr int maxOutsideSteps = 1000;

}  // namespace

// Returns the scope in force before n, so that it can be put back after n's subtree. The last
// modal entered wins. A pop-over takes its anchor's modal scope, so the anchor must be entered
// first. A group inside a group is ignored, but modals and pop-overs reset the group to 0 and may
// start their own.
focusScope engine::enterScope(node* n) {
  const focusScope saved = commitScope;
  if (n->flags & flagModal) {
    commitScope = {n->id, 0, 0};
    modal = n->id;
    modalLayer = 0;
    for (node* a = n; a; a = a->parent)
      if (a->parent && a->parent->id == overlayRootID) modalLayer = a->id;
  }
  if (node* to = n->popover) commitScope = {to->st ? to->st->scope : 0, to->id, 0};
  if (n->focusGroup != 0 && commitScope.group == 0) {
    commitScope.group = n->id;
    groups[n->id] = groupInfo{n->focusGroup, (n->dir & dirRTL) != 0, n->groupSelects, 0};
  }
  n->st->scope = commitScope.modal;
  return saved;
}

// The order is rearranged first, so that the modal's first element is picked in Tab order. Missing
// focus counts as scope 0 and moves too; a modal without focusable elements leaves focus alone.
void engine::arrangeFocus() {
  for (const focusScope& s : focusScopes)
    if (s.anchor) {
      placePopovers(focusOrder, focusScopes);
      break;
    }
  if (modal == 0) return;
  auto it = states.find(focused);
  const uint64_t scope = it != states.end() ? it->second->scope : 0;
  if (scope == modal) return;
  for (size_t i = 0; i < focusOrder.size(); i++)
    if (focusScopes[i].modal == modal) {
      focused = focusOrder[i];
      return;
    }
}

// `order` and `scopes` run in parallel and must be permuted together. With A, B, and p and q
// anchored to A, the order A B p q becomes A p q B. Entries whose anchor is not focusable keep
// their relative place.
void engine::placePopovers(std::vector<uint64_t>& order, std::vector<focusScope>& scopes) {
  popPos.clear();
  for (auto& [_, list] : popAnchors) list.clear();
  for (size_t i = 0; i < order.size(); i++) popPos.emplace(order[i], i);
  bool any = false;
  for (size_t i = 0; i < order.size(); i++) {
    const uint64_t a = scopes[i].anchor;
    if (a && popPos.contains(a)) {
      popAnchors[a].push_back(i);
      any = true;
    }
  }
  if (!any) return;
  popSeen.assign(order.size(), 0);
  popOrder.clear();
  popScopes.clear();
  // Depth-first, so pop-overs anchored inside pop-overs follow too.
  auto visit = [&](auto& self, size_t i) -> void {
    if (popSeen[i]) return;
    popSeen[i] = 1;
    popOrder.push_back(order[i]);
    popScopes.push_back(scopes[i]);
    auto it = popAnchors.find(order[i]);
    if (it == popAnchors.end()) return;
    for (size_t j : it->second) self(self, j);
  };
  for (size_t i = 0; i < order.size(); i++) {
    const uint64_t a = scopes[i].anchor;
    if (!(a && popPos.contains(a))) visit(visit, i);
  }
  // Picks up entries whose anchors form a loop, which no root reaches; without this they would
  // vanish from the Tab order.
  for (size_t i = 0; i < order.size(); i++) visit(visit, i);
  order.swap(popOrder);
  scopes.swap(popScopes);
}

node* node::Modal() {
  flags |= flagModal;
  return this;
}

bool node::OverlayShortcut(platform::Modifiers mods, platform::Key k) {
  engine* e = c ? c->rt : nullptr;
  if (!e || !st || e->closed || c->inert) return false;
  return e->takeShortcut({id, mods, k, true, serial, false});
}

// Climbs from the latest press, preferring a pop-over's anchor to its parent, so a press in a
// nested pop-over counts as inside this one. An outside answer marks the press as consumed.
bool node::PressedOutside() {
  engine* e = c ? c->rt : nullptr;
  if (!e || !st || e->closed || e->downs.empty()) return false;
  const uint64_t anchorID = popover ? popover->id : 0;
  auto it = e->states.find(e->downs.back());
  for (int step = 0; step < maxOutsideSteps && it != e->states.end(); step++) {
    const state* s = it->second.get();
    if (s->id == id || (anchorID && s->id == anchorID)) return false;
    const uint64_t up = s->anchor ? s->anchor : s->parent;
    if (up == 0) break;
    it = e->states.find(up);
  }
  e->consumed = true;
  return true;
}

}  // namespace ruvi::ui
