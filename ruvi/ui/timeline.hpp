#pragma once
// Keyframe sequences: a keyed list of values at given times, played on the frame
// clock with a start delay, repeats (or forever), alternating direction and a
// pause between plays, restarted by a change of the caller's run counter. The
// playhead maps elapsed time to a position inside such a repeated play.
#include <cstdint>
#include <span>
#include <vector>

#include "ruvi/ui/key.hpp"
#include "ruvi/ui/motion.hpp"

namespace ruvi::ui {

// One value of a sequence: At from the start of a play (the first at 0, then
// strictly increasing); Ease shapes the segment that ends here (empty: Linear).
struct Keyframe {
  motionDuration At{0};
  float Value = 0;
  Easing Ease;
};

// Plays forever.
inline constexpr int64_t RepeatForever = -1;

struct KeyframeOptions {
  uint64_t Run = 0;  // a different value than last time restarts the sequence
  int64_t Repeat = 0;  // extra plays after the first; RepeatForever
  bool Alternate = false;  // every second play runs backwards
  motionDuration Delay{0};  // before the first play
  motionDuration RepeatDelay{0};  // after each play but the last
};

// Where a repeated play stands: the position inside the current play and the
// play's index from 0.
struct playPosition {
  motionDuration position{0};
  int64_t pass = 0;
  bool finished = false;
};

// The playhead elapsed into plays of length, repeated repeat more times (−1 for
// ever), every odd play backwards when alternate, with gap between plays.
playPosition playhead(motionDuration elapsed, motionDuration length, int64_t repeat, bool alternate,
                      motionDuration gap);

// A running keyframe sequence, kept in the element's state under its key.
struct sequence {
  std::vector<Keyframe> frames;  // copied at the start
  KeyframeOptions options;
  motionTime start{};  // the start's frame time plus Delay
  float from = 0;      // where the first segment of the first play starts
  float value = 0;     // answered by the latest call
  bool done = false;
  uint64_t rested = 0;  // the engine frame in which it finished; 0 before

  // The value at now and whether the sequence has finished by then.
  struct sampled {
    float value = 0;
    bool finished = false;
  };
  sampled sample(motionTime now) const;
  // The value the sequence ends on.
  float finalValue() const;
};

struct state;
// The sequence of key in an element's state, or none.
sequence* keyedSequence(const state& st, const Key& key);

// Stops the program unless frames and options make a playable sequence.
void checkKeyframes(std::span<const Keyframe> frames, std::span<const KeyframeOptions* const> options);

}  // namespace ruvi::ui
