#pragma once
// A small drawing fixture for the content operations' tests: a frame cleared to one
// colour and a worker set up to draw into all of it.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster::testing {

struct Frame {
  Image img;
  scene::Scene sc;
  renderer r;

  Frame(int64_t w, int64_t h, scene::Color clear = {255, 255, 255, 255}) : img(NewImage(w, h)) {
    sc.Width = w;
    sc.Height = h;
    sc.Clear = clear;
    begin();
  }
  // Clears the frame and empties the clip stack.
  void begin() { r.render(&img, &sc, scene::IRect{0, 0, img.W, img.H}, 0, 0, {}, nullptr, nullptr); }
  // B, G, R, A of pixel (x, y).
  std::array<uint8_t, 4> at(int64_t x, int64_t y) const {
    const uint8_t* p = img.Pix.data() + y * img.Stride + 4 * x;
    return {p[0], p[1], p[2], p[3]};
  }
  // Whether every pixel outside [x0, x1) × [y0, y1) still holds the clear colour.
  bool untouchedOutside(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    const auto want = at(0, 0);
    for (int64_t y = 0; y < img.H; y++)
      for (int64_t x = 0; x < img.W; x++)
        if ((x < x0 || x >= x1 || y < y0 || y >= y1) && at(x, y) != want) return false;
    return true;
  }
};

using BGRA = std::array<uint8_t, 4>;
inline constexpr BGRA kWhite{255, 255, 255, 255};

inline scene::Op imageOp(std::shared_ptr<scene::Image> img, scene::Rect dst, scene::Rect src) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Image = std::move(img);
  op.Rect = dst;
  op.Src = src;
  return op;
}

}  // namespace ruvi::raster::testing
