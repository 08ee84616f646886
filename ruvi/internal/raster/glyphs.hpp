#pragma once
// Glyph runs on the CPU: pixel helpers shared by the untransformed and the
// transformed glyph paths.
#include <array>
#include <cstdint>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

// One channel of an opaque colour s drawn at mask value a over d.
inline uint8_t mixMask(uint8_t d, uint8_t s, uint8_t a) {
  return static_cast<uint8_t>(div255(uint32_t{s} * a + uint32_t{d} * (255u - a)));
}

// The straight colour of a premultiplied one; black when it is transparent.
std::array<float, 3> unpremul(const RGBA& c);

// A glyph's pixel position: rounded to the nearest integer, halves away from zero.
int64_t glyphPos(float v);

// Whether a glyph drawn by an operation with transform opT has a place at all: a
// position, size or transform that is not finite has none, and every path (bounds,
// damage, whole and partial draws) skips the glyph alike.
bool placedGlyph(const scene::Affine& opT, const scene::Glyph& g);

// Whether the glyph's atlas rectangle lies inside the atlas's pixels at bpp bytes
// a texel.
bool glyphInAtlas(const scene::Atlas& a, const scene::Glyph& g, int64_t bpp);

// Whether a run's paint takes its colours from a painter (two-colour gradients and
// stop paints) rather than from each glyph.
inline bool paintedRun(scene::Paint p) {
  return p == scene::PaintLinear || p == scene::PaintLinearOklab || scene::HasStops(p);
}

}  // namespace ruvi::raster
