#pragma once
// Border helpers shared by plain and transformed fills.
#include <optional>

#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::raster {

// How much of a dashed border shows at a pixel centre (widths top, right, bottom,
// left): an odd number of dashes and gaps of about three widths on each side.
float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths);
// The premultiplied border colour at a point: bc, or the border painter's colour
// tinted by the border colour.
RGBA borderAt(const std::optional<painter>& bp, scene::Color border, const RGBA& bc, float x, float y);

}  // namespace ruvi::raster
