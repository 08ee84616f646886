#pragma once
// The small value types of the display list: straight 8-bit colours, float
// rectangles in frame pixels and half-open integer pixel rectangles.
#include <algorithm>
#include <array>
#include <cstdint>

namespace ruvi::scene {

// Straight (not premultiplied) 8-bit sRGB.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  // Premultiplied components in 0..1, alpha scaled by opacity.
  std::array<float, 4> Premul(float opacity) const {
    const float a = opacity * (static_cast<float>(A) / 255);
    return {static_cast<float>(R) / 255 * a, static_cast<float>(G) / 255 * a,
            static_cast<float>(B) / 255 * a, a};
  }
  bool operator==(const Color&) const = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;

  bool Empty() const { return W <= 0 || H <= 0; }
  Rect Intersect(const Rect& o) const {
    const float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
    const float x1 = std::min(X + W, o.X + o.W), y1 = std::min(Y + H, o.Y + o.H);
    if (x0 >= x1 || y0 >= y1) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  bool Contains(float x, float y) const { return x >= X && y >= Y && x < X + W && y < Y + H; }
  bool operator==(const Rect&) const = default;
};

// A half-open pixel rectangle [X0, X1) × [Y0, Y1); empty when min ≥ max on an axis.
struct IRect {
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;

  bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
  int64_t Dx() const { return X1 - X0; }
  int64_t Dy() const { return Y1 - Y0; }
  // The overlap of both rectangles; the empty rectangle at the origin when they do
  // not overlap (an empty operand overlaps nothing).
  IRect Intersect(const IRect& o) const {
    IRect r{std::max(X0, o.X0), std::max(Y0, o.Y0), std::min(X1, o.X1), std::min(Y1, o.Y1)};
    if (r.Empty()) return {};
    return r;
  }
  // The smallest rectangle holding both; an empty one adds nothing.
  IRect Union(const IRect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {std::min(X0, o.X0), std::min(Y0, o.Y0), std::max(X1, o.X1), std::max(Y1, o.Y1)};
  }
  bool Overlaps(const IRect& o) const { return !Empty() && !o.Empty() && !Intersect(o).Empty(); }
  // Normalised so that min ≤ max on each axis (a rectangle built from two corners).
  IRect Canon() const {
    return {std::min(X0, X1), std::min(Y0, Y1), std::max(X0, X1), std::max(Y0, Y1)};
  }
  bool operator==(const IRect&) const = default;
};

}  // namespace ruvi::scene
