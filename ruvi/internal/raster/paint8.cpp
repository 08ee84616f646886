// The gradient paints eight pixels at a time, for processors with AVX2: the lane
// functions of lanes.hpp compiled for that instruction set (without fused
// multiply-adds, so every byte is the four-lane path's). Everything included before
// the target switch stays compiled for every processor.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ruvi/internal/gamut/gamut.hpp"
#include "ruvi/internal/raster/avx2.hpp"
#include "ruvi/internal/raster/paint.hpp"

ZR_AVX2_BEGIN

#include "ruvi/internal/raster/lanes.hpp"

namespace ruvi::raster {

namespace {

using F8 = lanes<8>::F;
using I8 = lanes<8>::I;
using U8 = uint32_t __attribute__((vector_size(32)));

// One channel of blend4's arithmetic, eight pixels at a time: the old byte at
// shift, kept by keep, plus c, limited to 0..1 (as clamp01x4) and rounded.
U8 blendChannel8(U8 d, int shift, F8 c, F8 keep) {
  const F8 old = __builtin_convertvector(reinterpret_cast<I8>((d >> shift) & 0xffu), F8);
  const F8 v = clamp01N<8>(old / 255.0f * keep + c);
  return reinterpret_cast<U8>(__builtin_convertvector(v * 255.0f + 0.5f, I8)) << shift;
}

// blend4 of eight consecutive pixels: the same bytes, lane by lane.
void blend8(uint8_t* dst, F8 r, F8 g, F8 b, F8 a) {
  U8 d;
  __builtin_memcpy(&d, dst, 32);
  if (allN<8>(a == 1.0f)) {
    // Opaque: the old bytes count 0 times (an exact +0 added), so they need not
    // be read apart; the alpha is above 0, so every lane is written.
    d = U8{};
  }
  const F8 keep = 1.0f - a;
  const U8 out = blendChannel8(d, 0, b, keep) | blendChannel8(d, 8, g, keep) | blendChannel8(d, 16, r, keep) |
                 blendChannel8(d, 24, a, keep);
  const U8 kept = reinterpret_cast<U8>(a > 0.0f) != 0 ? out : d;  // nothing is written where the alpha is not above 0
  __builtin_memcpy(dst, &kept, 32);
}

}  // namespace

void paintGradientSpan8(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y) {
  using F = lanes<8>::F;
  using I = lanes<8>::I;
  uint8_t* px = row + 4 * x0;
  const F lane{0, 1, 2, 3, 4, 5, 6, 7};
  for (int64_t x = x0; x < x1; x += 8) {
    // Pixel x + k at float(x) + k, as the four-lane path's float(x + 4) + (k − 4):
    // both exact for any row index.
    const F fx = __builtin_convertvector(I{} + static_cast<int32_t>(x), F) + lane;
    const rgbaN<8> c = gradientN<8>(p, fx + 0.5f, y);
    if (x1 - x >= 8) {
      blend8(px, c.r, c.g, c.b, c.a);
      px += 32;
      continue;
    }
    for (int k = 0; k < x1 - x; k++, px += 4) blend(px, RGBA{c.r[k], c.g[k], c.b[k], c.a[k]}, 1);
  }
}

}  // namespace ruvi::raster

ZR_AVX2_END
