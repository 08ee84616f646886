/*
 * Renders a stack of clip shapes into an image whose alpha is the product of their coverages and
 * whose colour channels are 0. ClipMask sizes the image and prepares a maskClip for each shape,
 * then clipMasker fills it row by row, on the calling thread or a team. Rows share the clips
 * read-only and write just their own bytes, so they can run in any order without locks.
 */
#include "ruvi/internal/raster/clipmask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/team.hpp"
#include "ruvi/internal/raster/transform.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

namespace {

using scene::IRect;

// One pixel per 131072 of area is worth a member of the team.
constexpr int64_t kMaskPixelsPerMember = 131072;
// Coverage is evaluated only this many pixels beyond a clip's bounds.
constexpr double kMaskMargin = 3;

// A clip whose transform has no inverse stays invalid, and row then clears the whole row.
struct maskClip {
  raster::shape shape;
  scene::Affine transform;
  scene::Affine inverse;
  bool valid = false;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // pixel bounds, grown by the margin
};

class clipMasker {
 public:
  uint8_t* pix = nullptr;
  IRect area;
  std::vector<maskClip> clips;
  // Set when at least one clip has a transform. It turns off the opaque run in row, since
  // solidSpan is asked just for untransformed shapes.
  bool transformed = false;

  void row(int member, int i);

 private:
  uint8_t* at(int64_t i, int64_t x) const { return pix + (i * area.Dx() + (x - area.X0)) * 4; }
  void zero(int64_t i, int64_t from, int64_t to) const {
    if (to > from) std::memset(at(i, from), 0, static_cast<size_t>(to - from) * 4);
  }
};

// Narrows the row to lo..hi, where all clips' bounds overlap, and to s0..s1, where the
// untransformed ones cover fully. Bounds of 2..20 and 10..30 leave 10..20 to evaluate. With no
// clips the solid span is the whole row, and the mask is opaque.
void clipMasker::row(int /*member*/, int ri) {
  const int64_t i = ri;
  const int64_t y = area.Y0 + i;
  const float fy = static_cast<float>(y);
  int64_t lo = area.X0, hi = area.X1, s0 = area.X0, s1 = area.X1;
  for (const maskClip& c : clips) {
    if (!c.valid || y < c.y0 || y >= c.y1) {
      zero(i, area.X0, area.X1);
      return;
    }
    lo = std::max(lo, c.x0);
    hi = std::min(hi, c.x1);
    if (!c.transform.Set) {
      const auto [a, b] = solidSpan(c.shape, fy, fy + 1);
      s0 = std::max(s0, a);
      s1 = std::min(s1, b);
    }
  }
  // Must come before the two calls below: with bounds that miss the area, lo can lie beyond its
  // right edge and zero would write past the row.
  if (hi <= lo) {
    zero(i, area.X0, area.X1);
    return;
  }
  zero(i, area.X0, lo);
  zero(i, hi, area.X1);
  const float py = fy + 0.5f;
  for (int64_t x = lo; x < hi;) {
    if (!transformed && x >= s0 && x < s1) {
      // A fully covered run: one pixel, then copies in doubling blocks.
      const int64_t end = std::min(s1, hi);
      static constexpr uint8_t kOpaque[4] = {0, 0, 0, 255};
      repeatPixel(at(i, x), kOpaque, end - x);
      x = end;
      continue;
    }
    const bool solid = x >= s0 && x < s1;
    const float px = static_cast<float>(x) + 0.5f;
    float c = 1;
    for (const maskClip& m : clips) {
      if (!m.transform.Set && solid) continue;  // covers this pixel fully
      // Coverages multiply, so two clips that each cover half of a pixel leave a quarter. A zero
      // ends the loop because no further factor can change it.
      c *= transformedCoverage(m.shape, m.transform, m.inverse, px, py);
      if (c == 0) break;
    }
    uint8_t* p = at(i, x);
    p[0] = p[1] = p[2] = 0;
    p[3] = to8(c);
    x++;
  }
}

maskClip newMaskClip(const scene::ClipShape& c) {
  maskClip m;
  m.shape = newShape(c.Rect, scene::Corners(c.Rect, c.Radii, c.Continuous));
  m.transform = c.Transform;
  std::tie(m.inverse, m.valid) = c.Transform.Inverse();
  if (c.Transform.Perspective()) {
    // A projective clip can reach any pixel: no bounds.
    m.x0 = m.y0 = std::numeric_limits<int64_t>::min();
    m.x1 = m.y1 = std::numeric_limits<int64_t>::max();
    return m;
  }
  // A clip from 10 to 20 gets the bounds 7 to 23, which leaves room for its soft edge. A
  // transformed clip uses the box around its transformed rectangle.
  const scene::Rect b = c.Transform.Set ? c.Transform.Bounds(c.Rect) : c.Rect;
  const double x = b.X, y = b.Y, right = static_cast<double>(b.X + b.W), bottom = static_cast<double>(b.Y + b.H);
  m.x0 = vec::FloorTo<int64_t>(x - kMaskMargin);
  m.y0 = vec::FloorTo<int64_t>(y - kMaskMargin);
  m.x1 = vec::CeilTo<int64_t>(right + kMaskMargin);
  m.y1 = vec::CeilTo<int64_t>(bottom + kMaskMargin);
  return m;
}

}  // namespace

std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> dst, std::span<const scene::ClipShape> clips,
                                       IRect area) {
  const int64_t w = std::max<int64_t>(area.Dx(), 0), h = std::max<int64_t>(area.Dy(), 0);
  const size_t bytes = static_cast<size_t>(w * h * 4);
  if (!dst) {
    dst = scene::NewImageRGBA(w, h);
  } else if (dst->W != w || dst->H != h || dst->Pix.size() != bytes) {
    // Also when a caller changed the pixels' length: every row is written below.
    dst->Resize(w, h);
  }
  clipMasker m;
  // Taken after the resize, which may move the buffer.
  m.pix = dst->Pix.data();
  // Rebuilt from the clamped size, so an area with negative extent becomes an empty one.
  m.area = IRect{area.X0, area.Y0, area.X0 + w, area.Y0 + h};
  m.clips.reserve(clips.size());
  for (const scene::ClipShape& c : clips) {
    m.clips.push_back(newMaskClip(c));
    if (c.Transform.Set) m.transformed = true;
  }
  if (h > 0 && w > 0) {
    // A 512 × 512 mask has 262144 pixels and gets up to 2 members; below 131072 the division gives
    // 0 and the clamp makes it 1.
    const int64_t workers = std::clamp<int64_t>(std::min<int64_t>(cpuCount(), w * h / kMaskPixelsPerMember), 1,
                                                kMaxMembers);
    if (workers == 1) {
      for (int64_t i = 0; i < h; i++) m.row(0, static_cast<int>(i));
    } else {
      team t;
      t.do_ = [&m](int member, int part) { m.row(member, part); };
      // Each row is a part of its own, so the part number is the row index.
      t.run(static_cast<int>(workers), static_cast<int>(h));
    }
  }
  dst->Changed();
  return dst;
}

}  // namespace ruvi::raster
