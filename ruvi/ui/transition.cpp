#include "ruvi/ui/transition.hpp"

#include <algorithm>
#include <chrono>

#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/layout.hpp"
#include "ruvi/ui/pose.hpp"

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

bool node::Transitioning() const {
  if (!st || !c || !c->rt) return false;
  const engine& e = *c->rt;
  if (e.closed.load(std::memory_order_acquire)) return false;
  const auto recent = [&](uint64_t f) { return f != 0 && (f == e.frame || f + 1 == e.frame); };
  if (st->pose && recent(st->pose->frame) && st->pose->active()) return true;
  if (const transitionRecord* r = st->trec.get(); r && recent(r->built))
    return r->moving != 0 || r->colorMoving || r->matching;
  return false;
}

Element Element::Transition(const ElementTransition& t) const {
  if (ui::node* n = node()) n->Transition(t);
  return *this;
}

bool Element::Transitioning() const {
  const ui::node* n = node();
  return n && n->Transitioning();
}

}  // namespace ruvi::ui
