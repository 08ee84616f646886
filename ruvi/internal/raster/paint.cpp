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

// ---- the paints four pixels at a time ----
// The gradient paints are evaluated in lanes of four floats; the per-pixel at()
// takes lane 0 of the same functions, so a span and its edge pixels always agree
// to the bit, whatever the path.

struct rgba4 {
  f32x4 r{}, g{}, b{}, a{};
};

f32x4 splat(float v) { return f32x4{} + v; }
i32x4 bitsOf(f32x4 v) { return reinterpret_cast<i32x4>(v); }
f32x4 pick(i32x4 mask, f32x4 yes, f32x4 no) {
  return reinterpret_cast<f32x4>((mask & bitsOf(yes)) | (~mask & bitsOf(no)));
}

// x^(1/2.4) for x in [2^-9, 2^2) without pow: x = m 2^e with m in [1, 2); m lies
// within 1/256 of the centre mj of one of 128 cells, and
//   x^(5/12) = (mj^(5/12) 2^(5e/12)) (1 + r)^(5/12),  r = (m − mj) / mj,
// the first factor from a table held as a float pair (hi + lo), the second a
// short series in r. m − mj is exact; the error before the last rounding is far
// below half a float step, so the result is the correctly rounded power but for
// values a hair from a rounding midpoint (about one in a few hundred is one
// step off; the tests hold every float of the range to that).
constexpr int kMinExp = -9, kMaxExp = 1, kExps = kMaxExp - kMinExp + 1;
// One cell: hi, lo, 1 / mj, and a spare lane, so that a lane's three values come
// in one load and four lanes are one transpose.
using srgbTable = std::array<f32x4, kExps * 128>;

const srgbTable& table() {
  static const srgbTable t = [] {
    srgbTable t;
    for (int j = 0; j < 128; j++) {
      const double mj = 1 + (2 * j + 1) / 256.0;
      for (int e = kMinExp; e <= kMaxExp; e++) {
        const double v = std::pow(mj * std::ldexp(1.0, e), 5.0 / 12);
        const float hi = static_cast<float>(v);
        t[static_cast<size_t>((e - kMinExp) * 128 + j)] = f32x4{hi, static_cast<float>(v - hi),
                                                                static_cast<float>(1 / mj), 0};
      }
    }
    return t;
  }();
  return t;
}

// The sRGB encoding, as toSRGB, of four components.
f32x4 toSRGB4(f32x4 c) {
  const srgbTable& t = table();
  const i32x4 bits = bitsOf(c);
  const i32x4 e = ((bits >> 23) & 0xff) - 127, j = (bits >> 16) & 127;
  const f32x4 m = reinterpret_cast<f32x4>((bits & 0x7fffff) | 0x3f800000);
  const i32x4 curve = c > 0.0031308f;  // NaN is not: it takes the slow path below
  const i32x4 inTable = curve & (e <= kMaxExp);  // e >= kMinExp follows from the curve test
  const i32x4 at = inTable & ((e - kMinExp) * 128 + j);
  f32x4 c0 = t[static_cast<size_t>(at[0])], c1 = t[static_cast<size_t>(at[1])], c2 = t[static_cast<size_t>(at[2])],
        c3 = t[static_cast<size_t>(at[3])];
  // Transposed: hi, lo and 1 / mj of the four lanes.
  const f32x4 t0 = __builtin_shufflevector(c0, c1, 0, 4, 1, 5), t1 = __builtin_shufflevector(c2, c3, 0, 4, 1, 5),
              t2 = __builtin_shufflevector(c0, c1, 2, 6, 3, 7), t3 = __builtin_shufflevector(c2, c3, 2, 6, 3, 7);
  const f32x4 hi = __builtin_shufflevector(t0, t1, 0, 1, 4, 5), lo = __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
              inv = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  const f32x4 mj = __builtin_convertvector(2 * j + 257, f32x4) * (1.0f / 256);
  const f32x4 r = (m - mj) * inv;
  const f32x4 series = r * (0.41666667f + r * (-0.12152778f + r * (0.06413966f + r * -0.04142353f)));
  const f32x4 p = hi + (lo + hi * series);
  f32x4 out = pick(curve, 1.055f * p - 0.055f, 12.92f * c);
  const i32x4 slow = curve ^ inTable;
  if (__builtin_expect((slow[0] | slow[1] | slow[2] | slow[3]) != 0, 0)) {
    for (int k = 0; k < 4; k++)
      if (slow[k])
        out[k] = 1.055f * static_cast<float>(std::pow(static_cast<double>(std::max(c[k], 0.0f)), 0.4166666666666667)) -
                 0.055f;
  }
  return out;
}

// The float32 form of the published inverse Oklab transform, from the same
// constants as the float64 colour package, in four lanes.
std::array<f32x4, 3> fromOklab4(f32x4 L, f32x4 a, f32x4 b) {
  auto row = [](const double* m, f32x4 x, f32x4 y, f32x4 z) {
    return static_cast<float>(m[0]) * x + static_cast<float>(m[1]) * y + static_cast<float>(m[2]) * z;
  };
  const double* k = gamut::kOklabToLMS;
  const double* m = gamut::kLMSToLinear;
  f32x4 l = row(k, L, a, b), mm = row(k + 3, L, a, b), s = row(k + 6, L, a, b);
  l = l * l * l, mm = mm * mm * mm, s = s * s * s;
  return {toSRGB4(row(m, l, mm, s)), toSRGB4(row(m + 3, l, mm, s)), toSRGB4(row(m + 6, l, mm, s))};
}

// Mixed premultiplied Oklab coordinates with alpha a back to premultiplied sRGB;
// transparent where the alpha is not above 0.
rgba4 fromLab4(f32x4 L, f32x4 A, f32x4 B, f32x4 a) {
  const i32x4 shown = a > 0.0f;
  const f32x4 div = pick(shown, a, splat(1));  // hidden lanes convert black, then drop it
  const auto rgb = fromOklab4(pick(shown, L / div, f32x4{}), pick(shown, A / div, f32x4{}),
                              pick(shown, B / div, f32x4{}));
  const f32x4 zero{};
  return {pick(shown, clamp01x4(rgb[0]) * a, zero), pick(shown, clamp01x4(rgb[1]) * a, zero),
          pick(shown, clamp01x4(rgb[2]) * a, zero), pick(shown, a, zero)};
}

// t − ⌊t⌋ lane by lane; integers (all floats from 2^23 up) give 0, NaN stays NaN.
f32x4 fraction(f32x4 t) {
  const i32x4 whole = (t >= 8388608.0f) | (t <= -8388608.0f);
  const f32x4 tr = __builtin_convertvector(__builtin_convertvector(pick(whole, f32x4{}, t), i32x4), f32x4);
  const f32x4 fl = tr - pick(tr > t, splat(1), f32x4{});
  return pick(whole, t - t, t - fl);
}

// atan2(y, x) in lanes: folded into [0, π/4] by octant and by tan(π/8), then a
// short odd polynomial (the single-precision arctangent of the Cephes library,
// within a few single-precision steps).
f32x4 atan2x4(f32x4 y, f32x4 x) {
  const f32x4 zero{};
  const i32x4 sign = i32x4{} + INT32_MIN;
  const f32x4 ax = reinterpret_cast<f32x4>(bitsOf(x) & ~sign), ay = reinterpret_cast<f32x4>(bitsOf(y) & ~sign);
  const i32x4 steep = ay > ax;
  const f32x4 num = pick(steep, ax, ay), den = pick(steep, ay, ax);
  const f32x4 z = pick(den > zero, num / pick(den > zero, den, splat(1)), zero);
  const i32x4 far = z > 0.41421356f;
  const f32x4 w = pick(far, (z - 1.0f) / (z + 1.0f), z), w2 = w * w;
  const f32x4 poly =
      (((8.05374449538e-2f * w2 - 1.38776856032e-1f) * w2 + 1.99777106478e-1f) * w2 - 3.33329491539e-1f) * w2 * w + w;
  f32x4 a = pick(far, 0.78539816f + poly, poly);
  a = pick(steep, 1.57079633f - a, a);
  a = pick(x < zero, 3.14159265f - a, a);
  // Negative x includes −0 only through its sign bit: atan2(±0, −0) is ±π.
  a = pick(((bitsOf(x) & sign) != 0) & (x == zero), 3.14159265f - a, a);
  return reinterpret_cast<f32x4>(bitsOf(a) | (bitsOf(y) & sign));
}

f32x4 conicT4(f32x4 dx, f32x4 dy, float start) { return fraction((atan2x4(dx, -dy) - start) * 0.15915494f); }

// The stop gradient at four positions, as stopsAt.
rgba4 stopsAt4(const painter& p, f32x4 t) {
  const int n = p.nstops;
  if (n == 0) return rgba4{};
  const auto& st = p.stops;
  const bool oklab = p.paint == scene::PaintStopsOklab || p.paint == scene::PaintConicOklab;
  // The common case first: all four lanes between the same two stops (the
  // search of stopsAt, lane by lane), mixed with those two stops' values.
  if (n >= 2) {
    const i32x4 inside = (t > st[0].at) & (t < st[n - 1].at);
    if (inside[0] & inside[1] & inside[2] & inside[3]) {
      i32x4 hi = i32x4{} + (n - 1), found{};
      for (int i = 1; i <= n - 2; i++) {
        const i32x4 here = (st[i].at > t) & ~found;
        hi = (here & i) | (~here & hi);
        found |= here;
      }
      if (hi[0] == hi[1] && hi[0] == hi[2] && hi[0] == hi[3]) {
        const paintStop& lo = st[hi[0] - 1];
        const paintStop& up = st[hi[0]];
        const f32x4 f = clamp01x4((t - lo.at) / std::max(up.at - lo.at, 0.000001f)), u = 1 - f;
        const f32x4 a = lo.c[3] * u + up.c[3] * f;
        if (!oklab) return {lo.c[0] * u + up.c[0] * f, lo.c[1] * u + up.c[1] * f, lo.c[2] * u + up.c[2] * f, a};
        return fromLab4(lo.lab[0] * u + up.lab[0] * f, lo.lab[1] * u + up.lab[1] * f, lo.lab[2] * u + up.lab[2] * f, a);
      }
    }
  }
  // Per lane: the pair mixed and the fraction, or a stop's own colour.
  f32x4 f{};
  std::array<int, 4> lo{}, up{}, own{};
  for (int k = 0; k < 4; k++) {
    const float tk = t[k];
    own[k] = -1;
    if (tk <= st[0].at) {
      own[k] = 0;
    } else if (tk >= st[n - 1].at) {
      own[k] = n - 1;
    } else {
      int hi = n - 1;
      for (int i = 1; i <= n - 2; i++)
        if (st[i].at > tk) {
          hi = i;
          break;
        }
      // With NaN positions or t, neither end test holds and a single stop has no pair.
      if (hi < 1) own[k] = 0;
      else f[k] = clamp01((tk - st[hi - 1].at) / std::max(st[hi].at - st[hi - 1].at, 0.000001f));
      lo[k] = std::max(hi - 1, 0), up[k] = hi;
    }
    if (own[k] >= 0) lo[k] = up[k] = own[k];
  }
  auto gather = [&](const std::array<int, 4>& idx, auto field) {
    return f32x4{field(st[idx[0]]), field(st[idx[1]]), field(st[idx[2]]), field(st[idx[3]])};
  };
  auto mix = [&](auto field) {
    return gather(lo, field) * (1 - f) + gather(up, field) * f;
  };
  const f32x4 a = mix([](const paintStop& s) { return s.c[3]; });
  rgba4 out;
  if (!oklab) {
    out = {mix([](const paintStop& s) { return s.c[0]; }), mix([](const paintStop& s) { return s.c[1]; }),
           mix([](const paintStop& s) { return s.c[2]; }), a};
  } else {
    out = fromLab4(mix([](const paintStop& s) { return s.lab[0]; }), mix([](const paintStop& s) { return s.lab[1]; }),
                   mix([](const paintStop& s) { return s.lab[2]; }), a);
  }
  for (int k = 0; k < 4; k++)
    if (own[k] >= 0) {
      const RGBA& c = st[own[k]].c;
      out.r[k] = c[0], out.g[k] = c[1], out.b[k] = c[2], out.a[k] = c[3];
    }
  return out;
}

// The gradient paints other than plain sRGB linear and stripes at the pixel
// centres x (already offset by half a pixel) of row y.
rgba4 gradient4(const painter& p, f32x4 x, float y) {
  const auto& g = p.g;
  switch (p.paint) {
    case scene::PaintLinearOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      const f32x4 t = len2 > 0 ? clamp01x4(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f)) : f32x4{};
      const f32x4 u = 1 - t;
      return fromLab4(p.lab1[0] * u + p.lab2[0] * t, p.lab1[1] * u + p.lab2[1] * t, p.lab1[2] * u + p.lab2[2] * t,
                      p.c1[3] * u + p.c2[3] * t);
    }
    case scene::PaintStops:
    case scene::PaintStopsOklab: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      return stopsAt4(p, ((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f));
    }
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return stopsAt4(p, conicT4(x - g[0], splat(y - g[1]), g[2]));
    default:
      return rgba4{};
  }
}

RGBA lane0(const rgba4& c) { return {c.r[0], c.g[0], c.b[0], c.a[0]}; }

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
    case scene::PaintLinear: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float len2 = dx * dx + dy * dy;
      const float t = len2 > 0 ? clamp01(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len2, 0.0001f)) : 0;
      const float a = c1[3] * (1 - t) + c2[3] * t;
      return {c1[0] * (1 - t) + c2[0] * t, c1[1] * (1 - t) + c2[1] * t, c1[2] * (1 - t) + c2[2] * t, a};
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
    for (int64_t x = x0; x < x1; x += 4) {
      const f32x4 fx = __builtin_convertvector(i32x4{} + static_cast<int32_t>(x), f32x4) + lane;
      const rgba4 c = gradient4(p, fx + 0.5f, y);
      if (x1 - x >= 4) {
        blend4(px, c.r, c.g, c.b, c.a);
        px += 16;
        continue;
      }
      for (int k = 0; k < x1 - x; k++, px += 4) blend(px, RGBA{c.r[k], c.g[k], c.b[k], c.a[k]}, 1);
    }
    return;
  }
  // The position along the gradient, as at() computes it, four pixels at a time.
  const float dx = p.g[2] - p.g[0], dy = p.g[3] - p.g[1];
  const float len2 = dx * dx + dy * dy;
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
  const auto rgb = fromOklab4(splat(L), splat(a), splat(b));
  return {rgb[0][0], rgb[1][0], rgb[2][0]};
}

}  // namespace ruvi::raster
