#pragma once
// The plane value types of the toolkit: points and rectangles in float32. Layout
// and painting APIs take them in points (window or element coordinates); the
// flattened forms hold device pixels.
#include <algorithm>

namespace ruvi::ui {

struct Point {
  float X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
  // Half-open: left and top edges inside, right and bottom outside; NaN is outside.
  bool Contains(float x, float y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
};

// The overlap of a and b; (x0, y0, 0, 0) when they do not overlap.
inline Rect intersect(Rect a, Rect b) {
  const float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  const float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (x0 >= x1 || y0 >= y1) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace ruvi::ui
