// The polygon coverage rasteriser: any size, any path, any destination.
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/internal/vec/rasterizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  ruvi::vec::Rasterizer r;
  // Sizes of -2, -1 and 0 are drawn as well as real ones.
  const int64_t w = in.Range(-2, 64), h = in.Range(-2, 64);
  r.Reset(w, h);
  // Stops at 8 bytes or fewer, so that some input is usually left for the stride, buffer size and
  // fill rule.
  while (in.Left() > 8) {
    const uint8_t cmd = in.Byte() % 5;
    float p[6] = {};
    for (int k = 0; k < (cmd < 2 ? 2 : cmd == 2 ? 4 : cmd == 3 ? 6 : 0); ++k) p[k] = in.Float();  // in order
    switch (cmd) {
      case 0:
        r.MoveTo(p[0], p[1]);
        break;
      case 1:
        r.LineTo(p[0], p[1]);
        break;
      case 2:
        r.QuadTo(p[0], p[1], p[2], p[3]);
        break;
      case 3:
        r.CubeTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
      default:
        r.ClosePath();
    }
  }
  // The stride is either any 64-bit value or the width, with a negative width taken as 0.
  const int64_t stride = in.Bool() ? in.Take<int64_t>() : std::max<int64_t>(w, 0);
  // Drawn apart from w, h and stride, so the buffer may be too small for the mask.
  std::vector<uint8_t> dst(static_cast<size_t>(in.Range(0, 64 * 64 + 8)));
  if (in.Bool()) r.MaskEvenOdd(dst, stride);
  else r.Mask(dst, stride);
  return 0;
}
