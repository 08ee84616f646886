#pragma once
// The application's handle on a scroll container (ScrollState, bound with
// Element::TrackScroll): the offsets and their maxima published at every
// placement, offsets written into it taken as a jump, and smooth ScrollTo glides
// on two channels. Also scrolling elements into view (ScrollIntoView, engine::reveal)
// through every scrolling ancestor.
//
// User scrolling (wheel, keys, scroll bars, edge scrolling) sets the offsets with
// state::scrollTo and drops a running glide with state::dropGlide.
#include <array>
#include <optional>

#include "ruvi/ui/core/handle.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {

// A running ScrollTo request.
struct scrollGlide {
  channel x, y;               // the offset channels
  std::array<float, 2> to{};  // requested offsets
  Animation a;                // how to get there
  bool moved = false;         // a request the channels have not taken yet
  uint64_t frame = 0;         // last frame the glide was advanced in
  bool placed = false;        // the channels started from the container
};

// Owned by the application and kept across frames. Containers refer to the one
// that tracked them last; destroying it unbinds it from them, so input arriving
// before the next frame never writes into a state that is gone. UI thread only.
struct ScrollState : Handle {
  ScrollState() = default;
  ScrollState(const ScrollState&) = default;
  ScrollState(ScrollState&&) = default;
  ScrollState& operator=(const ScrollState&) = default;
  ScrollState& operator=(ScrollState&&) = default;
  ~ScrollState();

  float X = 0, Y = 0;        // offsets; writing another value jumps there
  float MaxX = 0, MaxY = 0;  // largest offsets, published at every placement
  std::optional<scrollGlide> glide;
  // Some container published its maxima here (a glide asked for before then
  // waits for them, so its target is not clamped to an unknown extent).
  bool measured = false;

  // Glides the tracking container to (x, y), clamped to the content.
  void ScrollTo(float x, float y, const Animation& a = {});
  // A requested glide has not come to rest yet (also before any container took it).
  bool Scrolling() const { return glide.has_value(); }
};

// One frame of the glide of s on container n (adoptScroll, layout.hpp, runs it).
void glide(node* n, ScrollState& s);

// The nearest rule: the offset o moved the least so that the span [a, b] of
// content lies within [lo, hi] of the box (a span larger than the box shows its start).
double nearest(double o, double a, double b, double lo, double hi);
// Scrolls every scrolling ancestor of n so that n is visible.
void reveal(node* n);

}  // namespace ruvi::ui
