#include "ruvi/internal/svg/stroker.hpp"

#include <algorithm>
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
  const double l = std::hypot(d.x, d.y);
  return {d.x / l, d.y / l};
}

void stroker::stroke(const polys& in) {
  for (size_t i = 0; i < in.len(); i++) {
    const auto [src, isClosed] = in.poly(i);
    pts.clear();
    for (const point& p : src) {
      if (pts.empty() || !(p == pts.back())) pts.push_back(p);
    }
    size_t n = pts.size();
    if (isClosed && n > 1 && pts.back() == pts.front()) n--;
    if (n == 1) {
      dot(pts[0]);
      continue;
    }
    for (size_t j = 0; j < (isClosed ? n : n - 1); j++) segment(pts[j], pts[(j + 1) % n]);
    if (isClosed) {
      for (size_t j = 0; j < n; j++) joinAt(pts[(j + n - 1) % n], pts[j], pts[(j + 1) % n]);
    } else {
      for (size_t j = 1; j + 1 < n; j++) joinAt(pts[j - 1], pts[j], pts[j + 1]);
      capAt(pts[0], pts[1]);
      capAt(pts[n - 1], pts[n - 2]);
    }
  }
}

void stroker::segment(point a, point b) {
  const point u = unit(b - a);
  const point n = point{-u.y, u.x} * halfWidth;
  polygon({a + n, b + n, b - n, a - n});
}

void stroker::joinAt(point a, point b, point c) {
  const double H = halfWidth;
  const point u0 = unit(b - a), u1 = unit(c - b);
  const double cross = u0.x * u1.y - u0.y * u1.x;
  const double dot = u0.x * u1.x + u0.y * u1.y;
  if (std::abs(cross) < 1e-12 && dot > 0) return;
  const double s = cross > 0 ? -H : H;
  const point o0 = point{-u0.y, u0.x} * s, o1 = point{-u1.y, u1.x} * s;
  const point p0 = b + o0, p1 = b + o1;
  switch (join) {
    case joinRound: {
      const double theta = std::atan2(std::abs(cross), dot);
      if (tol > (1 - std::cos(theta / 2)) * H) {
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

void dash(const polys& src, std::span<const double> dashes, double offset, polys& dst,
          int budget) {
  const size_t len = dashes.size();
  if (len == 0) return;
  double total = 0;
  for (const double d : dashes) total += d;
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
          if (--budget <= 0) return;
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
}

}  // namespace ruvi::svg
