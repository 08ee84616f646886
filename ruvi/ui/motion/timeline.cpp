/*
 * Turns frame time into animated values, both for keyed value sequences and for timelines on which
 * a view places its tweens anew in every build. The two kinds keep their records in the element's
 * state and map elapsed time to a position through playhead(). A timeline request passes
 * node::Timeline, begin, tick and cue before tweens are placed, so the position is fixed first and
 * show() reads it. That position relies on the length measured by the previous frame's build.
 * While something moves, the engine's animating flag is set so that another frame follows.
 */
#include "ruvi/ui/motion/timeline.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/node.hpp"

namespace ruvi::ui {

playPosition playhead(motionDuration t, motionDuration length, int64_t repeat, bool alternate, motionDuration gap) {
  if (t.count() <= 0) return {};
  if (length.count() <= 0) return {t, 0, false};
  // The max drops a negative gap, so a cycle is at least one length long and the divisor below
  // stays above zero.
  const int64_t cycle = std::max(length.count(), length.count() + gap.count());
  const int64_t pass = t.count() / cycle, rem = t.count() % cycle;
  // The second test finds the end inside the last cycle: length 1s, gap 500ms and repeat 1 at t =
  // 2.5s give pass 1 and rem 1s, which is finished although pass 2 has not begun.
  if (repeat != RepeatForever && (pass >= repeat + 1 || (pass == repeat && rem >= length.count()))) {
    // The last play ends without waiting out its gap.
    const bool backwards = alternate && (repeat + 1) % 2 == 0;
    return {backwards ? motionDuration{0} : length, pass, true};
  }
  int64_t position = std::min(rem, length.count());  // a gap holds the play's end
  // Mirrored after the clamp, so the gap behind an odd play rests at 0, where that play ended.
  if (alternate && pass % 2 == 1) position = length.count() - position;
  return {motionDuration{position}, pass, false};
}

float sequence::finalValue() const {
  // Forever counts as an even number of plays.
  const int64_t plays = options.Repeat == RepeatForever ? 0 : options.Repeat + 1;
  return options.Alternate && plays % 2 == 0 ? frames.front().Value : frames.back().Value;
}

sequence::sampled sequence::sample(motionTime now) const {
  if (done) return {value, true};
  const motionDuration t = now - start;
  if (t.count() < 0) return {from, false};
  const playPosition p = playhead(t, frames.back().At, options.Repeat, options.Alternate, options.RepeatDelay);
  if (p.finished) return {finalValue(), true};
  for (size_t i = 1; i < frames.size(); i++) {
    const Keyframe& k = frames[i];
    // Stops at the first segment that ends at or after the position; a position exactly on a later
    // frame belongs to the segment ending there.
    if (p.position > k.At) continue;
    const Keyframe& prev = frames[i - 1];
    // A restarted sequence glides from where the old one was.
    const float a = i == 1 && p.pass == 0 ? from : prev.Value;
    // The divisor is above zero because checkKeyframes demands strictly increasing times.
    const float u = static_cast<float>((p.position - prev.At).count()) / static_cast<float>((k.At - prev.At).count());
    const float eased = k.Ease ? k.Ease(u) : Linear(u);
    return {a + eased * (k.Value - a), false};
  }
  return {finalValue(), false};
}

void checkKeyframes(std::span<const Keyframe> frames, std::span<const KeyframeOptions* const> options) {
  if (frames.size() < 2 || frames.front().At.count() != 0)
    base::Fatal("ui: Keyframes needs at least two frames starting at zero");
  for (size_t i = 0; i < frames.size(); i++) {
    if (!std::isfinite(frames[i].Value)) base::Fatal("ui: keyframe values must be finite");
    if (i > 0 && frames[i].At <= frames[i - 1].At) base::Fatal("ui: keyframe times must strictly increase");
  }
  if (options.size() > 1) base::Fatal("ui: Keyframes takes at most one KeyframeOptions");
  if (!options.empty()) {
    const KeyframeOptions& o = *options[0];
    if (o.Repeat < RepeatForever || o.Delay.count() < 0 || o.RepeatDelay.count() < 0)
      base::Fatal("ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative");
  }
}

// ---- keyframes in element states ----

sequence* keyedSequence(const state& st, const Key& key) {
  if (!st.sequences) return nullptr;
  auto it = st.sequences->find(key);
  return it == st.sequences->end() ? nullptr : it->second.get();
}

// Answers the value of the sequence under key for this frame. Frames and options are copied when a
// run starts; later changes to them are still checked but have no effect until Run differs.
float node::keyframes(const ui::Key& key, std::span<const Keyframe> frames,
                      std::span<const KeyframeOptions* const> options) {
  checkKeyframes(frames, options);
  state* s = liveState();
  if (!s) return frames.front().Value;
  engine& e = *c->rt;
  const motionTime now = c->now;
  const KeyframeOptions o = options.empty() ? KeyframeOptions{} : *options[0];
  sequence* q = keyedSequence(*s, key);
  if (!q || q->options.Run != o.Run) {
    auto fresh = std::make_shared<sequence>();
    // Samples the old sequence at now, before its map entry is replaced below; its stored value
    // would be the one of an earlier call.
    fresh->from = q ? q->sample(now).value : frames.front().Value;
    fresh->frames.assign(frames.begin(), frames.end());
    fresh->options = o;
    fresh->start = now + o.Delay;
    fresh->value = fresh->from;
    if (!s->sequences) s->sequences = std::make_unique<keyedMap<sequence>>();
    q = fresh.get();
    (*s->sequences)[key] = std::move(fresh);
  }
  if (q->done) return q->value;
  if (e.preferences().ReduceMotion) {
    q->value = q->finalValue();
    q->done = true;
    q->rested = e.frame;
    return q->value;
  }
  const sequence::sampled v = q->sample(now);
  q->value = v.value;
  q->done = v.finished;
  if (v.finished)
    q->rested = e.frame;
  else
    e.animating = true;  // frames keep coming through delays and pauses too
  return q->value;
}

}  // namespace ruvi::ui

namespace ruvi::ui {

// ---- timelines ----

Placement After(motionDuration offset) { return {placeAfter, offset, {}}; }
Placement With(motionDuration offset) { return {placeWith, offset, {}}; }
Placement At(motionDuration time) { return {placeAt, time, {}}; }
Placement AtLabel(std::string name, motionDuration offset) { return {placeLabel, offset, std::move(name)}; }

motionDuration timelineState::end() const {
  const TimelineOptions& o = options;
  if (o.Repeat == RepeatForever || duration.count() <= 0) return o.Delay + duration;
  // Pauses lie between plays, so there is one fewer of them: Delay 100ms, duration 400ms, Repeat 1
  // and RepeatDelay 50ms give 100 + 800 + 50 = 950ms.
  return o.Delay + (o.Repeat + 1) * duration + o.Repeat * o.RepeatDelay;
}

namespace {
// The handle of elements that are not live: it is never written.
Timeline missingTimeline;
}  // namespace

// Finds or creates the record under key and readies its handle for this pass. Options are checked
// before the element is, so misuse stops the program even when the element is not live.
ui::Timeline& node::Timeline(const ui::Key& key, const TimelineOptions& o) {
  if (o.Repeat < RepeatForever || o.Delay.count() < 0 || o.RepeatDelay.count() < 0)
    base::Fatal("ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative");
  if (o.Seek && o.Progress) base::Fatal("ui: a Timeline takes Seek or Progress, not both");
  state* s = liveState();
  if (!s) return missingTimeline;
  const engine& e = *c->rt;
  if (!s->timelines) s->timelines = std::make_unique<keyedMap<timelineState>>();
  std::shared_ptr<timelineState>& slot = (*s->timelines)[key];
  if (!slot) slot = std::make_shared<timelineState>();
  timelineState& r = *slot;
  if (r.node == this && r.frame == e.frame && r.pass == e.pass)
    base::Fatal(fmt::format(
        "ui: an element asked for its Timeline {} twice in one build: give each timeline a key of its own",
        key.literal()));
  r.node = this;
  ui::Timeline& h = r.handle;
  h.c = c;
  h.st = &r;
  h.prevStart = h.prevEnd = {};
  h.begin(o);
  return h;
}

ui::Timeline& Element::Timeline(const ui::Key& key, const TimelineOptions& o) const {
  ui::node* n = node();
  return n ? n->Timeline(key, o) : missingTimeline;
}

// A new frame advances the clock; another pass of the same frame collects the tweens again; a
// request in the same pass by another node keeps what has been placed.
void Timeline::begin(const TimelineOptions& o) {
  timelineState& r = *st;
  const engine& e = *c->rt;
  r.options = o;
  if (r.frame != e.frame) {
    r.frame = e.frame;
    r.pass = e.pass;
    // The length measured by the last build takes effect here, before build is cleared, and then
    // stays the same for the passes of this frame.
    r.duration = r.build;
    r.build = {};
    r.segs.clear();
    r.labels.clear();
    tick(o);
  } else if (r.pass != e.pass) {
    // Another pass of the same frame: the clock does not advance twice.
    r.pass = e.pass;
    r.build = {};
    r.segs.clear();
    r.labels.clear();
    cue(o);
  } else {
    cue(o);
  }
}

// Adds the time since the previous frame's request, using moving and reverse as the last cue left
// them. New options therefore act from this frame on, not on the gap behind it.
void Timeline::tick(const TimelineOptions& o) {
  timelineState& r = *st;
  const motionTime now = c->now;
  if (!r.started) {
    r.started = true;
    r.at = now;
    r.run = o.Run;  // the first frame is not a restart
    cue(o);
    return;
  }
  r.built = true;
  const motionDuration dt = now - r.at;
  // Updated at rest too; otherwise a pause would be added in one jump on resuming.
  r.at = now;
  if (dt.count() > 0 && r.moving) {
    // Running backwards stops at the end of the delay and never re-enters it.
    r.raw = r.reverse ? std::max(r.raw - dt, std::min(r.raw, o.Delay)) : r.raw + dt;
  }
  cue(o);
}

// Derives the shown position t and the done, moving and holding flags from raw, the clock position
// that includes Delay. It adds no elapsed time, so further passes can call it again.
void Timeline::cue(const TimelineOptions& o) {
  timelineState& r = *st;
  engine& e = *c->rt;
  if (o.Run != r.run) {
    r.run = o.Run;
    r.raw = {};
    r.done = r.over = false;
    r.rested = 0;
    // end() reads r.options, which begin() has already set to this request's.
    if (o.Reverse) r.raw = r.end();
  }
  r.reverse = o.Reverse;
  if (o.Seek) r.raw = o.Delay + *o.Seek;
  if (o.Progress)
    r.raw = o.Delay + motionDuration{static_cast<int64_t>(static_cast<double>(*o.Progress) *
                                                          static_cast<double>(r.duration.count()))};
  // An explicit position overrides reduced motion. Otherwise over, once set, lasts until a new
  // Run.
  const bool explicitly = o.Seek || o.Progress;
  if (explicitly)
    r.over = false;
  else if (!o.Paused && e.preferences().ReduceMotion)
    r.over = true;
  // The final state is told by atStart, so it needs no measured length and already holds in the
  // first frame.
  if (r.over) {
    const int64_t plays = o.Repeat == RepeatForever ? 0 : o.Repeat + 1;
    r.atStart = o.Reverse || (o.Alternate && plays % 2 == 0);
    r.t = r.atStart ? motionDuration{0} : r.duration;
    r.done = true;
    r.moving = false;
    r.holding = true;
    if (r.rested == 0) r.rested = e.frame;
    return;
  }
  // Cuts off the last frame's overshoot: raw 390ms plus 50ms on a 400ms timeline becomes 400ms,
  // from where a reversal or an added tween continues.
  if (o.Repeat != RepeatForever && r.duration.count() > 0) r.raw = std::min(r.raw, r.end());
  r.raw = std::max(r.raw, motionDuration{0});
  const motionDuration elapsed = r.raw - o.Delay;
  const playPosition p = playhead(elapsed, r.duration, o.Repeat, o.Alternate, o.RepeatDelay);
  r.t = p.position;
  r.done = p.finished;
  // An empty timeline is finished once it has been built; a reversed run when it
  // is back at the start.
  if (elapsed.count() > 0 && r.duration.count() <= 0) r.done = r.built;
  if (o.Reverse) r.done = elapsed.count() <= 0;
  r.holding = o.Paused || explicitly;
  r.moving = !r.done && !r.holding;
  if (r.done) {
    if (r.rested == 0) r.rested = e.frame;
  } else {
    r.rested = 0;
    // A positioned timeline not yet built needs one more frame to measure its
    // length and land the seek.
    if ((explicitly && !r.built) || r.moving) e.animating = true;
  }
}

motionDuration Timeline::place(std::span<const Placement* const> p) const {
  if (p.size() > 1) base::Fatal("ui: a Timeline placement takes at most one Placement");
  const Placement none;
  const Placement& pl = p.empty() ? none : *p[0];
  motionDuration start = prevEnd + pl.at;
  if (pl.kind == placeWith) {
    start = prevStart + pl.at;
  } else if (pl.kind == placeAt) {
    start = pl.at;
  } else if (pl.kind == placeLabel) {
    const auto& labels = st->labels;
    // Searched from the back, so the latest of equal names wins. Labels are cleared for each pass,
    // so a label must be placed before the tween that names it.
    auto it = std::find_if(labels.rbegin(), labels.rend(), [&](const timelineLabel& l) { return l.name == pl.label; });
    if (it == labels.rend()) base::Fatal("ui: a Timeline has no label " + pl.label);
    start = it->at + pl.at;
  }
  // With(-50ms) after a tween that starts at 0 would give -50ms and is raised to 0.
  return std::max(start, motionDuration{0});
}

float Timeline::tween(const ui::Tween& tw, std::span<const Placement* const> p) {
  if (!std::isfinite(tw.From) || !std::isfinite(tw.To)) base::Fatal("ui: tween values must be finite");
  if (tw.Duration.count() < 0) base::Fatal("ui: animation durations must not be negative");
  if (!st) return tw.From;
  timelineState& r = *st;
  const motionDuration start = place(p);
  r.segs.push_back({start, tw.Duration, tw.From, tw.To, tw.Ease});
  const motionDuration end = start + tw.Duration;
  if (r.build < end) {
    r.build = end;
    // A finished timeline that grows plays on into the new part.
    if (r.done && !r.over && !r.reverse && !r.holding && r.duration < end) {
      // cue() has cleared moving for this frame; unless it is set again, the next tick() adds no
      // time.
      r.moving = true;
      c->rt->animating = true;
    }
  }
  prevStart = start;
  prevEnd = end;
  return show(r.segs.back());
}

// Leaves prevStart, prevEnd and the length alone, so a label between two tweens does not shift the
// second.
void Timeline::label(std::string_view name, std::span<const Placement* const> p) {
  if (!st) return;
  const motionDuration at = place(p);
  st->labels.push_back({std::string(name), at});
}

float Timeline::show(const tweenSeg& s) const {
  const timelineState& r = *st;
  if (r.over) return r.atStart ? s.from : s.to;
  // A tween without duration is a step at its start; answering it here also keeps a zero divisor
  // out of the division below.
  if (s.dur.count() <= 0) return r.t < s.start ? s.from : s.to;
  if (r.t <= s.start) return s.from;
  if (r.t >= s.start + s.dur) return s.to;
  const float u = static_cast<float>((r.t - s.start).count()) / static_cast<float>(s.dur.count());
  const float eased = s.ease ? s.ease(u) : EaseOut(u);
  return s.from + eased * (s.to - s.from);
}

// The new length grows from zero during a build, so the previous one answers until it is passed.
motionDuration Timeline::Duration() const { return st ? std::max(st->duration, st->build) : motionDuration{0}; }

motionDuration Timeline::Time() const {
  if (!st) return {};
  if (st->over) return st->atStart ? motionDuration{0} : Duration();
  return std::min(st->t, Duration());
}

float Timeline::Progress() const {
  if (!st) return 0;
  if (st->over) return st->atStart ? 0 : 1;
  const motionDuration d = Duration();
  if (d.count() > 0)
    return std::clamp(static_cast<float>(st->t.count()) / static_cast<float>(d.count()), 0.0f, 1.0f);
  if (st->done) return st->atStart ? 0 : 1;
  return 0;
}

// A run that finished but has grown in this pass is not settled, so the answer can change after a
// tween is placed. Reduced and reversed runs do not wait for the new length.
bool Timeline::Settled() const {
  return st && st->done && (st->over || st->reverse || st->duration >= st->build);
}

bool Timeline::Arrived() const { return st && st->rested != 0 && st->rested == c->rt->frame; }

}  // namespace ruvi::ui
