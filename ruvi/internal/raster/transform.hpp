#pragma once
// Drawing under projective transforms: each pixel centre of an operation's
// transformed bounds is mapped back into the operation's local coordinates and the
// shape, shadow, paint, image, effect or glyph mask is evaluated there. Also the
// point-in-shape test of rounded rectangles used by hit testing.
#include <array>
#include <cstdint>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

// Whether (x, y) lies in the rounded rectangle (half-open; a point on a curved
// outline is inside). Radii top-left, top-right, bottom-right, bottom-left.
bool Contains(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous, float x, float y);

// The signed distance of a local point to the shape (negative inside).
float shapeDist(const shape& s, float x, float y);
// Coverage of the frame pixel centred at (x, y) by a shape in local coordinates,
// forward mapping local to frame and inverse frame to local: one distance far from
// the outline, a 4 × 4 grid near it.
float transformedCoverage(const shape& s, const scene::Affine& forward, const scene::Affine& inverse, float x,
                          float y);
// For a shape with circular corners of at most half a side under an affine
// inverse: how far, in local units, float rounding can move the inside test of
// one of transformedCoverage's 4 × 4 samples at frame coordinates within ±sx, ±sy
// from the exact test of its exact local point. A sample whose exact distance to
// the outline exceeds it is tested the same both ways.
double sampleRounding(const shape& s, const scene::Affine& inverse, double sx, double sy);
// The blurred box shadow of op (shape s of its Rect) at a local point.
float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y);
// Bilinear sample of a glyph at texel (u, v), taps held inside the glyph's
// rectangle (x0, y0, w, h) and the atlas; channels beyond the atlas's bytes per
// texel are 0.
RGBA atlasSample(const scene::Atlas& a, float u, float v, int64_t x0, int64_t y0, int64_t w, int64_t h);

}  // namespace ruvi::raster
