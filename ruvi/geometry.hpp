#pragma once
// Integer rectangles and points in screen points, origin at the top left of the
// primary display, y growing downwards.
namespace ruvi {

struct Point {
  int X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rectangle {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rectangle&) const = default;
};

}  // namespace ruvi
