#pragma once
// Painters: the premultiplied colour of an operation's paint (plain, two-colour and
// stop gradients mixed in sRGB or Oklab, stripes, conic gradients) at any point.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

struct paintStop {
  RGBA c{};
  std::array<float, 3> lab{};
  float at = 0;
};

struct painter {
  scene::Paint paint = scene::PaintSolid;
  RGBA c1{}, c2{};
  std::array<float, 3> lab1{}, lab2{};
  std::array<float, 4> g{};
  std::array<float, 2> origin{};
  // A fixed array keeps painters free of allocation; ranges are cut to 32 stops.
  std::array<paintStop, scene::kMaxStops> stops{};
  int nstops = 0;

  RGBA at(float x, float y) const;
  RGBA stopsAt(float t) const;
  bool solid() const { return paint == scene::PaintSolid; }
  bool visible() const;
};

// Blends the painter's colour at each pixel centre (x + 0.5, y) of x0 <= x < x1
// into a row at full coverage: the same bytes as blend(pixel, p.at(x + 0.5, y), 1)
// pixel by pixel, with linear gradients evaluated along the row in one pass.
void paintSpan(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y);

// Lets spans of gradient paints and runs of continuous-corner coverage take eight
// pixels at a time where the processor has AVX2 (the default), or holds them to
// four: tests and benchmarks compare both.
void AllowWideLanes(bool on);

// An operation's opacity: its Opacity of 0 stands for fully opaque.
inline float opacityOf(const scene::Op& op) { return op.Opacity == 0 ? 1 : op.Opacity; }
// Premultiplied colour times opacity.
RGBA premul(scene::Color c, float opacity);
painter newPainter(const scene::Op& op, std::span<const scene::Stop> stops, float opacity);
// The fill painter and, with BorderPaint, the border painter.
std::pair<painter, std::optional<painter>> borderPainter(const scene::Op& op, std::span<const scene::Stop> stops,
                                                         float opacity);
float conicT(float dx, float dy, float start);
float toSRGB(float c);
std::array<float, 3> fromOklab(float L, float a, float b);

}  // namespace ruvi::raster
