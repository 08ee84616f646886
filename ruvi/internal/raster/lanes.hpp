#pragma once
// The gradient paints evaluated in lanes of floats, for a lane count of 4 (every
// processor) or 8 (a unit compiled for AVX2). Every lane does exactly the float
// operations of the scalar formulas, and no fused multiply-adds are allowed in this
// package, so a pixel's colour is the same to the bit at either width and through
// the per-pixel painter::at, whatever path reaches it.
//
// The functions have internal linkage: each unit that includes this keeps its own
// code for its own instruction set, never one of another unit's.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "ruvi/internal/gamut/gamut.hpp"
#include "ruvi/internal/raster/lanetypes.hpp"
#include "ruvi/internal/raster/paint.hpp"

namespace ruvi::raster {

// x^(1/2.4) for x in [2^-9, 2^2) without pow: x = m 2^e with m in [1, 2); m lies
// within 1/256 of the centre mj of one of 128 cells, and
//   x^(5/12) = (mj^(5/12) 2^(5e/12)) (1 + r)^(5/12),  r = (m − mj) / mj,
// the first factor from a table held as a float pair (hi + lo), the second a
// short series in r. m − mj is exact; the error before the last rounding is far
// below half a float step, so the result is the correctly rounded power but for
// values a hair from a rounding midpoint (about one in a few hundred is one
// step off; the tests hold every float of the range to that).
inline constexpr int kSRGBMinExp = -9, kSRGBMaxExp = 1, kSRGBExps = kSRGBMaxExp - kSRGBMinExp + 1;
// One cell: hi and lo, so that a lane's pair comes in one 8-byte load. 1 / mj is
// divided out in lanes: float division rounds it as the double quotient rounded to
// float does, for every cell.
using f32x2 = float __attribute__((vector_size(8)));
using srgbTable = std::array<f32x2, kSRGBExps * 128>;
const srgbTable& sRGBTable();

// The non-linear gradient paints (Oklab mixes, stops, conic) of pixels x0 <= x < x1
// of a row, eight at a time; only on processors with AVX2 (wideLanes).
void paintGradientSpan8(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y);

namespace {

template <int N>
struct rgbaN {
  typename lanes<N>::F r{}, g{}, b{}, a{};
};

template <int N>
typename lanes<N>::F splatN(float v) {
  return typename lanes<N>::F{} + v;
}
template <int N>
typename lanes<N>::I bitsOfN(typename lanes<N>::F v) {
  return reinterpret_cast<typename lanes<N>::I>(v);
}
template <int N>
typename lanes<N>::F pickN(typename lanes<N>::I mask, typename lanes<N>::F yes, typename lanes<N>::F no) {
  return reinterpret_cast<typename lanes<N>::F>((mask & bitsOfN<N>(yes)) | (~mask & bitsOfN<N>(no)));
}
// Whether any lane, or every lane, of a comparison's mask is set: one sign-bit
// gather rather than a read of each lane.
template <int N>
bool anyN(typename lanes<N>::I m) {
  return maskBitsN<N>(m) != 0;
}
template <int N>
bool allN(typename lanes<N>::I m) {
  return maskBitsN<N>(m) == (1 << N) - 1;
}

// clamp01 of each lane, as clamp01x4 (NaN to 0).
template <int N>
typename lanes<N>::F clamp01N(typename lanes<N>::F v) {
  if constexpr (N == 4) {
    return clamp01x4(v);
  } else {
    const typename lanes<N>::F zero{}, one = zero + 1.0f;
    v = v > zero ? v : zero;
    return v < one ? v : one;
  }
}

// The table through a reference of this unit's own: a guard test in line, not a
// call into another unit on every encoding.
inline const srgbTable& tableHere() {
  static const srgbTable& t = sRGBTable();
  return t;
}

// Cells i − first and k − first side by side: hi, lo, hi, lo (one 8-byte load
// and one into the upper half).
inline f32x4 pairs2(const srgbTable& t, int32_t i, int32_t k, size_t first) {
  const f32x2* ci = t.data() + (static_cast<uint32_t>(i) - first);
  const f32x2* ck = t.data() + (static_cast<uint32_t>(k) - first);
  const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(ci));
  return reinterpret_cast<f32x4>(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(ck)));
}

// hi and lo of the four table cells at[k] − first, as lanes.
inline void cells4(const srgbTable& t, const int32_t* at, size_t first, f32x4& hi, f32x4& lo) {
  const f32x4 c01 = pairs2(t, at[0], at[1], first), c23 = pairs2(t, at[2], at[3], first);
  hi = __builtin_shufflevector(c01, c23, 0, 2, 4, 6);
  lo = __builtin_shufflevector(c01, c23, 1, 3, 5, 7);
}

// The bits of v kept where mask has them, as a float operation: its constant then
// comes from memory rather than being built in a general register each time.
template <int N>
typename lanes<N>::F keepBitsN(typename lanes<N>::F v, uint32_t mask) {
  using F = typename lanes<N>::F;
  if constexpr (N == 4) {
    return reinterpret_cast<F>(_mm_and_ps(reinterpret_cast<__m128>(v), _mm_set1_ps(__builtin_bit_cast(float, mask))));
  } else {
    return reinterpret_cast<F>(
        _mm256_and_ps(reinterpret_cast<__m256>(v), _mm256_set1_ps(__builtin_bit_cast(float, mask))));
  }
}

// The sRGB encoding, as toSRGB, of N components with the table t (in line: a
// colour takes three, which then share the table's address and the constants).
template <int N>
inline __attribute__((always_inline)) typename lanes<N>::F toSRGBN(const srgbTable& t, typename lanes<N>::F c) {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;
  const I curve = c > 0.0031308f;  // NaN is not: it takes the slow path below
  // Lanes outside the table are held to its ends (NaN to the low end), and their
  // values dropped below. A positive float's top 16 bits are its biased exponent
  // and the mantissa's top 7 bits: the cell (e − kSRGBMinExp) · 128 + j, counted
  // from the first exponent's. The indices go through memory: one store and plain
  // loads rather than an extraction of each lane.
  const F lowEnd = splatN<N>(0.0031308f), highEnd = splatN<N>(3.9999998f);
  F x = c > lowEnd ? c : lowEnd;
  x = x < highEnd ? x : highEnd;
  const I cells = bitsOfN<N>(x) >> 16;
  alignas(32) int32_t at[N];
  if constexpr (N == 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(at), reinterpret_cast<__m128i>(cells));
  } else {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), reinterpret_cast<__m256i>(cells));
  }
  asm("" : "+m"(at));  // read back from memory, not lane by lane from the register
  constexpr size_t first = (127 + kSRGBMinExp) * 128;
  F hi, lo;
  if constexpr (N == 4) {
    cells4(t, at, first, hi, lo);
  } else {
    // Pairs 0, 1, 4, 5 and 2, 3, 6, 7 side by side, then hi and lo apart: the
    // 128-bit halves never cross.
    const f32x4 c01 = pairs2(t, at[0], at[1], first), c23 = pairs2(t, at[2], at[3], first),
                c45 = pairs2(t, at[4], at[5], first), c67 = pairs2(t, at[6], at[7], first);
    const F a = __builtin_shufflevector(c01, c45, 0, 1, 2, 3, 4, 5, 6, 7);
    const F b = __builtin_shufflevector(c23, c67, 0, 1, 2, 3, 4, 5, 6, 7);
    hi = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
    lo = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
  }
  // The cell's centre mj 2^e: its lower end (the float cut to 16 bits) plus 2^(e−8).
  // x less the centre is exact and is (m − mj) 2^e; 1 / centre is the rounded
  // 1 / mj times 2^−e, so r is the bits of (m − mj) · (1 / mj).
  const F centre = keepBitsN<N>(x, 0xffff0000u) + keepBitsN<N>(x, 0xff800000u) * 0x1p-8f;
  const F r = (x - centre) * (1.0f / centre);
  const F series = r * (0.41666667f + r * (-0.12152778f + r * (0.06413966f + r * -0.04142353f)));
  const F p = hi + (lo + hi * series);
  F out = pickN<N>(curve, 1.055f * p - 0.055f, 12.92f * c);
  const I slow = c >= 4.0f;  // and infinity; NaN is not
  if (__builtin_expect(anyN<N>(slow), 0)) {
    for (int k = 0; k < N; k++)
      if (slow[k])
        out[k] = 1.055f * static_cast<float>(std::pow(static_cast<double>(std::max(c[k], 0.0f)), 0.4166666666666667)) -
                 0.055f;
  }
  return out;
}

// One row of a 3 × 3 matrix given in doubles, in float32, times (x, y, z). (Lanes
// are passed between functions, never through lambdas, whose code would not take
// the unit's instruction set.)
template <int N>
typename lanes<N>::F matrixRowN(const double* m, typename lanes<N>::F x, typename lanes<N>::F y,
                                typename lanes<N>::F z) {
  return static_cast<float>(m[0]) * x + static_cast<float>(m[1]) * y + static_cast<float>(m[2]) * z;
}

// The float32 form of the published inverse Oklab transform, from the same
// constants as the float64 colour package (in line, so that its three results
// are not passed back through memory).
template <int N>
inline __attribute__((always_inline)) std::array<typename lanes<N>::F, 3> fromOklabN(typename lanes<N>::F L,
                                                                                    typename lanes<N>::F a,
                                                                                    typename lanes<N>::F b) {
  using F = typename lanes<N>::F;
  const auto row = matrixRowN<N>;
  const double* k = gamut::kOklabToLMS;
  const double* m = gamut::kLMSToLinear;
  F l = row(k, L, a, b), mm = row(k + 3, L, a, b), s = row(k + 6, L, a, b);
  l = l * l * l, mm = mm * mm * mm, s = s * s * s;
  const srgbTable& t = tableHere();
  return {toSRGBN<N>(t, row(m, l, mm, s)), toSRGBN<N>(t, row(m + 3, l, mm, s)), toSRGBN<N>(t, row(m + 6, l, mm, s))};
}

// Mixed premultiplied Oklab coordinates with alpha a back to premultiplied sRGB;
// transparent where the alpha is not above 0.
template <int N>
rgbaN<N> fromLabN(typename lanes<N>::F L, typename lanes<N>::F A, typename lanes<N>::F B, typename lanes<N>::F a) {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;
  if (allN<N>(a == 1.0f)) {
    // Opaque throughout (the usual gradient): dividing by 1 and multiplying by 1
    // change nothing, so this is the general case's every bit.
    const auto rgb = fromOklabN<N>(L, A, B);
    return {clamp01N<N>(rgb[0]), clamp01N<N>(rgb[1]), clamp01N<N>(rgb[2]), a};
  }
  const I shown = a > 0.0f;
  const F div = pickN<N>(shown, a, splatN<N>(1));  // hidden lanes convert black, then drop it
  const auto rgb = fromOklabN<N>(pickN<N>(shown, L / div, F{}), pickN<N>(shown, A / div, F{}),
                                 pickN<N>(shown, B / div, F{}));
  const F zero{};
  return {pickN<N>(shown, clamp01N<N>(rgb[0]) * a, zero), pickN<N>(shown, clamp01N<N>(rgb[1]) * a, zero),
          pickN<N>(shown, clamp01N<N>(rgb[2]) * a, zero), pickN<N>(shown, a, zero)};
}

// t − ⌊t⌋ lane by lane; integers (all floats from 2^23 up) give 0, NaN stays NaN.
template <int N>
typename lanes<N>::F fractionN(typename lanes<N>::F t) {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;
  const I whole = (t >= 8388608.0f) | (t <= -8388608.0f);
  const F tr = __builtin_convertvector(__builtin_convertvector(pickN<N>(whole, F{}, t), I), F);
  const F fl = tr - pickN<N>(tr > t, splatN<N>(1), F{});
  return pickN<N>(whole, t - t, t - fl);
}

// atan2(y, x) in lanes: folded into [0, π/4] by octant and by tan(π/8), then a
// short odd polynomial (the single-precision arctangent of the Cephes library,
// within a few single-precision steps).
template <int N>
typename lanes<N>::F atan2N(typename lanes<N>::F y, typename lanes<N>::F x) {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;
  const F zero{};
  const I sign = I{} + INT32_MIN;
  const F ax = reinterpret_cast<F>(bitsOfN<N>(x) & ~sign), ay = reinterpret_cast<F>(bitsOfN<N>(y) & ~sign);
  const I steep = ay > ax;
  const F num = pickN<N>(steep, ax, ay), den = pickN<N>(steep, ay, ax);
  const F z = pickN<N>(den > zero, num / pickN<N>(den > zero, den, splatN<N>(1)), zero);
  const I far = z > 0.41421356f;
  const F w = pickN<N>(far, (z - 1.0f) / (z + 1.0f), z), w2 = w * w;
  const F poly =
      (((8.05374449538e-2f * w2 - 1.38776856032e-1f) * w2 + 1.99777106478e-1f) * w2 - 3.33329491539e-1f) * w2 * w + w;
  F a = pickN<N>(far, 0.78539816f + poly, poly);
  a = pickN<N>(steep, 1.57079633f - a, a);
  a = pickN<N>(x < zero, 3.14159265f - a, a);
  // Negative x includes −0 only through its sign bit: atan2(±0, −0) is ±π.
  a = pickN<N>(((bitsOfN<N>(x) & sign) != 0) & (x == zero), 3.14159265f - a, a);
  return reinterpret_cast<F>(bitsOfN<N>(a) | (bitsOfN<N>(y) & sign));
}

template <int N>
typename lanes<N>::F conicTN(typename lanes<N>::F dx, typename lanes<N>::F dy, float start) {
  return fractionN<N>((atan2N<N>(dx, -dy) - start) * 0.15915494f);
}

// Lane by lane, stops lo and up mixed by f in one component: 0 to 3 the colour's,
// 4 to 6 the Oklab coordinates'.
template <int N>
typename lanes<N>::F mixStopsN(const std::array<paintStop, scene::kMaxStops>& st, const std::array<int, N>& lo,
                               const std::array<int, N>& up, typename lanes<N>::F f, int component) {
  typename lanes<N>::F from, to;
  for (int k = 0; k < N; k++) {
    const paintStop &a = st[static_cast<size_t>(lo[k])], &b = st[static_cast<size_t>(up[k])];
    from[k] = component < 4 ? a.c[static_cast<size_t>(component)] : a.lab[static_cast<size_t>(component - 4)];
    to[k] = component < 4 ? b.c[static_cast<size_t>(component)] : b.lab[static_cast<size_t>(component - 4)];
  }
  return from * (1 - f) + to * f;
}

// The stop gradient at N positions, as stopsAt.
template <int N>
rgbaN<N> stopsAtN(const painter& p, typename lanes<N>::F t) {
  using F = typename lanes<N>::F;
  using I = typename lanes<N>::I;
  const int n = p.nstops;
  if (n == 0) return rgbaN<N>{};
  const auto& st = p.stops;
  const bool oklab = p.paint == scene::PaintStopsOklab || p.paint == scene::PaintConicOklab;
  // The common case first: all lanes between the same two stops (the search of
  // stopsAt, lane by lane), mixed with those two stops' values.
  if (n >= 2) {
    const I inside = (t > st[0].at) & (t < st[n - 1].at);
    if (allN<N>(inside)) {
      I hi = I{} + (n - 1), found{};
      for (int i = 1; i <= n - 2; i++) {
        const I here = (st[i].at > t) & ~found;
        hi = (here & i) | (~here & hi);
        found |= here;
      }
      if (allN<N>(hi == hi[0])) {
        const paintStop& lo = st[hi[0] - 1];
        const paintStop& up = st[hi[0]];
        const F f = clamp01N<N>((t - lo.at) / std::max(up.at - lo.at, 0.000001f)), u = 1 - f;
        const F a = lo.c[3] * u + up.c[3] * f;
        if (!oklab) return {lo.c[0] * u + up.c[0] * f, lo.c[1] * u + up.c[1] * f, lo.c[2] * u + up.c[2] * f, a};
        return fromLabN<N>(lo.lab[0] * u + up.lab[0] * f, lo.lab[1] * u + up.lab[1] * f,
                           lo.lab[2] * u + up.lab[2] * f, a);
      }
    }
  }
  // Per lane: the pair mixed and the fraction, or a stop's own colour.
  F f{};
  std::array<int, N> lo{}, up{}, own{};
  for (int k = 0; k < N; k++) {
    const float tk = t[k];
    own[k] = -1;
    if (tk <= st[0].at) {
      own[k] = 0;
    } else if (tk >= st[n - 1].at) {
      own[k] = n - 1;
    } else {
      int hi = n - 1;
      for (int i = 1; i <= n - 2; i++)
        if (st[i].at > tk) {
          hi = i;
          break;
        }
      // With NaN positions or t, neither end test holds and a single stop has no pair.
      if (hi < 1) own[k] = 0;
      else f[k] = clamp01((tk - st[hi - 1].at) / std::max(st[hi].at - st[hi - 1].at, 0.000001f));
      lo[k] = std::max(hi - 1, 0), up[k] = hi;
    }
    if (own[k] >= 0) lo[k] = up[k] = own[k];
  }
  const F a = mixStopsN<N>(st, lo, up, f, 3);
  rgbaN<N> out;
  if (!oklab) {
    out = {mixStopsN<N>(st, lo, up, f, 0),
           mixStopsN<N>(st, lo, up, f, 1),
           mixStopsN<N>(st, lo, up, f, 2), a};
  } else {
    out = fromLabN<N>(mixStopsN<N>(st, lo, up, f, 4),
                      mixStopsN<N>(st, lo, up, f, 5),
                      mixStopsN<N>(st, lo, up, f, 6), a);
  }
  for (int k = 0; k < N; k++)
    if (own[k] >= 0) {
      const RGBA& c = st[own[k]].c;
      out.r[k] = c[0], out.g[k] = c[1], out.b[k] = c[2], out.a[k] = c[3];
    }
  return out;
}

// The position along the paint of the gradient paints other than plain sRGB
// linear and stripes, at the pixel centres x (already offset by half a pixel) of
// row y: the first of a pixel's two steps, so that a span can start one group's
// while it finishes another's.
template <int N>
typename lanes<N>::F positionN(const painter& p, typename lanes<N>::F x, float y) {
  using F = typename lanes<N>::F;
  const auto& g = p.g;
  switch (p.paint) {
    case scene::PaintLinearOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      return len2 > 0 ? clamp01N<N>(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f)) : F{};
    }
    case scene::PaintStops:
    case scene::PaintStopsOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      return ((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f);
    }
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return conicTN<N>(x - g[0], splatN<N>(y - g[1]), g[2]);
    default:
      return F{};
  }
}

// The second step: the colour at positions t from positionN.
template <int N>
rgbaN<N> colourAtN(const painter& p, typename lanes<N>::F t) {
  switch (p.paint) {
    case scene::PaintLinearOklab: {
      const typename lanes<N>::F u = 1 - t;
      return fromLabN<N>(p.lab1[0] * u + p.lab2[0] * t, p.lab1[1] * u + p.lab2[1] * t, p.lab1[2] * u + p.lab2[2] * t,
                         p.c1[3] * u + p.c2[3] * t);
    }
    case scene::PaintStops:
    case scene::PaintStopsOklab:
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return stopsAtN<N>(p, t);
    default:
      return rgbaN<N>{};
  }
}

// The gradient paints other than plain sRGB linear and stripes at the pixel
// centres x (already offset by half a pixel) of row y.
template <int N>
rgbaN<N> gradientN(const painter& p, typename lanes<N>::F x, float y) {
  return colourAtN<N>(p, positionN<N>(p, x, y));
}

}  // namespace
}  // namespace ruvi::raster
