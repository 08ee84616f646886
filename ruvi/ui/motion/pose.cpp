/*
 * Turns a declared pose into a matrix and a fade that follow five channels. AnimatePose checks the
 * request and stores it on the node, samplePose heads the channels in the element's state for it,
 * and showPose advances them and writes poseM and poseFade. Without a new declaration, repose
 * advances poses still in motion and refreshes the world transforms through updateWorld.
 */
#include "ruvi/ui/motion/pose.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// The order X, Y, scale, turn, fade is also the channel index in the functions below, so index 4
// is the fade. A Scale of 0 counts as 1.
std::array<double, 5> poseTargets(const Pose& p) {
  return {p.X, p.Y, p.Scale == 0 ? 1.0 : p.Scale, p.Rotate, std::clamp(p.Fade, 0.0f, 1.0f)};
}

bool poseRecord::active() const {
  return std::any_of(ch.begin(), ch.end(), [](const channel& c) { return c.active(); });
}

node* node::AnimatePose(const Pose& p) { return AnimatePose(p, Animation{}); }
node* node::AnimatePose(const Pose& p, const Animation& a) {
  for (double v : poseTargets(p)) finiteMotion(v, "ui: transform values must be finite");
  checkAnimation(a);
  pose = p;
  // The stored animation is overwritten in place only while the record is its sole owner;
  // otherwise another holder would see its settings change.
  if (poseRecord* r = st ? st->pose.get() : nullptr; r && r->anim && r->anim.use_count() == 1) {
    *r->anim = a;
    poseAnim = r->anim;
  } else {
    poseAnim = std::make_shared<Animation>(a);
  }
  poseSet = true;
  return this;
}

Element Element::AnimatePose(const Pose& p) const { return AnimatePose(p, Animation{}); }
Element Element::AnimatePose(const Pose& p, const Animation& a) const {
  return apply([&](ui::node* n) { n->AnimatePose(p, a); });
}

void engine::samplePose(node* n) {
  state* st = n->st;
  if (!st) return;
  const std::array<double, 5> to = poseTargets(n->pose);
  const motionTime now = c.now;
  // A pose declared for the first time, or again after a frame without it,
  // starts at its target.
  if (!st->pose || frame > st->pose->frame + 1) {
    // If the last pose was declared in frame 10, frame 11 carries on from it and frame 12 starts
    // at rest.
    if (!st->pose) st->pose = std::make_shared<poseRecord>();
    for (size_t i = 0; i < 5; i++) st->pose->ch[i] = channel::resting(to[i], now);
  }
  poseRecord& r = *st->pose;
  r.frame = frame;
  r.anim = n->poseAnim;
  const Animation a = n->poseAnim ? *n->poseAnim : Animation{};
  const bool reduce = preferences().ReduceMotion;
  for (size_t i = 0; i < 5; i++) {
    // Reduced motion moves, scales and turns at once but still fades.
    if (instant() || (reduce && i < 4))
      r.ch[i].jump(to[i], now);
    else
      headFor(r.ch[i], to[i], a, now);
  }
  showPose(n, r);
}

void engine::showPose(node* n, poseRecord& r) {
  const motionTime now = c.now;
  std::array<float, 5> cur{};
  for (size_t i = 0; i < 5; i++) {
    if (r.ch[i].active()) r.ch[i].advance(now);
    cur[i] = static_cast<float>(r.ch[i].value);
  }
  // A draggable element's offset (refreshed in this frame) moves it on top of its pose.
  if (Point o; dragShift(n, o)) cur[0] += o.X, cur[1] += o.Y;
  n->poseM = {};
  if (cur[0] != 0 || cur[1] != 0 || cur[2] != 1 || cur[3] != 0) {
    scene::Affine m;
    // Points are scaled first, then turned, then moved, so the offset itself is neither scaled nor
    // turned.
    if (cur[0] != 0 || cur[1] != 0) m = scene::Translation(cur[0], cur[1]);
    m = m.Mul(scene::Rotation(cur[3]));
    if (cur[2] != 1) m = m.Mul(scene::Scaling(cur[2], cur[2]));
    n->poseM = m;
  }
  // A spring can overshoot its target, so the fade is clamped again.
  n->poseFade = std::clamp(cur[4], 0.0f, 1.0f);
  if (r.active()) repainting = true;
}

void engine::repose() {
  for (node* n : posed) {
    n->reposed = false;
    if (n->st && n->st->pose && (n->st->pose->active() || dragGliding(n))) {
      showPose(n, *n->st->pose);
      n->reposed = true;
    }
  }
  // A second loop is needed because the ancestors' marks must be final before they are read.
  for (node* n : posed) {
    if (!n->reposed) continue;
    bool covered = false;
    // A reposed ancestor's updateWorld reaches this node anyway. The climb ends at the overlay
    // root, which ignores its parent's transform.
    for (node* p = n; p->id != overlayRootID && p->parent && !covered; p = p->parent) covered = p->parent->reposed;
    if (!covered) n->updateWorld();
  }
}

// The parent's world must be current before this runs.
void node::updateWorld() {
  world = transformAt(x, y);
  if (parent && id != overlayRootID) world = world.Set ? parent->world.Mul(world) : parent->world;
  if (st) st->world = world;
  for (node* ch = first; ch; ch = ch->next) ch->updateWorld();
}

}  // namespace ruvi::ui
