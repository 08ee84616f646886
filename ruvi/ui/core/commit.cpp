// Commit and prune: after layout, copy into every built element's state what
// input, painting and the next frames need; after presenting, drop the states of
// elements the final pass did not build and repair press, hover and focus.
//
// Prune spares an unbuilt state only while a kept page holds it (its chain of
// pages followed at most 64 deep), keeps up to 256 cleared records for reuse,
// drops the press of an element that was not built, and gives focus back to the
// opener of an overlay that went.
#include <algorithm>

#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

constexpr uint32_t clipFlags = flagScrollX | flagScrollY | flagClipX | flagClipY;
// Stored roles (platform role plus 2) whose checked member a focus group records.
constexpr uint8_t roleRadio = static_cast<uint8_t>(platform::AccessRole::RadioButton) + 2;
constexpr uint8_t roleTab = static_cast<uint8_t>(platform::AccessRole::Tab) + 2;
constexpr uint8_t cursorText = 3;  // the I-beam, stored as its value plus one
constexpr int maxPageChain = 64;

// A layout rectangle on screen; most elements have no transform at all.
Rect screenRect(const scene::Affine& m, Rect r) { return m.Set ? transformRect(m, r) : r; }

}  // namespace

void engine::commit(node* root, float w, float h) {
  hits.clear();
  webPlaces.clear();
  posed.clear();
  focusOrder.clear();
  focusScopes.clear();
  modal = modalLayer = 0;
  commitScope = {};
  commitPage = 0;
  groups.clear();
  if (root) commitElement(root, {0, 0, w, h}, false);
  arrangeFocus();
  noteGroups();
}

void engine::commitElement(node* n, Rect clip, bool hidden) {
  state* st = n->st;
  if (!st) return;
  node* p = n->parent;
  const bool inlineParent = p && p->kind == kindText;
  // Inline children get their boxes and fragments from the laid-out paragraph.
  if (n->kind == kindText && n->first && !inlineParent) placeInline(n, n, 0);
  const focusScope savedScope = enterScope(n);
  const uint64_t savedPage = commitPage;
  st->page = commitPage;
  if (n->flags & flagPage) commitPage = n->id;
  if (n->poseSet) {
    samplePose(n);
    posed.push_back(n);
  }

  n->world = n->transformAt(n->x, n->y);
  if (p && n->id != overlayRootID && p->world.Set) n->world = n->world.Set ? p->world.Mul(n->world) : p->world;
  st->world = n->world;
  const bool clips = (n->flags & clipFlags) != 0;
  st->clips = clips;
  if (clips) std::tie(st->clipRect, st->clipRadii) = n->clipRect();
  st->x = n->x, st->y = n->y, st->w = n->w, st->h = n->h;
  st->parent = p ? p->id : 0;
  st->flags = n->flags;
  st->rtl = (n->dir & dirRTL) != 0;
  st->anchor = n->popover ? n->popover->id : 0;
  if (p && p->st && (p->st->flags & flagDisabled)) st->flags |= flagDisabled;

  st->cursor = n->cursor;
  st->tip = n->tip;
  st->webView = n->webView;
  st->role = n->role;
  st->input = n->inputFn;
  st->caret = n->caret;
  st->takesText = n->takesText;
  st->noIME = n->noIME;
  st->copyData = n->copyData;
  if (n->textClient != st->textClient) {
    if (st->textAdapter) st->textAdapter->release();
    st->textAdapter.reset();
    st->textClient = n->textClient;
  }
  if (st->textClient && !st->textAdapter) {
    st->textAdapter = std::make_shared<textInputAdapter>();
    st->textAdapter->rt = this;
    st->textAdapter->id = st->id;
  }
  if (!st->cursor && ((n->flags & flagTakesText) || ((n->flags & flagSelectable) && st->editor)))
    st->cursor = cursorText;

  const Rect v = intersect(screenRect(n->world, Rect{n->x, n->y, n->w, n->h}), clip);
  st->vx = v.X, st->vy = v.Y, st->vw = v.W, st->vh = v.H;
  const auto& b = n->border;
  const auto& pd = n->pad;
  st->cx = n->x + b[3] + pd[3];
  st->cy = n->y + b[0] + pd[0];
  st->cw = std::max(0.0f, n->w - pd[3] - pd[1] - b[1] - b[3]);
  st->ch = std::max(0.0f, n->h - pd[2] - pd[0] - b[0] - b[2]);
  if (n->flags & (flagScrollX | flagScrollY)) {
    st->contentW = n->contentW;
    st->contentH = n->contentH;
    st->barInset = n->barInset;
  }

  const bool isHidden = (n->flags & (flagInvisible | flagGhost)) || hidden || (n->backface && n->transform.facesAway());
  if (isHidden) {
    st->vw = st->vh = 0;
    // A ghost carries the id of an element that is gone, or that another element
    // has taken over: the focus is not the ghost's to drop.
    if (focused == n->id && !(n->flags & flagGhost)) focused = 0;
  }
  if (n->webView) noteWebView(n, clip, isHidden);

  if (!(n->flags & flagPassThrough) && !isHidden) {
    if (inlineParent) {
      for (const Rect& f : n->frags) hits.push_back({st, f, n->flags});
    } else {
      hits.push_back({st, Rect{n->x, n->y, n->w, n->h}, n->flags});
    }
  }

  if ((n->flags & flagFocusable) && !(st->flags & flagDisabled) && !isHidden) {
    focusOrder.push_back(n->id);
    focusScopes.push_back(commitScope);
    if (commitScope.group && n->checked == 2 && (n->role == roleRadio || n->role == roleTab)) {
      auto g = groups.find(commitScope.group);
      if (g != groups.end() && g->second.checked == 0) g->second.checked = n->id;
    }
  }

  Rect inner = clip;
  if (clips) inner = intersect(screenRect(n->world, n->clipRect().first), clip);
  for (node* ch = n->first; ch; ch = ch->next)
    if (!(ch->flags & flagOutOfFlow)) commitElement(ch, inner, isHidden);
  for (node* ch = n->first; ch; ch = ch->next)
    if (ch->flags & flagOutOfFlow) commitElement(ch, inner, isHidden);

  commitScope = savedScope;
  commitPage = savedPage;
}

bool engine::keptAlive(const state* st) const {
  const state* s = st;
  for (int i = 0; i < maxPageChain; i++) {
    auto k = kept.find(s->id);
    if (k != kept.end() && k->second) return true;
    if (s->page == 0) return false;
    auto it = states.find(s->page);
    if (it == states.end()) return false;
    s = it->second.get();
  }
  return false;
}

void engine::prune() {
  bool lost = false;
  for (auto it = states.begin(); it != states.end();) {
    state* st = it->second.get();
    if (st->seen == frame && st->pass == pass) {
      ++it;
      continue;
    }
    if (pressed == st) {
      pressed = nullptr;
      lost = true;
    }
    if (!kept.empty() && keptAlive(st)) {
      ++it;
      continue;
    }
    if (st->textAdapter) st->textAdapter->release();
    if (scrollDrag.st == st) scrollDrag.st = nullptr;
    auto owned = states.extract(it++);
    owned.mapped()->clear();
    if (free.size() < maxFree) free.push_back(std::move(owned));
  }
  if (lost) {
    chain.clear();
    if (pointerIn) appendHitChain(chain, pointerX, pointerY);
    setHover(chain);
  }
  restoreFocus();
  if (auto it = states.find(focused); focused && it != states.end()) {
    const state* st = it->second.get();
    if (!(st->seen == frame && st->pass == pass)) focused = 0;
  }
}

void engine::restoreFocus() {
  openersGone.clear();
  for (const auto& [overlay, opener] : openers)
    if (!states.contains(overlay)) openersGone.push_back(overlay);
  for (uint64_t overlay : openersGone) {
    const uint64_t opener = openers[overlay];
    openers.erase(overlay);
    if (!states.contains(focused) && states.contains(opener)) focused = opener;
  }
}

}  // namespace ruvi::ui
