#pragma once
// The display list's one transform: a 3 × 3 matrix with a possibly projective last
// row. The value with Set false is the identity, and every computation that yields
// the identity returns it in that form, so renderers can take their fast paths by
// looking at the flag alone.
#include <algorithm>
#include <array>
#include <utility>

#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::scene {

struct Affine {
  // x' = A·x + C·y + X, y' = B·x + D·y + Y, w = G·x + H·y + 1.
  float A = 0, B = 0, C = 0, D = 0, X = 0, Y = 0, G = 0, H = 0;
  bool Set = false;

  // t.Mul(u) applies u first, then t.
  Affine Mul(const Affine& u) const;
  // The inverse, and whether it exists and is representable.
  std::pair<Affine, bool> Inverse() const;
  // Inline: the CPU renderer maps every pixel of a transformed operation.
  std::pair<float, float> Point(float x, float y) const {
    if (!Set) return {x, y};
    const float px = A * x + C * y + X, py = B * x + D * y + Y;
    if (G == 0 && H == 0) return {px, py};
    const float w = std::max(G * x + H * y + 1, 1e-6f);
    return {px / w, py / w};
  }
  float W(float x, float y) const;
  std::pair<float, float> VectorAt(float px, float py, float vx, float vy) const;
  Rect Bounds(const Rect& r) const;
  bool Perspective() const { return Set && (G != 0 || H != 0); }
  // The same transform for coordinates scaled by s on both sides.
  Affine Pixels(float s) const;
  // Row-major float64 matrix (A, C, X, B, D, Y, G, H, 1); the identity when unset.
  std::array<double, 9> matrix() const;

  bool operator==(const Affine&) const = default;
};

Affine Projective(float a, float b, float c, float d, float x, float y, float g, float h);
Affine Matrix(float a, float b, float c, float d, float x, float y);
Affine Translation(float x, float y);
Affine Scaling(float sx, float sy);
// Clockwise in frame coordinates (y down) for positive degrees, as CSS rotates.
Affine Rotation(float degrees);
// From a row-major float64 matrix, normalised by its last entry; fails on a
// near-zero last entry or coefficients beyond float range.
std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m);

}  // namespace ruvi::scene
