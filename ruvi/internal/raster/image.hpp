#pragma once
// Image sampling shared by the untransformed and the transformed image paths:
// bilinear taps held inside the source rectangle and the image, the pixel-art
// snap, grey conversion and tint.
#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

// The same area with non-negative width and height.
scene::Rect unflipped(scene::Rect r);
// Whether the image has pixels to draw: a size above 0 and a buffer that holds it.
bool drawable(const scene::Image* img);
// The pixel-art snap of coordinate t along an axis showing d texels per pixel.
float pixelated(float t, float d);
// Bilinear sample at texel coordinates (u, v), premultiplied R, G, B, A in 0..1;
// taps beyond src repeat its edge texels and never leave the image. Transparent
// when the image's buffer does not hold W × H texels.
RGBA sample(const scene::Image& img, float u, float v, const scene::Rect& src);
// The op's image at (u, v) with du, dv texels per frame pixel, snapped, greyed
// and tinted as the op says.
RGBA sampleOp(const scene::Op& op, float u, float v, float du, float dv);

}  // namespace ruvi::raster
