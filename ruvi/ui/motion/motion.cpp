// Animated values: spring validation, the closed-form spring, tweens, channel
// stepping with queued changes, the stock curves, the rubber band and the flick
// projection, and the premultiplied colour mix of colour fades; the keyed
// animations of elements (numbers, jumps, colours, loops) and their queries.
#include "ruvi/ui/motion/motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/log.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/motion/timeline.hpp"

namespace ruvi::ui {

// Whole seconds and the rest are converted apart, because a double holds integers exactly up to
// 2^53, about 104 days in nanoseconds. Division truncates toward zero, so the rest has the sign of
// the input: -1.5 s becomes -1 and -0.5.
double toSeconds(motionDuration d) {
  const int64_t ns = d.count();
  const int64_t whole = ns / 1000000000;
  return static_cast<double>(whole) + static_cast<double>(ns - whole * 1000000000) / 1e9;
}

float Linear(float t) { return t; }

// A cubic that starts at three times the average speed and ends at rest: half the time gives 1 -
// 0.125 = 0.875 of the way.
float EaseOut(float t) {
  const float u = 1.0f - t;
  return 1.0f - u * u * u;
}

void finiteMotion(double v, const char* message) {
  if (!std::isfinite(v)) base::Fatal(message);
}

// Turns the options into mass, stiffness, damping and precision, with 0 standing for the default
// of a field. There are two ways to describe the spring, Duration with Bounce or Stiffness with
// Damping, and mixing them stops the program. Mass and Precision go with either.
springConstants SpringOptions::physics() const {
  // This check comes first because comparisons with NaN are false, so a NaN would slip past the
  // sign checks below.
  for (double v : {Bounce, Mass, Stiffness, Damping, Precision, static_cast<double>(Velocity)})
    if (!std::isfinite(v)) base::Fatal("ui: spring values must be finite");
  if (Mass < 0 || Stiffness < 0 || Damping < 0 || Precision < 0 || Duration.count() < 0)
    base::Fatal("ui: spring options must not be negative");
  springConstants r;
  r.mass = Mass == 0 ? 1 : Mass;
  r.precision = Precision == 0 ? 0.001 : Precision;
  // One nonzero value is enough to choose this form, and the other then takes its default, 170 or
  // 26.
  if (Stiffness != 0 || Damping != 0) {
    if (Duration.count() != 0 || Bounce != 0)
      base::Fatal("ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
    // Used as given, not scaled by the mass.
    r.stiffness = Stiffness == 0 ? 170 : Stiffness;
    r.damping = Damping == 0 ? 26 : Damping;
  } else {
    // The limits are excluded: -1 would divide by zero below, and 1 would leave a spring without
    // damping that never comes to rest.
    if (!(Bounce > -1 && Bounce < 1)) base::Fatal("ui: spring Bounce must be between -1 and 1");
    const double period = Duration.count() == 0 ? 0.5 : toSeconds(Duration);
    const double omega = 2 * std::numbers::pi / period;
    // The damping ratio. Bounce 0 is critical damping, 0.2 gives 0.8 and overshoots, and -0.5
    // gives 2 and creeps in slowly.
    const double zeta = Bounce >= 0 ? 1 - Bounce : 1 / (1 + Bounce);
    // Both constants carry the mass as a factor, so it cancels out in the solver and the period
    // stays as asked. The defaults give a stiffness of about 157.9 and a damping of about 25.1.
    r.stiffness = omega * omega * r.mass;
    r.damping = 2 * zeta * omega * r.mass;
  }
  // The motion depends on these two ratios. Options that are finite one by one can still overflow
  // them or round them down to zero.
  const double km = r.stiffness / r.mass, cm = r.damping / r.mass;
  if (!std::isfinite(km) || !std::isfinite(cm) || km == 0 || cm == 0)
    base::Fatal("ui: spring options exceed numerical range");
  return r;
}

void checkAnimation(const Animation& a) {
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Fatal("ui: animation durations must not be negative");
  // The spring matters just when Duration is 0, so its options are checked in that case alone. The
  // constants are thrown away; the call is made for its checks, which thus run even when the
  // target does not change.
  if (a.Duration.count() == 0) (void)a.Spring.physics();
}

// Answers the exact position and speed after t seconds, where x0 is the offset from the target and
// v0 the starting speed. Being a closed form, it gives the same motion for one long step as for
// several short ones, apart from rounding.
springState solveSpring(double x0, double v0, double m, double k, double c, double t) {
  if (x0 == 0 && v0 == 0) return {0, 0};
  const double w0sq = k / m;
  const double a = 0.5 * c / m;
  const double disc = a * a - w0sq;
  const double decay = std::exp(-a * t);
  // Close to critical damping the other two branches would divide by a number near zero. The limit
  // is relative to the stiffness ratio, so it works for slow and fast springs alike.
  if (std::abs(disc) < 1e-8 * w0sq) {
    const double b = v0 + a * x0;
    return {(x0 + b * t) * decay, (v0 - a * t * b) * decay};
  }
  if (disc < 0) {
    // Too little damping: the spring swings around the target at the frequency wd while the decay
    // shrinks the swing.
    const double wd = std::sqrt(-disc);
    const double b = (v0 + a * x0) / wd;
    const double s = std::sin(wd * t), co = std::cos(wd * t);
    const double p = x0 * co + b * s;
    return {decay * p, decay * (wd * (b * co - x0 * s) - a * p)};
  }
  const double s = std::sqrt(disc);
  // The two roots multiply to w0sq, so this one follows from the other. With strong damping a and
  // s are nearly equal, and subtracting them would lose most digits.
  const double r1 = -w0sq / (a + s);  // −a + s without cancellation
  const double r2 = -a - s;
  // The weights of the two decays follow from the start: c1 + c2 is x0, and r1 c1 + r2 c2 is v0.
  const double c1 = (v0 - r2 * x0) / (r1 - r2);
  const double c2 = x0 - c1;
  const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
  return {c1 * e1 + c2 * e2, r1 * c1 * e1 + r2 * c2 * e2};
}

channel channel::resting(double v, motionTime now) {
  channel ch;
  ch.value = ch.target = v;
  ch.at = now;
  return ch;
}

// Starts from the value and time of the last step, so the channel has to be advanced to the
// present first. Delay is not looked at; callers queue a delayed change instead.
void channel::retarget(double to, const Animation& a) {
  target = to;
  moving = true;
  jumped = false;
  if (a.Duration.count() > 0) {
    curve = true;
    from = value;
    start = at;
    duration = a.Duration;
    ease = a.Ease ? a.Ease : Easing(EaseOut);
    return;
  }
  curve = false;
  const springConstants p = a.Spring.physics();
  m = p.mass;
  k = p.stiffness;
  c = p.damping;
  eps = p.precision;
  // Without a Velocity of its own the spring takes over the speed the value already has, so a
  // change in mid-flight shows no kink. A Velocity of 0 means keep that speed, not stop.
  if (a.Spring.Velocity != 0) velocity = a.Spring.Velocity;
}

void channel::advance(motionTime now) {
  if (!pending || now < pendingAt) {
    step(now);
    return;
  }
  // The old motion runs up to the moment the change was due, and the new one starts there and not
  // at this frame. With a change due at 200 ms and a frame at 250 ms, a 100 ms tween is already
  // half done.
  step(pendingAt);
  pending = false;
  retarget(pendingTo, pendingAnim);
  step(now);
}

void channel::step(motionTime now) {
  const double dt = toSeconds(now - at);
  // No time has passed, as in a second pass of the same frame, or the clock went back. Nothing
  // moves, but the channel takes the given time as its new reference.
  if (!(dt > 0)) {
    at = now;
    return;
  }
  at = now;
  const bool wasJump = jumped;
  jumped = false;
  if (!moving) {
    // A resting value keeps the speed measured by a jump for one step of up to 0.1 s. A spring
    // started in that step can then carry the throw on.
    if (!(wasJump && dt <= 0.1)) velocity = 0;
    return;
  }
  if (curve) {
    const double len = toSeconds(duration);
    // Progress is measured from the start of the tween and not summed over frames, so rounding
    // does not build up.
    double u = toSeconds(now - start) / len;
    if (u >= 1) {
      value = target;
      velocity = 0;
      moving = false;
      return;
    }
    u = std::max(u, 0.0);
    const double span = target - from;
    value = from + static_cast<double>(ease(static_cast<float>(u))) * span;
    // The slope of the curve is taken over 0.001 of progress on either side, cut off at the ends,
    // and then scaled to units per second. A linear run of 100 in 0.1 s gives 1000.
    const double lo = std::max(u - 0.001, 0.0), hi = std::min(u + 0.001, 1.0);
    const float rise = ease(static_cast<float>(hi)) - ease(static_cast<float>(lo));
    velocity = static_cast<double>(rise) * span / (hi - lo) / len;
    return;
  }
  const springState s = solveSpring(value - target, velocity, m, k, c, dt);
  value = target + s.x;
  velocity = s.v;
  // Both distance and speed must be small, since a bouncing spring passes its target at full
  // speed. The speed limit grows with the natural frequency; for the default spring it is about
  // 0.0126 per second.
  if (std::abs(s.x) <= eps && std::abs(s.v) <= eps * std::sqrt(k / m)) {
    value = target;
    velocity = 0;
    moving = false;
  }
}

// A later change replaces one that is still waiting. The motion in progress goes on until the new
// one is due.
void channel::queue(double to, const Animation& a, motionTime now) {
  pending = true;
  pendingTo = to;
  pendingAt = now + a.Delay;
  pendingAnim = a;
  pendingAnim.Delay = motionDuration{0};
}

// Ends the motion and drops a waiting change. The speed is lost too, so a caller that wants to
// keep it has to save it first.
void channel::jump(double v, motionTime now) {
  value = target = v;
  velocity = 0;
  moving = pending = false;
  at = now;
}

// Moves the whole motion, the waiting target included, to another place. The speed stays, as it
// does not depend on the origin.
void channel::shift(double d) {
  value += d;
  target += d;
  from += d;
  pendingTo += d;
}

// Converts a motion to another unit, speed included: 30 at scale 1.5 becomes 40 at scale 2. The
// old scale must not be 0.
void channel::scale(double newScale, double oldScale) {
  for (double* v : {&value, &velocity, &target, &from, &pendingTo}) *v = *v * newScale / oldScale;
}

void headFor(channel& ch, double to, const Animation& a, motionTime now) {
  ch.advance(now);
  // Asking again for the same goal changes nothing while the motion runs or waits, or once the
  // value is there. Callers can therefore repeat the request in each frame without restarting it.
  if (ch.goal() == to && (ch.moving || ch.pending || ch.value == to)) return;
  if (a.Delay.count() > 0) {
    ch.queue(to, a, now);
    return;
  }
  ch.pending = false;
  ch.retarget(to, a);
}

// Inside the range the value passes unchanged. Beyond it the excess is damped more the larger it
// gets and stays below dimension: 100 too far with a dimension of 200 shows as about 43. A
// dimension of zero or less stops hard at the bound.
float Rubberband(float value, float min, float max, float dimension) {
  const auto offset = [dimension](float over) {
    if (dimension <= 0) return 0.0f;
    return (1.0f - 1.0f / (0.55f * over / dimension + 1.0f)) * dimension;
  };
  if (value < min) return min - offset(min - value);
  if (value > max) return max + offset(value - max);
  return value;
}

// The resting place of a flick whose speed, given per second, keeps 0.998 of itself per
// millisecond. The factor comes to 499, so 1000 per second travels 499 further.
float Project(float position, float velocity) { return velocity / 1000.0f * 0.998f / 0.002f + position; }

// Channels are weighted by their alpha, so a transparent end adds no tint. Opaque red half way to
// the zero colour is still pure red with alpha 128, not a darker red.
Color mixPremultiplied(const Color& a, const Color& b, float t) {
  const float aA = static_cast<float>(a.A) / 255.0f, bA = static_cast<float>(b.A) / 255.0f;
  const float alpha = aA + (bA - aA) * t;
  // Leaves before the divisions by alpha below; a fully transparent mix has no colour to recover.
  if (alpha <= 0) return {};
  Color out;
  if (a.wide.ok() || b.wide.ok()) {
    // The last argument is the share of b after weighting by alpha, which is what the 8-bit branch
    // reaches through its premultiplied channels.
    out = mixWide(a, b, t * bA / alpha);
  } else {
    const auto mixOne = [&](uint8_t ca, uint8_t cb) {
      const float pa = static_cast<float>(ca) * aA, pb = static_cast<float>(cb) * bA;
      const float v = (pa + (pb - pa) * t) / alpha + 0.5f;
      return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    out = Color{mixOne(a.R, b.R), mixOne(a.G, b.G), mixOne(a.B, b.B), 0, {}};
  }
  out.A = alpha >= 1 ? 255 : static_cast<uint8_t>(alpha * 255.0f + 0.5f);
  return out;
}

// ---- keyed element animations ----

namespace {

// The entry of key in a keyed table of st, or none.
template <class M>
typename M::mapped_type* keyed(const owned<M>& table, const Key& key) {
  if (!table) return nullptr;
  auto it = table->find(key);
  return it == table->end() ? nullptr : &it->second;
}

// The table, made on first use.
template <class M>
M& table(owned<M>& t) {
  if (!t) t = makeRecord<M>();
  return *t;
}

}  // namespace

float node::AnimateTo(const ui::Key& key, float target) { return AnimateTo(key, target, Animation{}); }
float node::AnimateTo(const ui::Key& key, float target, const Animation& a) {
  // The checks come before the lookup of the state, so a bad value stops the program even for an
  // element that would merely get its target back.
  finiteMotion(target);
  checkAnimation(a);
  state* s = liveState();
  if (!s) return target;
  engine& e = *c->rt;
  const motionTime now = c->now;
  const double to = target;
  channel* ch = keyed(s->motions, key);
  if (!ch) {
    // The first request for a key rests at its target, so an element appears in place and does not
    // animate in from 0.
    table(s->motions).emplace(key, channel::resting(to, now));
    return target;
  }
  // Noted before the advance, which may end the motion. Without it, the frame of arrival could not
  // be told from later frames at rest.
  const bool wasActive = ch->active();
  ch->advance(now);
  if (e.preferences().ReduceMotion || e.instant()) {
    // Also a motion that the advance has just ended comes to rest in this frame.
    if (wasActive || ch->active() || ch->value != to) ch->rested = e.frame;
    ch->jump(to, now);
    return target;
  }
  // The comparison is with the goal and not with the current value, so a view that repeats its
  // target does not restart the motion or its delay.
  if (ch->goal() != to) {
    if (a.Delay.count() > 0) {
      ch->queue(to, a, now);
    } else {
      ch->pending = false;
      ch->retarget(to, a);
    }
  } else if (ch->moving && !ch->curve && !ch->pending && a.Duration.count() == 0) {
    // New spring options in flight: the motion goes on from its value and velocity.
    const springConstants p = a.Spring.physics();
    // Just the constants are replaced. The Velocity option is not applied again, or it would push
    // the value anew in each frame.
    ch->m = p.mass;
    ch->k = p.stiffness;
    ch->c = p.damping;
    ch->eps = p.precision;
  }
  if (ch->active())
    e.animating = true;
  else if (wasActive)
    ch->rested = e.frame;
  return static_cast<float>(ch->value);
}

float node::spring(const ui::Key& key, float target, std::span<const SpringOptions* const> options) {
  if (options.size() > 1) base::Fatal("ui: Spring takes at most one SpringOptions");
  Animation a;
  if (!options.empty()) a.Spring = *options[0];
  return AnimateTo(key, target, a);
}

float node::Animate(const ui::Key& key, float target, motionDuration d) {
  return AnimateWith(key, target, d, Easing(EaseOut));
}

float node::AnimateWith(const ui::Key& key, float target, motionDuration d, const Easing& ease) {
  Animation a;
  // At least 1 ms, because a Duration of 0 would select the spring and not a very short tween.
  a.Duration = std::max<motionDuration>(d, std::chrono::milliseconds(1));
  a.Ease = ease ? ease : Easing(EaseOut);
  return AnimateTo(key, target, a);
}

float node::Jump(const ui::Key& key, float value) {
  finiteMotion(value);
  state* s = liveState();
  if (!s) return value;
  const motionTime now = c->now;
  channel* ch = keyed(s->motions, key);
  if (!ch) {
    // Made by a jump, so the next jump measures its speed from here.
    table(s->motions).emplace(key, channel::resting(value, now)).first->second.jumped = true;
    return value;
  }
  const double dt = toSeconds(now - ch->at);
  // Two jumps close together measure a speed: from 4 to 10 in 20 ms is 300 per second. In a second
  // pass at the same time dt is 0, neither branch runs, and the speed found before stays.
  if (dt > 0 && dt <= 0.1 && ch->jumped) {
    ch->velocity = (value - ch->value) / dt;
  } else if (dt > 0) {
    // The value was animated before, or the last jump is too long ago. The advance brings the
    // speed up to date, and after more than 0.1 s it counts as none.
    ch->advance(now);
    if (dt > 0.1) ch->velocity = 0;
  }
  // Saved because the channel's own jump sets the speed to 0.
  const double v = ch->velocity;
  ch->jump(value, now);
  ch->velocity = v;
  ch->jumped = true;
  return value;
}

float node::Velocity(const ui::Key& key) const {
  state* s = liveState();
  const channel* ch = s ? keyed(s->motions, key) : nullptr;
  return ch ? static_cast<float>(ch->velocity) : 0;
}

// Numbers are searched first, then colours, then sequences, so a key used in several of them is
// answered by the first. An unknown key counts as settled.
bool node::Settled(const ui::Key& key) const {
  state* s = liveState();
  if (!s) return true;
  if (const channel* ch = keyed(s->motions, key)) return !ch->active();
  if (const colorMotion* m = keyed(s->colorMotions, key)) return !m->k.active();
  if (const sequence* q = keyedSequence(*s, key)) return q->done;
  return true;
}

bool node::Arrived(const ui::Key& key) const {
  state* s = liveState();
  if (!s) return false;
  // Arrival is stored as a frame number, so the answer stays true through later passes of that
  // frame and lapses by itself in the next one.
  const uint64_t frame = c->rt->frame;
  if (const channel* ch = keyed(s->motions, key)) return ch->rested == frame;
  if (const colorMotion* m = keyed(s->colorMotions, key)) return m->k.rested == frame;
  if (const sequence* q = keyedSequence(*s, key)) return q->rested == frame;
  return false;
}

bool node::InView() const {
  state* s = liveState();
  // The recorded size may be one frame old, since the view asks before the present frame has been
  // laid out.
  return s && c->rt->frame <= s->seen + 1 && s->vw > 0 && s->vh > 0;
}

Color node::AnimateColor(const ui::Key& key, Color target) { return AnimateColor(key, target, Animation{}); }
// The channel carries progress from 0 to 1 and not a colour, so springs, tweens and delays work as
// they do for numbers. While a delay runs the progress is 0 and the old colour stays.
Color node::AnimateColor(const ui::Key& key, Color target, const Animation& a) {
  checkAnimation(a);
  state* s = liveState();
  if (!s) return target;
  engine& e = *c->rt;
  const motionTime now = c->now;
  colorMotion* m = keyed(s->colorMotions, key);
  if (!m) {
    table(s->colorMotions).emplace(key, colorMotion{target, target, target, channel::resting(1, now)});
    return target;
  }
  const bool wasActive = m->k.active();
  m->k.advance(now);
  if (target != m->to) {
    if (e.instant()) {
      m->k = channel::resting(1, now);
    } else {
      // A change in mid-flight starts from the colour on screen now.
      m->from = m->shown;
      m->k = channel::resting(0, now);
      headFor(m->k, 1, a, now);
    }
  }
  m->to = target;
  if (m->k.active()) {
    // A spring that bounces goes beyond 1, and the clamp keeps the mix between the two colours.
    m->shown = mixPremultiplied(m->from, target, std::clamp(static_cast<float>(m->k.value), 0.0f, 1.0f));
    e.animating = true;
  } else {
    m->shown = target;
    if (wasActive) m->k.rested = e.frame;
  }
  return m->shown;
}

float node::Loop(const ui::Key& key, motionDuration period, const Easing& curve) {
  if (!curve) base::Fatal("ui: Loop needs an easing curve");
  state* s = liveState();
  if (!s) return curve(0);
  engine& e = *c->rt;
  const motionTime now = c->now;
  keyedValues<anim>& loops = table(s->anims);
  auto it = loops.find(key);
  if (it == loops.end()) it = loops.emplace(key, anim{now}).first;
  e.animating = true;
  // The lower limit also prevents a division by zero in the remainder below.
  const int64_t p = std::max<motionDuration>(period, std::chrono::milliseconds(1)).count();
  // The second remainder makes the result positive if the clock lies before the start: -300 in a
  // period of 1000 becomes 700.
  const int64_t r = (((now - it->second.start).count() % p) + p) % p;
  return curve(static_cast<float>(r) / static_cast<float>(p));
}

// ---- the Element forms ----

float Element::AnimateTo(const ui::Key& key, float target) const { return AnimateTo(key, target, Animation{}); }
// The element forms answer 0 for a handle without a node, not the target, which is the answer for
// a node without state.
float Element::AnimateTo(const ui::Key& key, float target, const Animation& a) const {
  ui::node* n = node();
  return n ? n->AnimateTo(key, target, a) : 0;
}
float Element::Animate(const ui::Key& key, float target, motionDuration d) const {
  ui::node* n = node();
  return n ? n->Animate(key, target, d) : 0;
}
float Element::AnimateWith(const ui::Key& key, float target, motionDuration d, const Easing& ease) const {
  ui::node* n = node();
  return n ? n->AnimateWith(key, target, d, ease) : 0;
}
float Element::Jump(const ui::Key& key, float value) const {
  ui::node* n = node();
  return n ? n->Jump(key, value) : 0;
}
float Element::Velocity(const ui::Key& key) const {
  ui::node* n = node();
  return n ? n->Velocity(key) : 0;
}
bool Element::Settled(const ui::Key& key) const {
  ui::node* n = node();
  // An unresolved handle is not settled, although a live element reports an unknown key as
  // settled.
  return n && n->Settled(key);
}
bool Element::Arrived(const ui::Key& key) const {
  ui::node* n = node();
  return n && n->Arrived(key);
}
bool Element::InView() const {
  ui::node* n = node();
  return n && n->InView();
}
Color Element::AnimateColor(const ui::Key& key, Color target) const { return AnimateColor(key, target, Animation{}); }
Color Element::AnimateColor(const ui::Key& key, Color target, const Animation& a) const {
  ui::node* n = node();
  return n ? n->AnimateColor(key, target, a) : Color{};
}
float Element::Loop(const ui::Key& key, motionDuration period, const Easing& curve) const {
  ui::node* n = node();
  return n ? n->Loop(key, period, curve) : 0;
}

// The keyed tables of element states (node.hpp): made on first use, copied with
// a state, emptied with it.
animTable* newRecord(animTable*) { return new animTable(); }
// The pointer argument is unused; its type alone selects the overload for the table wanted.
channelTable* newRecord(channelTable*) { return new channelTable(); }
colorMotionTable* newRecord(colorMotionTable*) { return new colorMotionTable(); }
animTable* copyRecord(const animTable& t) { return new animTable(t); }
channelTable* copyRecord(const channelTable& t) { return new channelTable(t); }
colorMotionTable* copyRecord(const colorMotionTable& t) { return new colorMotionTable(t); }
// Drops the entries and leaves the table object in place for its owner to fill again.
void clearRecord(animTable& t) noexcept { t.clear(); }
void clearRecord(channelTable& t) noexcept { t.clear(); }
void clearRecord(colorMotionTable& t) noexcept { t.clear(); }
void deleteRecord(animTable* t) noexcept { delete t; }
void deleteRecord(channelTable* t) noexcept { delete t; }
void deleteRecord(colorMotionTable* t) noexcept { delete t; }

}  // namespace ruvi::ui
