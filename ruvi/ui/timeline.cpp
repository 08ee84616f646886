/*
 * Turns the frame clock into the value of a keyed keyframe sequence. Each node::keyframes call
 * validates its input, finds or starts the sequence stored under the key in the element's state,
 * then samples it: playhead folds elapsed time into a position within one play, and sample
 * interpolates between the two frames around it. The caller's frames and options are copied only
 * at a start, so later calls merely advance or report that copy.
 */
#include "ruvi/ui/timeline.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/node.hpp"

namespace ruvi::ui {

playPosition playhead(motionDuration t, motionDuration length, int64_t repeat, bool alternate, motionDuration gap) {
  if (t.count() <= 0) return {};
  if (length.count() <= 0) return {t, 0, false};
  const int64_t cycle = std::max(length.count(), length.count() + gap.count());
  // With length 1 s, gap 500 ms and repeat 1, t = 2500 ms gives pass 1 and rem 1000 ms, which
  // already finishes; waiting for pass 2 would take until 3 s.
  const int64_t pass = t.count() / cycle, rem = t.count() % cycle;
  if (repeat != RepeatForever && (pass >= repeat + 1 || (pass == repeat && rem >= length.count()))) {
    // The last play ends without waiting out its gap.
    const bool backwards = alternate && (repeat + 1) % 2 == 0;
    return {backwards ? motionDuration{0} : length, pass, true};
  }
  int64_t position = std::min(rem, length.count());  // a gap holds the play's end
  // Mirroring comes after the clamp, so the gap after an odd play holds the start: rem 1200 ms of
  // a 1 s play is clamped to 1 s and becomes 0.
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
    // A position exactly on a frame belongs to the segment ending there, so u is 1; the strictly
    // increasing times keep the divisor below above zero.
    if (p.position > k.At) continue;
    const Keyframe& prev = frames[i - 1];
    // A restarted sequence glides from where the old one was.
    const float a = i == 1 && p.pass == 0 ? from : prev.Value;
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
    // The old sequence is sampled under its own options and start, so a restart begins at the
    // value it has now, and sample holds that through the new delay.
    fresh->from = q ? q->sample(now).value : frames.front().Value;
    fresh->frames.assign(frames.begin(), frames.end());
    fresh->options = o;
    fresh->start = now + o.Delay;
    fresh->value = fresh->from;
    if (!s->sequences) s->sequences = std::make_unique<keyedMap<sequence>>();
    // The raw pointer is taken before the move and stays valid, because the map's shared pointer
    // then owns the same object.
    q = fresh.get();
    (*s->sequences)[key] = std::move(fresh);
  }
  // A finished sequence returns early, which leaves rested at the frame it ended in and requests
  // no more frames.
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
