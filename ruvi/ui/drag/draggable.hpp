#pragma once
// Draggable elements: an element picked up with the primary button follows the
// pointer on one or both axes, resists beyond its bounds with a rubber band, keeps
// its momentum when flicked, may snap to an application-chosen rest and settles on
// springs. The element keeps its place in the layout; what moves is an offset in
// its parent's coordinates, drawn as an extra translation of its pose.
#include <array>
#include <cstdint>
#include <functional>

#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {

// The axes a draggable element moves on (0 means both).
inline constexpr uint8_t Horizontal = 1, Vertical = 2;

struct DraggableOptions {
  uint8_t Axis = 0;             // Horizontal, Vertical or both (0 means both)
  const Rect* Bounds = nullptr;  // allowed offsets X..X+W, Y..Y+H; none: unbounded
  bool Rigid = false;           // clamp hard instead of the rubber band
  // On release, maps the projected resting offset to where the element rests.
  std::function<Point(Point)> Snap;
  ui::Animation Animation;  // the settle after a release and the follow of outside changes
};

// The per-element record of a draggable element, kept in its state.
struct dragRecord {
  std::array<channel, 2> ch;  // the offset: horizontal, vertical
  uint64_t frame = 0;         // engine frame of the last Draggable call; 0 never
  uint8_t axes = 3;
  Rect bounds;
  bool bounded = false, rigid = false;
  bool pressing = false, caught = false;
  Point from;  // shown offset when the press began
  Point own;   // the offset when the caller keeps none

  Point at() const { return {static_cast<float>(ch[0].value), static_cast<float>(ch[1].value)}; }
  // The displayed offset: at, held inside the bounds when rigid.
  Point shown() const { return rigid ? clamp(at()) : at(); }
  // p with each draggable axis limited to the bounds (when bounded).
  Point clamp(Point p) const;
  bool moving() const { return ch[0].active() || ch[1].active(); }
  // Both channels at rest on p.
  void hold(Point p, motionTime now);
  void advance(motionTime now);
  // The following position for p: a fixed axis keeps from, a bounded free axis
  // passes through the rubber band over the dimension (w, h), or is clamped when rigid.
  Point band(Point p, float w, float h) const;
  // Springs (or tweens) each axis to `to` starting with velocity v.
  void settle(Point to, Point v, const ui::Animation& a, bool instant, motionTime now);
  // Heads each axis to `to` as an outside change, honouring the Delay.
  void head(Point to, const ui::Animation& a, bool instant, motionTime now);
};

// The release velocity of a flick: capped at 8000 points per second, zero when
// not finite.
Point flingVelocity(Point v);

}  // namespace ruvi::ui
