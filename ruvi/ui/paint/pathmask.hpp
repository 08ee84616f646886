#pragma once
// The path mask step's scratch and outline builders. Every path the painter fills
// or strokes is rasterised on the CPU into an 8-bit coverage mask cached in the
// text system's mask atlas under a content key; strokes become outline polygons
// first (round joins, round caps), so the rasteriser only ever fills. All
// geometry here is in device pixels.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ruvi/internal/text/system.hpp"
#include "ruvi/internal/vec/rasterizer.hpp"
#include "ruvi/ui/paint/path.hpp"

namespace ruvi::ui {

// The pending mask request: set just before the text system is asked, read by the
// rasterising callback on a miss.
struct pathJob {
  const flatPath* f = nullptr;
  int64_t w = 0, h = 0;  // mask size
  float half = 0;        // half the stroke width; 0 for a fill
  float x0 = 0, y0 = 0;  // mask origin (whole pixels)
  // Bound once to its engine's scratch, so later draws make no new callback.
  std::function<text::maskBitmap()> rasterize;
};

// One engine's path scratch: reused by every path and polyline draw, only grows.
struct paths {
  flatPath flat;
  pathJob job;
  vec::Rasterizer raster;
  std::vector<Point> loop;    // stroke outline points
  std::vector<uint8_t> key;   // the cache key's byte stream

  // The callback's work: the mask of the pending job.
  text::maskBitmap rasterizePath();
};

// Outline builders feeding r, in mask coordinates (device pixels minus x0, y0).
void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0);
void strokeInto(vec::Rasterizer& r, std::vector<Point>& loop, const flatPath& f, float h, float x0, float y0);
// The contour at distance h on the left of the closed cycle pts, with round joins
// on the outer side of each turn (and half circles where it reverses).
void offsetLoop(vec::Rasterizer& r, std::span<const Point> pts, float h);
void disc(vec::Rasterizer& r, float cx, float cy, float radius);

// Maps an offset (x, y) from (cx, cy) to the absolute point turned by degrees
// (positive from +x towards +y).
std::function<Point(float, float)> rotate(float cx, float cy, float degrees);

}  // namespace ruvi::ui
