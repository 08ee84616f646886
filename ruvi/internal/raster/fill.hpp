#pragma once
// Border helpers shared by plain and transformed fills.
#include <optional>

#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::raster {

// How much of a dashed border shows at a pixel centre (widths top, right, bottom,
// left): an odd number of dashes and gaps of about three widths on each side.
float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths);
// The border an operation draws: its widths (none when the border colour is
// transparent) and the shape inside them (the outer shape when there is none).
struct borderShape {
  std::array<float, 4> widths{};
  bool drawn = false;  // some width above 0
  shape inner;
  bool innerEmpty = false;
};
borderShape newBorderShape(const scene::Op& op, const shape& outer, const std::array<float, 4>& radii);
// The premultiplied border colour at a point: bc, or the border painter's colour
// tinted by the border colour.
RGBA borderAt(const std::optional<painter>& bp, scene::Color border, const RGBA& bc, float x, float y);

}  // namespace ruvi::raster
