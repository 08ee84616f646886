#pragma once
// Clip masks for the GPU renderer: where its clip stack cannot be expressed per
// instance, it samples a mask texture holding the product of the coverages of all
// its clip shapes, computed here with the CPU renderer's coverage rules.
#include <memory>
#include <span>

#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

// Draws the mask of clips over the frame pixels of area into an image of the
// area's size: pixel (i, j) is frame pixel (area.X0 + i, area.Y0 + j), its bytes
// (0, 0, 0, coverage). dst, the previous mask, is reused (its storage kept while
// large enough); without one a new image is made. The image's version grows on
// every call.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> dst, std::span<const scene::ClipShape> clips,
                                       scene::IRect area);

}  // namespace ruvi::raster
