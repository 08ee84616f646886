/*
 * Builds, combines and inverts 2D transforms, including perspective ones, and maps vectors and
 * rectangles through them. Constructors that take free coefficients end in canon, so an identity
 * has one form, the zero value with Set false, and methods test Set first. Without perspective the
 * work is done by short direct formulas; otherwise it goes through a 3x3 matrix of doubles and
 * back by way of fromMatrix.
 */
#include "ruvi/internal/scene/affine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ruvi::scene {

namespace {

// Keeps the identity invariant: the identity is always the zero value.
Affine canon(Affine t) {
  // The comparison is exact, so a nearly identical transform stays set, as does one holding a NaN.
  if (t.A == 1 && t.B == 0 && t.C == 0 && t.D == 1 && t.X == 0 && t.Y == 0 && t.G == 0 && t.H == 0)
    return {};
  t.Set = true;
  return t;
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

Affine Projective(float a, float b, float c, float d, float x, float y, float g, float h) {
  return canon({a, b, c, d, x, y, g, h, true});
}

Affine Matrix(float a, float b, float c, float d, float x, float y) {
  return Projective(a, b, c, d, x, y, 0, 0);
}

Affine Translation(float x, float y) { return Matrix(1, 0, 0, 1, x, y); }

Affine Scaling(float sx, float sy) { return Matrix(sx, 0, 0, sy, 0, 0); }

Affine Rotation(float degrees) {
  // The remainder lies between -180 and 180, so 270 becomes -90. Right angles then get exact
  // entries, where sin and cos would leave tiny non-zero ones.
  const double d = std::remainder(static_cast<double>(degrees), 360.0);
  if (d == 0) return {};
  if (d == 90) return {0, 1, -1, 0, 0, 0, 0, 0, true};
  if (d == -90) return {0, -1, 1, 0, 0, 0, 0, 0, true};
  if (d == 180 || d == -180) return {-1, 0, 0, -1, 0, 0, 0, 0, true};
  const double r = d * std::numbers::pi / 180;
  const float s = static_cast<float>(std::sin(r)), c = static_cast<float>(std::cos(r));
  return Matrix(c, s, -s, c, 0, 0);
}

// Row by row, with the last entry fixed at 1. The identity is written out because its stored
// fields are all zero.
std::array<double, 9> Affine::matrix() const {
  if (!Set) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return {A, C, X, B, D, Y, G, H, 1};
}

// Divides by the last entry, since Affine has no field for it, and reports false when that entry
// is too near zero or a result does not fit a float.
std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m) {
  const double n = m[8];
  if (!std::isfinite(n) || std::fabs(n) < 1e-12) return {Affine{}, false};
  const double v[8] = {m[0] / n, m[3] / n, m[1] / n, m[4] / n, m[2] / n, m[5] / n, m[6] / n, m[7] / n};
  constexpr double maxf = static_cast<double>(std::numeric_limits<float>::max());
  float f[8];
  for (int i = 0; i < 8; i++) {
    // The range test must precede the cast, and NaN needs its own test because it compares false
    // with any limit.
    if (std::isnan(v[i]) || std::fabs(v[i]) > maxf) return {Affine{}, false};
    f[i] = static_cast<float>(v[i]);
  }
  return {Projective(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), true};
}

// Applies u first, then this transform: a translation by 10 times a scaling by 2 sends x = 1 to
// 12.
Affine Affine::Mul(const Affine& u) const {
  const Affine& t = *this;
  if (!t.Set) return u;
  if (!u.Set) return t;
  if (t.G == 0 && t.H == 0 && u.G == 0 && u.H == 0) {
    return Matrix(t.A * u.A + t.C * u.B, t.B * u.A + t.D * u.B, t.A * u.C + t.C * u.D,
                  t.B * u.C + t.D * u.D, t.A * u.X + t.C * u.Y + t.X, t.B * u.X + t.D * u.Y + t.Y);
  }
  const auto a = t.matrix(), b = u.matrix();
  std::array<double, 9> p{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += a[i * 3 + k] * b[k * 3 + j];
      p[i * 3 + j] = s;
    }
  auto [r, ok] = fromMatrix(p);
  // Set must be true here, or the zeros would read as the identity.
  if (!ok) return {0, 0, 0, 0, 0, 0, 0, 0, true};  // collapsed: everything maps to (0, 0)
  return r;
}

std::pair<Affine, bool> Affine::Inverse() const {
  if (!Set) return {*this, true};
  if (G == 0 && H == 0) {
    const double det = static_cast<double>(A) * D - static_cast<double>(B) * C;
    if (det == 0 || !std::isfinite(det)) return {Affine{}, false};
    const float a = static_cast<float>(D / det), b = static_cast<float>(-B / det);
    const float c = static_cast<float>(-C / det), d = static_cast<float>(A / det);
    // The inverse undoes the linear part first, so the offset passes through it: for scale 2 and
    // offset 10, a is 0.5 and x is -5, which takes 12 back to 1.
    const float x = -a * X - c * Y, y = -b * X - d * Y;
    for (float v : {a, b, c, d, x, y})
      if (!finite(v)) return {Affine{}, false};
    return {Matrix(a, b, c, d, x, y), true};
  }
  const auto m = matrix();
  // The adjugate is the inverse times the determinant. That common factor cancels when fromMatrix
  // divides by the last entry, so det serves only to reject singular matrices.
  const std::array<double, 9> adj = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return {Affine{}, false};
  return fromMatrix(adj);
}

float Affine::W(float x, float y) const {
  if (!Set) return 1;
  return G * x + H * y + 1;
}

// Without perspective the position has no effect. With it, the result is the difference between
// the mapped end and the mapped start.
std::pair<float, float> Affine::VectorAt(float px, float py, float vx, float vy) const {
  if (!Set) return {vx, vy};
  if (G == 0 && H == 0) return {A * vx + C * vy, B * vx + D * vy};
  const auto [x1, y1] = Point(px + vx, py + vy);
  const auto [x0, y0] = Point(px, py);
  return {x1 - x0, y1 - y0};
}

Rect Affine::Bounds(const Rect& r) const {
  if (!Set) return r;
  const float cx[4] = {r.X, r.X + r.W, r.X, r.X + r.W};
  const float cy[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  // The denominator is linear in x and y, so its smallest value over the rectangle is at a corner,
  // and testing four points covers the whole area.
  if (G != 0 || H != 0) {
    for (int i = 0; i < 4; i++)
      // The negated test also treats a NaN denominator as reaching the eye.
      if (!(G * cx[i] + H * cy[i] + 1 > 1e-6f)) return {-1e6f, -1e6f, 2e6f, 2e6f};
  }
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < 4; i++) {
    const auto [x, y] = Point(cx[i], cy[i]);
    // Starting from the first corner keeps the origin out of the box unless it belongs there.
    if (i == 0) {
      x0 = x1 = x, y0 = y1 = y;
    } else {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Re-expresses the transform in coordinates scaled by s. With s = 2, an X of 10 becomes 20 and a G
// of 0.01 becomes 0.005, so x = 200 gives the same denominator as 100 did before.
Affine Affine::Pixels(float s) const {
  if (!Set) return *this;
  Affine t = *this;
  t.X *= s, t.Y *= s;
  // An affine transform stays affine whatever s is.
  if (t.G != 0) t.G /= s;
  // Skipping zero matters when s is 0, as 0 / 0 is NaN and would fail the check below.
  if (t.H != 0) t.H /= s;
  // A scale of 0 or a non-finite one has no such expression: like an
  // unrepresentable product, the transform collapses and draws nothing.
  for (float v : {t.X, t.Y, t.G, t.H})
    if (!finite(v)) return {0, 0, 0, 0, 0, 0, 0, 0, true};
  // Scaling can turn a set transform into the identity, such as a translation with s = 0.
  return canon(t);
}

}  // namespace ruvi::scene
