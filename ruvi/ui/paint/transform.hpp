#pragma once
// The operations of ui::Transform (the value is core's, ../core/matrix.hpp): its
// constructors, and the services that meet the element transforms after layout:
// the painter's one door into the display list (Painter::add), coordinate
// conversion and hit testing.
#include <array>

#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/ui/core/matrix.hpp"
#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

// Constructors; each stops the program on a non-finite argument.
Transform Translation(float x, float y);
Transform Scaling(float sx, float sy);
Transform Rotation(float degrees);
Transform Skewing(float ax, float ay);
Transform RotationX(float degrees);
Transform RotationY(float degrees);
Transform Perspective(float d);

// Stops the program unless both values are finite.
void checkFinite(float a, float b);

// Whether p lies in r (half-open) and inside its rounded outline with the
// continuous corners that clips are pushed with.
bool roundedContains(Rect r, const std::array<float, 4>& radii, Point p);

}  // namespace ruvi::ui
