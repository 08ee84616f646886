#pragma once
// Box shadows in closed form: a rounded box convolved with a Gaussian, exact along
// x through the error function and sampled at four points along y. The untransformed
// shadows, the transformed ones and the GPU shader all evaluate this same density.
#include <array>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::raster {

// The error function, approximated (1 − 1/t⁴ with a quartic t; no cubic term).
float erf(float x);
// The normal density at x for standard deviation sigma.
float gaussian(float x, float sigma);

// The vertical convolution at one row of a blurred box: four samples, each a
// Gaussian weight and the box's half-width at that height.
struct shadowRow {
  std::array<float, 4> w{};  // sample weights
  std::array<float, 4> h{};  // half-widths
  float S = 0;               // sum of the weights
  float hmin = 0;            // smallest half-width (rx when no sample reaches a corner)

  // The density at px, measured from the box's centre, for k = 1 / (σ√2).
  float at(float px, float k) const;
};

// The blur geometry of one box: one radius (the largest) for all four corners.
struct shadowBox {
  float mx = 0, my = 0;  // centre
  float rx = 0, ry = 0;  // half sizes
  float sigma = 0, reach = 0;
  float k = 0;    // 1 / (σ√2)
  float far = 0;  // distance from an edge beyond which its error function is saturated
  float corner = 0;
  bool continuous = false;
  contCorner cc;

  // The samples of the row whose centre lies py from the box's centre.
  shadowRow row(float py) const;
  // The density at the point (x, y) in the box's own coordinates.
  float at(float x, float y) const { return row(y - my).at(x - mx, k); }
};

// s is the box as a shape (its radii fitted, continuous or not).
shadowBox newShadowBox(const shape& s, float sigma);

}  // namespace ruvi::raster
