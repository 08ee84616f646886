#pragma once
// The plane value types of the toolkit: points and rectangles in float32. Layout
// and painting APIs take them in points (window or element coordinates); the
// flattened forms hold device pixels.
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

}  // namespace ruvi::ui
