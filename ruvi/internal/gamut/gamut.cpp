/*
 * Converts colours through linear sRGB, which links the encoded values, Oklab and linear Display
 * P3, and fits out-of-gamut colours by lowering their chroma. Map takes Oklch, uses toSpace to
 * reach the target's linear components, and returns them clipped if they already fit. Otherwise it
 * searches for a chroma, sending each clipped candidate back through fromSpace to see how far
 * clipping moved it in Oklab. The functions keep no state between calls.
 */
#include "ruvi/internal/gamut/gamut.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ruvi::gamut {

// Works on the magnitude and restores the sign at the end, since pow of a negative base with
// exponent 2.4 is NaN. For example 0.5 gives about 0.214 and -0.5 gives about -0.214.
double Decode(double v) {
  const double x = std::fabs(v);
  if (x <= 0.04045) return v / 12.92;
  return std::copysign(std::pow((x + 0.055) / 1.055, 2.4), v);
}

double Encode(double v) {
  const double x = std::fabs(v);
  // This limit is the image of the one in Decode: 0.04045 / 12.92 is about 0.0031308, so both
  // directions switch branches at the same colour.
  if (x <= 0.0031308) return v * 12.92;
  return std::copysign(1.055 * std::pow(x, 1 / 2.4) - 0.055, v);
}

// Colours outside sRGB can make the sums negative; cbrt takes those and keeps the sign, where pow
// would give NaN.
Vec3 Oklab(double r, double g, double b) {
  const double* m = kLinearToLMS;
  const double* k = kLMSToOklab;
  const double l = std::cbrt(m[0] * r + m[1] * g + m[2] * b);
  const double mm = std::cbrt(m[3] * r + m[4] * g + m[5] * b);
  const double s = std::cbrt(m[6] * r + m[7] * g + m[8] * b);
  return {k[0] * l + k[1] * mm + k[2] * s, k[3] * l + k[4] * mm + k[5] * s,
          k[6] * l + k[7] * mm + k[8] * s};
}

Vec3 LinearSRGB(double L, double a, double b) {
  const double* k = kOklabToLMS;
  const double* m = kLMSToLinear;
  double l = k[0] * L + k[1] * a + k[2] * b;
  double mm = k[3] * L + k[4] * a + k[5] * b;
  double s = k[6] * L + k[7] * a + k[8] * b;
  l = l * l * l, mm = mm * mm * mm, s = s * s * s;
  return {m[0] * l + m[1] * mm + m[2] * s, m[3] * l + m[4] * mm + m[5] * s, m[6] * l + m[7] * mm + m[8] * s};
}

Vec3 Oklch(double L, double a, double b) {
  double h = std::atan2(b, a) * 180 / std::numbers::pi;
  // atan2 answers in -180 to 180, so (0.1, -0.1) comes out as -45 and becomes 315.
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

Vec3 FromOklch(double L, double C, double h) {
  const double r = h * std::numbers::pi / 180;
  return {L, C * std::cos(r), C * std::sin(r)};
}

Vec3 LinearSRGBToP3(double r, double g, double b) {
  // Blue adds nothing to the first two rows, so their third term is left out. Each row sums to 1
  // within rounding, which keeps white white.
  return {0.8224621 * r + 0.177538 * g, 0.0331941 * r + 0.9668058 * g,
          0.0170827 * r + 0.0723974 * g + 0.9105199 * b};
}

Vec3 LinearP3ToSRGB(double r, double g, double b) {
  return {1.2249401 * r - 0.2249404 * g, -0.0420569 * r + 1.0420571 * g,
          -0.0196376 * r - 0.0786361 * g + 1.0982735 * b};
}

namespace detail {

Vec3 toSpace(int gamut, double L, double a, double b) {
  Vec3 v = LinearSRGB(L, a, b);
  // Any gamut value other than DisplayP3 is handled as sRGB.
  if (gamut == DisplayP3) v = LinearSRGBToP3(v[0], v[1], v[2]);
  return v;
}

Vec3 fromSpace(int gamut, const Vec3& v) {
  Vec3 s = gamut == DisplayP3 ? LinearP3ToSRGB(v[0], v[1], v[2]) : v;
  return Oklab(s[0], s[1], s[2]);
}

Vec3 clip(const Vec3& v) {
  return {std::clamp(v[0], 0.0, 1.0), std::clamp(v[1], 0.0, 1.0), std::clamp(v[2], 0.0, 1.0)};
}

bool within(const Vec3& v) {
  for (double c : v)
    if (!(c >= -0.00001 && c <= 1.00001)) return false;
  return true;
}

}  // namespace detail

Vec3 Map(int gamut, double L, double C, double h) {
  using namespace detail;
  constexpr double jnd = 0.02, eps = 0.0001;
  if (L >= 1) return {1, 1, 1};
  if (L <= 0) return {0, 0, 0};
  // NaN fails both comparisons above and would otherwise spread into every component.
  if (std::isnan(L)) return {0, 0, 0};
  if (!(C > 0)) C = 0;
  // The cap bounds the search: from a chroma of 1, 14 halvings bring the interval below eps. It
  // also makes an infinite chroma finite.
  C = std::min(C, 1.0);
  if (!std::isfinite(h)) h = 0;
  const double rad = h * std::numbers::pi / 180;
  const double sn = std::sin(rad), cs = std::cos(rad);
  const Vec3 origin = toSpace(gamut, L, C * cs, C * sn);
  // within allows a small tolerance, so the colour is still clipped to keep the promised range.
  if (within(origin)) return clip(origin);
  // Distance in Oklab between the chroma-c colour and its clipped version.
  auto measure = [&](double c, Vec3& clipped) {
    const double a = c * cs, b = c * sn;
    clipped = clip(toSpace(gamut, L, a, b));
    const Vec3 back = fromSpace(gamut, clipped);
    return std::sqrt((back[0] - L) * (back[0] - L) + (back[1] - a) * (back[1] - a) +
                     (back[2] - b) * (back[2] - b));
  };
  Vec3 answer;
  if (measure(C, answer) < jnd) return answer;
  double lo = 0, hi = C;
  // True while lo is known to fit the gamut. Once a mid that is outside but close enough becomes
  // lo, later mids are judged by their clipping error alone.
  bool loInGamut = true;
  while (hi - lo > eps) {
    const double mid = (lo + hi) * 0.5;
    if (loInGamut && within(toSpace(gamut, L, mid * cs, mid * sn))) {
      lo = mid;
      continue;
    }
    const double e = measure(mid, answer);
    if (e < jnd) {
      // The error is just under the just-noticeable limit, so more chroma would gain next to
      // nothing.
      if (jnd - e < eps) return answer;
      loInGamut = false;
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return answer;
}

}  // namespace ruvi::gamut
