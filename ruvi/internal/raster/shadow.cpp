/*
 * Draws the shadow of a rounded box, either outside the box that casts it or as a rim inside a box
 * around a hole. For a blurred shadow, newShadowBox derives the constants once, shadowBox::row
 * fixes the vertical part for one pixel row, and shadowRow::at turns that into a density for each
 * x. Both renderer methods walk the rows of the clipped pixel bounds and jump over runs whose
 * result is already known. What remains is scaled by box coverage and clip coverage, then blended.
 */
#include "ruvi/internal/raster/shadow.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

using vec::CeilTo;
using vec::FloorTo;

namespace {

// Values at or below this are invisible after quantisation to 8 bits.
constexpr float kFaint = 0.002f;

int64_t ceilD(float v) { return CeilTo<int64_t>(static_cast<double>(v)); }
int64_t floorD(float v) { return FloorTo<int64_t>(static_cast<double>(v)); }

}  // namespace

// Works on |x| and restores the sign at the end, which makes the result exactly odd. Squaring t
// twice gives t⁴; at x = 0, t is 1 and the result exactly 0.
float erf(float x) {
  const float a = std::fabs(x);
  float t = 1 + (0.278393f + (0.230389f + 0.078108f * (a * a)) * a) * a;
  t = t * t;
  const float r = 1 - 1 / (t * t);
  return x < 0 ? -r : r;
}

// Sigma must be above zero, as it divides twice; 2.5066283 is √(2π).
float gaussian(float x, float sigma) {
  const float z = -(x * x) / ((sigma + sigma) * sigma);
  const float e = static_cast<float>(std::exp(static_cast<double>(z)));
  return e / (2.5066283f * sigma);
}

float shadowRow::at(float px, float k) const {
  float v = 0;
  // Far inside the box the two error functions differ by 2, so the 0.5 makes each sample
  // contribute its full weight and the sum tends to S.
  for (int n = 0; n < 4; n++) v += (erf((px + h[n]) * k) - erf((px - h[n]) * k)) * (w[n] * 0.5f);
  return v;
}

shadowBox newShadowBox(const shape& s, float sigma) {
  shadowBox b;
  b.sigma = sigma;
  b.reach = 3 * sigma;
  b.mx = s.r.X + s.r.W * 0.5f;
  b.my = s.r.Y + s.r.H * 0.5f;
  b.rx = s.r.W * 0.5f;
  b.ry = s.r.H * 0.5f;
  b.k = 0.70710677f / sigma;
  // Works out to about 3.68σ, farther than reach: for σ = 4 it is 14.7 pixels against 12.
  b.far = 2.6f / b.k;
  for (float r : s.radii) b.corner = std::max(b.corner, std::fabs(r));
  b.continuous = s.continuous && b.corner > 0;
  if (b.continuous) b.cc = newContCorner(b.corner, b.corner, b.corner, s.r.W, s.r.H);
  return b;
}

shadowRow shadowBox::row(float py) const {
  shadowRow r;
  const float top = py - ry, bottom = py + ry;
  // The convolution covers the part of [−3σ, 3σ] that lies within the box.
  const float from = std::min(std::max(-reach, top), bottom);
  // A row beyond the reach clamps both ends to the same value, so dy, the weights and S become 0.
  // With ry = 50 and reach = 12, py = 0 gives −12 to 12, py = 45 gives −5 to 12, and py = 70 gives
  // 20 to 20.
  const float to = std::min(std::max(reach, top), bottom);
  const float dy = (to - from) * 0.25f;
  r.hmin = rx;
  for (int n = 0; n < 4; n++) {
    const float t = from + (static_cast<float>(n) + 0.5f) * dy;
    r.w[n] = gaussian(t, sigma) * dy;
    r.S += r.w[n];
    r.h[n] = rx;
    const float ay = std::fabs(py - t);
    if (continuous) {
      // A sample on the box's edge can leave u a hair below 0: the edge itself.
      const float u = std::max(ry - ay, 0.0f);
      if (u < cc.e) {
        // The first value of the pair is the root estimate itself; solidSpan takes the second,
        // which is the bound on the inner side.
        r.h[n] = rx - cc.inset(u).first;
        r.hmin = std::min(r.hmin, r.h[n]);
      }
    } else {
      const float d = std::min(ry - corner - ay, 0.0f);
      if (d < 0) {
        // With corner = 10 and d = −6 the root is 8, so this sample is 2 narrower than rx.
        r.h[n] = (rx - corner) + std::sqrt(std::max(0.0f, corner * corner - d * d));
        r.hmin = std::min(r.hmin, r.h[n]);
      }
    }
  }
  return r;
}

void renderer::shadow(const scene::Op& op) {
  const float sigma = op.Blur * 0.5f;
  const bool hasCast = op.Cast.W > 0 && op.Cast.H > 0;
  const bool blurred = sigma >= 0.5f;  // NaN draws unblurred
  if (!blurred && !hasCast) {
    scene::Op f = op;
    f.Kind = scene::KindFill;
    f.Border = {};
    f.Paint = scene::PaintSolid;
    fill(f);
    return;
  }
  const RGBA c = op.Color.Premul(opacityOf(op));
  const shape s = newShape(op.Rect, scene::Corners(op.Rect, op.Radii, op.Continuous));
  const shape cast = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));

  if (!blurred) {  // hard shadow cut by its casting box
    const pixelRange pb = pixelBounds(op.Rect);
    for (int64_t y = pb.y0; y < pb.y1; y++) {
      uint8_t* p = row(y);
      const float py = static_cast<float>(y) + 0.5f;
      for (int64_t x = pb.x0; x < pb.x1; x++) {
        const float px = static_cast<float>(x) + 0.5f;
        const float v = coverage(s, px, py) * (1 - coverage(cast, px, py));
        if (v > 0) blend(p + 4 * x, c, clipCoverage(x, y) * v);
      }
    }
    return;
  }

  const shadowBox b = newShadowBox(s, sigma);
  const pixelRange pb = pixelBounds(
      scene::Rect{op.Rect.X - b.reach, op.Rect.Y - b.reach, op.Rect.W + 2 * b.reach, op.Rect.H + 2 * b.reach});
  // Must precede the conversion to size_t below, where a negative width would turn into a huge
  // one.
  if (pb.x1 <= pb.x0 || pb.y1 <= pb.y0) return;

  // The straight-edge profile, reused by every row whose samples miss the corners.
  const size_t cols = static_cast<size_t>(pb.x1 - pb.x0);
  // The buffer outlives the call and only grows. Entries past cols may be stale, but the loop
  // rewrites all those this call reads, indexed from pb.x0.
  if (profile.size() < cols) profile.assign(cols, 0);
  for (int64_t x = pb.x0; x < pb.x1; x++) {
    const float px = static_cast<float>(x) + 0.5f - b.mx;
    profile[static_cast<size_t>(x - pb.x0)] = (erf((px + b.rx) * b.k) - erf((px - b.rx) * b.k)) * 0.5f;
  }

  int64_t qx0 = 0, qy0 = 0, qx1 = 0, qy1 = 0;  // the casting box in whole pixels
  if (hasCast) {
    qx0 = floorD(op.Cast.X);
    qy0 = floorD(op.Cast.Y);
    qx1 = ceilD(op.Cast.X + op.Cast.W);
    qy1 = ceilD(op.Cast.Y + op.Cast.H);
  }

  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const float py = static_cast<float>(y) + 0.5f - b.my;
    const shadowRow r = b.row(py);
    // Written as a negated test so that a NaN sum skips the row too.
    if (!(r.S > kFaint)) continue;
    const auto [sx0, sx1] = clipSolid(y);
    // The middle, where every pixel gets S and every clip covers fully.
    const int64_t lo = std::max({pb.x0, ceilD((b.mx - r.hmin) + b.far - 0.5f), sx0});
    // Pixel centres sit at x + 0.5, and hi is exclusive. With mx = 70, hmin = 50 and σ = 4 the
    // span is 35 to 105. Using hmin keeps even the narrowest sample saturated; a small box just
    // gives lo ≥ hi, which is empty.
    const int64_t hi = std::min({pb.x1, vec::AddSat(floorD((b.mx + r.hmin) - b.far - 0.5f), int64_t{1}), sx1});
    int64_t s0 = 0, s1 = 0, q0 = 0, q1 = 0;
    if (hasCast && qy0 <= y && y < qy1) {
      // s0 to s1 are pixels the casting box covers fully, where nothing is drawn; q0 to q1 is its
      // whole pixel width, where coverage has to be evaluated.
      std::tie(s0, s1) = solidSpan(cast, static_cast<float>(y), static_cast<float>(y) + 1);
      q0 = qx0;
      q1 = qx1;
    }
    uint8_t* p = row(y);
    if (q1 > q0) {
      blendSpan(p, lo, std::min(hi, q0), c, r.S);
      blendSpan(p, std::max(q1, lo), hi, c, r.S);
    } else {
      blendSpan(p, lo, hi, c, r.S);
    }
    // When all four half-widths equal rx, the sum in shadowRow::at factors into the profile times
    // S.
    const bool straight = r.hmin == b.rx;
    const float fy = static_cast<float>(y) + 0.5f;
    for (int64_t x = pb.x0; x < pb.x1;) {
      // These pixels were blended by the spans above, so this test must match them exactly or a
      // pixel would be blended twice or missed. The jump stops at q0 if the casting box begins
      // before hi.
      if (lo <= x && x < hi && !(q0 <= x && x < q1)) {
        x = (x < q0 && q0 < hi) ? q0 : hi;
        continue;
      }
      if (s0 <= x && x < s1) {
        x = s1;
        continue;
      }
      const float fx = static_cast<float>(x) + 0.5f;
      float v = straight ? profile[static_cast<size_t>(x - pb.x0)] * r.S : r.at(fx - b.mx, b.k);
      if (q0 <= x && x < q1) v *= 1 - coverage(cast, fx, fy);
      if (v > kFaint) {
        if (x < sx0 || x >= sx1) v *= clipCoverage(x, y);
        blend(p + 4 * x, c, v);
      }
      x++;
    }
  }
}

// Here Cast is the box being painted and Rect the hole in it. The blurred form computes the hole's
// own shadow and paints its complement, so a row out of the hole's reach gets the full colour.
void renderer::insetShadow(const scene::Op& op) {
  const pixelRange pb = pixelBounds(op.Cast);
  if (pb.x1 <= pb.x0 || pb.y1 <= pb.y0) return;
  const RGBA c = op.Color.Premul(opacityOf(op));
  const shape box = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));
  const shape hole = newShape(op.Rect, scene::Corners(op.Rect, op.Radii, op.Continuous));
  const float sigma = op.Blur * 0.5f;
  const bool noHole = op.Rect.Empty();

  if (!(sigma >= 0.5f) || noHole) {  // hard: the box less the hole's exact coverage
    for (int64_t y = pb.y0; y < pb.y1; y++) {
      int64_t s0 = 0, s1 = 0;
      // Pixels fully inside the hole would get a factor of 0, so they are skipped; with no hole
      // the span stays empty.
      if (!noHole) std::tie(s0, s1) = solidSpan(hole, static_cast<float>(y), static_cast<float>(y) + 1);
      uint8_t* p = row(y);
      const float py = static_cast<float>(y) + 0.5f;
      for (int64_t x = pb.x0; x < pb.x1;) {
        if (s0 <= x && x < s1) {
          x = s1;
          continue;
        }
        const float px = static_cast<float>(x) + 0.5f;
        float v = coverage(box, px, py);
        if (!noHole) v *= 1 - coverage(hole, px, py);
        if (v > 0) blend(p + 4 * x, c, clipCoverage(x, y) * v);
        x++;
      }
    }
    return;
  }

  const shadowBox b = newShadowBox(hole, sigma);
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const float py = static_cast<float>(y) + 0.5f;
    const shadowRow r = b.row(py - b.my);
    const auto [sx0, sx1] = clipSolid(y);
    // Well inside the hole vertically, its middle leaves nothing to draw.
    int64_t lo = 0, hi = 0;
    // Where the hole extends at least 3σ above and below the row, S is about 0.9986 and the 0.0014
    // left is under kFaint. On other rows lo and hi stay equal and every pixel is evaluated.
    if (1 - r.S <= kFaint) {
      lo = std::max(pb.x0, ceilD((b.mx - r.hmin) + b.far - 0.5f));
      hi = std::min(pb.x1, vec::AddSat(floorD((b.mx + r.hmin) - b.far - 0.5f), int64_t{1}));
    }
    uint8_t* p = row(y);
    for (int64_t x = pb.x0; x < pb.x1;) {
      if (lo <= x && x < hi) {
        x = hi;
        continue;
      }
      const float px = static_cast<float>(x) + 0.5f;
      float v = coverage(box, px, py) * (1 - r.at(px - b.mx, b.k));
      if (v > kFaint) {
        if (x < sx0 || x >= sx1) v *= clipCoverage(x, y);
        blend(p + 4 * x, c, v);
      }
      x++;
    }
  }
}

}  // namespace ruvi::raster
