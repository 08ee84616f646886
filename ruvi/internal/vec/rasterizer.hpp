#pragma once
// Anti-aliased coverage of vector paths (lines, quadratic and cubic Béziers) by
// signed-area accumulation: each edge adds the area and height it covers per cell
// into a float buffer, and one prefix sum per row yields the winding coverage.
#include <cstdint>
#include <span>
#include <vector>

namespace ruvi::vec {

class Rasterizer {
 public:
  // Sets the mask size (negative sizes count as 0), clears the accumulation
  // buffer (keeping its storage) and closes no subpath. The current point stays.
  void Reset(int64_t w, int64_t h);
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void QuadTo(float cx, float cy, float x, float y);
  void CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void ClosePath();
  // Close the open subpath and write one coverage byte per pixel to
  // dst[y * stride + x], nonzero or even-odd rule. Bytes that would fall outside
  // dst are not written. The accumulation is left as it is.
  void Mask(std::span<uint8_t> dst, int64_t stride);
  void MaskEvenOdd(std::span<uint8_t> dst, int64_t stride);

  int64_t Width() const { return w_; }
  int64_t Height() const { return h_; }

 private:
  void edge(float px, float py, float qx, float qy);
  template <class Cells>
  void edgeCells(float px, float py, float qx, float qy);
  void mask(std::span<uint8_t> dst, int64_t stride, bool evenOdd);

  int64_t w_ = 0;
  int64_t h_ = 0;
  std::vector<float> acc_;
  float penX_ = 0, penY_ = 0;
  float firstX_ = 0, firstY_ = 0;
  bool open_ = false;
};

}  // namespace ruvi::vec
