#pragma once
// Float-to-integer conversion without undefined behaviour. Every place in the
// drawing code that turns a coordinate, size or colour into an integer goes through
// Saturate: out-of-range values clamp to the limits of the target type, NaN becomes
// 0, everything else truncates towards zero exactly like a plain cast.
#include <cmath>
#include <concepts>
#include <limits>

namespace ruvi::vec {

template <std::integral T, std::floating_point F>
constexpr T Saturate(F v) {
  if (v != v) return 0;
  // The limits as F: the minimum is a power of two (exact); the maximum may round
  // up to the next power of two, which is then the first value that does not fit.
  constexpr F lo = static_cast<F>(std::numeric_limits<T>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// a + b held to the range of T: integer bounds made by Saturate may sit at a limit,
// so a step beyond them goes through here.
template <std::integral T>
constexpr T AddSat(T a, T b) {
  T sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// floor / ceil / round-half-away-from-zero, then Saturate.
template <std::integral T, std::floating_point F>
T FloorTo(F v) { return Saturate<T>(std::floor(v)); }
template <std::integral T, std::floating_point F>
T CeilTo(F v) { return Saturate<T>(std::ceil(v)); }
template <std::integral T, std::floating_point F>
T RoundTo(F v) { return Saturate<T>(std::round(v)); }

}  // namespace ruvi::vec
