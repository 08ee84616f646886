#pragma once
// The largest of n floats and a start value, NaNs passed over: exactly what comparing
// one value at a time gives, since a maximum is the same in any order. Eight running
// maxima fit one vector register, so long rows (a recogniser's thousands of class
// scores per frame) cost a fraction of a comparison per value. Header-only, for the
// engine stand-ins as well.
#include <algorithm>
#include <cstdint>

namespace base {

inline float MaxOf(const float* x, std::int64_t n, float start) {
  constexpr std::int64_t kLanes = 8;
  float m[kLanes];
  std::fill_n(m, kLanes, start);
  std::int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::int64_t j = 0; j < kLanes; ++j) m[j] = x[i + j] > m[j] ? x[i + j] : m[j];
  float best = m[0];
  for (std::int64_t j = 1; j < kLanes; ++j) best = m[j] > best ? m[j] : best;
  for (; i < n; ++i) best = x[i] > best ? x[i] : best;
  return best;
}

}  // namespace base
