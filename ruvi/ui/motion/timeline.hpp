#pragma once
// Keyframe sequences and timelines. Keyframe sequences: a keyed list of values at given times, played on the frame
// clock with a start delay, repeats (or forever), alternating direction and a
// pause between plays, restarted by a change of the caller's run counter. The
// playhead maps elapsed time to a position inside such a repeated play.
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "ruvi/ui/core/key.hpp"
#include "ruvi/ui/motion/motion.hpp"
#include "ruvi/ui/core/node_types.hpp"

namespace ruvi::ui {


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

// ---- timelines ----
//
// A keyed clock on which the view places tweens in every build; the timeline
// learns its length from the tweens of the previous frame's build.


// A value from From to To over Duration; Ease empty means EaseOut.
struct Tween {
  float From = 0, To = 0;
  motionDuration Duration{0};
  Easing Ease;
};

enum placeKind : uint8_t { placeAfter = 0, placeWith = 1, placeAt = 2, placeLabel = 3 };

// Where a tween or label goes; the zero placement follows the previous tween.
struct Placement {
  placeKind kind = placeAfter;
  motionDuration at{0};
  std::string label;
};
// After the end of the previous tween, with the start of it, at a time, at a label.
Placement After(motionDuration offset);
Placement With(motionDuration offset);
Placement At(motionDuration time);
Placement AtLabel(std::string name, motionDuration offset = {});

struct tweenSeg {
  motionDuration start{0}, dur{0};
  float from = 0, to = 0;
  Easing ease;
};

struct timelineLabel {
  std::string name;
  motionDuration at{0};
};

struct context;
struct node;
struct timelineState;

// The handle of one timeline for one build pass. The missing handle (of an element
// that is not live) answers From, 0 and false and records nothing.
class Timeline {
 public:
  template <std::same_as<Placement>... P>
  float Tween(const ui::Tween& tw, const P&... place) {
    const Placement* p[] = {&place..., nullptr};
    return tween(tw, std::span<const Placement* const>(p, sizeof...(P)));
  }
  template <std::same_as<Placement>... P>
  void Label(std::string_view name, const P&... place) {
    const Placement* p[] = {&place..., nullptr};
    label(name, std::span<const Placement* const>(p, sizeof...(P)));
  }
  motionDuration Duration() const;
  motionDuration Time() const;
  float Progress() const;
  bool Settled() const;
  bool Arrived() const;

  float tween(const ui::Tween& tw, std::span<const Placement* const> place);
  void label(std::string_view name, std::span<const Placement* const> place);

  context* c = nullptr;
  timelineState* st = nullptr;
  motionDuration prevStart{0}, prevEnd{0};

  // Internal steps: the request of a pass, the clock, positioning, placement and
  // the value of a segment.
  void begin(const TimelineOptions& o);
  void tick(const TimelineOptions& o);
  void cue(const TimelineOptions& o);
  motionDuration place(std::span<const Placement* const> p) const;
  float show(const tweenSeg& s) const;
};

// The persistent record of a timeline, in the element's state under its key.
struct timelineState {
  Timeline handle;
  const ui::node* node = nullptr;  // that last asked for it
  uint64_t frame = 0;
  int pass = 0;
  motionTime at{};
  bool started = false, built = false, moving = false, reverse = false, holding = false;
  uint64_t run = 0;
  motionDuration raw{0}, duration{0}, build{0}, t{0};
  bool done = false, over = false, atStart = false;
  uint64_t rested = 0;
  std::vector<tweenSeg> segs;
  std::vector<timelineLabel> labels;
  TimelineOptions options;  // of the latest request

  // The clock position at which the run ends.
  motionDuration end() const;
};

}  // namespace ruvi::ui
