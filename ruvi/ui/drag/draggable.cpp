/*
 * Moves an element with the pointer and lets it glide on afterwards, as an offset in its parent's
 * coordinates. In each build node::Draggable reads the press track from the element's state, turns
 * window travel into an offset, and writes that to the caller's Point or to the record's own. A
 * release picks a resting place and sets two channels, one per axis, moving towards it; painting
 * advances the same channels through dragShift. The record is tied to the frame counter, so
 * Draggable has to be called in every frame or the motion is forgotten.
 */
#include "ruvi/ui/drag/draggable.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/motion/pose.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {

namespace {

// Flicks faster than this (points per second) count as this fast.
constexpr double maxFling = 8000;

void finiteOffset(Point p) {
  // A NaN would slip through the comparisons in clamp and head, so offsets from the caller and
  // from Snap are stopped here.
  if (!std::isfinite(p.X) || !std::isfinite(p.Y)) base::Fatal("ui: drag offset values must be finite");
}

void checkDraggable(const DraggableOptions& o) {
  if (o.Axis & ~(Horizontal | Vertical)) base::Fatal("ui: Draggable's Axis must be Horizontal, Vertical or both");
  if (const Rect* b = o.Bounds) {
    for (float v : {b->X, b->Y, b->W, b->H})
      if (!std::isfinite(v)) base::Fatal("ui: drag bounds values must be finite");
    // std::clamp requires its lower limit not to exceed the upper one. A size of zero is allowed
    // and pins the axis to one value.
    if (b->W < 0 || b->H < 0) base::Fatal("ui: Draggable's Bounds must not have a negative size");
  }
  checkAnimation(o.Animation);
}

}  // namespace

Point dragRecord::clamp(Point p) const {
  if (!bounded) return p;
  // With X = 0 and W = 100, an offset of 130 becomes 100. An axis the element does not move on is
  // left as it is, even outside the bounds.
  if (axes & Horizontal) p.X = std::clamp(p.X, bounds.X, bounds.X + bounds.W);
  if (axes & Vertical) p.Y = std::clamp(p.Y, bounds.Y, bounds.Y + bounds.H);
  return p;
}

void dragRecord::hold(Point p, motionTime now) {
  ch[0] = channel::resting(p.X, now);
  ch[1] = channel::resting(p.Y, now);
}

void dragRecord::advance(motionTime now) {
  for (channel& c : ch)
    if (c.active()) c.advance(now);
}

Point dragRecord::band(Point p, float w, float h) const {
  // A locked axis goes back to its offset at the press, so sideways pointer travel has no effect
  // on it.
  if (!(axes & Horizontal)) p.X = from.X;
  if (!(axes & Vertical)) p.Y = from.Y;
  if (!bounded) return p;
  if (rigid) return clamp(p);
  if (axes & Horizontal) p.X = Rubberband(p.X, bounds.X, bounds.X + bounds.W, w);
  if (axes & Vertical) p.Y = Rubberband(p.Y, bounds.Y, bounds.Y + bounds.H, h);
  return p;
}

void dragRecord::settle(Point to, Point v, const ui::Animation& a, bool instant, motionTime now) {
  const float target[2] = {to.X, to.Y}, velocity[2] = {v.X, v.Y};
  for (size_t i = 0; i < 2; i++) {
    channel& c = ch[i];
    // The velocity alone never bounces an axis that is already there.
    if (target[i] == c.value) continue;
    if (instant) {
      c = channel::resting(target[i], now);
      continue;
    }
    ui::Animation with = a;
    // The delay is meant for outside changes; after a release the element must move on at once.
    // The copy also gives each axis its own starting velocity.
    with.Delay = {};
    with.Spring.Velocity = velocity[i];
    c.at = now;
    c.retarget(target[i], with);
  }
}

void dragRecord::head(Point to, const ui::Animation& a, bool instant, motionTime now) {
  const float target[2] = {to.X, to.Y};
  for (size_t i = 0; i < 2; i++) {
    channel& c = ch[i];
    if (instant) {
      if (c.active() || c.value != target[i]) c = channel::resting(target[i], now);
    } else if (c.goal() != target[i]) {
      // Reached only when the goal changes, so calling head in every build does not restart a
      // motion already under way.
      headFor(c, target[i], a, now);
    }
  }
}

Point flingVelocity(Point v) {
  // Computed in double so that squaring large floats cannot overflow. A velocity of (12000, 16000)
  // has speed 20000 and is scaled by 0.4 to (4800, 6400), keeping its direction.
  const double speed = std::hypot(static_cast<double>(v.X), static_cast<double>(v.Y));
  if (!std::isfinite(speed)) return {};
  if (speed <= maxFling) return v;
  const float k = static_cast<float>(maxFling / speed);
  return {v.X * k, v.Y * k};
}

bool engine::draggedAway(state* st) {
  const dragRecord* r = st ? st->dragRec.get() : nullptr;
  // Accepts a record from the previous frame too, so the answer also holds when asked before
  // Draggable runs in this build.
  return r && frame <= r->frame + 1 && st->drag.far && pressButton == 0;
}

node* node::Draggable(Point* offset, const DraggableOptions& o) {
  checkDraggable(o);
  state* st = liveState();
  if (!st) return this;
  engine* e = c->rt;
  const motionTime now = c->now;
  if (!st->dragRec) st->dragRec = std::make_shared<dragRecord>();
  dragRecord& r = *st->dragRec;
  Point& off = offset ? *offset : r.own;
  finiteOffset(off);
  // New, or missing from the last frame: the motion is forgotten and the element
  // rests on its offset.
  if (r.frame == 0 || e->frame > r.frame + 1) {
    // The element's own offset outlives the reset, so one whose caller keeps no offset stays where
    // it was left.
    const Point own = r.own;
    r = dragRecord{};
    r.own = own;
    r.hold(off, now);
  }
  r.frame = e->frame;
  r.axes = o.Axis == 0 ? (ui::Horizontal | ui::Vertical) : o.Axis;
  r.rigid = o.Rigid;
  r.bounded = o.Bounds != nullptr;
  r.bounds = o.Bounds ? *o.Bounds : Rect{};
  flags |= flagDraggable;
  poseSet = true;

  // The channels must be current before shown is read, or a press would catch a gliding element at
  // an outdated position.
  r.advance(now);
  Point cur = r.shown();
  const bool instant = e->preferences().ReduceMotion || e->instant();
  const auto write = [&](Point p) {
    // Only a real change sets consumed; marking every write would ask for another pass even when
    // nothing moved.
    if (off == p) return;
    off = p;
    e->consumed = true;
  };
  const bool primary = e->pressButton == 0;
  const bool held = st->pressed && primary && enabled();
  const bool released = !st->pressed && st->released && primary;

  // released covers a press and release that both came between two builds, which would otherwise
  // never be picked up.
  if (!r.pressing && (held || released)) {
    r.pressing = true;
    // Must be read before hold, which brings both channels to rest.
    r.caught = r.moving();
    r.from = cur;
    r.hold(cur, now);
    if (r.caught) write(cur);
  }

  // Window points map into the parent's coordinates, where the offset lives.
  scene::Affine space;
  bool spaceOK = true;
  float dimW = st->w, dimH = st->h;
  if (parent && id != overlayRootID && parent->st) {
    // When the parent's transform has no inverse, spaceOK is false and the pointer does not move
    // the element.
    std::tie(space, spaceOK) = parent->st->world.Inverse();
    dimW = parent->st->w, dimH = parent->st->h;
  }
  const dragTrack& t = st->drag;
  if (r.pressing && t.far && spaceOK) {
    // Mapping both ends and subtracting cancels the parent's translation. Under a parent scaled by
    // 2, 30 points of window travel move the offset by 15. It is measured from the press each
    // time, so errors do not add up.
    const auto [ax, ay] = space.Point(t.ox, t.oy);
    const auto [bx, by] = space.Point(t.ox + t.wx, t.oy + t.wy);
    cur = r.band({r.from.X + (bx - ax), r.from.Y + (by - ay)}, dimW, dimH);
    r.hold(cur, now);
    write(cur);
  }

  if (r.pressing && !held) {
    r.pressing = false;
    if (t.far || r.caught) {
      Point v;
      // A press that ended without a release, such as by the element being disabled, settles with
      // zero velocity.
      if (released && spaceOK && t.far) {
        const auto [vx, vy] = space.VectorAt(t.ox + t.wx, t.oy + t.wy, st->releaseWX, st->releaseWY);
        v = flingVelocity({vx, vy});
      }
      Point to = cur;
      // Snap gets the point where the momentum would carry the element, held inside the bounds.
      // Without Snap the element rests where it was let go, or at the nearest allowed offset.
      if (o.Snap) {
        Point projected = cur;
        if (r.axes & ui::Horizontal) projected.X = Project(cur.X, v.X);
        if (r.axes & ui::Vertical) projected.Y = Project(cur.Y, v.Y);
        to = o.Snap(r.clamp(projected));
        finiteOffset(to);
      }
      if (!(r.axes & ui::Horizontal)) to.X = cur.X;
      if (!(r.axes & ui::Vertical)) to.Y = cur.Y;
      // Snap may answer outside the bounds, so its result is clamped again.
      to = r.clamp(to);
      // The caller's offset takes the final resting value at once, while the drawn offset is still
      // gliding towards it.
      write(to);
      r.settle(to, v, o.Animation, instant, now);
      return this;
    }
  }

  if (!r.pressing) {
    // With no press, an offset changed by the caller is pulled into the bounds, written back and
    // followed.
    const Point to = r.clamp(off);
    write(to);
    r.head(to, o.Animation, instant, now);
  }
  return this;
}

Point node::DragOffset() {
  state* st = liveState();
  if (!st || !st->dragRec) return {};
  engine* e = c->rt;
  dragRecord& r = *st->dragRec;
  if (e->frame > r.frame + 1) return {};
  r.advance(c->now);
  // Keeps frames coming so that a view reading the offset follows the whole glide.
  if (r.moving()) e->animating = true;
  return r.shown();
}

Element Element::Draggable(Point* offset, const DraggableOptions& o) const {
  return apply([&](ui::node* n) { n->Draggable(offset, o); });
}

node* node::Draggable(Point* offset) { return Draggable(offset, DraggableOptions{}); }

Element Element::Draggable(Point* offset) const { return Draggable(offset, DraggableOptions{}); }

bool engine::dragShift(node* n, Point& shift) {
  dragRecord* d = n->st ? n->st->dragRec.get() : nullptr;
  if (!d || d->frame != frame) return false;
  // Taken before advancing, to notice the step in which the glide ends.
  const bool was = d->moving();
  d->advance(c.now);
  shift = d->shown();
  // Painting alone shows the glide; when it ends the view runs once more.
  if (d->moving())
    repainting = true;
  else if (was)
    animating = true;
  return true;
}

bool engine::dragGliding(const node* n) const {
  const dragRecord* d = n->st ? n->st->dragRec.get() : nullptr;
  return d && d->frame == frame && d->moving();
}

Point Element::DragOffset() const {
  ui::node* n = node();
  return n ? n->DragOffset() : Point{};
}

// Whether the pose, the element transition (moves, colours, flights) or the
// draggable's offset still moves; the draggable is the highest of the three
// folders, so the question that spans them is answered here.
bool node::Transitioning() const {
  if (!st || !c || !c->rt) return false;
  const engine& e = *c->rt;
  if (e.closed.load(std::memory_order_acquire)) return false;
  // A record counts if it was used in this frame or the one before; 0 means never.
  const auto recent = [&](uint64_t f) { return f != 0 && (f == e.frame || f + 1 == e.frame); };
  if (st->pose && recent(st->pose->frame) && st->pose->active()) return true;
  if (st->dragRec && recent(st->dragRec->frame) && st->dragRec->moving()) return true;
  if (const transitionRecord* r = st->trec.get(); r && recent(r->built))
    return r->moving != 0 || r->colorMoving || r->matching;
  return false;
}

bool Element::Transitioning() const {
  const ui::node* n = node();
  return n && n->Transitioning();
}

}  // namespace ruvi::ui
