#include "ruvi/internal/raster/paint.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/gamut/gamut.hpp"

namespace ruvi::raster {

RGBA premul(scene::Color c, float opacity) {
  const float a = static_cast<float>(c.A) / 255 * opacity;
  return {static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a,
          static_cast<float>(c.B) / 255 * a, a};
}

namespace {

std::array<float, 3> labTimes(scene::Color c, float a) {
  auto lab = scene::Oklab(c);
  return {lab[0] * a, lab[1] * a, lab[2] * a};
}

// Mixes premultiplied Oklab coordinates with alpha a back to premultiplied sRGB.
RGBA fromLab(const std::array<float, 3>& lab, float a) {
  if (!(a > 0)) return {};
  const auto rgb = fromOklab(lab[0] / a, lab[1] / a, lab[2] / a);
  return {clamp01(rgb[0]) * a, clamp01(rgb[1]) * a, clamp01(rgb[2]) * a, a};
}

}  // namespace

painter newPainter(const scene::Op& op, std::span<const scene::Stop> stops, float opacity) {
  painter p;
  p.c1 = premul(op.Color, opacity);
  p.c2 = premul(op.Color2, opacity);
  p.paint = op.Paint;
  p.g = op.Gradient;
  p.origin = {op.Rect.X, op.Rect.Y};
  if (op.Paint == scene::PaintLinearOklab) {
    p.lab1 = labTimes(op.Color, p.c1[3]);
    p.lab2 = labTimes(op.Color2, p.c2[3]);
  }
  if (scene::HasStops(op.Paint)) {
    const int64_t i0 = op.Stops[0], i1 = op.Stops[1];
    if (0 <= i0 && i0 < i1 && i1 <= static_cast<int64_t>(stops.size())) {
      const int64_t n = std::min<int64_t>(i1 - i0, scene::kMaxStops);
      for (int64_t i = 0; i < n; i++) {
        const scene::Stop& s = stops[static_cast<size_t>(i0 + i)];
        paintStop& ps = p.stops[static_cast<size_t>(i)];
        ps.c = premul(s.Color, opacity);
        // Times the same alpha the mix divides by (opacity included), as for
        // two-colour paints: otherwise an opacity would change the mixed hue.
        ps.lab = labTimes(s.Color, ps.c[3]);
        ps.at = s.At;
      }
      p.nstops = static_cast<int>(n);
    }
  }
  return p;
}

std::pair<painter, std::optional<painter>> borderPainter(const scene::Op& op, std::span<const scene::Stop> stops,
                                                         float opacity) {
  if (!op.BorderPaint) return {newPainter(op, stops, opacity), std::nullopt};
  painter plain;
  plain.c1 = premul(op.Color, opacity);
  plain.origin = {op.Rect.X, op.Rect.Y};
  return {plain, newPainter(op, stops, opacity)};
}

bool painter::visible() const {
  if (scene::HasStops(paint)) {
    for (int i = 0; i < nstops; i++)
      if (stops[i].c[3] > 0) return true;
    return false;
  }
  return c1[3] > 0 || (paint != scene::PaintSolid && c2[3] > 0);
}

RGBA painter::at(float x, float y) const {
  switch (paint) {
    case scene::PaintSolid:
      return c1;
    case scene::PaintLinear:
    case scene::PaintLinearOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      const float t = len2 > 0 ? clamp01(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f)) : 0;
      const float a = c1[3] * (1 - t) + c2[3] * t;
      if (paint == scene::PaintLinear)
        return {c1[0] * (1 - t) + c2[0] * t, c1[1] * (1 - t) + c2[1] * t, c1[2] * (1 - t) + c2[2] * t, a};
      return fromLab({lab1[0] * (1 - t) + lab2[0] * t, lab1[1] * (1 - t) + lab2[1] * t,
                      lab1[2] * (1 - t) + lab2[2] * t},
                     a);
    }
    case scene::PaintStripes: {
      const float s = (x - origin[0]) * g[0] + (y - origin[1]) * g[1];
      // A zero or non-finite period gives NaN here, which clamp01 turns into the
      // second colour.
      const float phase = s - static_cast<float>(std::floor(static_cast<double>(s / g[3]))) * g[3];
      const float d = std::min(std::max(-phase, phase - g[2]), g[3] - phase);
      const float cov = clamp01(0.5f - d);
      return {c1[0] * cov + c2[0] * (1 - cov), c1[1] * cov + c2[1] * (1 - cov), c1[2] * cov + c2[2] * (1 - cov),
              c1[3] * cov + c2[3] * (1 - cov)};
    }
    case scene::PaintStops:
    case scene::PaintStopsOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      return stopsAt(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f));
    }
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return stopsAt(conicT(x - g[0], y - g[1], g[2]));
  }
  return {};  // unknown paints are transparent
}

void paintSpan(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y) {
  if (x1 <= x0) return;
  uint8_t* px = row + 4 * x0;
  if (p.paint != scene::PaintLinear) {
    for (int64_t x = x0; x < x1; x++, px += 4) blend(px, p.at(static_cast<float>(x) + 0.5f, y), 1);
    return;
  }
  // The position along the gradient, as at() computes it, four pixels at a time.
  const float dx = p.g[2] - p.g[0], dy = p.g[3] - p.g[1];
  const float len2 = dx * dx + dy * dy;
  const float den = std::max(len2, 0.0001f), ty = (y - p.g[1]) * dy;
  const RGBA& c1 = p.c1;
  const RGBA& c2 = p.c2;
  const f32x4 lane{0, 1, 2, 3};
  int64_t x = x0;
  for (; x < x1; x += 4) {
    f32x4 t{};
    if (len2 > 0) {
      const f32x4 fx = __builtin_convertvector(i32x4{} + static_cast<int32_t>(x), f32x4) + lane;
      t = (((fx + 0.5f) - p.g[0]) * dx + ty) / den;
      t = clamp01x4(t);
    }
    const f32x4 u = 1.0f - t;
    // B, G, R and A of the four pixels, each as the scalar mix c1 (1 - t) + c2 t.
    const f32x4 b = c1[2] * u + c2[2] * t, g = c1[1] * u + c2[1] * t, r = c1[0] * u + c2[0] * t;
    const f32x4 a = c1[3] * u + c2[3] * t;
    if (x1 - x >= 4) {
      blend4(px, r, g, b, a);
      px += 16;
      continue;
    }
    for (int k = 0; k < x1 - x; k++, px += 4) blend(px, RGBA{r[k], g[k], b[k], a[k]}, 1);
  }
}

RGBA painter::stopsAt(float t) const {
  const int n = nstops;
  if (n == 0) return {};
  if (t <= stops[0].at) return stops[0].c;
  if (t >= stops[n - 1].at) return stops[n - 1].c;
  int hi = n - 1;
  for (int i = 1; i <= n - 2; i++)
    if (stops[i].at > t) {
      hi = i;
      break;
    }
  // With NaN positions or t, neither end test holds and a single stop has no pair.
  if (hi < 1) return stops[0].c;
  const paintStop& lo = stops[hi - 1];
  const paintStop& up = stops[hi];
  const float f = clamp01((t - lo.at) / std::max(up.at - lo.at, 0.000001f));
  const float a = lo.c[3] * (1 - f) + up.c[3] * f;
  if (paint == scene::PaintStops || paint == scene::PaintConic)
    return {lo.c[0] * (1 - f) + up.c[0] * f, lo.c[1] * (1 - f) + up.c[1] * f, lo.c[2] * (1 - f) + up.c[2] * f, a};
  return fromLab({lo.lab[0] * (1 - f) + up.lab[0] * f, lo.lab[1] * (1 - f) + up.lab[1] * f,
                  lo.lab[2] * (1 - f) + up.lab[2] * f},
                 a);
}

float conicT(float dx, float dy, float start) {
  const float angle = static_cast<float>(std::atan2(static_cast<double>(dx), static_cast<double>(-dy)));
  const float t = (angle - start) * 0.15915494f;
  return t - static_cast<float>(std::floor(static_cast<double>(t)));
}

float toSRGB(float c) {
  if (c <= 0.0031308f) return 12.92f * c;
  return 1.055f * static_cast<float>(std::pow(static_cast<double>(std::max(c, 0.0f)), 0.4166666666666667)) - 0.055f;
}

std::array<float, 3> fromOklab(float L, float a, float b) {
  // The float32 form of the published inverse, from the same constants as the
  // float64 colour package.
  auto row = [](const double* m, float x, float y, float z) {
    return static_cast<float>(m[0]) * x + static_cast<float>(m[1]) * y + static_cast<float>(m[2]) * z;
  };
  const double* k = gamut::kOklabToLMS;
  const double* m = gamut::kLMSToLinear;
  float l = row(k, L, a, b), mm = row(k + 3, L, a, b), s = row(k + 6, L, a, b);
  l = l * l * l, mm = mm * mm * mm, s = s * s * s;
  return {toSRGB(row(m, l, mm, s)), toSRGB(row(m + 3, l, mm, s)), toSRGB(row(m + 6, l, mm, s))};
}

}  // namespace ruvi::raster
