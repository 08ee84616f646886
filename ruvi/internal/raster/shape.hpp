#pragma once
// Geometry and pixel arithmetic shared by every CPU drawing routine: rounded
// rectangles with circular or continuous corners, their anti-aliased coverage and
// fully covered row spans, and the writers that blend premultiplied colours into a
// B, G, R, A frame buffer.
#include <array>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::raster {

using RGBA = std::array<float, 4>;  // premultiplied R, G, B, A

// v limited to 0..1; NaN counts as 0 so it never reaches an integer.
inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// How far a continuous corner's curve reaches along its edges, in radii.
inline constexpr float kCornerExtent = 1.528665f;

// Whether lane code may take eight floats at a time (processors with AVX2, unless
// AllowWideLanes or ZR_CPU_BASELINE=1 turned it off).
bool wideLanes();

struct contCorner {
  float r = 0, e = 0, eff = 0, cx = 0, cy = 0;

  // The corner's value (about a signed distance, negative inside) at u inside its
  // vertical edge and v inside its horizontal edge.
  float dist(float u, float v) const;
  // How far inside the vertical edge the curve lies at v: (estimate, inside bound).
  std::pair<float, float> inset(float v) const;

 private:
  std::pair<float, float> search(float v) const;  // inset without the cache
};

contCorner newContCorner(float r, float rh, float rv, float w, float h);

struct shape {
  scene::Rect r;
  std::array<float, 4> radii{};
  bool continuous = false;
  std::array<contCorner, 4> corners{};

  // Value of a continuous-cornered shape at a point, and whether a corner curve
  // reaches it.
  std::pair<float, bool> contDist(float px, float py) const;
};

// A negative radius anywhere makes all four corners continuous.
shape newShape(const scene::Rect& r, const std::array<float, 4>& radii);
// Coverage of the pixel whose centre is (px, py), the one rule of every shape, hole,
// rounded clip and clip mask: square corners take the exact area of the pixel inside
// the box; a quadrant with a circular corner takes clamp(0.5 - d, 0, 1) of the signed
// distance d, a continuous corner its value over its finite differences. Either is
// then capped at the exact area of the box inside the pixel, so shapes thinner than a
// pixel are not drawn too dark (a 60 x 0.5 pill of radius 0.25 gets alpha 128, where
// the distance alone gave 191). The GPU shader mirrors this rule; a fix to one goes
// into the other.
float coverage(const shape& s, float px, float py);
float areaCoverage(float px, float py, const scene::Rect& r);
float contCoverage(const shape& s, float px, float py);
// coverage(s, x + 0.5, py) of the n pixels x0 <= x < x0 + n of a row, into out:
// continuous corners four pixels at a time, lane by lane the float operations of
// the scalar functions, so every value is the same to the bit.
void coverageRow(const shape& s, int64_t x0, int64_t n, float py, float* out);
float inset(const shape& s, int corner, float v);
// Columns [x0, x1) that the shape covers completely between rows y0 and y1.
std::pair<int64_t, int64_t> solidSpan(const shape& s, float y0, float y1);

inline uint8_t to8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255 + 0.5f);
}

// Four lanes of floats and of 32-bit integers: the writers below do the
// arithmetic of one pixel's four channels at once, lane by lane exactly as the
// scalar formulas, so the bytes are the same on every path.
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));
using u8x4 = uint8_t __attribute__((vector_size(4)));

// to8 of each lane: limited to 0..1 first (NaN to 0), where 0 and 1 give the
// bytes 0 and 255 through the same rounding.
// clamp01 of each lane, in two steps that map onto single max and min
// instructions with the same answers (NaN included).
inline f32x4 clamp01x4(f32x4 v) {
  const f32x4 zero{}, one = zero + 1.0f;
#if defined(__SSE__)
  // maxps answers its second operand unless the first is greater, minps unless
  // the first is smaller: exactly the two steps below.
  return reinterpret_cast<f32x4>(_mm_min_ps(_mm_max_ps(reinterpret_cast<__m128>(v), reinterpret_cast<__m128>(zero)),
                                            reinterpret_cast<__m128>(one)));
#else
  v = v > zero ? v : zero;
  return v < one ? v : one;
#endif
}

inline u8x4 to8x4(f32x4 v) {
  v = clamp01x4(v);
#if defined(__SSE2__)
  // Truncated as the conversion below; the integers lie within 0..255, so the
  // saturating packs keep them.
  const __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(v * 255.0f + 0.5f));
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), i));
  u8x4 out;
  __builtin_memcpy(&out, &b, 4);
  return out;
#else
  return __builtin_convertvector(__builtin_convertvector(v * 255.0f + 0.5f, i32x4), u8x4);
#endif
}

using u32x4 = uint32_t __attribute__((vector_size(16)));

// Source-over at full coverage of four premultiplied colours, given channel by
// channel, into four consecutive pixels: the bytes of blend(pixel, {r, g, b, a},
// 1) for each, a lane per pixel.
inline void blend4(uint8_t* dst, f32x4 r, f32x4 g, f32x4 b, f32x4 a) {
  u32x4 d;
  __builtin_memcpy(&d, dst, 16);
  const f32x4 keep = 1.0f - a;
  auto channel = [&](int shift, f32x4 c) {
    const f32x4 old = __builtin_convertvector(reinterpret_cast<i32x4>((d >> shift) & 0xffu), f32x4);
    const f32x4 v = clamp01x4(old / 255.0f * keep + c);  // as to8
    return reinterpret_cast<u32x4>(__builtin_convertvector(v * 255.0f + 0.5f, i32x4)) << shift;
  };
  const u32x4 out = channel(0, b) | channel(8, g) | channel(16, r) | channel(24, a);
  const u32x4 kept = a > 0.0f ? out : d;  // nothing is written where the alpha is not above 0
  __builtin_memcpy(dst, &kept, 16);
}

// dst is one B, G, R, A pixel: source-over of premultiplied c at coverage cov,
// each byte rounded once.
inline void blend(uint8_t* dst, const RGBA& c, float cov) {
  const float a = c[3] * cov;
  if (!(a > 0)) return;
  u8x4 d;
  __builtin_memcpy(&d, dst, 4);
  const f32x4 src = f32x4{c[2], c[1], c[0], c[3]} * cov;  // lane 3 is a
  const u8x4 out = to8x4(__builtin_convertvector(d, f32x4) / 255.0f * (1 - a) + src);
  __builtin_memcpy(dst, &out, 4);
}
// c is a straight R, G, B colour; cov one coverage per channel R, G, B.
void blendSubpixel(uint8_t* dst, const std::array<float, 3>& c, const std::array<float, 3>& cov, float alpha);
// Writes the 4 bytes px to n consecutive pixels from dst.
void repeatPixel(uint8_t* dst, const uint8_t px[4], int64_t n);
// Source-over of c × k into pixels x0..x1-1 of a row, in integers.
void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const RGBA& c, float k);
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }
inline uint8_t over(uint8_t s, uint8_t d, uint32_t inv) {
  const uint32_t v = s + div255(d * inv);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}
void erase(uint8_t* px, float a);

}  // namespace ruvi::raster
