/*
 * Times the rasterizer on many small nonzero-filled paths and on one large even-odd path. Each
 * pass resets the accumulation, adds the path and writes a mask into a buffer allocated outside
 * the timed loop. The Rasterizer is reused too, so its storage carries over between passes.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ruvi/internal/vec/rasterizer.hpp"

namespace {

using ruvi::vec::Rasterizer;

// A rounded-looking blob of four cubics inside a size × size box.
void Blob(Rasterizer& r, float size) {
  // The radius leaves a one-pixel margin: size 24 gives centre 12 and radius 11, so the shape
  // spans 1 to 23.
  const float c = size / 2, k = 0.5523f * (size / 2 - 1), rad = size / 2 - 1;
  r.MoveTo(c + rad, c);
  r.CubeTo(c + rad, c + k, c + k, c + rad, c, c + rad);
  r.CubeTo(c - k, c + rad, c - rad, c + k, c - rad, c);
  r.CubeTo(c - rad, c - k, c - k, c - rad, c, c - rad);
  r.CubeTo(c + k, c - rad, c + rad, c - k, c + rad, c);
}

// Icon-sized paths, as the SVG renderer draws them: 3000 per iteration.
void BM_SmallPaths(benchmark::State& state) {
  Rasterizer r;
  std::vector<uint8_t> mask(24 * 24);
  for (auto _ : state) {
    for (int i = 0; i < 3000; i++) {
      // Writing a mask leaves the accumulation in place, so without this each path would add to
      // the previous ones.
      r.Reset(24, 24);
      Blob(r, 24);
      r.MoveTo(4, 4);
      r.LineTo(20, 6 + static_cast<float>(i % 7));
      r.LineTo(8, 20);
      r.Mask(mask, 24);
    }
    benchmark::DoNotOptimize(mask.data());
  }
  // Counts paths, not passes, so the reported rate is paths per second.
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_SmallPaths)->Unit(benchmark::kMillisecond);

// A large path: a full-window disc with a star cut out (even-odd), 1024 × 1024.
void BM_LargePath(benchmark::State& state) {
  Rasterizer r;
  const int64_t n = state.range(0);
  std::vector<uint8_t> mask(static_cast<size_t>(n * n));
  for (auto _ : state) {
    r.Reset(n, n);
    Blob(r, static_cast<float>(n));
    const float c = static_cast<float>(n) / 2;
    for (int i = 0; i <= 10; i++) {
      const double a = i * 3.14159265 * 0.8;
      const float x = c + static_cast<float>(std::cos(a)) * c * 0.8f;
      const float y = c + static_cast<float>(std::sin(a)) * c * 0.8f;
      // The first point's MoveTo also closes the blob's subpath.
      if (i == 0) r.MoveTo(x, y); else r.LineTo(x, y);
    }
    r.MaskEvenOdd(mask, n);
    benchmark::DoNotOptimize(mask.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LargePath)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
