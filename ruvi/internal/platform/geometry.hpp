#pragma once
// Geometry records of the backend contract. Screen geometry is in integer points with
// the origin at the top left of the primary display, y growing downwards; surface
// geometry is in float points from the top left of a surface's content.
#include <cstdint>

namespace ruvi::platform {

struct Point {
  int X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int Width = 0, Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rect&) const = default;
};

struct RectF {
  double X = 0, Y = 0, W = 0, H = 0;
  // Half-open: X <= x < X+W and Y <= y < Y+H; NaN coordinates are outside.
  bool Contains(double x, double y) const;
  bool operator==(const RectF&) const = default;
};

// 8-bit sRGB with straight alpha.
struct Color {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

// For a window whose title bar is hidden: the strip's height and the widths kept free
// at its left (window buttons) and right.
struct TitleBar {
  int Height = 0, Left = 0, Right = 0;
  bool operator==(const TitleBar&) const = default;
};

}  // namespace ruvi::platform
