// Element transforms (the value, its constructors and composition, the reduction
// to the display list's plane transform, the back-face test, the transform about
// the laid-out box), and where they meet the rest of the toolkit after layout: the
// painter's door into the display list, coordinate conversion and hit testing.
#include "ruvi/ui/paint/transform.hpp"

#include <cmath>
#include <numbers>

#include "base/log.hpp"
#include "ruvi/internal/raster/transform.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

namespace {

constexpr const char* notFinite = "ui: transform values must be finite";

double radians(float degrees) { return static_cast<double>(degrees) * std::numbers::pi / 180; }

// Builds a transform that carries a 4 x 4 matrix, after checking all 16 values. The plane part
// stays unset, and copies share the one constant matrix.
Transform solid(const mat4& m) {
  for (float v : m)
    if (!std::isfinite(v)) base::Fatal(notFinite);
  return {{}, std::make_shared<const mat4>(m)};
}

// Set but all zero, which collapses everything. A default Affine is unset and would mean the
// identity instead.
scene::Affine zeroAffine() { return {0, 0, 0, 0, 0, 0, 0, 0, true}; }

}  // namespace

void checkFinite(float a, float b) {
  if (!std::isfinite(a) || !std::isfinite(b)) base::Fatal(notFinite);
}

// ---- the transform value ----

mat4 Transform::matrix() const {
  // The matrix is stored row by row and applied to column vectors, so x' = A x + C y + X. An unset
  // plane transform is written out as the identity.
  if (d3) return *d3;
  if (!m.Set) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return {m.A, m.C, 0, m.X, m.B, m.D, 0, m.Y, 0, 0, 1, 0, m.G, m.H, 0, 1};
}

// Applies this transform first and o second, which puts o on the left of the product. Scaling by 2
// and then moving by 10 takes x = 1 to 12. Two plane transforms stay in the plane; one matrix on
// either side makes the result a matrix.
Transform Transform::Then(const Transform& o) const {
  if (!d3 && !o.d3) {
    scene::Affine r = o.m.Mul(m);
    // Finite factors can still overflow when multiplied, for example a scale of 3e38 followed by
    // one of 10.
    if (r.Set)
      for (float v : {r.A, r.B, r.C, r.D, r.X, r.Y, r.G, r.H})
        if (!std::isfinite(v)) base::Fatal(notFinite);
    return {r, nullptr};
  }
  const mat4 t = matrix(), u = o.matrix();
  mat4 r{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float sum = 0;
      for (int k = 0; k < 4; k++) sum += u[i * 4 + k] * t[k * 4 + j];
      r[i * 4 + j] = sum;
    }
  return solid(r);
}

// Reduces the matrix to what it does to points with z = 0: the z row and column drop out, and
// division by the last entry brings that entry to 1. The last entry can be 0 or NaN, and then
// everything collapses instead of dividing.
scene::Affine Transform::flat() const {
  if (!d3) return m;
  const mat4& t = *d3;
  const float w = t[15];
  if (w == 0 || std::isnan(w)) return zeroAffine();
  return scene::Projective(t[0] / w, t[4] / w, t[1] / w, t[5] / w, t[3] / w, t[7] / w, t[12] / w, t[13] / w);
}

// Tells whether the plane's normal points away after the transform. The quotient is the z-z entry
// of the inverse of the upper 3 x 3 block: RotationY(180) gives -1 / 1, so it faces away. Dividing
// by det keeps a mere mirroring from counting as a turn. Plane transforms and singular blocks
// never face away.
bool Transform::facesAway() const {
  if (!d3) return false;
  const mat4& t = *d3;
  const float det = t[0] * (t[5] * t[10] - t[6] * t[9]) - t[1] * (t[4] * t[10] - t[6] * t[8]) +
                    t[2] * (t[4] * t[9] - t[5] * t[8]);
  if (det == 0) return false;
  return (t[0] * t[5] - t[1] * t[4]) / det < 0;
}

Transform Translation(float x, float y) {
  checkFinite(x, y);
  return {scene::Translation(x, y), nullptr};
}

Transform Scaling(float sx, float sy) {
  checkFinite(sx, sy);
  return {scene::Scaling(sx, sy), nullptr};
}

Transform Rotation(float degrees) {
  checkFinite(degrees, 0);
  return {scene::Rotation(degrees), nullptr};
}

Transform Skewing(float ax, float ay) {
  checkFinite(ax, ay);
  const float tx = static_cast<float>(std::tan(radians(ax))), ty = static_cast<float>(std::tan(radians(ay)));
  // The tangent of a finite angle can be too large for a float, so the results are checked as well
  // as the arguments.
  checkFinite(tx, ty);
  return {scene::Matrix(1, ty, tx, 1, 0, 0), nullptr};
}

Transform RotationX(float degrees) {
  checkFinite(degrees, 0);
  const double a = radians(degrees);
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  // The sine in the third row gives points with positive y a positive z for small positive angles,
  // which a later Perspective enlarges.
  return solid({1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1});
}

Transform RotationY(float degrees) {
  checkFinite(degrees, 0);
  const double a = radians(degrees);
  const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  return solid({c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1});
}

Transform Perspective(float d) {
  checkFinite(d, 0);
  if (d <= 0) base::Fatal("ui: Perspective's distance must be positive");
  // The divisor becomes 1 - z / d, so a point at z = d / 2 appears twice as large. Only depth that
  // is already there counts, so this has to come after the rotations.
  return solid({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1 / d, 1});
}

bool roundedContains(Rect r, const std::array<float, 4>& radii, Point p) {
  if (!r.Contains(p.X, p.Y)) return false;
  return raster::Contains(scene::Rect{r.X, r.Y, r.W, r.H}, radii, true, p.X, p.Y);
}

// ---- the element's transform after layout ----

scene::Affine node::transformAt(float bx, float by) const {
  const scene::Affine m = poseM.Mul(transform.flat());
  if (!m.Set) return {};
  const float ox = originSet ? originX : 0.5f, oy = originSet ? originY : 0.5f;
  const float cx = ox * w + bx, cy = oy * h + by;
  return scene::Translation(cx, cy).Mul(m).Mul(scene::Translation(-cx, -cy));
}

// Gate for the queries below: without a context, a runtime that is still open and a state, they
// answer zero values.
state* node::liveState() const {
  if (!c || !c->rt || c->rt->closed || !st) return nullptr;
  return st;
}

Rect node::Bounds() const {
  state* s = liveState();
  return s ? transformRect(s->world, Rect{s->x, s->y, s->w, s->h}) : Rect{};
}

Rect node::LayoutBounds() const {
  state* s = liveState();
  return s ? Rect{s->x, s->y, s->w, s->h} : Rect{};
}

Point node::LocalToWindow(float px, float py) const {
  state* s = liveState();
  if (!s) return {};
  // world maps layout coordinates, so the box's own position is added before the mapping and, on
  // the way back, taken off after it.
  const auto [wx, wy] = s->world.Point(px + s->x, py + s->y);
  return {wx, wy};
}

std::pair<Point, bool> node::WindowToLocal(float px, float py) const {
  state* s = liveState();
  if (!s) return {};
  const auto [inv, ok] = s->world.Inverse();
  if (!ok) return {};
  const auto [lx, ly] = inv.Point(px, py);
  return {{lx - s->x, ly - s->y}, true};
}

// A world that cannot be inverted gives the zero point, which the caller cannot tell from the
// box's corner; WindowToLocal reports that case with its flag.
Point state::local(float px, float py) const {
  const auto [inv, ok] = world.Inverse();
  if (!ok) return {};
  const auto [lx, ly] = inv.Point(px, py);
  return {lx - x, ly - y};
}

// The displacement is mapped at a given point because under perspective its result depends on the
// place.
Point state::vector(float px, float py, float dx, float dy) const {
  const auto [inv, ok] = world.Inverse();
  if (!ok) return {};
  const auto [vx, vy] = inv.VectorAt(px, py, dx, dy);
  return {vx, vy};
}

// ---- hit testing ----

bool engine::contains(const state* s, Rect r, Point p) {
  const auto [inv, ok] = s->world.Inverse();
  if (!ok) return false;
  const auto [qx, qy] = inv.Point(p.X, p.Y);
  if (!r.Contains(qx, qy)) return false;
  for (uint64_t id = s->parent; id != 0;) {
    auto it = states.find(id);
    // An ancestor without a state ends the walk and counts as no further clipping.
    if (it == states.end()) break;
    const state* a = it->second.get();
    if (a->clips) {
      const auto [ainv, aok] = a->world.Inverse();
      if (!aok) return false;
      const auto [ax, ay] = ainv.Point(p.X, p.Y);
      if (!roundedContains(a->clipRect, a->clipRadii, {ax, ay})) return false;
    }
    id = a->parent;
  }
  const size3 size = host->size();
  return 0 <= p.X && p.X < size.w && 0 <= p.Y && p.Y < size.h;
}

platform::RectF accessBounds(const node* n) {
  const Rect r = transformRect(n->world, Rect{n->x, n->y, n->w, n->h});
  return {r.X, r.Y, r.W, r.H};
}

// ---- the painter ----

void Painter::add(scene::Op op) {
  // The op's own transform acts first, then the painter's, converted to device pixels: a move of
  // (10, 5) at scale 2 becomes (20, 10).
  if (transform.Set) op.Transform = transform.Pixels(scale).Mul(op.Transform);
  s->Ops.push_back(std::move(op));
}

namespace {

// Looks at the descendants only; n's own transform doesn't count.
bool anyTransformed(const node* n) {
  for (const node* c = n->first; c; c = c->next)
    if (c->transform.set() || anyTransformed(c)) return true;
  return false;
}

}  // namespace

bool Painter::inlineTransforms() const { return inline_ && anyTransformed(inline_); }

// Finds the deepest inline element holding code point i and returns its transform relative to the
// text. Child ranges count from the parent's start, so base adds up on the way down: {1, 3} inside
// {2, 10} covers 3 and 4.
scene::Affine Painter::inlineTransform(int64_t i) const {
  if (!inline_) return {};
  const node* found = inline_;
  int64_t base = 0;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const node* c = found->first; c; c = c->next) {
      if (base + c->runes[0] <= i && i < base + c->runes[1]) {
        base += c->runes[0];
        found = c;
        deeper = true;
        break;
      }
    }
  }
  const auto [inv, ok] = inline_->world.Inverse();
  if (!ok) return zeroAffine();
  return inv.Mul(found->world);
}

// True once a fragment at any depth, after its transform, overlaps the clip with some area;
// touching edges don't count.
bool Painter::inlineVisible(const node* n) const {
  for (const node* c = n->first; c; c = c->next) {
    for (const Rect& f : c->frags) {
      const Rect b = transformRect(c->world, f);
      const float x0 = std::max(b.X, clip.X), y0 = std::max(b.Y, clip.Y);
      const float x1 = std::min(b.X + b.W, clip.X + clip.W), y1 = std::min(b.Y + b.H, clip.Y + clip.H);
      if (x1 > x0 && y1 > y0) return true;
    }
    if (inlineVisible(c)) return true;
  }
  return false;
}

}  // namespace ruvi::ui
