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
#include "ruvi/internal/raster/paint.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "ruvi/internal/raster/lanes.hpp"

namespace ruvi::raster {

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
      blend4(px, __builtin_shufflevector(c.r, c.r, 0, 1, 2, 3), __builtin_shufflevector(c.g, c.g, 0, 1, 2, 3),
             __builtin_shufflevector(c.b, c.b, 0, 1, 2, 3), __builtin_shufflevector(c.a, c.a, 0, 1, 2, 3));
      blend4(px + 16, __builtin_shufflevector(c.r, c.r, 4, 5, 6, 7), __builtin_shufflevector(c.g, c.g, 4, 5, 6, 7),
             __builtin_shufflevector(c.b, c.b, 4, 5, 6, 7), __builtin_shufflevector(c.a, c.a, 4, 5, 6, 7));
      px += 32;
      continue;
    }
    for (int k = 0; k < x1 - x; k++, px += 4) blend(px, RGBA{c.r[k], c.g[k], c.b[k], c.a[k]}, 1);
  }
}

}  // namespace ruvi::raster

#pragma GCC pop_options
