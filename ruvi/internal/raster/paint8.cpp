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

// One channel of an opaque colour c, limited to 0..1 and rounded, at shift.
U8 opaqueChannel8(F8 c, int shift) {
  return reinterpret_cast<U8>(__builtin_convertvector(clamp01N<8>(c) * 255.0f + 0.5f, I8)) << shift;
}

// blend4 of eight consecutive pixels: the same bytes, lane by lane.
void blend8(uint8_t* dst, F8 r, F8 g, F8 b, F8 a) {
  if (allN<8>(a == 1.0f)) {
    // Opaque: the old bytes count 0 times, and c plus that exact 0 is c to the
    // bit once limited to 0..1 (−0 and NaN both give 0), so each byte is c's alone.
    const U8 out = opaqueChannel8(b, 0) | opaqueChannel8(g, 8) | opaqueChannel8(r, 16) | opaqueChannel8(a, 24);
    __builtin_memcpy(dst, &out, 32);
    return;
  }
  U8 d;
  __builtin_memcpy(&d, dst, 32);
  const F8 keep = 1.0f - a;
  const U8 out = blendChannel8(d, 0, b, keep) | blendChannel8(d, 8, g, keep) | blendChannel8(d, 16, r, keep) |
                 blendChannel8(d, 24, a, keep);
  const U8 kept = reinterpret_cast<U8>(a > 0.0f) != 0 ? out : d;  // nothing is written where the alpha is not above 0
  __builtin_memcpy(dst, &kept, 32);
}

// The centres of pixels x to x + 7: pixel x + k at float(x) + k, as the four-lane
// path's float(x + 4) + (k − 4) (both exact for any row index), plus a half.
F8 centres8(int64_t x) {
  const F8 lane{0, 1, 2, 3, 4, 5, 6, 7};
  return (__builtin_convertvector(I8{} + static_cast<int32_t>(x), F8) + lane) + 0.5f;
}

}  // namespace

void paintGradientSpan8(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y) {
  uint8_t* px = row + 4 * x0;
  F8 t = positionN<8>(p, centres8(x0), y);
  for (int64_t x = x0; x < x1; x += 8) {
    // The next eight pixels' positions (the conic angle's long chain) are under way
    // while these eight take their colour; past the span's end they go unused.
    const F8 next = positionN<8>(p, centres8(x + 8), y);
    const rgbaN<8> c = colourAtN<8>(p, t);
    t = next;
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
