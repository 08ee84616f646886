#include "ruvi/internal/raster/shape.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ruvi/internal/raster/corners.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

namespace {
constexpr float kExtent = kCornerExtent;
}  // namespace

contCorner newContCorner(float r, float rh, float rv, float w, float h) {
  contCorner c;
  c.r = r;
  c.e = kExtent * r;
  c.cx = clamp01((kExtent - w / (r + rh)) / 0.528665f);
  c.cy = clamp01((kExtent - h / (r + rv)) / 0.528665f);
  c.eff = c.e + (r - c.e) * std::max(c.cx, c.cy);
  return c;
}

float contCorner::dist(float u, float v) const {
  const float ax = std::max(0.0f, 1 - u / e), ay = std::max(0.0f, 1 - v / e);
  const float l = std::sqrt(ax * ax + ay * ay);
  const float mx = std::max(ax, ay);
  const float rho = mx > 0 ? std::min(std::min(ax, ay) / mx, 1.0f) : 0;
  const float p = (((-0.926054f * rho + 3.15601f) * rho - 3.64122f) * rho + 1.26803f) * rho + 0.268531f;
  const float f1 = l + 1 - 1 / (1 - rho * rho * std::min(l, 1.0f) * p);
  const float qx = std::max(0.0f, kExtent * ax - 0.528665f), qy = std::max(0.0f, kExtent * ay - 0.528665f);
  const float f2 = 0.654166f * std::sqrt(qx * qx + qy * qy) + 0.345834f;
  const float s = ay > ax ? 1.0f : -1.0f;
  const float w = clamp01(0.5f - s + s * rho);
  const float fx = f1 + (f2 - f1) * cx, fy = f1 + (f2 - f1) * cy;
  return std::min(std::max(eff - u, eff - v), 0.0f) + e * (fx + (fy - fx) * w - 1);
}

namespace {

// Answers of contCorner::inset already found: its root search costs several
// corner values in a row, and the same corner at the same height comes back
// often (every row of every equal card, each frame). Keyed by the exact bits of
// the corner and the height, so an answer is only ever reused for the very same
// question.
struct insetEntry {
  std::array<uint32_t, 6> key{};
  std::pair<float, float> value;
  bool used = false;
};
constexpr int kInsetCacheBits = 9;

}  // namespace

std::pair<float, float> contCorner::inset(float v) const {
  if (v >= e || r <= 0) return {0, 0};
  thread_local std::array<insetEntry, size_t{1} << kInsetCacheBits> cache;
  const std::array<uint32_t, 6> key = {std::bit_cast<uint32_t>(r),  std::bit_cast<uint32_t>(e),
                                       std::bit_cast<uint32_t>(eff), std::bit_cast<uint32_t>(cx),
                                       std::bit_cast<uint32_t>(cy), std::bit_cast<uint32_t>(v)};
  uint32_t h = 0;
  for (uint32_t k : key) h = (h ^ k) * 0x9e3779b1u;
  insetEntry& en = cache[h >> (32 - kInsetCacheBits)];
  if (en.used && en.key == key) return en.value;
  en.value = search(v);
  en.key = key;
  en.used = true;
  return en.value;
}

std::pair<float, float> contCorner::search(float v) const {
  // A v a rounding step below 0 must not take a root of a negative number.
  float lo = v < r ? r - std::sqrt(std::max(v * (2 * r - v), 0.0f)) : 0;
  float hi = e - std::sqrt(std::max(v * (2 * e - v), 0.0f));
  float dlo = dist(lo, v), dhi = dist(hi, v);
  if (dlo <= 0) return {lo, lo};
  if (dhi >= 0) return {hi, hi};
  int side = 0;
  for (int i = 0; i < 5; i++) {  // regula falsi, Illinois rule
    const float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    const float dm = dist(m, v);
    if (dm > 0) {
      lo = m, dlo = dm;
      if (side == 1) dhi *= 0.5f;
      side = 1;
    } else {
      hi = m, dhi = dm;
      if (side == -1) dlo *= 0.5f;
      side = -1;
    }
  }
  return {(lo * dhi - hi * dlo) / (dhi - dlo), hi};
}

shape newShape(const scene::Rect& r, const std::array<float, 4>& radii) {
  shape s;
  s.r = r;
  s.radii = radii;
  bool neg = false;
  for (float v : radii) neg = neg || v < 0;
  if (!neg) return s;
  s.continuous = true;
  for (float& v : s.radii) v = std::fabs(v);
  static constexpr int h[4] = {1, 0, 3, 2}, v[4] = {3, 2, 1, 0};
  for (int i = 0; i < 4; i++)
    s.corners[i] = newContCorner(s.radii[i], s.radii[h[i]], s.radii[v[i]], r.W, r.H);
  return s;
}

float areaCoverage(float px, float py, const scene::Rect& r) {
  return clamp01(std::min(r.X + r.W, px + 0.5f) - std::max(r.X, px - 0.5f)) *
         clamp01(std::min(r.Y + r.H, py + 0.5f) - std::max(r.Y, py - 0.5f));
}

float coverage(const shape& s, float px, float py) {
  if (s.continuous) return contCoverage(s, px, py);
  const scene::Rect& r = s.r;
  const float qx = px - r.X - r.W / 2, qy = py - r.Y - r.H / 2;
  const float rad = qy < 0 ? (qx < 0 ? s.radii[0] : s.radii[1]) : (qx < 0 ? s.radii[3] : s.radii[2]);
  if (!(rad > 0)) return areaCoverage(px, py, r);
  const float ax = std::fabs(qx) - r.W / 2 + rad, ay = std::fabs(qy) - r.H / 2 + rad;
  const float d = (ax > 0 && ay > 0) ? std::sqrt(ax * ax + ay * ay) - rad : std::max(ax, ay) - rad;
  // The distance rule sees one edge at a time: where both edges of a thin shape
  // cross the pixel it overestimates, so the box's exact area bounds it.
  return std::min(clamp01(0.5f - d), areaCoverage(px, py, r));
}

std::pair<float, bool> shape::contDist(float px, float py) const {
  const float left = px - r.X, top = py - r.Y, right = r.X + r.W - px, bottom = r.Y + r.H - py;
  float value = std::max(std::max(-left, -top), std::max(-right, -bottom));
  bool curved = false;
  const float uv[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  for (int i = 0; i < 4; i++) {
    const contCorner& c = corners[i];
    if (c.r > 0 && uv[i][0] < c.e && uv[i][1] < c.e) {
      value = std::max(value, c.dist(uv[i][0], uv[i][1]));
      curved = true;
    }
  }
  return {value, curved};
}

float contCoverage(const shape& s, float px, float py) {
  const auto [d, curved] = s.contDist(px, py);
  if (!curved) return areaCoverage(px, py, s.r);
  if (std::fabs(d) > 2) return d < 0 ? 1 : 0;
  constexpr float h = 0.0625f;
  const float dx = s.contDist(px + h, py).first, dy = s.contDist(px, py + h).first;
  const float cov = clamp01(0.5f - d * h / std::max(std::fabs(dx - d) + std::fabs(dy - d), 0.000001f));
  return std::min(cov, areaCoverage(px, py, s.r));  // as for circular corners
}

void coverageRow(const shape& s, int64_t x0, int64_t n, float py, float* out) {
  if (!s.continuous) {
    for (int64_t k = 0; k < n; k++) out[k] = coverage(s, static_cast<float>(x0 + k) + 0.5f, py);
    return;
  }
  if (wideLanes()) return contCoverage8(s, x0, n, py, out);
  const cornerRow row = newCornerRow(s, py);
  for (int64_t k = 0; k < n; k += 4) {
    const f32x4 cov = cornerMath<4>::coverage(s, static_cast<int32_t>(x0 + k), py, row.ay, row.reached);
    const int64_t m = std::min<int64_t>(4, n - k);
    for (int64_t j = 0; j < m; j++) out[k + j] = cov[j];
  }
}

float inset(const shape& s, int corner, float v) {
  if (s.continuous) return s.corners[corner].inset(v).second;
  const float r = s.radii[corner];
  if (r <= 0 || v >= r) return 0;
  if (v <= 0) return r;
  return r - std::sqrt(r * r - (r - v) * (r - v));
}

std::pair<int64_t, int64_t> solidSpan(const shape& s, float y0, float y1) {
  // The negated tests also give an empty span for NaN geometry.
  if (!(s.r.Y <= y0) || !(y1 <= s.r.Y + s.r.H)) return {0, 0};
  const float top = y0 - s.r.Y, bottom = s.r.Y + s.r.H - y1;
  // A continuous corner's inset takes a short root search: the right corner of
  // an edge usually equals the left one (the same radii), and then so does its
  // inset at the same height.
  auto same = [&](int a, int b) {
    const contCorner &p = s.corners[a], &q = s.corners[b];
    return s.continuous && p.r == q.r && p.e == q.e && p.eff == q.eff && p.cx == q.cx && p.cy == q.cy;
  };
  const float tl = inset(s, 0, top), bl = inset(s, 3, bottom);
  const float tr = same(1, 0) ? tl : inset(s, 1, top), br = same(2, 3) ? bl : inset(s, 2, bottom);
  const float left = s.r.X + std::max(tl, bl);
  const float right = s.r.X + s.r.W - std::max(tr, br);
  return {vec::CeilTo<int64_t>(static_cast<double>(left)), vec::FloorTo<int64_t>(static_cast<double>(right))};
}

void blendSubpixel(uint8_t* dst, const std::array<float, 3>& c, const std::array<float, 3>& cov, float alpha) {
  const float aR = cov[0] * alpha, aG = cov[1] * alpha, aB = cov[2] * alpha;
  dst[0] = to8(static_cast<float>(dst[0]) / 255 * (1 - aB) + c[2] * aB);
  dst[1] = to8(static_cast<float>(dst[1]) / 255 * (1 - aG) + c[1] * aG);
  dst[2] = to8(static_cast<float>(dst[2]) / 255 * (1 - aR) + c[0] * aR);
  const float m = (aR + aG + aB) / 3;
  dst[3] = to8(static_cast<float>(dst[3]) / 255 * (1 - m) + m);
}

void repeatPixel(uint8_t* dst, const uint8_t px[4], int64_t n) {
  if (n <= 0) return;
  const size_t total = static_cast<size_t>(n) * 4;
  std::memcpy(dst, px, 4);
  for (size_t done = 4; done < total;) {  // doubling copies
    const size_t m = std::min(done, total - done);
    std::memcpy(dst + done, dst, m);
    done += m;
  }
}

void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const RGBA& c, float k) {
  if (x1 <= x0 || !(c[3] * k > 0)) return;
  const uint8_t s[4] = {to8(c[2] * k), to8(c[1] * k), to8(c[0] * k), to8(c[3] * k)};
  uint8_t* p = row + 4 * x0;
  if (s[3] == 255) {
    repeatPixel(p, s, x1 - x0);
    return;
  }
  const size_t n = static_cast<size_t>(x1 - x0) * 4;
  const uint32_t inv = 255u - s[3];
  // Four pixels at a time in 16-bit lanes: d × inv and the rounding steps of
  // div255 stay below 65536, so the lanes give over()'s bytes exactly.
  using u16x16 = uint16_t __attribute__((vector_size(32)));
  using u8x16 = uint8_t __attribute__((vector_size(16)));
  u16x16 src;
  for (int i = 0; i < 16; i++) src[i] = s[i & 3];
  const uint16_t inv16 = static_cast<uint16_t>(inv);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    u8x16 d8;
    std::memcpy(&d8, p + i, 16);
    const u16x16 t = __builtin_convertvector(d8, u16x16) * inv16;
    u16x16 v = src + ((t + ((t + 128) >> 8) + 128) >> 8);
    v = v > 255 ? u16x16{} + 255 : v;
    const u8x16 out = __builtin_convertvector(v, u8x16);
    std::memcpy(p + i, &out, 16);
  }
  for (; i < n; i += 4) {
    p[i] = over(s[0], p[i], inv);
    p[i + 1] = over(s[1], p[i + 1], inv);
    p[i + 2] = over(s[2], p[i + 2], inv);
    p[i + 3] = over(s[3], p[i + 3], inv);
  }
}

void erase(uint8_t* px, float a) {
  for (int i = 0; i < 4; i++) px[i] = to8(static_cast<float>(px[i]) / 255 * (1 - a));
}

}  // namespace ruvi::raster
