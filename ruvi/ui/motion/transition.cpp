// Element transitions after layout. animateLayout (called by layoutTree) takes the
// pass's requests by depth and jumps instead of moving in a snap frame (the window
// resized, or animations disabled for the frame); of a new subtree only the
// outermost element plays its Enter motion. animateExits keeps a vanished element
// with an Exit as a ghost: a deep copy of its previous subtree marked flagGhost
// (hidden from hits, focus, selection and accessibility), linked again under its
// old parent in every frame of the exit. animateMatches (after place) flies a new
// element from the box its Match key had in the previous frame; animateColors
// fades background and border once per frame.
#include "ruvi/ui/motion/transition.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include "ruvi/ui/paint/effect.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/motion/pose.hpp"

namespace ruvi::ui {

std::pair<Transform, bool> tbox::turn() const {
  if (scale == 1 && rot == 0) return {Transform{}, false};
  return {Scaling(scale, scale).Then(Rotation(rot)), true};
}

uint8_t transitionRecord::properties() const {
  const uint8_t m = (t.Position ? transitPosition : 0) | (t.Size ? transitSize : 0) | (t.Colors ? transitColors : 0);
  return m ? m : transitPosition | transitSize | transitColors;
}

motionDuration transitionRecord::duration() const {
  using namespace std::chrono_literals;
  return t.Duration > motionDuration{0} ? t.Duration : motionDuration{200ms};
}

ui::Animation transitionRecord::animation() const {
  if (t.Animation) return *t.Animation;
  ui::Animation a;
  a.Duration = duration();
  a.Ease = t.Ease ? t.Ease : Easing{EaseOut};
  return a;
}

void transitionRecord::rest(const tbox& b, motionTime now) {
  const std::array<float, 7> v = b.vals();
  for (size_t i = 0; i < 7; i++) ch[i] = channel::resting(v[i], now);
}

void transitionRecord::head(const tbox& to, uint8_t groups, motionTime now) {
  const ui::Animation a = animation();
  const std::array<float, 7> v = to.vals();
  for (size_t i = 0; i < 7; i++)
    if (tboxGroups[i] & groups) headFor(ch[i], v[i], a, now);
  moving |= groups;
}

void transitionRecord::follow(const tbox& to, uint8_t props) {
  const uint8_t keep = props & (groupPosition | groupSize);
  const std::array<float, 7> oldV = target.vals(), newV = to.vals();
  for (size_t i = 0; i < 4; i++) {
    const uint8_t g = tboxGroups[i];
    if ((g & keep) || !(g & moving)) continue;
    const double old = oldV[i], d = double(newV[i]) - old;
    if (d == 0) continue;
    // A size keeps its proportion to the box; a position keeps its offset.
    if (g == groupSize && old > 0)
      ch[i].scale(newV[i], old);
    else
      ch[i].shift(d);
  }
}

tbox transitionRecord::sample(const tbox& tgt, motionTime now) {
  uint8_t still = groupPosition | groupSize | groupOpacity | groupTurn;
  const std::array<float, 7> to = tgt.vals();
  std::array<float, 7> v{};
  for (size_t i = 0; i < 7; i++) {
    const uint8_t g = tboxGroups[i];
    if (!(g & moving)) {
      ch[i] = channel::resting(to[i], now);
    } else {
      ch[i].advance(now);
      if (ch[i].active()) still &= uint8_t(~g);
    }
    v[i] = float(ch[i].value);
  }
  moving &= uint8_t(~still);
  if (moving == 0) {
    collapse = 0;
    return tgt;  // exactly the laid-out box, free of rounding
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

void transitionRecord::apply(node* n, const tbox& b) {
  if (b.w != n->w || b.h != n->h) {
    const float w = std::max(0.0f, b.w), h = std::max(0.0f, b.h);
    if (collapse != 0) {
      // The content keeps its full layout and is cut off.
      n->w = w;
      n->h = h;
      n->Clip();
    } else {
      layoutBox(n, w, h);
    }
  }
  n->x = b.x;
  n->y = b.y;
  if (b.alpha < 1) {
    n->opacity = std::max(0.0f, (n->opacitySet ? n->opacity : 1.0f) * b.alpha);
    n->opacitySet = true;
  }
  if (auto [tr, set] = b.turn(); set) n->transform = n->transform.Then(tr);
}

node* node::Transition(const ElementTransition& t) {
  c->transitions.push_back({this, t, nullptr});
  return this;
}

Element Element::Transition(const ElementTransition& t) const {
  return apply([&](ui::node* n) { n->Transition(t); });
}

}  // namespace ruvi::ui

namespace ruvi::ui {

uint8_t collapseAxis(const node* parent) {
  return parent && parent->row && !parent->grid && listRowCount(parent) == 0 ? 1 : 2;
}

std::span<transitionUse> byDepth(context& c) {
  std::vector<transitionUse>& uses = c.transitions;
  int64_t deepest = 0;
  for (const transitionUse& u : uses) deepest = std::max(deepest, u.e->depth);
  std::vector<int>& starts = c.depthStarts;
  starts.assign(size_t(deepest) + 2, 0);
  for (const transitionUse& u : uses) starts[size_t(u.e->depth) + 1]++;
  for (size_t i = 1; i < starts.size(); i++) starts[i] += starts[i - 1];
  c.sortedUses.resize(uses.size());
  for (const transitionUse& u : uses) c.sortedUses[size_t(starts[size_t(u.e->depth)]++)] = u;
  return {c.sortedUses.data(), c.sortedUses.size()};
}

namespace {

// The far end of motion m from box: its opacity, and under full motion its
// offset, scale, rotation and collapse along axis (1 width, 2 height).
tbox farEnd(const tbox& box, const Motion& m, uint8_t axis, bool reduce) {
  tbox b = box;
  b.alpha = std::clamp(m.Opacity, 0.0f, 1.0f);
  if (!reduce) {
    b.x += m.X;
    b.y += m.Y;
    if (m.Scale != 0) b.scale = m.Scale;
    b.rot = m.Rotate;
    if (axis == 1) b.w = 0;
    if (axis == 2) b.h = 0;
  }
  return b;
}

// Starts the enter motion of a record that just appeared, when it has one that
// may play now.
void enterMotion(transitionRecord& r, node* n, const tbox& box, bool reduce, bool snap, uint64_t frame,
                 motionTime now) {
  if (!r.t.Enter || snap) return;
  const Motion& m = *r.t.Enter;
  if (reduce && (!m.fades() || m.Collapse)) return;
  // Only the outermost element of a new subtree enters; its descendants come with it.
  if (!n->st || n->st->born != frame) return;
  if (n->parent && n->parent->st && n->parent->st->born == frame) return;
  const uint8_t axis = reduce || !m.Collapse ? 0 : collapseAxis(n->parent);
  r.rest(farEnd(box, m, axis, reduce), now);
  r.moving = 0;
  r.collapse = axis;
  r.head(box, groupPosition | groupSize | groupOpacity | groupTurn, now);
}

}  // namespace

void engine::animateLayout(float w, float h) {
  const bool snap = w != laidW || h != laidH || instant();
  laidW = w;
  laidH = h;
  exitsBuilt = false;
  if (c.transitions.empty() && trans.empty()) return;
  const motionTime now = c.now;
  const bool reduce = preferences().ReduceMotion;
  std::span<transitionUse> uses = byDepth(c);
  size_t kept = 0;
  for (transitionUse& u : uses) {
    node* n = u.e;
    if (!n->parent) continue;  // the root has nowhere to move
    std::shared_ptr<transitionRecord>& slot = trans[n->id];
    if (slot && slot->built == frame) {
      if (slot->elem == n) slot->t = u.t;
      continue;
    }
    if (!slot) slot = std::make_shared<transitionRecord>();
    transitionRecord& r = *slot;
    r.fresh = r.built + 1 != frame;
    r.t = u.t;
    r.elem = n;
    r.parent = n->parent->id;
    r.built = frame;
    r.next = {n->x, n->y, n->w, n->h};
    if (r.ghost) {
      // Back during its exit: turn around from wherever the exit got to.
      r.ghost = nullptr;
      r.ghostKept.reset();
      r.fresh = false;
      r.collapse = 0;
      r.head(r.next, groupPosition | groupSize | groupOpacity | groupTurn, now);
    }
    if (n->st) n->st->trec = slot;
    if (r.t.Exit) exitsBuilt = true;
    u.r = &r;
    uses[kept++] = u;
  }
  for (transitionUse& u : uses.first(kept)) {
    transitionRecord& r = *u.r;
    node* n = u.e;
    const tbox box = r.next;
    if (r.fresh) {
      r.rest(box, now);
      r.moving = 0;
      r.collapse = 0;
      enterMotion(r, n, box, reduce, snap, frame, now);
    } else if (snap || (reduce && (r.moving & uint8_t(~groupOpacity)) != 0)) {
      r.rest(box, now);
      r.moving = 0;
      r.collapse = 0;
    } else {
      const uint8_t props = r.properties();
      uint8_t changed = 0;
      if ((props & transitPosition) && (box.x != r.target.x || box.y != r.target.y)) changed |= groupPosition;
      if ((props & transitSize) && (box.w != r.target.w || box.h != r.target.h)) changed |= groupSize;
      if (reduce) changed = 0;
      if (r.laid + 1 == frame) r.follow(box, props);
      if (changed) r.head(box, changed, now);
    }
    r.target = box;
    r.laid = frame;
    tbox shown = box;
    if (r.moving) shown = r.sample(box, now);
    if (r.moving) {
      animating = true;
    } else {
      r.rest(box, now);
      r.collapse = 0;
    }
    r.shown = shown;
    r.apply(n, shown);
  }
  animateExits(c.root, now, reduce);
}

void animateLayout(engine& e, float w, float h) { e.animateLayout(w, h); }

}  // namespace ruvi::ui

namespace ruvi::ui {

namespace {

// Copies n (and its subtree) into the store as an inert element that belongs to
// no pass: links to other elements and to live application state are dropped,
// caches are rebuilt by its own layout.
node* ghostCopy(const node* n, ghostStore& into, int64_t depth) {
  node* g = into.nodes.emplace_back(std::make_unique<node>(*n)).get();
  if (n->st) {
    state* s = into.states.emplace_back(std::make_unique<state>(*n->st)).get();
    s->trec.reset();
    s->track = nullptr;
    g->st = s;
  }
  g->parent = g->first = g->last = g->next = nullptr;
  g->nchild = 0;
  g->depth = depth;
  g->serial = 0;
  g->track = nullptr;
  g->popover = g->placeOn = nullptr;  // the same link: an attachment target
  g->list = nullptr;
  g->rowsOf = nullptr;
  g->overflow = nullptr;
  g->activeDescendant = g->nameFrom = nullptr;
  g->field = nullptr;
  g->form = nullptr;
  g->followX = nullptr;
  g->colFit = nullptr;
  g->gridFit = nullptr;
  g->inputFn = nullptr;
  g->ghosts = false;
  g->poseSet = false;
  g->tl.reset();
  g->measures = {};
  g->nmeasure = 0;
  g->leaf = {};
  g->leafOK = false;
  g->flags = (g->flags & ~uint32_t(flagModal | flagPage | flagNoTabStop)) | flagGhost;
  for (const node* ch = n->first; ch; ch = ch->next)
    if (ch->leaving == 0) appendChild(g, ghostCopy(ch, into, depth + 1));
  return g;
}

// Where an exit ends: the box shown at removal moved by the Exit motion.
tbox exitBox(const transitionRecord& r, bool reduce) { return farEnd(r.gone, *r.t.Exit, r.collapse, reduce); }

// Whether the element of a record that vanished in this frame may play its exit.
bool mayExit(const transitionRecord& r, bool reduce, bool instant, uint64_t frame) {
  if (!r.t.Exit || instant || r.laid + 1 != frame || !r.elem) return false;
  return !reduce || (r.t.Exit->fades() && !r.t.Exit->Collapse);
}

}  // namespace

node* ghostOf(const node* n, ghostStore& into) { return ghostCopy(n, into, n->depth); }

std::unordered_map<uint64_t, node*>& engine::elementsByID(node* root) {
  byID.clear();
  // Depth first, parents before children: a later element of the same id wins.
  const auto walk = [&](const auto& self, node* n) -> void {
    byID[n->id] = n;
    for (node* ch = n->first; ch; ch = ch->next) self(self, ch);
  };
  if (root) walk(walk, root);
  return byID;
}

// Records not declared in this pass: an element that just vanished either ends
// here or leaves as a ghost inside its old parent, which is rebuilt into the tree
// in every frame of its exit.
void engine::animateExits(node* root, motionTime now, bool reduce) {
  bool found = false;
  for (auto it = trans.begin(); it != trans.end();) {
    transitionRecord& r = *it->second;
    if (r.built == frame) {
      ++it;
      continue;
    }
    if (!r.ghost && !mayExit(r, reduce, instant(), frame)) {
      it = trans.erase(it);
      continue;
    }
    if (!found) {
      elementsByID(root);
      found = true;
    }
    const auto p = byID.find(r.parent);
    node* parent = p == byID.end() ? nullptr : p->second;
    if (!parent || parent->leaving != 0) {
      it = trans.erase(it);
      continue;
    }
    if (!r.ghost) {
      r.ghostKept = std::make_shared<ghostStore>();
      r.ghost = ghostOf(r.elem, *r.ghostKept);
      r.ghost->leaving = (r.elem->flags & flagOutOfFlow) ? 2 : 1;
      r.ghost->flags |= flagOutOfFlow;
      r.opacity = r.elem->opacitySet ? r.elem->opacity / std::max(r.shown.alpha, 0.001f) : 1.0f;
      r.turn = r.ghost->transform;
      r.gone = r.shown;
      r.collapse = !reduce && r.t.Exit->Collapse ? collapseAxis(parent) : 0;
      r.elem = nullptr;
      r.head(exitBox(r, reduce), groupPosition | groupSize | groupOpacity | groupTurn, now);
    }
    const tbox shown = r.sample(exitBox(r, reduce), now);
    if (r.moving == 0) {
      it = trans.erase(it);
      continue;
    }
    node* g = r.ghost;
    g->next = nullptr;
    appendChild(parent, g);
    parent->ghosts = true;
    layoutBox(g, r.gone.w, r.gone.h);
    if (shown.w != r.gone.w || shown.h != r.gone.h) {
      g->w = std::max(0.0f, shown.w);
      g->h = std::max(0.0f, shown.h);
      g->Clip();
    }
    g->x = shown.x;
    g->y = shown.y;
    g->opacity = std::max(0.0f, shown.alpha) * r.opacity;
    g->opacitySet = true;
    g->transform = r.turn;
    if (auto [tr, set] = shown.turn(); set) g->transform = g->transform.Then(tr);
    r.shown = shown;
    animating = true;
    ++it;
  }
}

}  // namespace ruvi::ui

namespace ruvi::ui {

void node::showAt(float x, float y, float w, float h) {
  const float dx = x - this->x, dy = y - this->y;
  if (this->w == w && this->h == h) {
    shift(this, dx, dy);
    return;
  }
  // Ghost children, the tail of the child list, are placed already: they keep out
  // of the new layout and placement and only move along.
  node *keep = nullptr, *ghostsFrom = first;
  while (ghostsFrom && ghostsFrom->leaving == 0) keep = ghostsFrom, ghostsFrom = ghostsFrom->next;
  node* const ghostsTo = last;
  if (ghostsFrom) {
    (keep ? keep->next : first) = nullptr;
    last = keep;
  }
  layoutBox(this, w, h);
  this->x = x;
  this->y = y;
  place(this, 0, 0);
  if (ghostsFrom) {
    (last ? last->next : first) = ghostsFrom;
    last = ghostsTo;
    for (node* g = ghostsFrom; g; g = g->next) shift(g, dx, dy);
  }
}

// Called once per frame after placement: an element whose match key was shown by
// another element in the previous frame flies from that element's window box.
void engine::animateMatches() {
  std::erase_if(matched, [&](const auto& kv) { return kv.second.frame + 1 < frame; });
  const motionTime now = c.now;
  const bool reduce = preferences().ReduceMotion;
  for (const transitionUse& u : c.transitions) {
    node* n = u.e;
    if (u.t.Match.empty() || !n->st) continue;
    transitionRecord* rp = n->st->trec.get();
    if (!rp || rp->elem != n || rp->built != frame) continue;
    transitionRecord& r = *rp;
    const Rect box{n->x, n->y, n->w, n->h};
    const auto from = matched.find(u.t.Match);
    if (reduce || instant()) {
      r.matching = false;
    } else if (r.fresh && from != matched.end() && from->second.id != n->id && from->second.frame + 1 == frame) {
      const matchRec& m = from->second;
      const std::array<float, 4> at{m.box.X, m.box.Y, m.box.W, m.box.H};
      for (size_t i = 0; i < 4; i++) r.match[i] = channel::resting(at[i], now);
      r.matching = true;
      if (m.colors != std::array<Color, 2>{}) {
        // The colour pass fades from the old element's colours.
        r.colorSet = true;
        r.colorTarget = r.colorShown = m.colors;
        r.colorFrame = frame - 1;
      }
    }
    Rect shown = box;
    if (r.matching) {
      const ui::Animation a = r.animation();
      const std::array<float, 4> to{box.X, box.Y, box.W, box.H};
      bool active = false;
      for (size_t i = 0; i < 4; i++) {
        headFor(r.match[i], to[i], a, now);
        r.match[i].advance(now);
        active = active || r.match[i].active();
      }
      if (!active) {
        r.matching = false;
      } else {
        shown = {float(r.match[0].value), float(r.match[1].value), std::max(0.0f, float(r.match[2].value)),
                 std::max(0.0f, float(r.match[3].value))};
        n->showAt(shown.X, shown.Y, shown.W, shown.H);
        animating = true;
      }
    }
    matchRec& m = matched[u.t.Match];
    if (m.id != n->id) m.colors = {};
    m.frame = frame;
    m.id = n->id;
    m.box = shown;
  }
}

void animateMatches(engine& e) { e.animateMatches(); }

}  // namespace ruvi::ui

namespace ruvi::ui {

// Called by the painter after the element's style hook, for an element whose
// state holds a transition record.
void engine::animateColors(node* n) {
  transitionRecord* rp = n->st->trec.get();
  if (!rp || rp->elem != n || rp->built != frame) return;
  transitionRecord& r = *rp;
  if (!(r.properties() & transitColors)) return;
  // A frame painted twice shows the colours it took the first time.
  if (r.colorFrame != frame) {
    const std::array<Color, 2> cur{n->bg, n->borderC};
    if (r.colorSet && r.colorFrame + 1 == frame) {
      if (cur != r.colorTarget) {
        if (instant()) {
          r.colorMoving = false;
        } else {
          r.colorFrom = r.colorShown;  // from what is on screen, mid-fade too
          r.colorMoving = true;
          r.colorK = channel::resting(0, c.now);
          headFor(r.colorK, 1, r.animation(), c.now);
        }
      }
    } else {
      r.colorMoving = false;  // not painted last frame: show the colours directly
    }
    r.colorTarget = cur;
    r.colorSet = true;
    r.colorFrame = frame;
    r.colorShown = cur;
    if (r.colorMoving) {
      r.colorK.advance(c.now);
      if (r.colorK.active()) {
        const float t = std::clamp(float(r.colorK.value), 0.0f, 1.0f);
        for (size_t i = 0; i < 2; i++) r.colorShown[i] = mixPremultiplied(r.colorFrom[i], cur[i], t);
        animating = true;
      } else {
        r.colorMoving = false;
      }
    }
  }
  if (!r.t.Match.empty())
    if (auto m = matched.find(r.t.Match); m != matched.end() && m->second.id == n->id) m->second.colors = r.colorShown;
  n->bg = r.colorShown[0];
  n->borderC = r.colorShown[1];
}

// Where each match key was last shown (engine.hpp) and the pass's transition
// requests (context.hpp).
matchTable* newRecord(matchTable*) { return new matchTable(); }
void deleteRecord(matchTable* p) noexcept { delete p; }
transitionUses* newRecord(transitionUses*) { return new transitionUses(); }
void deleteRecord(transitionUses* p) noexcept { delete p; }

void context::forgetTransitions() {
  transitions.clear();
  sortedUses.clear();
}

}  // namespace ruvi::ui
