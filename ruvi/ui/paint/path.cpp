#include "ruvi/ui/paint/path.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::ui {
namespace {

// 4(√2 − 1)/3: the cubic control distance of a quarter circle of radius 1.
constexpr float kCircle = 0.5522848f;
constexpr int kMinSteps = 2, kMaxSteps = 64;

Point scaled(Point p, float s) { return {p.X * s, p.Y * s}; }
// The ends come back exactly, so a trim that keeps whole segments keeps their points.
Point lerp(Point p, Point q, float t) {
  if (t <= 0) return p;
  if (t >= 1) return q;
  return {p.X + (q.X - p.X) * t, p.Y + (q.Y - p.Y) * t};
}

// The flattening of one path into f: the open subpath being built and the pen.
struct flattener {
  flatPath& f;
  std::size_t begin = 0;  // index in f.pts of the current subpath's first point
  Point cur, start;

  // Ends the current subpath: kept with 2 or more points, else its lone point is
  // dropped. The next one begins at the end of the list.
  void end(bool closed) {
    if (f.pts.size() - begin >= 2) {
      f.starts.push_back(begin);
      f.closed.push_back(closed);
    } else {
      f.pts.resize(begin);
    }
    begin = f.pts.size();
  }

  void quad(Point c, Point e) {
    const int n = curveSteps(cur, c, e, e);
    for (int i = 1; i <= n; i++) {
      const float t = static_cast<float>(i) / static_cast<float>(n), u = 1 - t;
      const float k0 = u * u, k1 = 2 * u * t, k2 = t * t;
      f.pts.push_back({k0 * cur.X + k1 * c.X + k2 * e.X, k0 * cur.Y + k1 * c.Y + k2 * e.Y});
    }
    cur = e;
  }

  void cube(Point c1, Point c2, Point e) {
    const int n = curveSteps(cur, c1, c2, e);
    for (int i = 1; i <= n; i++) {
      const float t = static_cast<float>(i) / static_cast<float>(n), u = 1 - t;
      const float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
      f.pts.push_back({k0 * cur.X + k1 * c1.X + k2 * c2.X + k3 * e.X,
                       k0 * cur.Y + k1 * c1.Y + k2 * c2.Y + k3 * e.Y});
    }
    cur = e;
  }
};

}  // namespace

float dist(Point a, Point b) {
  const float dx = b.X - a.X, dy = b.Y - a.Y;
  // Squares of floats are exact in double and their sum cannot overflow, so the
  // plain square root serves (several times faster than hypot).
  const double x = dx, y = dy;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

int curveSteps(Point p0, Point p1, Point p2, Point p3) {
  const float l = dist(p0, p1) + dist(p1, p2) + dist(p2, p3);
  // A polygon of infinite or undefined length gets the finest split rather than
  // an undefined conversion.
  if (!std::isfinite(l)) return kMaxSteps;
  return std::clamp(vec::Saturate<int>(2 * std::sqrt(static_cast<double>(l))), kMinSteps, kMaxSteps);
}

Path& Path::add(uint8_t op, Point a, Point b, Point c) {
  cmds.push_back({op, {a, b, c}});
  return *this;
}

Path& Path::Reset() {
  cmds.clear();
  trim = {0, 0};
  trimmed = false;
  return *this;
}

Path& Path::MoveTo(float x, float y) { return add(cmdMove, {x, y}); }
Path& Path::LineTo(float x, float y) { return add(cmdLine, {x, y}); }
Path& Path::QuadTo(float cx, float cy, float x, float y) { return add(cmdQuad, {cx, cy}, {x, y}); }
Path& Path::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  return add(cmdCube, {c1x, c1y}, {c2x, c2y}, {x, y});
}
Path& Path::Close() { return add(cmdClose); }

Path& Path::Trim(float from, float to) {
  if (!std::isfinite(static_cast<double>(from)) || !std::isfinite(static_cast<double>(to)))
    base::Fatal("ui: trim values must be finite");
  trim = {std::clamp(from, 0.0f, 1.0f), std::clamp(to, 0.0f, 1.0f)};
  trimmed = true;
  return *this;
}

Path& Path::Circle(float cx, float cy, float r) {
  const float k = kCircle * r;
  MoveTo(cx + r, cy);
  CubeTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  CubeTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  CubeTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  CubeTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  return Close();
}

Rect Path::Bounds() const {
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const pathCmd& c : cmds) {
    const int n = c.op <= cmdClose ? kCmdPoints[c.op] : 0;
    for (int i = 0; i < n; i++) {
      const Point p = c.pts[i];
      if (!any) {
        x0 = x1 = p.X, y0 = y1 = p.Y;
        any = true;
      }
      x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y);
      x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void Path::flatten(flatPath& f, float scale) const {
  f.pts.clear();
  f.starts.clear();
  f.closed.clear();
  f.trimmed = false;
  f.kept = 0;
  flattener fl{f};
  for (const pathCmd& c : cmds) {
    const Point p0 = scaled(c.pts[0], scale), p1 = scaled(c.pts[1], scale), p2 = scaled(c.pts[2], scale);
    switch (c.op) {
      case cmdMove:
        fl.end(false);
        fl.cur = fl.start = p0;
        f.pts.push_back(p0);
        break;
      case cmdLine:
        fl.cur = p0;
        f.pts.push_back(p0);
        break;
      case cmdQuad: fl.quad(p0, p1); break;
      case cmdCube: fl.cube(p0, p1, p2); break;
      case cmdClose:
        if (f.pts.size() > fl.begin) {
          fl.end(true);
          fl.cur = fl.start;
        }
        break;
      default: break;
    }
  }
  fl.end(false);
  if (trimmed) f.trim(trim[0], trim[1]);
}

std::span<const Point> flatPath::poly(std::size_t i) const {
  const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : pts.size();
  return std::span<const Point>(pts).subspan(starts[i], end - starts[i]);
}

void flatPath::trim(float from, float to) {
  // The segments of subpath i in order: n − 1 when open, n when closed (the last
  // back to the first).
  const auto segments = [this](std::size_t i, auto&& fn) {
    const auto p = poly(i);
    for (std::size_t j = 0; j + 1 < p.size(); j++) fn(p[j], p[j + 1]);
    if (closed[i]) fn(p.back(), p.front());
  };
  float total = 0;
  for (std::size_t i = 0; i < polys(); i++) segments(i, [&](Point p, Point q) { total += dist(p, q); });

  trimmed = true;
  const float a = from * total, b = to * total;
  kept = std::max(b - a, 0.0f);

  // The output lists take turns with the input ones, so both sets get the same
  // storage now and later flattenings do not grow them again. A subpath gives at
  // most one run, of its points plus a first one (and the closing point).
  const std::size_t need = std::max(pts.capacity(), pts.size() + polys());
  pts.reserve(need);
  keptPts.clear();
  keptPts.reserve(need);
  keptStarts.clear();
  keptStarts.reserve(starts.capacity());
  keptClosed.clear();
  keptClosed.reserve(closed.capacity());
  float acc = 0;
  for (std::size_t i = 0; i < polys(); i++) {
    bool run = false;
    segments(i, [&](Point p, Point q) {
      const float d = dist(p, q);
      const float s = std::max(acc, a), e = std::min(acc + d, b);
      const float before = acc;
      acc += d;
      if (d == 0 || e <= s) {
        if (d != 0) run = false;  // a zero-length segment does not break a run
        return;
      }
      // A window edge beyond the segment's end (or before its start) is the end
      // point itself: (before + d) − before need not give d back in float, and
      // a t1 a hair below 1 would break the run into pieces at every point.
      const float t0 = s <= before ? 0 : (s - before) / d, t1 = e >= acc ? 1 : (e - before) / d;
      if (!run) {
        keptStarts.push_back(keptPts.size());
        keptClosed.push_back(false);
        keptPts.push_back(lerp(p, q, t0));
      }
      keptPts.push_back(lerp(p, q, t1));
      run = t1 >= 1;
    });
  }
  pts.swap(keptPts);
  starts.swap(keptStarts);
  closed.swap(keptClosed);
}

}  // namespace ruvi::ui
