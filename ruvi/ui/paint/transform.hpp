#pragma once
// ui::Transform, an element's own 2-D or 3-D transform, and the services that
// meet the element transforms after layout: the painter's one door into the
// display list (Painter::add), coordinate conversion and hit testing.
//
// A plane transform is a scene::Affine (eight floats, no allocation). A 3-D one
// holds a 4 × 4 matrix that is never changed once made, so values share it; its
// plane part is then the identity and ignored.
#include <array>
#include <memory>

#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

// Sixteen floats row by row (entry 4i + j is row i, column j), acting on column
// vectors (x, y, z, 1); entry 14 carries perspective.
using mat4 = std::array<float, 16>;

struct Transform {
  scene::Affine m;
  std::shared_ptr<const mat4> d3;

  // Not the identity value.
  bool set() const { return m.Set || d3; }
  // The transform as a 4 × 4 matrix.
  mat4 matrix() const;
  // This transform first, then o.
  Transform Then(const Transform& o) const;
  // The projective plane transform the display list carries.
  scene::Affine flat() const;
  // Whether a 3-D transform shows the element's back face.
  bool facesAway() const;
};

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

// The axis-aligned bounding box of r mapped by m.
Rect transformRect(const scene::Affine& m, Rect r);
// Whether p lies in r (half-open) and inside its rounded outline with the
// continuous corners that clips are pushed with.
bool roundedContains(Rect r, const std::array<float, 4>& radii, Point p);

}  // namespace ruvi::ui
