// Filling and stroking one shape: coverage of the flattened fill area or of the
// stroke outline, multiplied by a solid colour or a gradient into a layer.
#include <algorithm>
#include <cmath>

#include "ruvi/internal/svg/render.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::svg {

namespace {

// Device coordinates must lie strictly inside ±2^24, where floats still resolve
// whole pixels; a shape with any point beyond is dropped.
constexpr double kCoordLimit = 16777216;

}  // namespace

void renderer::fill(const shape& s, svg::layer& dst, double opacity, const box& bbox,
                    const matrix& m) {
  if (s.fill.kind == paintNone) return;
  flat.reset();
  s.path.flatten(m, true, flat);
  const auto [r, ok] = cover(flat, s.evenOdd);
  if (!ok) return;
  paint(dst, r, s.fill, opacity * s.fillOpacity, bbox, m);
}

void renderer::stroke(const shape& s, svg::layer& dst, double opacity, const box& bbox,
                      const matrix& m) {
  if (s.stroke.kind == paintNone || !(s.width > 0)) return;
  const double k = m.stretch();
  if (!(k > 0)) return;
  // The outline is built in user space, so a non-uniform transform stretches the
  // stroke's width with the shape; m only guides how finely curves are cut.
  flat.reset();
  s.path.flatten(m, false, flat);
  const polys* src = &flat;
  if (!s.dashes.empty()) {
    dashed.reset();
    if (dash(flat, s.dashes, s.dashOffset, dashed, kDashBudget)) src = &dashed;
  }
  outline.reset();
  stroker.halfWidth = 0.5 * s.width;
  stroker.join = s.join;
  stroker.cap = s.cap;
  stroker.miter = s.miter;
  stroker.tol = 0.1 / k;  // a tenth of a device pixel
  stroker.out = &outline;
  overlaps.reset();
  stroker.overlaps = &overlaps;
  stroker.stroke(*src);
  outline.transform(m);
  overlaps.transform(m);
  // The pieces overlap and share one orientation: always the nonzero rule. The
  // overlaps of consecutive bodies, turned round, keep their shared area from counting
  // twice where the stroke's edge runs through a pixel.
  const auto [r, ok] = cover(outline, false, &overlaps);
  if (ok) paint(dst, r, s.stroke, opacity * s.strokeOpacity, bbox, m);
}

std::pair<irect, bool> renderer::cover(const polys& p, bool evenOdd, const polys* extra) {
  if (p.len() == 0) return {{}, false};
  double minX = kCoordLimit, minY = kCoordLimit, maxX = -kCoordLimit, maxY = -kCoordLimit;
  for (size_t i = 0; i < p.len(); i++) {
    for (const point& q : p.poly(i).first) {
      // The negated test also rejects NaN.
      if (!(q.x > -kCoordLimit && q.x < kCoordLimit && q.y > -kCoordLimit && q.y < kCoordLimit)) {
        return {{}, false};
      }
      minX = std::min(minX, q.x);
      minY = std::min(minY, q.y);
      maxX = std::max(maxX, q.x);
      maxY = std::max(maxY, q.y);
    }
  }
  const irect shapeRect{vec::FloorTo<int64_t>(minX), vec::FloorTo<int64_t>(minY),
                        vec::CeilTo<int64_t>(maxX) + 1, vec::CeilTo<int64_t>(maxY) + 1};
  const irect r = shapeRect.intersect({0, 0, w, h});
  if (r.empty()) return {{}, false};
  const int64_t dw = r.width(), dh = r.height();
  z.Reset(dw, dh);
  const double ox = static_cast<double>(r.x0), oy = static_cast<double>(r.y0);
  auto add = [&](const polys& list) {
    for (size_t i = 0; i < list.len(); i++) {
      const auto pts = list.poly(i).first;
      z.MoveTo(static_cast<float>(pts[0].x - ox), static_cast<float>(pts[0].y - oy));
      for (size_t j = 1; j < pts.size(); j++) {
        z.LineTo(static_cast<float>(pts[j].x - ox), static_cast<float>(pts[j].y - oy));
      }
      // Every polygon is a closed ring for coverage, whatever its flag says.
      z.ClosePath();
    }
  };
  add(p);
  if (extra) add(*extra);
  cov.resize(static_cast<size_t>(dw * dh));
  if (evenOdd) {
    z.MaskEvenOdd(cov, dw);
  } else {
    z.Mask(cov, dw);
  }
  return {r, true};
}

void renderer::paint(svg::layer& dst, const irect& r, const svg::paint& p, double opacity,
                     const box& bbox, const matrix& m) {
  const int64_t dw = r.width();
  if (p.kind == paintColor || p.kind == paintCurrent) {
    const rgba& c = p.kind == paintColor ? p.color : current;
    const auto [cr, cg, cb, ca] = premul(c.r, c.g, c.b, c.a, opacity);
    if (ca == 0) return;
    const uint8_t solid[4] = {static_cast<uint8_t>(cr), static_cast<uint8_t>(cg),
                              static_cast<uint8_t>(cb), static_cast<uint8_t>(ca)};
    for (int64_t y = r.y0; y < r.y1; y++) {
      const uint8_t* cv = cov.data() + (y - r.y0) * dw;
      uint8_t* px = dst.pix.data() + (y * w + r.x0) * 4;
      for (int64_t x = 0; x < dw; x++, px += 4) {
        const uint32_t k = cv[x];
        if (k == 0) continue;
        if (k == 255 && ca == 255) {
          std::copy_n(solid, 4, px);
        } else {
          over(px, div255(cr * k), div255(cg * k), div255(cb * k), div255(ca * k));
        }
      }
    }
  } else if (p.kind == paintGradient && p.grad) {
    const gradient& g = *p.grad;
    matrix gm = m;
    if (g.bbox) {
      if (bbox.w == 0 || bbox.h == 0) return;
      gm = gm.mul(boxMatrix(bbox));
    }
    gm = gm.mul(g.m);
    const auto [inv, ok] = gm.invert();
    if (!ok) return;
    std::array<std::array<uint32_t, 4>, 256> table;
    gradientTable(g, current, opacity, table);
    for (int64_t y = r.y0; y < r.y1; y++) {
      const uint8_t* cv = cov.data() + (y - r.y0) * dw;
      uint8_t* px = dst.pix.data() + (y * w + r.x0) * 4;
      const double cy = static_cast<double>(y) + 0.5;
      for (int64_t x = 0; x < dw; x++, px += 4) {
        const uint32_t k = cv[x];
        if (k == 0) continue;
        const point q = inv.apply({static_cast<double>(r.x0 + x) + 0.5, cy});
        const auto [t, in] = gradientAt(g, q.x, q.y);
        if (!in) continue;
        const auto& e = table[vec::Saturate<size_t>(t * 255 + 0.5)];
        over(px, div255(e[0] * k), div255(e[1] * k), div255(e[2] * k), div255(e[3] * k));
      }
    }
  } else {
    return;
  }
  dst.dirty = dst.dirty.unite(r);
}

std::pair<double, bool> gradientAt(const gradient& g, double u, double v) {
  double t;
  if (!g.radial) {
    const double dx = g.x2 - g.x1, dy = g.y2 - g.y1;
    const double l2 = dx * dx + dy * dy;
    if (l2 == 0) return {1, true};  // the last stop's colour everywhere
    t = ((u - g.x1) * dx + (v - g.y1) * dy) / l2;
  } else {
    if (!(g.r > 0)) return {1, true};
    // The circle interpolated from the focal circle (t = 0) to the end circle
    // (t = 1) that passes through the point, with a radius not below 0.
    const double cdx = g.cx - g.fx, cdy = g.cy - g.fy;
    const double px = u - g.fx, py = v - g.fy;
    const double dr = g.r - g.fr;
    const double A = cdx * cdx + cdy * cdy - dr * dr;
    const double B = px * cdx + py * cdy + g.fr * dr;
    const double C = px * px + py * py - g.fr * g.fr;
    if (std::abs(A) < 1e-12) {
      if (B == 0) return {0, false};
      t = C / (2 * B);
    } else {
      const double D = B * B - A * C;
      if (D < 0) return {0, false};
      const double sq = std::sqrt(D);
      const double t1 = (B + sq) / A, t2 = (B - sq) / A;
      t = std::max(t1, t2);
      if (g.fr + t * dr < 0) {
        t = std::min(t1, t2);
        if (g.fr + t * dr < 0) return {0, false};
      }
    }
  }
  if (std::isnan(t)) return {0, false};
  switch (g.spread) {
    case 1:  // reflect
      t = std::fmod(std::abs(t), 2);
      if (t > 1) t = 2 - t;
      break;
    case 2:  // repeat
      t -= std::floor(t);
      break;
    default:  // pad
      t = std::max(0.0, std::min(1.0, t));
      break;
  }
  if (!(t >= 0 && t <= 1)) return {0, false};
  return {t, true};
}

void gradientTable(const gradient& g, const rgba& current, double opacity,
                   std::array<std::array<uint32_t, 4>, 256>& table) {
  const std::vector<stop>& s = g.stops;
  if (s.empty()) {
    table.fill({0, 0, 0, 0});
    return;
  }
  auto color = [&](const stop& st) {
    rgba c = st.current ? current : st.color;
    c.a *= st.opacity;
    return c;
  };
  size_t j = 0;
  for (int i = 0; i < 256; i++) {
    const double t = i / 255.0;
    while (j + 1 < s.size() && t >= s[j + 1].offset) j++;
    rgba c;
    if (s[0].offset >= t) {
      c = color(s[0]);
    } else if (j + 1 == s.size()) {
      c = color(s.back());
    } else {
      const double f = (t - s[j].offset) / (s[j + 1].offset - s[j].offset);
      const rgba a = color(s[j]), b = color(s[j + 1]);
      c = {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b), a.a + f * (b.a - a.a)};
    }
    table[static_cast<size_t>(i)] = premul(c.r, c.g, c.b, c.a, opacity);
  }
}

}  // namespace ruvi::svg
