#pragma once
// Continuous-corner coverage of N pixels of a row at once, for N = 4 (every
// processor) or 8 (a unit compiled for AVX2). Each lane does exactly the float
// operations of coverage(): the same comparisons for std::min, std::max and
// clamp01 (so NaN and signed zeros come out alike) and no fused multiply-adds in
// this package, so the values are the scalar ones to the bit.
//
// Internal linkage, as lanes.hpp: each unit that includes this keeps its own code
// for its own instruction set.
#include <algorithm>
#include <cstdint>

#include <immintrin.h>

#include "ruvi/internal/raster/lanetypes.hpp"
#include "ruvi/internal/raster/shape.hpp"

namespace ruvi::raster {

// The n pixels x0 <= x < x0 + n of a row, eight at a time: coverageRow for
// continuous shapes on processors with AVX2 (wideLanes).
void contCoverage8(const shape& s, int64_t x0, int64_t n, float py, float* out);

namespace {

template <int N>
struct cornerMath {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;

  // v in every lane, sign of zero included (0 + v would turn -0 into +0).
  static F splat(float v) {
    if constexpr (N == 4) {
      return reinterpret_cast<F>(_mm_set1_ps(v));
    } else {
      return reinterpret_cast<F>(_mm256_set1_ps(v));
    }
  }
  static F max(F a, F b) { return a < b ? b : a; }  // std::max(a, b)
  static F min(F a, F b) { return b < a ? b : a; }  // std::min(a, b)
  static F clamp(F v) {
    const F zero{}, one = splat(1);
    return v > zero ? (v < one ? v : one) : zero;
  }
  static F sqrt(F v) {
    if constexpr (N == 4) {
      return reinterpret_cast<F>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
    } else {
      return reinterpret_cast<F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
    }
  }
  static F abs(F v) { return reinterpret_cast<F>(reinterpret_cast<I>(v) & 0x7fffffff); }
  static bool any(I m) { return maskBitsN<N>(m) != 0; }

  // contCorner::dist of N points.
  static F dist(const contCorner& c, F u, F v) {
    const F zero{}, one = splat(1);
    const F ax = max(zero, 1 - u / c.e), ay = max(zero, 1 - v / c.e);
    const F l = sqrt(ax * ax + ay * ay);
    const F mx = max(ax, ay);
    const F rho = mx > 0 ? min(min(ax, ay) / mx, one) : zero;
    const F p = (((-0.926054f * rho + 3.15601f) * rho - 3.64122f) * rho + 1.26803f) * rho + 0.268531f;
    const F f1 = l + 1 - 1 / (1 - rho * rho * min(l, one) * p);
    const F qx = max(zero, kCornerExtent * ax - 0.528665f), qy = max(zero, kCornerExtent * ay - 0.528665f);
    const F f2 = 0.654166f * sqrt(qx * qx + qy * qy) + 0.345834f;
    const F s = ay > ax ? one : -one;
    const F w = clamp(0.5f - s + s * rho);
    const F fx = f1 + (f2 - f1) * c.cx, fy = f1 + (f2 - f1) * c.cy;
    return min(max(c.eff - u, c.eff - v), zero) + c.e * (fx + (fy - fx) * w - 1);
  }

  // shape::contDist at N points of one row: the value, and the lanes a corner
  // curve reaches.
  static F contDist(const shape& s, F px, float py, I& curved) {
    const scene::Rect& r = s.r;
    const F left = px - r.X, right = (r.X + r.W) - px;
    const float top = py - r.Y, bottom = r.Y + r.H - py;
    F value = max(max(-left, splat(-top)), max(-right, splat(-bottom)));
    curved = I{};
    const F* us[4] = {&left, &right, &right, &left};
    const float vs[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; i++) {
      const contCorner& c = s.corners[i];
      if (!(c.r > 0 && vs[i] < c.e)) continue;
      const I in = *us[i] < c.e;
      if (!any(in)) continue;
      value = in ? max(value, dist(c, *us[i], splat(vs[i]))) : value;
      curved |= in;
    }
    return value;
  }

  // contCoverage of pixels x .. x + N − 1 of the row at py, given the row's
  // factor ay of areaCoverage and whether any corner curve reaches the row.
  static F coverage(const shape& s, int32_t x, float py, float ay, bool reached) {
    const scene::Rect& r = s.r;
    constexpr float h = 0.0625f;
    I lane{};
    for (int k = 0; k < N; k++) lane[k] = k;
    lane += x;
    // Pixel columns fit in 32 bits (frames are far narrower), where the
    // conversion is exact as the scalar one.
    const F px = __builtin_convertvector(lane, F) + 0.5f;
    const F area = clamp(min(splat(r.X + r.W), px + 0.5f) - max(splat(r.X), px - 0.5f)) * ay;
    if (!reached) return area;
    I curved;
    const F d = contDist(s, px, py, curved);
    const I far = abs(d) > 2.0f;
    F cov = area;
    if (any(curved & ~far)) {
      I unused;
      const F dx = contDist(s, px + h, py, unused), dy = contDist(s, px, py + h, unused);
      const F edge = clamp(0.5f - d * h / max(abs(dx - d) + abs(dy - d), splat(0.000001f)));
      cov = min(edge, area);
    }
    const F zero{}, one = splat(1);
    return curved ? (far ? (d < zero ? one : zero) : cov) : area;
  }
};

// What coverage() needs of a row of a continuous shape: the row's factor of
// areaCoverage, as it computes it, and whether a corner curve reaches the row
// (where none does, the coverage is that area throughout).
struct cornerRow {
  float ay = 0;
  bool reached = false;
};

inline cornerRow newCornerRow(const shape& s, float py) {
  const scene::Rect& r = s.r;
  cornerRow row;
  row.ay = clamp01(std::min(r.Y + r.H, py + 0.5f) - std::max(r.Y, py - 0.5f));
  const float top = py - r.Y, bottom = r.Y + r.H - py;
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[i];
    row.reached = row.reached || (c.r > 0 && (i < 2 ? top : bottom) < c.e);
  }
  return row;
}

}  // namespace
}  // namespace ruvi::raster
