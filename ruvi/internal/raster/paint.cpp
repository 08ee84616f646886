/*
 * Turns a drawing operation's paint into premultiplied colour and blends it into rows of pixels.
 * newPainter copies colours, geometry and stops into a self-contained painter, with opacity
 * already multiplied in, so evaluation needs nothing else from the operation. From there at()
 * gives the colour of one point and paintSpan fills a run of a row, going pixel by pixel, in fours
 * or in eights according to the paint, the length and wideLanes(). These routes must agree to the
 * bit, so a change to the arithmetic of one has to be made in the others too.
 */
#include "ruvi/internal/raster/paint.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/cpus.hpp"
#include "ruvi/internal/gamut/gamut.hpp"
#include "ruvi/internal/raster/lanes.hpp"

namespace ruvi::raster {

// Powers of 5/12 for numbers mj * 2^e, built once on first use. Each exponent takes 128
// consecutive cells, one for each step of 1/128 in the mantissa.
const srgbTable& sRGBTable() {
  static const srgbTable t = [] {
    srgbTable t;
    for (int j = 0; j < 128; j++) {
      // The middle of cell j, which keeps the distance to any mantissa in the cell within 1/256:
      // cell 0 covers 1 to 1.0078125 and is taken at 1.00390625.
      const double mj = 1 + (2 * j + 1) / 256.0;
      for (int e = kSRGBMinExp; e <= kSRGBMaxExp; e++) {
        const double v = std::pow(mj * std::ldexp(1.0, e), 5.0 / 12);
        const float hi = static_cast<float>(v);
        // The second float holds what rounding v to the first one lost, so the pair carries more
        // precision than a single float.
        t[static_cast<size_t>((e - kSRGBMinExp) * 128 + j)] = f32x2{hi, static_cast<float>(v - hi)};
      }
    }
    return t;
  }();
  return t;
}

namespace {
// Holds a refusal, not a permission, so the initial false leaves wide lanes on.
std::atomic<bool> wideRefused{false};
}  // namespace

// The processor is asked once, while the refusal is read on every call. Relaxed order is enough
// because the flag guards no other data.
bool wideLanes() {
  static const bool ok = base::HasAvx2();  // false with ZR_CPU_BASELINE=1
  return ok && !wideRefused.load(std::memory_order_relaxed);
}

void AllowWideLanes(bool on) { wideRefused.store(!on, std::memory_order_relaxed); }

RGBA premul(scene::Color c, float opacity) {
  const float a = static_cast<float>(c.A) / 255 * opacity;
  return {static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a,
          static_cast<float>(c.B) / 255 * a, a};
}

namespace {

// Scaling by alpha makes a fully transparent colour all zeros, so it adds no hue to a mix.
std::array<float, 3> labTimes(scene::Color c, float a) {
  auto lab = scene::Oklab(c);
  return {lab[0] * a, lab[1] * a, lab[2] * a};
}

// ---- the paints four pixels at a time (lanes.hpp) ----
// The per-pixel at() takes lane 0 of the same functions, so a span and its edge
// pixels always agree to the bit, whatever the path.

using rgba4 = rgbaN<4>;

f32x4 splat(float v) { return splatN<4>(v); }
f32x4 toSRGB4(f32x4 c) { return toSRGBN<4>(tableHere(), c); }
f32x4 conicT4(f32x4 dx, f32x4 dy, float start) { return conicTN<4>(dx, dy, start); }
rgba4 stopsAt4(const painter& p, f32x4 t) { return stopsAtN<4>(p, t); }
rgba4 gradient4(const painter& p, f32x4 x, float y) { return gradientN<4>(p, x, y); }

RGBA lane0(const rgba4& c) { return {c.r[0], c.g[0], c.b[0], c.a[0]}; }

}  // namespace

painter newPainter(const scene::Op& op, std::span<const scene::Stop> stops, float opacity) {
  painter p;
  p.c1 = premul(op.Color, opacity);
  p.c2 = premul(op.Color2, opacity);
  p.paint = op.Paint;
  p.g = op.Gradient;
  p.origin = {op.Rect.X, op.Rect.Y};
  // Reads the alphas of c1 and c2, so it has to come after both are premultiplied.
  if (op.Paint == scene::PaintLinearOklab) {
    p.lab1 = labTimes(op.Color, p.c1[3]);
    p.lab2 = labTimes(op.Color2, p.c2[3]);
  }
  if (scene::HasStops(op.Paint)) {
    const int64_t i0 = op.Stops[0], i1 = op.Stops[1];
    // A range that doesn't fit is dropped whole, not trimmed: {0, 5} over four stops leaves nstops
    // at 0, which visible() reports as nothing to paint.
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
  // Without a border paint, the operation's paint belongs to the fill. With one, it moves to the
  // border and the fill becomes plain Color, since a new painter starts as PaintSolid.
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
    case scene::PaintLinear: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      // Projects the point onto the line from start to end: with g = {0, 0, 10, 0}, x = 5 gives 50
      // / 100 = 0.5. Coinciding ends give 0, the first colour.
      const float t = len2 > 0 ? clamp01(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f)) : 0;
      const float a = c1[3] * (1 - t) + c2[3] * t;
      return {c1[0] * (1 - t) + c2[0] * t, c1[1] * (1 - t) + c2[1] * t, c1[2] * (1 - t) + c2[2] * t, a};
    }
    case scene::PaintStripes: {
      const float s = (x - origin[0]) * g[0] + (y - origin[1]) * g[1];
      // A zero or non-finite period gives NaN here, which clamp01 turns into the
      // second colour.
      const float phase = s - static_cast<float>(std::floor(static_cast<double>(s / g[3]))) * g[3];
      // Signed distance to the nearest band of the first colour, negative inside; g[3] - phase
      // measures to the next period's band. With width 4 and period 10, phase 3.5 gives -0.5 and
      // full cover, 4.5 gives 0.5 and none, and 9.75 gives 0.25 and a quarter.
      const float d = std::min(std::max(-phase, phase - g[2]), g[3] - phase);
      const float cov = clamp01(0.5f - d);
      return {c1[0] * cov + c2[0] * (1 - cov), c1[1] * cov + c2[1] * (1 - cov), c1[2] * cov + c2[2] * (1 - cov),
              c1[3] * cov + c2[3] * (1 - cov)};
    }
    case scene::PaintLinearOklab:
    case scene::PaintStops:
    case scene::PaintStopsOklab:
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return lane0(gradient4(*this, splat(x), y));
  }
  return {};  // unknown paints are transparent
}

void paintSpan(uint8_t* row, int64_t x0, int64_t x1, const painter& p, float y) {
  if (x1 <= x0) return;
  uint8_t* px = row + 4 * x0;
  const f32x4 lane{0, 1, 2, 3};
  if (p.paint == scene::PaintStripes || p.paint > scene::PaintConicOklab) {
    for (int64_t x = x0; x < x1; x++, px += 4) blend(px, p.at(static_cast<float>(x) + 0.5f, y), 1);
    return;
  }
  if (p.paint != scene::PaintLinear) {
    // The eight-lane path takes the whole span, including its tail.
    if (x1 - x0 >= 8 && wideLanes()) return paintGradientSpan8(row, x0, x1, p, y);
    for (int64_t x = x0; x < x1; x += 4) {
      const f32x4 fx = __builtin_convertvector(i32x4{} + static_cast<int32_t>(x), f32x4) + lane;
      const rgba4 c = gradient4(p, fx + 0.5f, y);
      if (x1 - x >= 4) {
        blend4(px, c.r, c.g, c.b, c.a);
        px += 16;
        continue;
      }
      // The last group may reach past x1; its extra lanes are computed but never written, so
      // neighbouring pixels stay untouched.
      for (int k = 0; k < x1 - x; k++, px += 4) blend(px, RGBA{c.r[k], c.g[k], c.b[k], c.a[k]}, 1);
    }
    return;
  }
  // The position along the gradient, as at() computes it, four pixels at a time.
  const float dx = p.g[2] - p.g[0], dy = p.g[3] - p.g[1];
  const float len2 = dx * dx + dy * dy;
  // The row's y is fixed, so its share of the projection is computed once.
  const float den = std::max(len2, 0.0001f), ty = (y - p.g[1]) * dy;
  const RGBA& c1 = p.c1;
  const RGBA& c2 = p.c2;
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

RGBA painter::stopsAt(float t) const { return lane0(stopsAt4(*this, splat(t))); }

float conicT(float dx, float dy, float start) { return conicT4(splat(dx), splat(dy), start)[0]; }

float toSRGB(float c) { return toSRGB4(splat(c))[0]; }

std::array<float, 3> fromOklab(float L, float a, float b) {
  const auto rgb = fromOklabN<4>(splat(L), splat(a), splat(b));
  return {rgb[0][0], rgb[1][0], rgb[2][0]};
}

}  // namespace ruvi::raster
