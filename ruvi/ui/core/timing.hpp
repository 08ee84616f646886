#pragma once
// The frame clock's readings and the easing curve: the words every animated value
// and every motion option is given in (the motion code is in ../motion/).
#include <chrono>
#include <functional>

namespace ruvi::ui {

// Readings of the frame clock; durations are signed nanosecond counts.
using motionTime = std::chrono::steady_clock::time_point;
using motionDuration = std::chrono::nanoseconds;

// An easing curve: progress 0..1 to eased progress. Empty means "not given".
using Easing = std::function<float(float)>;

}  // namespace ruvi::ui
