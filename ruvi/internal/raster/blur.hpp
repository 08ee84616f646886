#pragma once
// Blurred images: the source area of an image down-sampled and blurred by a
// separable Gaussian before a frame's bands are drawn, so that the bands draw a
// plain image. Made afresh for every draw that needs them.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

struct blurredImage {
  std::shared_ptr<scene::Image> img;  // premultiplied R, G, B, A, rows packed
  scene::Rect src;                    // the op's Src in texels of img
};

// One slot per operation of the scene; empty when no operation needs a blur.
using blurredList = std::vector<std::unique_ptr<blurredImage>>;

// The blurred images of a draw: every image op with a positive Blur and pixels
// whose bounds overlap area.
blurredList blurImages(const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds);
std::unique_ptr<blurredImage> blurImage(const scene::Image& img, const scene::Rect& src, float sigma);

// v rounded to 8-bit precision.
float texel(float v);
// Blurs `lines` lines of n pixels; pixel i of line l has its four channels from
// l × stride + i × step in both lists. Pixels beyond a line's ends count as
// transparent while the divisor stays the full total.
void blurLines(std::span<float> dst, std::span<const float> src, std::span<const float> weights, float total,
               int64_t step, int64_t stride, int64_t n, int64_t lines);
void blurLine(std::span<float> dst, std::span<const float> src, std::span<const float> weights, float total,
              int64_t step, int64_t offset, int64_t n);

}  // namespace ruvi::raster
