#include "ruvi/internal/svg/stroker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::svg {

namespace {

constexpr double kPi = std::numbers::pi;

point operator+(point a, point b) { return {a.x + b.x, a.y + b.y}; }
point operator-(point a, point b) { return {a.x - b.x, a.y - b.y}; }
point operator*(point a, double s) { return {a.x * s, a.y * s}; }

}  // namespace

point unit(point d) {
  // Stroke coordinates stay far inside the range where the plain square root could
  // overflow or underflow (the renderer drops shapes beyond 2^24 device pixels).
  const double l = std::sqrt(d.x * d.x + d.y * d.y);
  return {d.x / l, d.y / l};
}

void stroker::stroke(const polys& in) {
  const size_t base = out->len();
  if (overlaps) {
    forest.clear();
    group.clear();
    forestBase = base;
  }
  // Points closer than a billionth of the half width count as one: such a step comes
  // from rounding (relative path data that returns to its start, say), and its
  // direction is noise that would turn the joins at its two ends against each other,
  // two round pieces over one corner.
  const double eps = 1e-9 * halfWidth;
  auto same = [eps](point a, point b) { return std::abs(a.x - b.x) <= eps && std::abs(a.y - b.y) <= eps; };
  // The subpath of each piece; caps and dots marked apart from the rest of theirs.
  constexpr uint32_t kEnd = 0x80000000u;
  auto mark = [&](uint32_t g) {
    if (overlaps) group.resize(out->len() - base, g);
  };
  for (size_t i = 0; i < in.len(); i++) {
    const auto sub = static_cast<uint32_t>(i & 0x7FFFFFFF);
    const auto [src, isClosed] = in.poly(i);
    pts.clear();
    for (const point& p : src) {
      if (pts.empty() || !same(p, pts.back())) pts.push_back(p);
    }
    size_t n = pts.size();
    if (isClosed && n > 1 && same(pts.back(), pts.front())) n--;
    if (n == 1) {
      dot(pts[0]);
      mark(sub | kEnd);
      continue;
    }
    const size_t segments = isClosed ? n : n - 1;
    const size_t firstBody = out->len();
    // Each segment's direction, shared by its body and the joins at its two ends.
    dirs.resize(segments);
    for (size_t j = 0; j < segments; j++) dirs[j] = unit(pts[(j + 1) % n] - pts[j]);
    for (size_t j = 0; j < segments; j++) body(pts[j], pts[(j + 1) % n], dirs[j]);
    if (overlaps && out->len() == firstBody + segments) {
      // Consecutive bodies overlap on the inner side of the vertex between them; the
      // join there lies on the outer side, outside both.
      for (size_t j = 0; j + 1 < segments; j++) {
        const size_t p = firstBody + j;
        if (overlap(out->poly(p).first, out->poly(p + 1).first)) tie(p, p + 1);
      }
      // The last body and the first, next to each other on a closed subpath, and
      // often where an open one ends on its start. Their overlap closes a ring of ties,
      // which is safe unless a point lies in every body of the ring: not when their
      // overlap misses the second body.
      if (segments > 2) {
        overlap(out->poly(firstBody + segments - 1).first, out->poly(firstBody).first,
                out->poly(firstBody + 1).first);
      }
    }
    if (isClosed) {
      for (size_t j = 0; j < n; j++) joinDirs(pts[j], dirs[(j + n - 1) % n], dirs[j]);
    } else {
      for (size_t j = 1; j + 1 < n; j++) joinDirs(pts[j], dirs[j - 1], dirs[j]);
    }
    // Bodies and joins, then the caps.
    mark(sub);
    if (!isClosed) {
      capAt(pts[0], pts[1]);
      capAt(pts[n - 1], pts[n - 2]);
      mark(sub | kEnd);
    }
  }
  if (overlaps) separate(base);
}

// Pieces of one stroke, tied into trees by the overlaps taken away: a point inside
// pieces that one tree's ties connect counts once. Ties form no cycle, so no point
// ever counts less than once.
size_t stroker::root(size_t i) {
  i -= forestBase;
  while (forest[i] != i) {
    forest[i] = forest[forest[i]];
    i = forest[i];
  }
  return i;
}

void stroker::tie(size_t a, size_t b) {
  while (forest.size() < out->len() - forestBase) forest.push_back(forest.size());
  const size_t ra = root(a), rb = root(b);
  if (ra != rb) forest[ra] = rb;
}

// The overlaps between pieces not yet tied (segments that cross, a cap over another
// subpath or over the other end of its own): every two pieces whose boxes meet, of
// different subpaths or one of them a cap or dot, that no ties connect yet. (A join
// that reaches over bodies beyond its own two, on a run of segments shorter than the
// stroke is wide, keeps counting twice there: those bodies are tied already.)
// The pieces of one group (a subpath's bodies and joins, or its caps) lie next to each
// other in the outline and are never paired with each other, so the pairs are looked
// for between two groups whose boxes meet, among the pieces inside the other group's
// box: a long subpath on its own costs nothing, however its pieces lie.
void stroker::separate(size_t base) {
  const size_t n = out->len() - base;
  if (n < 2) return;
  while (forest.size() < n) forest.push_back(forest.size());
  using box4 = std::array<double, 4>;
  auto meets = [](const box4& a, const box4& b) {
    return std::min(a[2], b[2]) > std::max(a[0], b[0]) && std::min(a[3], b[3]) > std::max(a[1], b[1]);
  };
  boxes.resize(n);
  runs.clear();
  for (size_t i = 0; i < n; i++) {
    const auto pts = out->poly(base + i).first;
    box4 b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const point& q : pts) {
      b[0] = std::min(b[0], q.x);
      b[1] = std::min(b[1], q.y);
      b[2] = std::max(b[2], q.x);
      b[3] = std::max(b[3], q.y);
    }
    boxes[i] = b;
    if (i == 0 || group[i] != group[i - 1]) {
      runs.push_back({i, i + 1, b});
    } else {
      run& r = runs.back();
      r.end = i + 1;
      r.box = {std::min(r.box[0], b[0]), std::min(r.box[1], b[1]), std::max(r.box[2], b[2]),
               std::max(r.box[3], b[3])};
    }
  }
  // The sweeps run along the axis on which the groups lie further apart for their
  // size, so dashes lined up along either axis stay cheap to pair.
  double extent[2] = {0, 0}, sizes[2] = {0, 0};
  {
    box4 all = runs[0].box;
    for (const run& r : runs) {
      all = {std::min(all[0], r.box[0]), std::min(all[1], r.box[1]), std::max(all[2], r.box[2]),
             std::max(all[3], r.box[3])};
      sizes[0] += r.box[2] - r.box[0];
      sizes[1] += r.box[3] - r.box[1];
    }
    extent[0] = all[2] - all[0];
    extent[1] = all[3] - all[1];
  }
  // extent / mean size on each axis, compared without dividing by a zero size.
  const int a = extent[1] * sizes[0] > extent[0] * sizes[1] ? 1 : 0;
  // Pieces that genuinely overlap by the thousands (many dashes heaped on one spot)
  // pair quadratically whatever the order; past this many box tests the remaining
  // pairs are left untied, and their shared edge pixels count twice.
  size_t budget = kSeparateBudget;
  auto look = [&](uint32_t i, uint32_t j) {
    if (!meets(boxes[i], boxes[j]) || root(base + i) == root(base + j)) return;
    if (overlap(out->poly(base + i).first, out->poly(base + j).first)) tie(base + i, base + j);
  };
  // Pairs of groups by a sweep over their boxes, then, for each pair, the pieces of one
  // against those of the other by a sweep over theirs.
  runOrder.resize(runs.size());
  for (size_t g = 0; g < runs.size(); g++) runOrder[g] = static_cast<uint32_t>(g);
  std::sort(runOrder.begin(), runOrder.end(), [&](uint32_t x, uint32_t y) { return runs[x].box[a] < runs[y].box[a]; });
  for (size_t gi = 0; gi < runs.size(); gi++) {
    const run& g = runs[runOrder[gi]];
    for (size_t hi = gi + 1; hi < runs.size() && runs[runOrder[hi]].box[a] < g.box[a + 2]; hi++) {
      if (budget == 0) return;
      budget--;
      const run& h = runs[runOrder[hi]];
      if (!meets(g.box, h.box)) continue;
      order.clear();
      for (size_t i = g.begin; i < g.end; i++) {
        if (meets(boxes[i], h.box)) order.push_back(static_cast<uint32_t>(i));
      }
      const size_t split = order.size();
      budget -= std::min(budget, g.end - g.begin);
      if (split == 0) continue;
      for (size_t j = h.begin; j < h.end; j++) {
        if (meets(boxes[j], g.box)) order.push_back(static_cast<uint32_t>(j));
      }
      budget -= std::min(budget, h.end - h.begin);
      if (order.size() == split) continue;
      std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return boxes[x][a] < boxes[y][a]; });
      auto inG = [&](uint32_t i) { return i >= g.begin && i < g.end; };
      for (size_t oi = 0; oi < order.size(); oi++) {
        for (size_t oj = oi + 1; oj < order.size() && boxes[order[oj]][a] < boxes[order[oi]][a + 2]; oj++) {
          if (budget == 0) return;
          budget--;
          if (inG(order[oi]) != inG(order[oj])) look(order[oi], order[oj]);
        }
      }
    }
  }
}

// The intersection of two convex pieces of non-negative area, appended to overlaps
// turned the other way round; false, adding nothing, when they only touch or are apart.
bool stroker::overlap(std::span<const point> a, std::span<const point> b, std::span<const point> avoid) {
  if (overlaps->pts.size() >= kStrokePointLimit) return false;
  // Convex pieces are apart (or only touch) when an edge of one has all of the other
  // on its outer side: most pairs end here, before any cutting.
  auto apart = [](std::span<const point> p, std::span<const point> q) {
    for (size_t i = 0, m = p.size(); i < m; i++) {
      const point e0 = p[i], e = p[(i + 1) % m] - e0;
      const double eps = 1e-12 * (e.x * e.x + e.y * e.y);
      bool out = true;
      for (const point v : q) {
        if (e.x * (v.y - e0.y) - e.y * (v.x - e0.x) > eps) {
          out = false;
          break;
        }
      }
      if (out) return true;
    }
    return false;
  };
  if (apart(a, b) || apart(b, a)) return false;
  std::vector<point>& cur = clipA;
  std::vector<point>& next = clipB;
  cur.assign(a.begin(), a.end());
  for (size_t i = 0, m = b.size(); i < m && cur.size() >= 3; i++) {
    const point e0 = b[i], e = b[(i + 1) % m] - e0;
    // Inside: to the left of every edge of b, by a hair, so shared edges give nothing.
    const double eps = 1e-12 * (e.x * e.x + e.y * e.y);
    auto f = [&](point q) { return e.x * (q.y - e0.y) - e.y * (q.x - e0.x) - eps; };
    next.clear();
    point u = cur.back();
    double fu = f(u);
    for (const point v : cur) {
      const double fv = f(v);
      if ((fu > 0) != (fv > 0)) next.push_back(u + (v - u) * (fu / (fu - fv)));
      if (fv > 0) next.push_back(v);
      u = v;
      fu = fv;
    }
    std::swap(cur, next);
  }
  if (cur.size() < 3) return false;
  if (!avoid.empty() && !apart(cur, avoid) && !apart(avoid, cur)) return false;
  overlaps->start(cur.back());
  for (size_t j = cur.size() - 1; j-- > 0;) overlaps->add(cur[j]);
  overlaps->end(true);
  return true;
}

void stroker::segment(point a, point b) { body(a, b, unit(b - a)); }

void stroker::body(point a, point b, point u) {
  const point n = point{-u.y, u.x} * halfWidth;
  polygon({a + n, b + n, b - n, a - n});
}

void stroker::joinAt(point a, point b, point c) { joinDirs(b, unit(b - a), unit(c - b)); }

void stroker::joinDirs(point b, point u0, point u1) {
  const double H = halfWidth;
  const double cross = u0.x * u1.y - u0.y * u1.x;
  const double dot = u0.x * u1.x + u0.y * u1.y;
  if (std::abs(cross) < 1e-12 && dot > 0) return;
  const double s = cross > 0 ? -H : H;
  const point o0 = point{-u0.y, u0.x} * s, o1 = point{-u1.y, u1.x} * s;
  const point p0 = b + o0, p1 = b + o1;
  switch (join) {
    case joinRound: {
      // cos(θ / 2) of the turning angle θ, whose cosine is dot.
      const double cosHalf = std::sqrt(std::max((1 + dot) / 2, 0.0));
      if (tol > (1 - cosHalf) * H) {
        polygon({b, p0, p1});
      } else {
        wedge(b, o0, std::atan2(o0.x * o1.y - o0.y * o1.x, o0.x * o1.x + o0.y * o1.y));
      }
      return;
    }
    case joinBevel:
      polygon({b, p0, p1});
      return;
    default: {
      const double cosHalf = std::sqrt(std::max((1 + dot) / 2, 0.0));
      if (miter * cosHalf < 1) {
        polygon({b, p0, p1});
        return;
      }
      const point tip = b + unit(o0 + o1) * (H / cosHalf);
      polygon({b, p0, tip, p1});
      return;
    }
  }
}

void stroker::capAt(point p, point q) {
  const double H = halfWidth;
  const point u = unit(p - q);
  const point n = point{u.y, -u.x} * H;
  switch (cap) {
    case capRound:
      wedge(p, n, kPi);
      return;
    case capSquare: {
      const point ext = u * H;
      polygon({p + n, p + n + ext, p - n + ext, p - n});
      return;
    }
    default:
      return;
  }
}

void stroker::dot(point p) {
  const double H = halfWidth;
  switch (cap) {
    case capRound:
      wedge(p, {H, 0}, 2 * kPi);
      return;
    case capSquare:
      polygon({p + point{-H, -H}, p + point{H, -H}, p + point{H, H}, p + point{-H, H}});
      return;
    default:
      return;
  }
}

void stroker::wedge(point c, point v, double sweep) {
  if (full()) return;
  const double H = halfWidth;
  const double step = 2 * (kPi / 2 - std::asin(std::max(1 - tol / H, -1.0)));
  const double turn = std::abs(sweep);
  int64_t k = 1;
  if (step > 0) k = std::clamp<int64_t>(vec::CeilTo<int64_t>(turn / step), 1, 256);
  const bool fullCircle = turn >= 2 * kPi;
  if (fullCircle) k = std::max<int64_t>(k, 8);
  const double a0 = std::atan2(v.y, v.x);
  const double delta = turn / static_cast<double>(k);
  // Inner vertices sit at R so each chord's triangle has its sector's area.
  const double R = H * std::sqrt(delta / std::sin(delta));
  auto at = [&](int64_t i) {
    const double a = a0 + static_cast<double>(i) * sweep / static_cast<double>(k);
    return c + point{std::cos(a), std::sin(a)} * R;
  };
  if (fullCircle) {
    out->start(c + v * (R / H));
    for (int64_t i = 1; i < k; i++) out->add(at(i));
  } else {
    out->start(c);
    out->add(c + v);
    for (int64_t i = 1; i < k; i++) out->add(at(i));
    out->add(c + point{std::cos(a0 + sweep), std::sin(a0 + sweep)} * H);
  }
  finish();
}

void stroker::polygon(std::span<const point> points) {
  if (full() || points.empty()) return;
  out->start(points[0]);
  for (size_t i = 1; i < points.size(); i++) out->add(points[i]);
  finish();
}

void stroker::finish() {
  const size_t before = out->len();
  out->end(true);
  if (out->len() == before) return;
  const auto first = out->pts.begin() + static_cast<std::ptrdiff_t>(out->starts.back());
  const auto last = out->pts.end();
  double S = 0;
  for (auto it = first; it != last; ++it) {
    const auto next = it + 1 == last ? first : it + 1;
    S += it->x * next->y - it->y * next->x;
  }
  if (S < 0) std::reverse(first, last);
}

bool dash(const polys& src, std::span<const double> dashes, double offset, polys& dst,
          int budget) {
  const size_t len = dashes.size();
  if (len == 0) return false;
  double total = 0;
  for (const double d : dashes) total += d;
  // A pattern whose length overflows (or is not positive) cannot be walked: the
  // phase search below would subtract dashes from an infinite distance forever.
  if (!std::isfinite(total) || !(total > 0)) return false;
  if (!std::isfinite(offset)) offset = 0;
  double phase = std::fmod(offset, total);
  if (phase < 0) phase += total;
  for (size_t i = 0; i < src.len(); i++) {
    const auto [pts, isClosed] = src.poly(i);
    const size_t n = pts.size();
    size_t k = 0;
    double d = phase;
    while (d > dashes[k]) {
      d -= dashes[k];
      k = (k + 1) % len;
    }
    double rem = dashes[k] - d;
    bool on = k % 2 == 0;
    if (on) dst.start(pts[0]);
    const size_t edges = isClosed ? n : n - 1;
    for (size_t e = 0; e < edges; e++) {
      const point a = pts[e], b = pts[(e + 1) % n];
      const double L = std::hypot(b.x - a.x, b.y - a.y);
      double pos = 0;
      while (L - pos > rem) {
        pos += rem;
        const point q{a.x + (b.x - a.x) * pos / L, a.y + (b.y - a.y) * pos / L};
        if (on) {
          dst.add(q);
          dst.end(false);
          if (--budget <= 0) return true;
        } else {
          dst.start(q);
        }
        k = (k + 1) % len;
        rem = dashes[k];
        on = !on;
      }
      rem -= L - pos;
      if (on) dst.add(b);
    }
    dst.end(false);
  }
  return true;
}

}  // namespace ruvi::svg
