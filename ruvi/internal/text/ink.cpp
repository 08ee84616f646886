/*
 * Finds how far a glyph's ink reaches left and right inside a horizontal band. On a cache miss,
 * inBand has glyphOutline walk the platform path; the applier feeds each element to the scratch,
 * which flattens it into segments, and bandX clips those to the band. The scratch and the map are
 * shared by all calls without a lock, so a cache serves one thread at a time.
 */
#include "ruvi/internal/text/ink.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace ruvi::text {

namespace {
constexpr std::size_t kMaxBands = 4096;
// Tied to the 0.0625 step in add, which is 1/16: change both together, or curves stop short of
// their end point or run past it.
constexpr int kCurveSteps = 16;
}  // namespace

cgPoint bezier(std::span<const cgPoint> points, double t) {
  std::array<cgPoint, 4> p{};
  const std::size_t n = std::min<std::size_t>(points.size(), p.size());
  if (n == 0) return {};
  std::copy_n(points.begin(), n, p.begin());
  // Repeated interpolation in place: k rises, so p[k + 1] still holds the previous round's value
  // when p[k] needs it.
  for (std::size_t m = n - 1; m >= 1; --m) {
    for (std::size_t k = 0; k < m; ++k) {
      p[k].x += (p[k + 1].x - p[k].x) * t;
      p[k].y += (p[k + 1].y - p[k].y) * t;
    }
  }
  return p[0];
}

// The edge from (0, -4) to (4, 0) with band -2 to -1 has dy 4, so t runs from 0.5 to 0.75 and x
// from 2 to 3.
extent bandX(std::span<const segment> segments, double lo, double hi) {
  double left = std::numeric_limits<double>::infinity(), right = -left;
  for (const segment& s : segments) {
    const double dy = s.y1 - s.y0;
    double t0 = 0, t1 = 1;
    if (dy == 0) {
      if (!(lo <= s.y0 && s.y0 <= hi)) continue;
    } else {
      const double ta = (lo - s.y0) / dy, tb = (hi - s.y0) / dy;
      // A falling edge meets hi before lo, hence the min and max; an edge wholly outside ends with
      // t0 above t1.
      t0 = std::max(std::min(ta, tb), 0.0);
      t1 = std::min(std::max(ta, tb), 1.0);
      if (t0 > t1) continue;
    }
    const double xa = s.x0 + t0 * (s.x1 - s.x0), xb = s.x0 + t1 * (s.x1 - s.x0);
    left = std::min({left, xa, xb});
    right = std::max({right, xa, xb});
  }
  return {left, right, right >= left};
}

void outlineScratch::add(const cgPathElement& e) {
  switch (e.kind) {
    case 0:
      cur = start = e.points[0];
      break;
    case 1:
      segments.push_back({cur.x, cur.y, e.points[0].x, e.points[0].y});
      cur = e.points[0];
      break;
    case 2:
    case 3: {
      const std::array<cgPoint, 4> c{cur, e.points[0], e.points[1], e.kind == 3 ? e.points[2] : cgPoint{}};
      const std::span<const cgPoint> ctrl(c.data(), e.kind == 2 ? 3 : 4);
      for (int k = 1; k <= kCurveSteps; ++k) {
        const cgPoint q = bezier(ctrl, k * 0.0625);
        segments.push_back({cur.x, cur.y, q.x, q.y});
        cur = q;
      }
      break;
    }
    case 4:
      segments.push_back({cur.x, cur.y, start.x, start.y});
      cur = start;
      break;
    default:
      break;
  }
}

void outlineScratch::apply(void* info, const void* element) {
  if (info && element) static_cast<outlineScratch*>(info)->add(*static_cast<const cgPathElement*>(element));
}

std::vector<segment> glyphOutline(const ctAPI& api, outlineScratch& scratch, handle font, std::uint16_t glyph) {
  scratch.reset();
  const handle path = api.CTFontCreatePathForGlyph(font, glyph, nullptr);
  if (!path) return {};
  api.CGPathApply(path, &scratch, &outlineScratch::apply);
  api.CGPathRelease(path);
  // Returned as a copy, because the next glyph clears the scratch.
  return scratch.segments;
}

std::size_t inkCache::keyHash::operator()(const key& k) const noexcept {
  std::size_t h = std::hash<std::uintptr_t>{}(k.font);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(k.glyph);
  // 0.0 and -0.0 compare equal in the key but differ in their bits, so both must hash as 0.
  mix(k.lo == 0 ? 0 : std::bit_cast<std::uint32_t>(k.lo));
  mix(k.hi == 0 ? 0 : std::bit_cast<std::uint32_t>(k.hi));
  return h;
}

std::pair<std::pair<float, float>, bool> inkCache::inBand(const FontRef& font, std::uint32_t glyph, float lo,
                                                         float hi) {
  if (!font || !font->native) return {{1, 0}, false};
  const key k{font->native, glyph, lo, hi};
  if (auto it = bands_.find(k); it != bands_.end()) {
    if (!it->second.font.expired()) return {{it->second.left, it->second.right}, it->second.right >= it->second.left};
    bands_.erase(it);
  }
  if (bands_.size() >= kMaxBands) bands_.clear();
  const std::vector<segment> segs = glyphOutline(api_, scratch_, font->native, static_cast<std::uint16_t>(glyph));
  const extent e = bandX(segs, lo, hi);
  entry v;
  if (e.ok) {
    v.left = static_cast<float>(e.left);
    v.right = static_cast<float>(e.right);
  }
  // Only a weak reference, so the cache does not keep the font alive. Misses are stored too, with
  // left 1 above right 0.
  v.font = font;
  bands_.emplace(k, v);
  return {{v.left, v.right}, v.right >= v.left};
}

}  // namespace ruvi::text
