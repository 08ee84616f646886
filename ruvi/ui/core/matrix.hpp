#pragma once
// ui::Transform, the value of an element's own 2-D or 3-D transform, which the
// element record holds and the commit reads; its constructors, composition and
// hit testing are the transform code's (../paint/transform.hpp, transform.cpp).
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

// The axis-aligned bounding box of r mapped by m.
inline Rect transformRect(const scene::Affine& m, Rect r) {
  if (!m.Set) return r;
  const scene::Rect b = m.Bounds(scene::Rect{r.X, r.Y, r.W, r.H});
  return {b.X, b.Y, b.W, b.H};
}

}  // namespace ruvi::ui
