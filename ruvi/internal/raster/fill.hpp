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
// One edge pixel of a fill: its colour f (none when the fill is invisible) at
// coverage cov and the border colour bc at coverage b over it, under a clip
// coverage. f and bc carry the operation's opacity. The border is composed over
// the fill before the opacity and the clip apply once, as an element with an
// opacity looks (and as the GPU shader draws it); at full opacity and clip the two
// are blended one after the other, which is the same but for rounding.
void blendFilled(uint8_t* px, const RGBA* f, float cov, const RGBA& bc, float b, float clip, float opacity);

}  // namespace ruvi::raster
