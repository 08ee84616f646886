/*
 * Turns a path's operations into polygons of straight edges that share one point list. flatten
 * walks the operations, opening a polygon at a move, adding points for lines and cubics, and
 * finishing it at a close, at the next move or after the last operation. A polygon gets its
 * entries in starts and closed only when it ends; until then begin and building alone mark it.
 */
#include "ruvi/internal/svg/flatten.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/svg/path.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::svg {

void polys::reset() {
  pts.clear();
  starts.clear();
  closed.clear();
  building = false;
}

std::pair<std::span<const point>, bool> polys::poly(size_t i) const {
  const size_t from = starts[i];
  // While another polygon is in progress, the last finished one stops at begin, because the points
  // from there on belong to the new one.
  const size_t to = i + 1 < starts.size() ? starts[i + 1] : (building ? begin : pts.size());
  return {std::span<const point>(pts).subspan(from, to - from), closed[i]};
}

void polys::start(point p) {
  if (building) end(false);
  begin = pts.size();
  building = true;
  pts.push_back(p);
}

void polys::end(bool isClosed) {
  if (!building) return;
  building = false;
  if (pts.size() - begin < 2) {
    pts.resize(begin);
    return;
  }
  starts.push_back(begin);
  closed.push_back(isClosed);
}

void polys::transform(const matrix& m) {
  for (point& p : pts) p = m.apply(p);
}

int steps(point p0, point p1, point p2, point p3) {
  const double ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
  const double bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
  const double d = std::hypot(std::max(std::abs(ax), std::abs(bx)),
                              std::max(std::abs(ay), std::abs(by)));
  if (std::isnan(d) || d < 0) return 1;
  return static_cast<int>(std::clamp<int64_t>(vec::CeilTo<int64_t>(std::sqrt(7.5 * d)), 1, 1000));
}

void path::flatten(const matrix& m, bool mapped, polys& out) const {
  auto tp = [&](point q) { return mapped ? m.apply(q) : q; };
  point c;
  size_t i = 0;
  for (const pathOp op : ops) {
    switch (op) {
      case opMove:
        out.start(tp(pts[i]));
        c = pts[i++];
        break;
      case opLine:
        out.add(tp(pts[i]));
        c = pts[i++];
        break;
      case opCubic: {
        const point c1 = pts[i], c2 = pts[i + 1], q = pts[i + 2];
        // The count comes from mapped control points even when the output stays unmapped, so the
        // fineness follows the device size.
        const int n = out.pts.size() >= kFlattenPointLimit
                          ? 1
                          : steps(m.apply(c), m.apply(c1), m.apply(c2), m.apply(q));
        for (int k = 1; k < n; k++) {
          out.add(tp(bezier(c, c1, c2, q, static_cast<double>(k) / n)));
        }
        // The end point is added as given, free of the rounding bezier could bring at k = n.
        out.add(tp(q));
        c = q;
        i += 3;
        break;
      }
      case opClose:
        if (out.building) {
          // Doubling a lone point keeps "M5 5 Z" from being dropped by end, which needs 2 points.
          if (out.pts.size() - out.begin == 1) out.add(out.pts.back());
          out.end(true);
        }
        break;
    }
  }
  if (out.building) out.end(false);
}

}  // namespace ruvi::svg
