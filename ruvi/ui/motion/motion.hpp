#pragma once
// Animated values: a channel is one float64 that follows its target as an eased
// tween of fixed length or as a damped spring solved in closed form. Channels are
// plain records stored by value in their owners (element states, scroll states,
// poses, drags and transitions); they never ask for frames themselves: an owner
// whose channel still moves after advancing sets the engine's animating flag.
//
// Also the keyed tables kept in element states (colour motions, loops) and the
// rubber-band and flick-projection helpers.
#include <chrono>
#include <cstdint>
#include <functional>

#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/timing.hpp"

namespace ruvi::ui {

// A duration as float64 seconds: whole seconds plus the remaining nanoseconds / 1e9.
double toSeconds(motionDuration d);

// t unchanged.
float Linear(float t);
// 1 − (1 − t)³ in float32: the default curve of tweens.
float EaseOut(float t);

// The physical constants of a spring.
struct springConstants {
  double mass = 1, stiffness = 0, damping = 0, precision = 0;
};

// A spring, given either by Stiffness/Damping (at least one non-zero; the other
// defaults to 170 or 26) or by Duration/Bounce (both of those zero). The zero
// options are the critically damped spring of period 0.5 s.
struct SpringOptions {
  motionDuration Duration{0};  // undamped period; 0 means 0.5 s
  double Bounce = 0;           // strictly between −1 and 1; below 0 overdamped
  double Mass = 0;             // 0 means 1
  double Stiffness = 0;
  double Damping = 0;
  double Precision = 0;  // rest threshold in value units; 0 means 0.001
  float Velocity = 0;    // when not 0, the starting velocity (units per second)

  // Validates the options and turns either form into constants; bad options stop
  // the program with a message beginning "ui: spring".
  springConstants physics() const;
};

// How a value moves to a new target: a tween when Duration > 0, otherwise a spring;
// the change takes effect Delay after it was asked for.
struct Animation {
  motionDuration Duration{0};
  Easing Ease;  // empty: EaseOut
  SpringOptions Spring;
  motionDuration Delay{0};
};

// Displacement and velocity of a damped spring t seconds after starting at
// displacement x0 with velocity v0.
struct springState {
  double x = 0, v = 0;
};
springState solveSpring(double x0, double v0, double m, double k, double c, double t);

// One animated value.
struct channel {
  double value = 0, velocity = 0, target = 0;
  motionTime at{};  // stepped up to here
  bool moving = false;
  double m = 0, k = 0, c = 0, eps = 0;  // the spring's constants
  bool curve = false;                   // the current (or last) motion is a tween
  double from = 0;                      // the tween's start value
  motionTime start{};                   // and start time
  motionDuration duration{0};
  Easing ease;
  bool pending = false;  // a delayed change of target is queued
  double pendingTo = 0;
  motionTime pendingAt{};
  Animation pendingAnim;  // with Delay 0
  uint64_t rested = 0;    // the frame in which an owner saw it come to rest; 0 never
  bool jumped = false;    // the last change was an immediate set

  // A channel at rest on v at time now.
  static channel resting(double v, motionTime now);

  // Starts a motion toward target from the current value and velocity (the
  // animation's Delay is the caller's business).
  void retarget(double to, const Animation& a);
  // Brings the channel to now, applying a queued change whose time has come.
  void advance(motionTime now);
  // Moves the current motion on to now.
  void step(motionTime now);
  // Where the channel is heading: the queued target, else the target.
  double goal() const { return pending ? pendingTo : target; }
  // Queues a change of target to `to` at now + delay with animation a.
  void queue(double to, const Animation& a, motionTime now);
  // Puts the channel at rest on v at time now, dropping any queued change.
  void jump(double v, motionTime now);
  // Adds d to the value and every target; the velocity stays.
  void shift(double d);
  // Rescales value, velocity and targets by newScale / oldScale.
  void scale(double newScale, double oldScale);
  // Whether a tween or spring runs or a change is queued.
  bool active() const { return moving || pending; }
};

// Heads ch for `to` with a, honouring its Delay; a running motion toward the same
// value is never restarted.
void headFor(channel& ch, double to, const Animation& a, motionTime now);

// value with its part beyond [min, max] damped; dimension ≤ 0 clamps.
float Rubberband(float value, float min, float max, float dimension);
// The resting point of a flick at position with velocity (points per second).
float Project(float position, float velocity);

// The premultiplied-alpha mix of two colours at t (the weight of b).
Color mixPremultiplied(const Color& a, const Color& b, float t);

// A keyed colour change: from where it started, to the latest target, the colour
// shown last, and its progress from 0 to 1.
struct colorMotion {
  Color from, to, shown;
  channel k;
};

// A keyed endless cycle: when it was first asked for.
struct anim {
  motionTime start{};
};

// The keyed tables of an element state (node.hpp).
struct animTable : keyedValues<anim> {};
struct channelTable : keyedValues<channel> {};
struct colorMotionTable : keyedValues<colorMotion> {};

// Stops the program with message (by default "ui: animation values must be
// finite") unless v is finite.
void finiteMotion(double v, const char* message = "ui: animation values must be finite");
// Stops the program unless the animation's Duration and Delay are not negative
// and, for a spring, its options are valid.
void checkAnimation(const Animation& a);

}  // namespace ruvi::ui
