/*
 * Animates elements between layouts: node::Transition queues a request, animateLayout keeps one
 * record per element id across frames, and apply writes the animated box back to the node. Each
 * record drives seven channels for position, size, opacity, scale and rotation, whose groups are
 * flagged in moving. The laid-out boxes are all read before the first is changed, then handled
 * parents first. Colours run separately in animateColors at paint time, using the records built in
 * the same frame. Both set animating while motion remains.
 */
#include "ruvi/ui/transition.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/layout.hpp"
#include "ruvi/ui/paint.hpp"
#include "ruvi/ui/pose.hpp"

namespace ruvi::ui {

std::pair<Transform, bool> tbox::turn() const {
  if (scale == 1 && rot == 0) return {Transform{}, false};
  return {Scaling(scale, scale).Then(Rotation(rot)), true};
}

// Naming none of the three properties selects them all, so the mask is never zero.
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

// Channels of other groups are left alone, so a running size motion continues when only the
// position gets a new goal.
void transitionRecord::head(const tbox& to, uint8_t groups, motionTime now) {
  const ui::Animation a = animation();
  const std::array<float, 7> v = to.vals();
  for (size_t i = 0; i < 7; i++)
    if (tboxGroups[i] & groups) headFor(ch[i], v[i], a, now);
  moving |= groups;
}

void transitionRecord::follow(const tbox& to, uint8_t props) {
  // Groups in props are animated by head and skipped here; the rest can still be moving from an
  // enter motion, which drives all groups. The mask needs the position and size bits of both flag
  // sets to agree.
  const uint8_t keep = props & (groupPosition | groupSize);
  const std::array<float, 7> oldV = target.vals(), newV = to.vals();
  for (size_t i = 0; i < 4; i++) {
    const uint8_t g = tboxGroups[i];
    if ((g & keep) || !(g & moving)) continue;
    // With a width channel at 40 of a 100 wide box, growing the box to 200 scales it to 80; an x
    // channel 30 short of its box stays 30 short. An old size of 0 has no proportion and is
    // shifted instead.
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
  // Each group starts as still and is cleared by any of its active channels, so position keeps
  // moving while x or y does.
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
      // Laying the box out again fits the content to the size shown in this frame. Descendants
      // with records of their own are applied later, so their animated boxes have the last word.
      layoutBox(n, w, h);
    }
  }
  n->x = b.x;
  n->y = b.y;
  // The factor multiplies the element's own opacity, so an element at 0.5 fading in at 0.5 shows
  // 0.25.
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

bool node::Transitioning() const {
  if (!st || !c || !c->rt) return false;
  const engine& e = *c->rt;
  if (e.closed.load(std::memory_order_acquire)) return false;
  // The previous frame counts too, since a query while building comes before this frame's
  // animateLayout. Zero is excluded because in frame 1 an unset 0 would pass as the previous
  // frame.
  const auto recent = [&](uint64_t f) { return f != 0 && (f == e.frame || f + 1 == e.frame); };
  if (st->pose && recent(st->pose->frame) && st->pose->active()) return true;
  if (const transitionRecord* r = st->trec.get(); r && recent(r->built))
    return r->moving != 0 || r->colorMoving || r->matching;
  return false;
}

Element Element::Transition(const ElementTransition& t) const {
  return apply([&](ui::node* n) { n->Transition(t); });
}

bool Element::Transitioning() const {
  const ui::node* n = node();
  return n && n->Transitioning();
}

}  // namespace ruvi::ui

namespace ruvi::ui {

// 1 collapses the width, 2 the height; only a row that is no grid and has no list rows closes
// sideways.
uint8_t collapseAxis(const node* parent) {
  return parent && parent->row && !parent->grid && listRowCount(parent) == 0 ? 1 : 2;
}

// A counting sort, stable within a depth. Depths 2, 1, 2 give starts 0, 0, 1, 3: depth 1 fills
// slot 0 and depth 2 slots 1 and 2. The span points into c.sortedUses and lasts until the next
// call.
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

// Starts the enter motion of a record that just appeared, when it has one that
// may play now.
void enterMotion(transitionRecord& r, node* n, const tbox& box, bool reduce, bool snap, uint64_t frame,
                 motionTime now) {
  if (!r.t.Enter || snap) return;
  const Motion& m = *r.t.Enter;
  // Under reduced motion only a fading motion without collapse plays, and just its opacity part.
  if (reduce && (!m.fades() || m.Collapse)) return;
  // Only the outermost element of a new subtree enters; its descendants come with it.
  if (!n->st || n->st->born != frame) return;
  if (n->parent && n->parent->st && n->parent->st->born == frame) return;
  const uint8_t axis = reduce || !m.Collapse ? 0 : collapseAxis(n->parent);
  tbox start = box;
  start.alpha = std::clamp(m.Opacity, 0.0f, 1.0f);
  if (!reduce) {
    start.x += m.X;
    start.y += m.Y;
    if (m.Scale != 0) start.scale = m.Scale;
    start.rot = m.Rotate;
    if (axis == 1) start.w = 0;
    if (axis == 2) start.h = 0;
  }
  // The channels must rest at the start before head sends them to the box: with Y 10 and Opacity 0
  // the element begins 10 lower and invisible.
  r.rest(start, now);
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
  // Leftover records alone still need the pass, because animateExits erases them.
  if (c.transitions.empty() && trans.empty()) return;
  const motionTime now = c.now;
  const bool reduce = preferences().ReduceMotion;
  std::span<transitionUse> uses = byDepth(c);
  size_t kept = 0;
  for (transitionUse& u : uses) {
    node* n = u.e;
    if (!n->parent) continue;  // the root has nowhere to move
    std::shared_ptr<transitionRecord>& slot = trans[n->id];
    // A second request for an id in this frame changes only the settings, and only for the same
    // element; another element sharing the id is ignored.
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
      // follow compares with the old target, so it must run before target is replaced below, and
      // that target must come from the frame directly before.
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
  animateExits();
}

// Records not declared in this pass end here until exit motions take them over.
void engine::animateExits() {
  // Element state may still share an erased record, so readers of trec check built first.
  std::erase_if(trans, [&](const auto& kv) { return kv.second->built != frame; });
}

void animateLayout(engine& e, float w, float h) { e.animateLayout(w, h); }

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
          // One progress channel from 0 to 1 drives both the background and the border colour.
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
    // This must come after colorFrom was taken from colorShown above; it also leaves the exact
    // target in place once the fade ends.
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
  n->bg = r.colorShown[0];
  n->borderC = r.colorShown[1];
}

}  // namespace ruvi::ui
