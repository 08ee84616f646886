// Path fills and strokes: flattening into the engine's scratch, the mask step
// (bounds, whole-pixel origin, quarter-pixel snapping, the content key, the text
// system's mask cache) and the outlines handed to the coverage rasteriser.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <xxhash.h>

#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {

namespace {

constexpr int64_t kMaxMask = 4096;

// Writes v's bytes at b (little-endian on every supported machine).
uint8_t* put(uint8_t* b, const void* v, std::size_t n) {
  static_assert(std::endian::native == std::endian::little, "key bytes are little-endian");
  std::memcpy(b, v, n);
  return b + n;
}

// Quarter-pixel steps of v from the origin o.
float quarters(float v, float o) { return std::round(4 * (v - o)); }

}  // namespace

float flatPath::capFade(float width) const {
  // Without the trimmed check an untrimmed path, whose kept is 0, would fade to nothing. With kept
  // 1 and width 4 the factor is 0.25.
  if (trimmed && width > 0 && kept < width) return kept / width;
  return 1;
}

// ---- outlines ----

void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0) {
  for (std::size_t i = 0; i < f.polys(); i++) {
    const std::span<const Point> p = f.poly(i);
    r.MoveTo(p[0].X - x0, p[0].Y - y0);
    for (std::size_t j = 1; j < p.size(); j++) r.LineTo(p[j].X - x0, p[j].Y - y0);
    r.ClosePath();
  }
}

void disc(vec::Rasterizer& r, float cx, float cy, float rad) {
  const float k = 0.5522848f * rad;
  r.MoveTo(cx + rad, cy);
  r.CubeTo(cx + rad, cy + k, cx + k, cy + rad, cx, cy + rad);
  r.CubeTo(cx - k, cy + rad, cx - rad, cy + k, cx - rad, cy);
  r.CubeTo(cx - rad, cy - k, cx - k, cy - rad, cx, cy - rad);
  r.CubeTo(cx + k, cy - rad, cx + rad, cy - k, cx + rad, cy);
  r.ClosePath();
}

namespace {

Point unit(Point a, Point b) {
  const float d = dist(a, b);
  // Coincident points have no direction; a fixed one avoids dividing by zero, and a NaN distance
  // lands here too.
  if (!(d > 0)) return {1, 0};
  return {(b.X - a.X) / d, (b.Y - a.Y) / d};
}

}  // namespace

// Walks the cycle edge by edge: t is the current edge's unit direction and v its normal scaled to
// h. The last round, i = n, makes the join at p[0], which brings the contour back to its first
// point.
void offsetLoop(vec::Rasterizer& r, std::span<const Point> p, float h) {
  const std::size_t n = p.size();
  if (n < 2) return;
  Point t = unit(p[0], p[1]);
  Point v{-t.Y * h, t.X * h};
  r.MoveTo(p[0].X + v.X, p[0].Y + v.Y);
  // Chords of the round joins stay within 0.02 pixels of the true arc.
  const double c = std::max(1.0 - 0.02 / h, -1.0);
  const double step = 2 * std::acos(c);
  for (std::size_t i = 1; i <= n; i++) {
    const Point q = p[i % n];
    r.LineTo(q.X + v.X, q.Y + v.Y);
    const Point t2 = unit(q, p[(i + 1) % n]);
    const float cross = t.X * t2.Y - t.Y * t2.X;
    const float dot = t.X * t2.X + t.Y * t2.Y;
    const Point v2{-t2.Y * h, t2.X * h};
    if (cross > 0) {
      // The turn bends towards the offset side, where the two offset edges overlap. Going through
      // the vertex keeps this detour within the band.
      r.LineTo(q.X, q.Y);
      r.LineTo(q.X + v2.X, q.Y + v2.Y);
    } else if (cross < 0 || dot < 0) {
      const double a0 = std::atan2(double(v.Y), double(v.X));
      // An exact reversal has no side of its own: atan2 could return +π and sweep back through the
      // band. −π swings the arc past the end point, which makes the round cap.
      const double theta = cross == 0 ? -std::numbers::pi : std::atan2(double(cross), double(dot));
      const int steps = step > 0 ? static_cast<int>(std::ceil(std::fabs(theta) / step)) : 1;
      for (int j = 1; j <= steps; j++) {
        const double a = a0 + j * theta / steps;
        r.LineTo(static_cast<float>(q.X + h * std::cos(a)), static_cast<float>(q.Y + h * std::sin(a)));
      }
    }
    t = t2;
    v = v2;
  }
  r.ClosePath();
}

void strokeInto(vec::Rasterizer& r, std::vector<Point>& loop, const flatPath& f, float h, float x0, float y0) {
  for (std::size_t i = 0; i < f.polys(); i++) {
    loop.clear();
    for (const Point& q : f.poly(i)) {
      const Point m{q.X - x0, q.Y - y0};
      // Repeated points would give an edge without direction, and so a false join.
      if (loop.empty() || !(loop.back() == m)) loop.push_back(m);
    }
    const bool closed = f.closed[i];
    // The cycle wraps by itself; a stored copy of the first point, as a circle has, would add an
    // edge of length 0.
    if (closed && loop.size() > 2 && loop.back() == loop.front()) loop.pop_back();
    if (loop.size() == 1) {
      disc(r, loop[0].X, loop[0].Y, h);
    } else if (closed && loop.size() > 2) {
      // Two contours on opposite sides with opposite orientation: the band
      // around the polygon, its inside left empty.
      offsetLoop(r, loop, h);
      std::reverse(loop.begin(), loop.end());
      offsetLoop(r, loop, h);
    } else {
      // Out and back: the reversals at both ends become round caps.
      for (std::size_t j = loop.size() - 1; j-- > 1;) loop.push_back(loop[j]);
      // For points A B C the cycle is now A B C B; two points need no addition, since wrapping
      // already runs back.
      offsetLoop(r, loop, h);
    }
  }
}

text::maskBitmap paths::rasterizePath() {
  text::maskBitmap m;
  const pathJob& j = job;
  if (!j.f) return m;
  // The text system keeps the returned bytes, so each miss hands over a buffer of
  // its own; a steady frame has no miss.
  m.w = j.w;
  m.h = j.h;
  m.pix.assign(static_cast<std::size_t>(j.w * j.h), 0);
  raster.Reset(j.w, j.h);
  if (j.half > 0) {
    strokeInto(raster, loop, *j.f, j.half, j.x0, j.y0);
  } else {
    fillInto(raster, *j.f, j.x0, j.y0);
  }
  raster.Mask(m.pix, j.w);
  return m;
}

// ---- the mask step ----

void Painter::drawPathPaint(flatPath& f, float width, const LinearGradient* lg, const ConicGradient* cg, Color c) {
  if (f.polys() == 0 || !rt || !rt->text || !s) return;
  if (!std::isfinite(width)) return;
  const float pad = std::max(width, 0.0f) / 2;
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const Point& p : f.pts) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
    minX = std::min(minX, p.X), minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X), maxY = std::max(maxY, p.Y);
  }
  // For a line from (10, 10) to (30, 10) of width 4, x0 = 8 and wd = 24 + 1 = 25. The extra pixel
  // leaves room on the right and at the bottom, where snapping can push a point out by up to an
  // eighth of a pixel.
  const double x0 = std::floor(double(minX) - pad), y0 = std::floor(double(minY) - pad);
  const double wd = std::ceil(double(maxX) + pad - x0) + 1, ht = std::ceil(double(maxY) + pad - y0) + 1;
  // Written as a negated test so that a NaN size is turned away as well. The limit also bounds the
  // mask buffer at 4096 × 4096 bytes.
  if (!(wd > 0 && ht > 0 && wd <= kMaxMask && ht <= kMaxMask)) return;
  const float fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);

  // Snapped to quarter pixels from a whole-pixel origin, the key no longer
  // depends on whole-pixel moves while the mask keeps sub-pixel placement.
  paths& sc = rt->paths;
  std::vector<uint8_t>& key = sc.key;
  // 8 bytes for the kind, two 4-byte floats per point and an end byte per subpath: 8 + 32 + 1 = 41
  // for a square of four points.
  key.resize(8 + 8 * f.pts.size() + f.polys());
  uint8_t* out = key.data();
  uint64_t kind = 1;
  // The low byte separates fills from strokes and the half width sits above it, so the same points
  // stroked at another width get another key.
  if (pad > 0) kind = (uint64_t{std::bit_cast<uint32_t>(pad)} << 8) + 2;
  out = put(out, &kind, 8);
  for (std::size_t i = 0; i < f.polys(); i++) {
    const std::size_t a = f.starts[i], b = i + 1 < f.polys() ? f.starts[i + 1] : f.pts.size();
    for (std::size_t j = a; j < b; j++) {
      Point& p = f.pts[j];
      const float qx = quarters(p.X, fx0), qy = quarters(p.Y, fy0);
      // The snapped position goes back into f, so the mask is drawn from the very shape the key
      // describes. With origin 10, 10.3 becomes 1 step, or 10.25.
      p.X = fx0 + qx / 4;
      p.Y = fy0 + qy / 4;
      out = put(out, &qx, 4);
      out = put(out, &qy, 4);
    }
    *out++ = f.closed[i] ? 0xFE : 0xFF;
  }
  const uint64_t k = XXH3_64bits_withSeed(key.data(), key.size(), defaults().pathSeed);

  pathJob& job = sc.job;
  job.f = &f;
  job.w = static_cast<int64_t>(wd);
  job.h = static_cast<int64_t>(ht);
  job.half = pad;
  job.x0 = fx0;
  job.y0 = fy0;
  if (!job.rasterize) job.rasterize = [&sc] { return sc.rasterizePath(); };
  const text::GlyphImage img = rt->text->Mask(k, job.rasterize);
  // The flattened path is refilled by the next draw, so the pointer is dropped as soon as this
  // request is over.
  job.f = nullptr;
  if (!img.OK) return;

  scene::Op op = maskGlyph(img, fx0, fy0, c.Alpha(opacity));
  if (lg || cg) {
    op.Rect = {minX - pad, minY - pad, maxX - minX + 2 * pad, maxY - minY + 2 * pad};
    op.Opacity = opacity;
    if (lg) {
      gradient(op, *lg);
      op.Wide = wide(lg->From, lg->To, {});
    } else {
      conic(op, cg->Stops, cg->Center, cg->Angle, cg->Oklab);
    }
  }
  add(std::move(op));
}

// ---- public calls ----

namespace {

constexpr Color kWhite{255, 255, 255, 255, {}};

}  // namespace

void Painter::FillPath(const Path& p, Color c) {
  if (!rt) return;
  p.flatten(rt->paths.flat, scale);
  drawPathPaint(rt->paths.flat, 0, nullptr, nullptr, c);
}

void Painter::FillPathGradient(const Path& p, const LinearGradient& g) {
  if (!rt) return;
  p.flatten(rt->paths.flat, scale);
  drawPathPaint(rt->paths.flat, 0, &g, nullptr, g.From);
}

void Painter::FillPathConicGradient(const Path& p, const ConicGradient& g) {
  if (!rt) return;
  p.flatten(rt->paths.flat, scale);
  drawPathPaint(rt->paths.flat, 0, nullptr, &g, kWhite);
}

void Painter::StrokePath(const Path& p, float width, Color c) {
  if (!rt) return;
  flatPath& f = rt->paths.flat;
  p.flatten(f, scale);
  const float w = width * scale;
  drawPathPaint(f, w, nullptr, nullptr, c.Alpha(f.capFade(w)));
}

void Painter::StrokePathGradient(const Path& p, float width, const LinearGradient& g) {
  if (!rt) return;
  flatPath& f = rt->paths.flat;
  p.flatten(f, scale);
  const float w = width * scale;
  const float fade = f.capFade(w);
  if (fade == 1) {
    drawPathPaint(f, w, &g, nullptr, g.From);
    return;
  }
  LinearGradient faded = g;
  faded.From = g.From.Alpha(fade);
  faded.To = g.To.Alpha(fade);
  drawPathPaint(f, w, &faded, nullptr, faded.From);
}

void Painter::StrokePathConicGradient(const Path& p, float width, const ConicGradient& g) {
  if (!rt) return;
  flatPath& f = rt->paths.flat;
  p.flatten(f, scale);
  const float w = width * scale;
  const float saved = opacity;
  // A conic gradient has a list of stops, so the fade goes through the painter's opacity instead
  // of the colours. It is put back below, or later draws would stay faded.
  opacity *= f.capFade(w);
  drawPathPaint(f, w, nullptr, &g, kWhite);
  opacity = saved;
}

// The engine's path scratch (engine.hpp).
paths* newRecord(paths*) { return new paths(); }
// Pairs with the new in newRecord; a null pointer does nothing.
void deleteRecord(paths* p) noexcept { delete p; }

}  // namespace ruvi::ui
