// Continuous-corner coverage eight pixels at a time, for processors with AVX2:
// corners.hpp compiled for that instruction set (without fused multiply-adds, so
// every value is the scalar one).
#include <algorithm>
#include <cstdint>

#include "ruvi/internal/raster/avx2.hpp"
#include "ruvi/internal/raster/shape.hpp"

ZR_AVX2_BEGIN

#include "ruvi/internal/raster/corners.hpp"

namespace ruvi::raster {

void contCoverage8(const shape& s, int64_t x0, int64_t n, float py, float* out) {
  const cornerRow row = newCornerRow(s, py);
  for (int64_t k = 0; k < n; k += 8) {
    // A short last run takes all eight lanes too (pixels past it are only
    // computed, never written): one wide step costs about what a narrow one does.
    const auto cov = cornerMath<8>::coverage(s, static_cast<int32_t>(x0 + k), py, row.ay, row.reached);
    const int64_t m = std::min<int64_t>(8, n - k);
    for (int64_t j = 0; j < m; j++) out[k + j] = cov[j];
  }
}

}  // namespace ruvi::raster

ZR_AVX2_END
