#include "ruvi/internal/raster/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "ruvi/internal/raster/fill.hpp"
#include "ruvi/internal/raster/glyphs.hpp"
#include "ruvi/internal/raster/image.hpp"
#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/shadow.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

namespace {

// Whether a local point lies behind the viewer of a perspective transform.
bool behind(const scene::Affine& t, float lx, float ly) { return t.Perspective() && !(t.W(lx, ly) > 0); }

// A bound, in local units, on how far float rounding can move a distance that an
// affine inverse computes near the frame point (x, y): a thousandth of the
// magnitudes involved beyond the few units in the last place it can take.
float roundingMargin(const shape& s, const scene::Affine& inv, float x, float y) {
  const float scale = std::fabs(inv.A) + std::fabs(inv.B) + std::fabs(inv.C) + std::fabs(inv.D);
  const float mag = scale * (std::fabs(x) + std::fabs(y) + 2) + std::fabs(inv.X) + std::fabs(inv.Y) +
                    std::fabs(s.r.X) + std::fabs(s.r.Y) + std::fabs(s.r.W) + std::fabs(s.r.H);
  return 0.001f + 0.00001f * mag;
}

// Whether every corner radius is at most half of each side: then the distance
// of SDRoundRect is continuous across its quadrants and changes no faster than
// the point moves.
bool fittedCorners(const shape& s) {
  const float hx = s.r.W * 0.5f, hy = s.r.H * 0.5f;
  for (float rad : s.radii)
    if (!(rad >= 0) || !(rad <= hx) || !(rad <= hy)) return false;
  return true;
}

using f64x2 = double __attribute__((vector_size(16)));

// The square root of each lane, correctly rounded as std::sqrt.
inline f32x4 sqrt4(f32x4 v) {
#if defined(__SSE__)
  return reinterpret_cast<f32x4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#elif defined(__ARM_NEON)
  return vsqrtq_f32(v);
#else
  return f32x4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The rounding margin for every pixel of pb.
float bandMargin(const shape& s, const scene::Affine& inv, const pixelRange& pb) {
  return std::max(roundingMargin(s, inv, static_cast<float>(pb.x0), static_cast<float>(pb.y0)),
                  roundingMargin(s, inv, static_cast<float>(pb.x1), static_cast<float>(pb.y1)));
}

// How many of the four samples of row r (0 to 3) of the pixel centred at (x, y)
// are inside s: each lane computes exactly what Point and SDRoundRect compute for
// its sample.
inline int sampleRow(const shape& s, const scene::Affine& inv, float x, float y, int r) {
  const f32x4 zero{}, offs{0.125f, 0.375f, 0.625f, 0.875f};  // (c + 0.5) × 0.25
  const f32x4 sx = (x + offs) - 0.5f;
  const f32x4 ax = inv.A * sx, bx = inv.B * sx;
  const float hx = s.r.W * 0.5f, hy = s.r.H * 0.5f;
  const float sy = y + (static_cast<float>(r) + 0.5f) * 0.25f - 0.5f;
  const f32x4 qx = (ax + inv.C * sy) + inv.X, qy = (bx + inv.D * sy) + inv.Y;
  const f32x4 dx = (qx - s.r.X) - hx, dy = (qy - s.r.Y) - hy;
  const f32x4 rad = dx < zero ? (dy < zero ? zero + s.radii[0] : zero + s.radii[3])
                              : (dy < zero ? zero + s.radii[1] : zero + s.radii[2]);
  const f32x4 ux = ((dx < zero ? -dx : dx) - hx) + rad, uy = ((dy < zero ? -dy : dy) - hy) + rad;
  const f32x4 ox = ux < zero ? zero : ux, oy = uy < zero ? zero : uy;
  const f32x4 mx = ux < uy ? uy : ux;
  const f32x4 d4 = (sqrt4(ox * ox + oy * oy) + (zero < mx ? zero : mx)) - rad;
  const i32x4 in = d4 <= zero;  // a true lane is -1
  return -(in[0] + in[1] + in[2] + in[3]);
}

// transformedCoverage of a shape with circular corners under an affine inverse,
// from the pixel centre's local point (lx, ly), the pixel's reach e as computed
// there, and a rounding margin m. The distance to circular corners changes no
// faster than the point moves, and every sample lies within 0.75 of a
// half-diagonal (0.375 e) of the centre: beyond that and the margin, all sixteen
// samples fall on one side and the grid need not be walked.
float affineCoverage(const shape& s, const scene::Affine& inv, float x, float y, float lx, float ly, float e,
                     float m) {
  const float d = scene::SDRoundRect(s.r, lx, ly, s.radii);
  if (d < -e) return 1;
  if (d > e) return 0;
  const float reach = 0.375f * e + m;
  if (fittedCorners(s)) {
    if (d < -reach) return 1;
    if (d > reach) return 0;
  }
  int count = 0;
  for (int r = 0; r < 4; r++) count += sampleRow(s, inv, x, y, r);
  return static_cast<float>(count) * 0.0625f;
}

// The reach e of transformedCoverage: twice the larger local extent of the
// pixel's two half-diagonals.
float pixelReach(const scene::Affine& inv, float x, float y) {
  const auto [ax, ay] = inv.VectorAt(x, y, 0.5f, 0.5f);
  const auto [bx, by] = inv.VectorAt(x, y, 0.5f, -0.5f);
  return 2 * std::max(std::fabs(ax) + std::fabs(ay), std::fabs(bx) + std::fabs(by));
}

// Columns of a row of pixels found without visiting them, for a shape with
// circular corners under an affine transform: a convex polygon in local
// coordinates, given as half-planes, meets a row of pixel centres in one
// interval. The polygon is either the octagon held by the shape's points at least
// k inside its outline (the inset rectangle with its corners cut along the chords
// of the inset corner circles), where all sixteen samples of transformedCoverage
// are inside, or the shape's rectangle grown by k, outside which none is. k is
// the samples' reach (0.375 e) plus twice the rounding margin, so that the
// centres found in double precision are safely inside.
class rowSpan {
 public:
  enum Mode { kInside, kReach };

  rowSpan(const shape& s, const scene::Affine& inv, const pixelRange& pb, Mode mode) : inv_(inv), mode_(mode) {
    if (s.continuous || !inv.Set || inv.Perspective() || pb.x1 <= pb.x0) return;
    const scene::Rect& r = s.r;
    if (!fittedCorners(s)) return;
    const float e = pixelReach(inv, 0, 0);
    const float m = bandMargin(s, inv, pb);
    const double k = (mode == kInside ? 1 : -1) * (0.375 * e + 2.0 * m);
    const double l = r.X + k, t = r.Y + k, rt = static_cast<double>(r.X) + r.W - k,
                 b = static_cast<double>(r.Y) + r.H - k;
    if (!(l < rt) || !(t < b) || !std::isfinite(l + t + rt + b)) return;
    // nx·lx + ny·ly >= c for every point of the polygon.
    const double sides[4][3] = {{1, 0, l}, {-1, 0, -rt}, {0, 1, t}, {0, -1, -b}};
    std::copy(&sides[0][0], &sides[0][0] + 12, &planes_[0][0]);
    n_ = 4;
    if (mode == kInside) {
      double rho[4];
      for (int i = 0; i < 4; i++) rho[i] = std::max(static_cast<double>(s.radii[i]) - k, 0.0);
      const double corners[4][3] = {
          {1, 1, l + t + rho[0]}, {-1, 1, rho[1] - rt + t}, {-1, -1, rho[2] - rt - b}, {1, -1, rho[3] + l - b}};
      std::copy(&corners[0][0], &corners[0][0] + 12, &planes_[4][0]);
      n_ = 8;
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }

  // Columns [x0, x1) of row y, within [lo, hi): for kInside those fully covered
  // (empty when unknown), for kReach those the shape can reach (all of them when
  // unknown).
  std::pair<int64_t, int64_t> row(int64_t y, int64_t lo, int64_t hi) const {
    if (!ok_) return mode_ == kInside ? std::pair{lo, lo} : std::pair{lo, hi};
    const double py = static_cast<double>(y) + 0.5;
    const double A = inv_.A, B = inv_.B, C = inv_.C, D = inv_.D;
    const double ox = C * py + inv_.X, oy = D * py + inv_.Y;  // local point of px = 0
    // Pixel centres, one pixel beyond the range so that growing stays inside it.
    double a = static_cast<double>(lo) - 0.5, z = static_cast<double>(hi) + 0.5;
    for (int i = 0; i < n_; i++) {
      const double* p = planes_[i];
      const double beta = p[0] * A + p[1] * B, alpha = p[0] * ox + p[1] * oy - p[2];
      if (beta > 1e-12) {
        a = std::max(a, -alpha / beta);
      } else if (beta < -1e-12) {
        z = std::min(z, -alpha / beta);
      } else if (!(alpha > 0)) {
        return {lo, lo};
      }
    }
    if (!(a <= z)) return {lo, lo};
    // The first and last pixels whose centres lie inside.
    const int64_t x0 = static_cast<int64_t>(std::ceil(a - 0.5));
    const int64_t x1 = static_cast<int64_t>(std::floor(z - 0.5)) + 1;
    return {std::max(x0, lo), std::max(std::min(x1, hi), std::max(x0, lo))};
  }

 private:
  const scene::Affine& inv_;
  Mode mode_;
  double planes_[8][3] = {};
  int n_ = 0;
  bool ok_ = false;
};

}  // namespace

// The inside test of a sample, as sampleRow and SDRoundRect compute it, against
// the exact test of the sample's exact local point. With u = 2^-24 (the relative
// error of one float rounding), a sample at frame (sx, sy) (both exact), the
// local rectangle (X0, Y0, W, H), fitted corners and P = |A sx| + |C sy|:
// - dx = ((A sx + C sy) + X - X0) - W/2 takes six roundings, which move it from
//   the exact offset by at most u (5 P + 3 |X| + 2 |X0| + W/2)(1 + 5u); dy
//   likewise. The distance is continuous across the quadrants and changes no
//   faster than the point moves, so the exact distance of (dx, dy) is within the
//   length of the two errors of the exact one.
// - The last subtraction of SDRoundRect keeps the sign, so the sample is inside
//   when ux and uy are both at most 0 or when root, the rounded length of
//   (max(ux, 0), max(uy, 0)), is at most the radius ρ; three roundings keep root
//   within a factor 1 ± 2.01u of that length. ux = (|dx| - W/2) + ρ rounds twice.
//   Where |dx| <= W/2 - ρ, ux and its exact value are both at most 0 and the test
//   does not depend on them; where |dx| > W both tests say outside; in between
//   |dx| - W/2 lies within ±W/2 and ux within ±W (1 + u), so ux moves by at most
//   3.01u W/2. The distance changes no faster than (ux, uy), so the float test
//   agrees with the exact distance of (dx, dy) wherever that lies beyond
//   u (3.01 |(W/2, H/2)| + 2.03 ρ), at most 2.02u (W + H).
// Steps that underflow add below 1e-22. Returned: the sum of the two bounds over
// samples within ±sx, ±sy.
double sampleRounding(const shape& s, const scene::Affine& inv, double sx, double sy) {
  constexpr double u = 0x1p-24 * (1 + 0x1p-20);  // 1 + 5u and the like, rounded up
  const double px = std::fabs(inv.A) * sx + std::fabs(inv.C) * sy, py = std::fabs(inv.B) * sx + std::fabs(inv.D) * sy;
  const double ex = u * (5 * px + 3 * std::fabs(inv.X) + 2 * std::fabs(s.r.X) + 0.5 * std::fabs(s.r.W));
  const double ey = u * (5 * py + 3 * std::fabs(inv.Y) + 2 * std::fabs(s.r.Y) + 0.5 * std::fabs(s.r.H));
  return std::sqrt(ex * ex + ey * ey) * (1 + 0x1p-40) + 2.02 * u * (std::fabs(s.r.W) + std::fabs(s.r.H)) + 1e-22;
}

namespace {

// The 4 × 4 sample counts of affineCoverage, a row of pixels at a time and
// without visiting each sample. Along one row of samples the local point moves on
// a line, and the points whose exact distance lies below −M (the rounded
// rectangle inset by M) or at most M (grown by M) form one interval each, since
// both shapes are convex. M is sampleRounding's bound and room for the double
// arithmetic below, so a sample in the first interval is counted there, one
// outside the second is not, and only the few between are computed as
// affineCoverage computes them. A pixel that has both a sample surely inside and
// one surely outside has its centre within 0.375 e of the outline, where none of
// affineCoverage's early answers applies; the others take those answers exactly.
class sampleCounter {
 public:
  sampleCounter(const shape& s, const scene::Affine& inv, const pixelRange& pb, float e, float m)
      : s_(s), inv_(inv), e_(e), m_(m) {
    if (s.continuous || !inv.Set || inv.Perspective() || pb.x1 <= pb.x0 || !fittedCorners(s)) return;
    if (!(s.r.W > 0) || !(s.r.H > 0)) return;
    // Every sample of pb lies within two pixels of it.
    const double sx = std::max(std::fabs(static_cast<double>(pb.x0)), std::fabs(static_cast<double>(pb.x1))) + 2;
    const double sy = std::max(std::fabs(static_cast<double>(pb.y0)), std::fabs(static_cast<double>(pb.y1))) + 2;
    const double rounding = sampleRounding(s, inv, sx, sy);
    // Room for the double arithmetic below: with magnitudes below 1e9 (a rounding
    // bound below 500) the interval ends are within a few billionths of a sample
    // (scaled by e) and a millionth of a unit.
    margin_ = rounding + 1e-4 + 1e-5 * static_cast<double>(e);
    // Sample columns are held within int32 (frames are at most 2^20 pixels wide).
    if (!std::isfinite(margin_) || !std::isfinite(static_cast<double>(e)) || !(rounding < 500)) return;
    if (pb.x0 < -(int64_t{1} << 22) || pb.x1 > (int64_t{1} << 22)) return;
    lo_ = 4 * pb.x0 - 8;
    hi_ = 4 * pb.x1 + 8;
    vx_ = static_cast<double>(inv.A) * 0.25;
    vy_ = static_cast<double>(inv.B) * 0.25;
    ivx_ = std::fabs(vx_) > 1e-12 ? 1 / vx_ : 0;
    ivy_ = std::fabs(vy_) > 1e-12 ? 1 / vy_ : 0;
    if (!(vx_ * vx_ + vy_ * vy_ > 1e-24)) return;
    ivv_ = 1 / (vx_ * vx_ + vy_ * vy_);
    ox0_ = static_cast<double>(inv.A) * 0.125 + inv.X;
    oy0_ = static_cast<double>(inv.B) * 0.125 + inv.Y;
    inset_ = grown(-margin_);
    grown_ = grown(margin_);
    insetEnds_ = endsOf(inset_);
    grownEnds_ = endsOf(grown_);
    // The frame rows each corner's square (of the grown box, which holds the
    // inset box's) reaches, a row more each way: frame y = (A (ly − Y) − B (lx − X)) / det.
    const double det = static_cast<double>(inv.A) * inv.D - static_cast<double>(inv.B) * inv.C;
    if (!(std::fabs(det) > 0)) return;
    for (size_t i = 0; i < 4; i++) {
      const double rho = grown_.rho[i];
      if (!(rho > 0)) {
        cornerRows_[i] = {0, 0};
        continue;
      }
      const double cx0 = (i == 0 || i == 3) ? grown_.l : grown_.r - rho;
      const double cy0 = (i == 0 || i == 1) ? grown_.t : grown_.b - rho;
      double f0 = INFINITY, f1 = -INFINITY;
      for (int v = 0; v < 4; v++) {
        const double lx = cx0 + ((v & 1) ? rho : 0), ly = cy0 + ((v & 2) ? rho : 0);
        const double fy = (static_cast<double>(inv.A) * (ly - inv.Y) - static_cast<double>(inv.B) * (lx - inv.X)) / det;
        f0 = std::min(f0, fy);
        f1 = std::max(f1, fy);
      }
      if (!std::isfinite(f0) || !std::isfinite(f1)) return;
      // Both ends clamped both ways: a corner far off the frame lies far off on either side.
      const double lo = std::clamp(std::floor(f0) - 2, -1e15, 1e15);
      const double hi = std::clamp(std::ceil(f1) + 2, -1e15, 1e15);
      cornerRows_[i] = {static_cast<int64_t>(lo), static_cast<uint64_t>(hi - lo) + 1};
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }

  // Prepares row y: the sample intervals of its four rows of samples, a lane
  // each.
  void row(int64_t y) {
    py_ = static_cast<float>(y) + 0.5f;
    // Rows whose samples meet no corner's square need only the two slabs.
    const bool slabs = ivx_ != 0 && ivy_ != 0;
    unsigned corner = 0;  // a bit for each corner whose square the row may meet
    for (unsigned i = 0; i < 4; i++)
      corner |= static_cast<unsigned>(static_cast<uint64_t>(y - cornerRows_[i].first) < cornerRows_[i].second) << i;
    // The parameters [a, z] of each row's samples within the grown and the inset
    // box, held within [lo_, hi_]: a > z when there are none.
    double ga[4], gz[4], ia[4], iz[4];
    const double lo = static_cast<double>(lo_), hi = static_cast<double>(hi_);
    for (int h = 0; h < 4; h += 2) {
      // Sample row r sits at frame y + (r + 0.5) / 4, sample column j at frame x (j + 0.5) / 4.
      const f64x2 sy = static_cast<double>(y) + (h ? f64x2{0.625, 0.875} : f64x2{0.125, 0.375});
      const f64x2 ox = ox0_ + static_cast<double>(inv_.C) * sy, oy = oy0_ + static_cast<double>(inv_.D) * sy;
      if (!slabs) {
        for (int r = h; r < h + 2; r++) {
          if (!span(ox[r - h], oy[r - h], grown_, grownEnds_, ga[r], gz[r])) ga[r] = hi, gz[r] = lo;
          if (!span(ox[r - h], oy[r - h], inset_, insetEnds_, ia[r], iz[r])) ia[r] = hi, iz[r] = lo;
        }
        continue;
      }
      straightSpans(ox, oy, grownEnds_, ga + h, gz + h);
      straightSpans(ox, oy, insetEnds_, ia + h, iz + h);
      if (!corner) continue;
      // As span does: the ends within a corner's square moved onto its circle.
      for (int r = h; r < h + 2; r++) {
        if (!(ga[r] <= gz[r] && grown_.valid && corners(ox[r - h], oy[r - h], grown_, ga[r], gz[r], corner)))
          ga[r] = hi, gz[r] = lo;
        if (!(ia[r] <= iz[r] && inset_.valid && corners(ox[r - h], oy[r - h], inset_, ia[r], iz[r], corner)))
          ia[r] = hi, iz[r] = lo;
      }
    }
    // Possibly inside [p0, p1): the columns within the grown box's interval.
    const i32x4 p0 = ceilTo(ga), p1 = max32(floorTo(gz) + 1, p0);
    // Surely inside [i0, i1): strictly inside the inset box's interval, and what
    // is surely inside is also possibly inside. An empty one is held at p0.
    i32x4 i0 = max32(floorTo(ia) + 1, p0), i1 = min32(ceilTo(iz), p1);
    const i32x4 none = i1 <= i0;
    i0 = none ? p0 : i0;
    i1 = none ? p0 : i1;
    i0_ = i0, i1_ = i1, p0_ = p0, p1_ = p1;
    // Pixels whose samples are all surely inside: those of every row's interval.
    const bool allIn = !(none[0] | none[1] | none[2] | none[3]);
    in0_ = allIn ? floorDiv4(hmax(i0) + 3) : 0;
    in1_ = allIn ? floorDiv4(hmin(i1)) : 0;
    // Pixels any of whose samples are possibly inside.
    const i32x4 some = p1 > p0;
    reach0_ = floorDiv4(hmin(some ? p0 : i32x4{} + INT32_MAX));
    reach1_ = floorDiv4(hmax(some ? p1 : i32x4{} + (INT32_MIN + 4)) + 3);
  }

  // Columns [x0, x1) of the row, within [lo, hi), whose coverage is surely 1.
  std::pair<int64_t, int64_t> inside(int64_t lo, int64_t hi) const {
    const int64_t a = std::max<int64_t>(in0_, lo), z = std::min<int64_t>(in1_, hi);
    return z > a ? std::pair{a, z} : std::pair{hi, hi};
  }
  // Columns of the row, within [lo, hi), outside which the coverage is surely 0.
  std::pair<int64_t, int64_t> reach(int64_t lo, int64_t hi) const {
    const int64_t a = std::max<int64_t>(reach0_, lo), z = std::min<int64_t>(reach1_, hi);
    return z > a ? std::pair{a, z} : std::pair{lo, lo};
  }

  // Whether the row of pixel centre py is the one prepared.
  bool onRow(float py) const { return ok_ && py == py_; }

  // affineCoverage (s, inv, px, py, lx, ly, e, m) of pixel x of the prepared row,
  // with local() giving the pixel centre's local point (lx, ly) when needed.
  template <class L>
  float at(int64_t x, float px, L&& local) const {
    // Per row of samples, the pixel's samples [4x, 4x + 4) within [i0, i1) and
    // within [p0, p1): as both intervals are ordered, what lies before each end
    // less what lies before each start.
    int16_t c[8];  // surely inside per row of samples, then possibly inside
    int in, maybe;
#if defined(__SSE2__)
    const __m128i j = _mm_set1_epi32(static_cast<int32_t>(4 * x)), zero = _mm_setzero_si128(), four = _mm_set1_epi16(4);
    // Saturated to 16 bits, which keeps what lies within 0..4.
    auto before = [&](i32x4 q, i32x4 p) {
      const __m128i v = _mm_packs_epi32(_mm_sub_epi32(reinterpret_cast<__m128i>(q), j),
                                        _mm_sub_epi32(reinterpret_cast<__m128i>(p), j));
      return _mm_min_epi16(_mm_max_epi16(v, zero), four);
    };
    const __m128i counts = _mm_sub_epi16(before(i1_, p1_), before(i0_, p0_));
    const __m128i pairs = _mm_madd_epi16(counts, _mm_set1_epi16(1));
    const __m128i sums = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    in = _mm_cvtsi128_si32(sums);
    maybe = _mm_cvtsi128_si32(_mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 2, 3, 2)));
    if (in == maybe) return static_cast<float>(in) * 0.0625f;  // every sample sure, on both sides
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), counts);
#else
    const i32x4 j = i32x4{} + static_cast<int32_t>(4 * x);
    auto before = [&](i32x4 v) { return min32(max32(v - j, i32x4{}), i32x4{} + 4); };
    const i32x4 ci = before(i1_) - before(i0_), cp = before(p1_) - before(p0_);
    in = ci[0] + ci[1] + ci[2] + ci[3];
    maybe = cp[0] + cp[1] + cp[2] + cp[3];
    if (in == maybe) return static_cast<float>(in) * 0.0625f;  // every sample sure, on both sides
    for (int r = 0; r < 4; r++) c[r] = static_cast<int16_t>(ci[r]), c[r + 4] = static_cast<int16_t>(cp[r]);
#endif
    if (in == 0 || maybe == 16) {
      // No sample surely on each side: affineCoverage's early answers may apply.
      const auto [lx, ly] = local();
      const float d = scene::SDRoundRect(s_.r, lx, ly, s_.radii);
      if (d < -e_) return 1;
      if (d > e_) return 0;
      const float reach = 0.375f * e_ + m_;
      if (d < -reach) return 1;
      if (d > reach) return 0;
    }
    // A row of samples with some possibly but not surely inside is counted as
    // affineCoverage counts it (which agrees on the sure ones).
    for (int r = 0; r < 4; r++)
      if (c[r + 4] > c[r]) in += sampleRow(s_, inv_, px, py_, r) - c[r];
    return static_cast<float>(in) * 0.0625f;
  }

 private:
  // Floor division by 4 (an arithmetic shift).
  static int32_t floorDiv4(int32_t v) { return v >> 2; }
  // Floor and ceiling of values held within [lo_, hi_] (well inside ±2^24):
  // shifted to be positive, truncation is the floor. The sum may round by a few
  // billionths, far within the margins.
  static i32x4 floorTo(const double* v) {
    return i32x4{static_cast<int32_t>(v[0] + 16777216.0), static_cast<int32_t>(v[1] + 16777216.0),
                 static_cast<int32_t>(v[2] + 16777216.0), static_cast<int32_t>(v[3] + 16777216.0)} -
           16777216;
  }
  static i32x4 ceilTo(const double* v) {
    return 16777216 - i32x4{static_cast<int32_t>(16777216.0 - v[0]), static_cast<int32_t>(16777216.0 - v[1]),
                            static_cast<int32_t>(16777216.0 - v[2]), static_cast<int32_t>(16777216.0 - v[3])};
  }
  static i32x4 min32(i32x4 a, i32x4 b) { return a < b ? a : b; }
  static i32x4 max32(i32x4 a, i32x4 b) { return a > b ? a : b; }
  static int32_t hmin(i32x4 v) { return std::min({v[0], v[1], v[2], v[3]}); }
  static int32_t hmax(i32x4 v) { return std::max({v[0], v[1], v[2], v[3]}); }

  // The rounded rectangle grown by g (inset when negative).
  struct box {
    double l = 0, t = 0, r = 0, b = 0;
    std::array<double, 4> rho{};
    bool valid = false;
  };
  box grown(double g) const {
    box o;
    o.l = static_cast<double>(s_.r.X) - g;
    o.t = static_cast<double>(s_.r.Y) - g;
    o.r = static_cast<double>(s_.r.X) + s_.r.W + g;
    o.b = static_cast<double>(s_.r.Y) + s_.r.H + g;
    o.valid = o.l < o.r && o.t < o.b;
    for (int i = 0; i < 4; i++) o.rho[static_cast<size_t>(i)] = std::max(static_cast<double>(s_.radii[static_cast<size_t>(i)]) + g, 0.0);
    return o;
  }

  // The sides of a box where a row of samples enters and leaves each slab.
  struct ends {
    double ex = 0, zx = 0, ey = 0, zy = 0;
  };
  ends endsOf(const box& k) const {
    return {ivx_ > 0 ? k.l : k.r, ivx_ > 0 ? k.r : k.l, ivy_ > 0 ? k.t : k.b, ivy_ > 0 ? k.b : k.t};
  }
  // span for a row of samples that meets no corner's square, moving along both
  // axes.
  bool straightSpan(double ox, double oy, const ends& k, double& a, double& z) const {
    a = std::max({static_cast<double>(lo_), (k.ex - ox) * ivx_, (k.ey - oy) * ivy_});
    z = std::min({static_cast<double>(hi_), (k.zx - ox) * ivx_, (k.zy - oy) * ivy_});
    return a <= z;
  }
  // straightSpan of two rows of samples at once, a lane each, with both ends
  // held within [lo_, hi_].
  void straightSpans(f64x2 ox, f64x2 oy, const ends& k, double* a, double* z) const {
    auto mx = [](f64x2 p, f64x2 q) { return p > q ? p : q; };
    auto mn = [](f64x2 p, f64x2 q) { return p < q ? p : q; };
    const f64x2 lo = f64x2{} + static_cast<double>(lo_), hi = f64x2{} + static_cast<double>(hi_);
    const f64x2 va = mn(mx(mx(lo, (k.ex - ox) * ivx_), (k.ey - oy) * ivy_), hi);
    const f64x2 vz = mx(mn(mn(hi, (k.zx - ox) * ivx_), (k.zy - oy) * ivy_), lo);
    a[0] = va[0], a[1] = va[1], z[0] = vz[0], z[1] = vz[1];
  }

  // The parameters t of the points o + t v inside box k: [a, z] within
  // [lo_, hi_], or false when none.
  [[gnu::always_inline]] bool span(double ox, double oy, const box& k, const ends& n, double& a, double& z) const {
    if (!k.valid) return false;
    if (ivx_ != 0 && ivy_ != 0) {
      if (!straightSpan(ox, oy, n, a, z)) return false;
      return corners(ox, oy, k, a, z);
    }
    a = static_cast<double>(lo_);
    z = static_cast<double>(hi_);
    auto slab = [&](double o, double iv, double from, double to) {
      if (iv != 0) {
        const double t1 = (from - o) * iv, t2 = (to - o) * iv;
        a = std::max(a, std::min(t1, t2));
        z = std::min(z, std::max(t1, t2));
      } else if (!(o >= from && o <= to)) {
        z = a - 1;
      }
    };
    slab(ox, ivx_, k.l, k.r);
    slab(oy, ivy_, k.t, k.b);
    if (!(a <= z)) return false;
    return corners(ox, oy, k, a, z);
  }

  // Moves the ends [a, z] of a row of samples within box k's rectangle onto its
  // corners' circles; false when none is left. Only the corners of the bits of
  // near are looked at: the row meets no other corner's square.
  [[gnu::always_inline]] bool corners(double ox, double oy, const box& k, double& a, double& z,
                                      unsigned near = 15) const {
    // An end inside a corner's square moves to where the line meets the corner's
    // circle; a line through the square that misses the circle leaves the
    // rectangle there and misses the shape.
    auto corner = [&](double t0, bool entry) __attribute__((always_inline)) {
      const double x = ox + t0 * vx_, y = oy + t0 * vy_;
      size_t i;
      if ((near & 1) && x < k.l + k.rho[0] && y < k.t + k.rho[0]) i = 0;
      else if ((near & 2) && x > k.r - k.rho[1] && y < k.t + k.rho[1]) i = 1;
      else if ((near & 4) && x > k.r - k.rho[2] && y > k.b - k.rho[2]) i = 2;
      else if ((near & 8) && x < k.l + k.rho[3] && y > k.b - k.rho[3]) i = 3;
      else return true;
      const double rho = k.rho[i];
      if (!(rho > 0)) return true;
      const double cx = (i == 0 || i == 3) ? k.l + rho : k.r - rho;
      const double cy = (i == 0 || i == 1) ? k.t + rho : k.b - rho;
      // The foot of the perpendicular from the centre, and the half chord.
      const double tc = ((cx - ox) * vx_ + (cy - oy) * vy_) * ivv_;
      const double fx = ox + tc * vx_ - cx, fy = oy + tc * vy_ - cy;
      const double h2 = rho * rho - (fx * fx + fy * fy);
      if (!(h2 >= 0)) return false;
      const double half = std::sqrt(h2 * ivv_);
      if (entry) a = std::max(a, tc - half);
      else z = std::min(z, tc + half);
      return true;
    };
    if (!corner(a, true) || !corner(z, false)) return false;
    return a <= z;
  }

  const shape& s_;
  const scene::Affine& inv_;
  float e_, m_;
  double margin_ = 0;
  bool ok_ = false;
  int64_t lo_ = 0, hi_ = 0;
  float py_ = -1;
  // The step from one sample to the next along a row in local units, its
  // reciprocals (0 along an axis it does not move on) and 1 / |v|².
  double vx_ = 0, vy_ = 0, ivx_ = 0, ivy_ = 0, ivv_ = 0;
  box inset_, grown_;
  ends insetEnds_, grownEnds_;
  // The first frame row each corner's square reaches and how many it does.
  std::array<std::pair<int64_t, uint64_t>, 4> cornerRows_{};
  double ox0_ = 0, oy0_ = 0;  // the local point of sample column 0 at frame y = 0
  // Per row of samples: surely inside [i0, i1), possibly inside [p0, p1).
  i32x4 i0_{}, i1_{}, p0_{}, p1_{};
  int32_t in0_ = 0, in1_ = 0, reach0_ = 0, reach1_ = 0;
};

// Calls f(pixel, px, py, clip) for each pixel of pb that the clip stack lets
// through, with the pixel's centre and the clip coverage there.
template <class F>
void eachPixel(renderer& r, const pixelRange& pb, F&& f) {
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    uint8_t* p = r.row(y);
    const float py = static_cast<float>(y) + 0.5f;
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      const float clip = r.clipCoverage(x, y);
      if (clip > 0) f(p + 4 * x, static_cast<float>(x) + 0.5f, py, clip);
    }
  }
}

}  // namespace

bool Contains(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous, float x, float y) {
  if (!r.Contains(x, y)) return false;
  return shapeDist(newShape(r, scene::Corners(r, radii, continuous)), x, y) <= 0;
}

float shapeDist(const shape& s, float x, float y) {
  if (s.continuous) return s.contDist(x, y).first;
  return scene::SDRoundRect(s.r, x, y, s.radii);
}

float transformedCoverage(const shape& s, const scene::Affine& forward, const scene::Affine& inverse, float x,
                          float y) {
  if (!inverse.Set) return coverage(s, x, y);
  const auto [lx, ly] = inverse.Point(x, y);
  if (behind(forward, lx, ly)) return 0;
  // How far the pixel reaches in local units: its two half-diagonals mapped back.
  const float e = pixelReach(inverse, x, y);
  if (!s.continuous && !forward.Perspective() && !inverse.Perspective())
    return affineCoverage(s, inverse, x, y, lx, ly, e, roundingMargin(s, inverse, x, y));
  const float d = shapeDist(s, lx, ly);
  if (d < -e) return 1;
  if (d > e) return 0;
  int count = 0;
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) {
      const float sx = x + (static_cast<float>(c) + 0.5f) * 0.25f - 0.5f;
      const float sy = y + (static_cast<float>(r) + 0.5f) * 0.25f - 0.5f;
      const auto [qx, qy] = inverse.Point(sx, sy);
      if (shapeDist(s, qx, qy) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y) {
  const float sigma = op.Blur * 0.5f;
  if (!(sigma >= 0.5f)) return coverage(s, x, y);
  return newShadowBox(s, sigma).at(x, y);
}

RGBA atlasSample(const scene::Atlas& a, float u, float v, int64_t x0, int64_t y0, int64_t w, int64_t h) {
  const int64_t B = a.BPP;
  if (w <= 0 || h <= 0 || B <= 0 || a.W <= 0 || a.H <= 0) return {};
  if (a.Pix.size() / static_cast<size_t>(B) / static_cast<size_t>(a.W) < static_cast<size_t>(a.H)) return {};
  const float fu = u - 0.5f, fv = v - 0.5f;
  const double fi = std::floor(static_cast<double>(fu)), fj = std::floor(static_cast<double>(fv));
  const float tx = fu - static_cast<float>(fi), ty = fv - static_cast<float>(fj);
  // Held to the glyph's own rectangle, so neighbours in the atlas never bleed in,
  // and to the atlas.
  const int64_t cx1 = std::min(x0 + w - 1, a.W - 1), cy1 = std::min(y0 + h - 1, a.H - 1);
  auto col = [&](double t) {
    const int64_t i = vec::Saturate<int64_t>(std::clamp(t, static_cast<double>(x0) - 1, static_cast<double>(x0 + w)));
    return std::clamp<int64_t>(std::max(std::min(i, cx1), x0), 0, a.W - 1);
  };
  auto row = [&](double t) {
    const int64_t j = vec::Saturate<int64_t>(std::clamp(t, static_cast<double>(y0) - 1, static_cast<double>(y0 + h)));
    return std::clamp<int64_t>(std::max(std::min(j, cy1), y0), 0, a.H - 1);
  };
  const int64_t cols[2] = {col(fi), col(fi + 1)}, rows[2] = {row(fj), row(fj + 1)};
  const int64_t nc = std::min<int64_t>(B, 4);
  RGBA out{};
  for (int n = 0; n < 4; n++) {
    const int64_t c = cols[n & 1], r = rows[n >> 1];
    const float wt = ((n & 1) ? tx : 1 - tx) * ((n >> 1) ? ty : 1 - ty);
    const uint8_t* p = a.Pix.data() + (r * a.W + c) * B;
    for (int64_t k = 0; k < nc; k++) out[static_cast<size_t>(k)] += static_cast<float>(p[k]) / 255 * wt;
  }
  return out;
}

void renderer::transformed(const scene::Op& op, scene::EffectPixels* v, const scene::BackdropImage* bd) {
  const scene::Affine& t = op.Transform;
  const auto [inverse, ok] = t.Inverse();
  if (!ok) return;
  const bool isShadow = op.Kind == scene::KindShadow;
  const bool inner = isShadow && op.Inset;
  if ((inner ? op.Cast : op.Rect).Empty()) return;
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape sh = newShape(op.Rect, radii);

  const borderShape bs = newBorderShape(op, sh, radii);
  const float opacity = opacityOf(op);

  // What each kind needs, prepared once.
  std::optional<painter> fillP, borderP;
  RGBA bc{}, color{};
  shape castShape, boxShape;
  bool hasCast = false;
  const float sigma = op.Blur * 0.5f;
  const bool soft = sigma >= 0.5f;  // a Blur below 1 (or NaN) is drawn as the hard shape
  shadowBox sb;
  float sx = 0, sy = 0;
  scene::Rect local = op.Rect;
  switch (op.Kind) {
    case scene::KindFill: {
      auto [f, b] = borderPainter(op, s->Stops, opacity);
      fillP = f;
      borderP = b;
      bc = op.BorderColor.Premul(opacity);
      break;
    }
    case scene::KindShadow:
      color = op.Color.Premul(opacity);
      if (soft) sb = newShadowBox(sh, sigma);
      if (inner) {
        boxShape = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));
        local = op.Cast;
      } else {
        hasCast = !op.Cast.Empty();
        if (hasCast) castShape = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));
        const float m = 1.5f * op.Blur + 1;
        local = {op.Rect.X - m, op.Rect.Y - m, op.Rect.W + 2 * m, op.Rect.H + 2 * m};
      }
      break;
    case scene::KindImage:
      if (!drawable(op.Image.get()) || op.Src.W == 0 || op.Src.H == 0) return;
      sx = op.Src.W / op.Rect.W;
      sy = op.Src.H / op.Rect.H;
      break;
    case scene::KindEffect:
      if (!v) return;
      break;
    case scene::KindHole:
      break;
    default:
      return;
  }
  const bool fillVisible = fillP && fillP->visible();
  // The blurred density, or the hard shape's coverage for a Blur below 1.
  auto shadowAt = [&](float px, float py, float lx, float ly) {
    return soft ? sb.at(lx, ly) : transformedCoverage(sh, t, inverse, px, py);
  };

  // The coverage of the shape and of the border's inner shape at a pixel centre
  // and its local point: for circular corners under an affine map from the point
  // already mapped, with the reach and rounding margin of the whole band.
  const pixelRange pb = pixelBounds(t.Bounds(local));
  const bool affine = !sh.continuous && !t.Perspective() && !inverse.Perspective();
  const float reachE = affine ? pixelReach(inverse, 0, 0) : 0;
  const float mOuter = affine ? bandMargin(sh, inverse, pb) : 0, mInner = affine ? bandMargin(bs.inner, inverse, pb) : 0;
  // On a row the span loop below has prepared, the sample counts come from the
  // rows' sample intervals.
  sampleCounter outerCount(sh, inverse, pb, reachE, mOuter), innerCount(bs.inner, inverse, pb, reachE, mInner);
  auto covAt = [&](float px, float py, float lx, float ly) {
    if (!affine) return transformedCoverage(sh, t, inverse, px, py);
    if (outerCount.onRow(py))
      return outerCount.at(static_cast<int64_t>(std::floor(px)), px, [&] { return std::pair{lx, ly}; });
    return affineCoverage(sh, inverse, px, py, lx, ly, reachE, mOuter);
  };
  auto innerAt = [&](float px, float py, float lx, float ly) {
    if (!affine) return transformedCoverage(bs.inner, t, inverse, px, py);
    if (innerCount.onRow(py))
      return innerCount.at(static_cast<int64_t>(std::floor(px)), px, [&] { return std::pair{lx, ly}; });
    return affineCoverage(bs.inner, inverse, px, py, lx, ly, reachE, mInner);
  };
  // Fills, images, effects and holes at a pixel whose coverage is known.
  auto paint = [&](uint8_t* dst, float px, float py, float lx, float ly, float cov, float clip) {
    switch (op.Kind) {
      case scene::KindFill: {
        const RGBA fc = fillVisible ? fillP->at(lx, ly) : RGBA{};
        float b = 0;
        if (bs.drawn) {
          const float ic = bs.innerEmpty ? 0 : innerAt(px, py, lx, ly);
          b = std::max(cov - ic, 0.0f);
          if (op.Dashed) b *= dash(op.Rect, lx, ly, bs.widths);
        }
        blendFilled(dst, fillVisible ? &fc : nullptr, cov, b > 0 ? borderAt(borderP, op.BorderColor, bc, lx, ly) : RGBA{},
                    b, clip, opacity);
        break;
      }
      case scene::KindImage: {
        const float u = (lx - op.Rect.X) * sx + op.Src.X, w = (ly - op.Rect.Y) * sy + op.Src.Y;
        const auto [qx, qy] = inverse.VectorAt(px, py, 0, 1);
        const auto [ux, uy] = inverse.VectorAt(px, py, 1, 0);
        const float du = (std::fabs(qx) + std::fabs(ux)) * std::fabs(sx);
        const float dv = (std::fabs(qy) + std::fabs(uy)) * std::fabs(sy);
        blend(dst, sampleOp(op, u, w, du, dv), opacity * (cov * clip));
        break;
      }
      case scene::KindEffect:
        blend(dst, v->Color(lx, ly, bd), opacity * (cov * clip));
        break;
      case scene::KindHole:
        erase(dst, opacity * (cov * clip));
        break;
      default:
        break;
    }
  };
  auto perPixel = [&](uint8_t* dst, float px, float py, float clip) {
    const auto [lx, ly] = inverse.Point(px, py);
    if (behind(t, lx, ly)) return;
    if (inner) {
      float a = transformedCoverage(boxShape, t, inverse, px, py);
      if (!op.Rect.Empty()) a *= 1 - shadowAt(px, py, lx, ly);
      blend(dst, color, a * clip);
      return;
    }
    if (isShadow) {
      float sv = shadowAt(px, py, lx, ly);
      if (hasCast) sv *= 1 - transformedCoverage(castShape, t, inverse, px, py);
      blend(dst, color, sv * clip);
      return;
    }
    const float cov = covAt(px, py, lx, ly);
    if (!(cov > 0)) return;
    paint(dst, px, py, lx, ly, cov, clip);
  };

  // Under an affine transform the pixels deep inside the shape (and inside the
  // border's inner edge) are drawn as spans at full coverage; only the others
  // evaluate the coverage.
  const bool spans = !isShadow && !t.Perspective() && !(bs.drawn && bs.innerEmpty);
  if (!spans) {
    eachPixel(*this, pb, perPixel);
    return;
  }
  const rowSpan outerIn(sh, inverse, pb, rowSpan::kInside);
  const rowSpan innerIn(bs.inner, inverse, pb, rowSpan::kInside);
  const rowSpan reach(sh, inverse, pb, rowSpan::kReach);
  const bool opaqueSolid = fillVisible && fillP->solid() && fillP->c1[3] == 1;
  const uint8_t solidPx[4] = {to8(fillP ? fillP->c1[2] : 0), to8(fillP ? fillP->c1[1] : 0),
                              to8(fillP ? fillP->c1[0] : 0), 255};
  // The interior pixels x0 <= x < x1 of row y at full coverage and no clip.
  auto span = [&](uint8_t* line, int64_t x0, int64_t x1, float py) {
    if (op.Kind == scene::KindFill && !fillVisible) return;
    if (op.Kind == scene::KindFill && opaqueSolid) {
      repeatPixel(line + 4 * x0, solidPx, x1 - x0);
      return;
    }
    if (op.Kind == scene::KindHole && opacity >= 1) {
      std::memset(line + 4 * x0, 0, static_cast<size_t>(x1 - x0) * 4);
      return;
    }
    for (int64_t x = x0; x < x1; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      if (op.Kind == scene::KindFill && fillP->solid()) {
        blend(line + 4 * x, fillP->c1, 1);
        continue;
      }
      const auto [lx, ly] = inverse.Point(px, py);
      paint(line + 4 * x, px, py, lx, ly, 1, 1);
    }
  };
  const bool plainEdges = !bs.drawn && (op.Kind == scene::KindHole ||
                                         (op.Kind == scene::KindFill && fillVisible && fillP->solid()));
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    uint8_t* line = row(y);
    const float py = static_cast<float>(y) + 0.5f;
    const bool counted = affine && outerCount.ok();
    if (counted) outerCount.row(y);
    auto [i0, i1] = counted ? outerCount.inside(pb.x0, pb.x1) : outerIn.row(y, pb.x0, pb.x1);
    if (bs.drawn) {
      const bool innerCounted = affine && !bs.innerEmpty && innerCount.ok();
      if (innerCounted) innerCount.row(y);
      const auto [j0, j1] = innerCounted ? innerCount.inside(pb.x0, pb.x1) : innerIn.row(y, pb.x0, pb.x1);
      i0 = std::max(i0, j0);
      i1 = std::min(i1, j1);
    }
    if (i1 <= i0) i0 = i1 = pb.x1;
    // Pixels beyond the shape's reach have no coverage: skipped.
    const auto [r0, r1] = counted ? outerCount.reach(pb.x0, pb.x1) : reach.row(y, pb.x0, pb.x1);
    // The pixels a few rows down are about here: ask for their cache lines early.
    if (y + 4 < pb.y1 && r1 > r0) {
      const uint8_t* ahead = row(y + 4);
      for (int64_t b = 4 * r0; b < 4 * r1; b += 64) __builtin_prefetch(ahead + b, 1);
      __builtin_prefetch(ahead + 4 * (r1 - 1), 1);
    }
    if (counted && plainEdges && clips.empty()) {
      // A solid fill or a hole without a border: each edge pixel is its counted
      // coverage and one writer, as perPixel would do it.
      auto edge = [&](int64_t x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float cov = outerCount.at(x, px, [&] { return inverse.Point(px, py); });
        if (!(cov > 0)) return;
        if (op.Kind == scene::KindHole) erase(line + 4 * x, opacity * cov);
        else blend(line + 4 * x, fillP->c1, cov);
      };
      const int64_t s0 = std::clamp(i0, r0, r1), s1 = std::clamp(i1, s0, r1);
      for (int64_t x = r0; x < s0; x++) edge(x);
      if (s0 < s1) span(line, s0, s1, py);
      for (int64_t x = s1; x < r1; x++) edge(x);
      continue;
    }
    for (int64_t x = r0; x < r1; x++) {
      if (x == i0 && clips.empty()) {
        span(line, i0, i1, py);
        x = i1 - 1;
        continue;
      }
      const float clip = clips.empty() ? 1 : clipCoverage(x, y);  // no clip lets everything through
      if (!(clip > 0)) continue;
      const float px = static_cast<float>(x) + 0.5f;
      if (x >= i0 && x < i1 && clip == 1) {
        span(line, x, x + 1, py);
      } else {
        perPixel(line + 4 * x, px, py, clip);
      }
    }
  }
}

void renderer::transformedGlyphs(const scene::Op& op) {
  std::optional<painter> paint;
  if (paintedRun(op.Paint)) paint = newPainter(op, s->Stops, opacityOf(op));
  const scene::TextParams& tp = s->Text;
  for (const scene::Glyph& g : s->GlyphsOf(op.Start, op.End)) {
    if (!placedGlyph(op.Transform, g)) continue;
    const scene::Affine t = op.Transform.Mul(g.Transform);
    const auto [inverse, ok] = t.Inverse();
    if (!ok) continue;
    const scene::Atlas* atlas = (g.Colored || g.Subpixel) ? s->ColorAtlas : s->MaskAtlas;
    if (!atlas || atlas->BPP <= 0 || !glyphInAtlas(*atlas, g, atlas->BPP)) continue;
    const int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    const float fgx = static_cast<float>(gx), fgy = static_cast<float>(gy);
    const shape quad = newShape({fgx, fgy, static_cast<float>(g.UW), static_cast<float>(g.VH)}, {});
    const RGBA c = g.Color.Premul(1);
    const float alpha = static_cast<float>(g.Color.A) / 255;
    const float boost = g.Thin ? 0.5f : 0;
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    eachPixel(*this, pixelBounds(t.Bounds(quad.r)), [&](uint8_t* dst, float px, float py, float clip) {
      const float cov = transformedCoverage(quad, t, inverse, px, py) * clip;
      if (!(cov > 0)) return;
      const auto [lx, ly] = inverse.Point(px, py);
      RGBA m = atlasSample(*atlas, lx + g.U - fgx, ly + g.V - fgy, g.U, g.V, g.UW, g.VH);
      if (g.Colored) {
        for (float& ch : m) ch *= alpha;
        blend(dst, m, cov);
        return;
      }
      const RGBA col = paint ? paint->at(lx, ly) : c;
      const float a = g.Subpixel ? (m[0] + m[1] + m[2]) / 3 : m[0];
      const auto st = unpremul(col);
      const float k = scene::TextCoverage(a, contrast, boost, st[0], st[1], st[2], tp.GammaRatios);
      blend(dst, col, k * cov);
    });
  }
}

}  // namespace ruvi::raster
