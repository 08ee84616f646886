#include "standin/Metal/swgpu.hpp"

#include <immintrin.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "base/cpus.hpp"
#include "base/pool.hpp"

namespace msl {

thread_local quadState* currentQuad = nullptr;
thread_local uint32_t currentConstants = ~0u;

namespace {

float clampCoord(float v, float hi) {
  // NaN and far values end up at an edge, as clamp-to-edge addressing does.
  if (!(v > 0.0f)) return 0.0f;
  return v < hi ? v : hi;
}

}  // namespace

float4 textureSample(const textureData* t, float2 uv) {
  if (!t || t->W <= 0 || t->H <= 0) return float4(0.0f);
  const float x = uv.x * static_cast<float>(t->W) - 0.5f;
  const float y = uv.y * static_cast<float>(t->H) - 0.5f;
  const float fx0 = std::floor(clampCoord(x + 1.0f, static_cast<float>(t->W))) - 1.0f;
  const float fy0 = std::floor(clampCoord(y + 1.0f, static_cast<float>(t->H))) - 1.0f;
  const float fx = std::isfinite(x) ? std::clamp(x - fx0, 0.0f, 1.0f) : 0.0f;
  const float fy = std::isfinite(y) ? std::clamp(y - fy0, 0.0f, 1.0f) : 0.0f;
  const int x0 = std::clamp(static_cast<int>(fx0), 0, t->W - 1), x1 = std::clamp(static_cast<int>(fx0) + 1, 0, t->W - 1);
  const int y0 = std::clamp(static_cast<int>(fy0), 0, t->H - 1), y1 = std::clamp(static_cast<int>(fy0) + 1, 0, t->H - 1);
  const float4 top = mix(t->load(x0, y0), t->load(x1, y0), fx);
  const float4 bottom = mix(t->load(x0, y1), t->load(x1, y1), fx);
  return mix(top, bottom, fy);
}

float4 textureRead(const textureData* t, uint2 at) {
  if (!t || at.x >= static_cast<uint32_t>(t->W) || at.y >= static_cast<uint32_t>(t->H)) return float4(0.0f);
  return t->load(static_cast<int>(at.x), static_cast<int>(at.y));
}

uint textureWidth(const textureData* t) { return t ? static_cast<uint>(t->W) : 0; }
uint textureHeight(const textureData* t) { return t ? static_cast<uint>(t->H) : 0; }

namespace {

float halfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1f, man = h & 0x3ffu;
  float v;
  if (exp == 0) v = std::ldexp(static_cast<float>(man), -24);
  else if (exp == 31) v = man ? NAN : INFINITY;
  else v = std::ldexp(static_cast<float>(man | 0x400u), static_cast<int>(exp) - 25);
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  bits |= sign;
  std::memcpy(&v, &bits, 4);
  return v;
}

uint16_t floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const float a = std::fabs(f);
  if (std::isnan(f)) return sign | 0x7e00u;
  if (a >= 65520.0f) return sign | 0x7c00u;  // beyond the largest half after rounding
  if (a < 6.103515625e-05f) {
    // Subnormal halves are multiples of 2^-24; rounding to nearest even.
    return sign | static_cast<uint16_t>(std::nearbyint(a * 16777216.0f));
  }
  int e;
  const float m = std::frexp(a, &e);  // a = m × 2^e, m in [0.5, 1)
  // 11 significant bits: round m × 2^11 to nearest even.
  uint32_t man = static_cast<uint32_t>(std::nearbyint(m * 2048.0f));
  if (man == 2048) {
    man = 1024;
    e++;
  }
  const uint32_t exp = static_cast<uint32_t>(e + 14);
  if (exp >= 31) return sign | 0x7c00u;
  return sign | static_cast<uint16_t>((exp << 10) | (man & 0x3ffu));
}

uint8_t unorm8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Round to nearest even, as nearbyint in the default mode: adding 2^23 leaves no
  // fraction bits for a value below 2^23, and this one is below 255.
  return static_cast<uint8_t>((v * 255.0f + 0x1p23f) - 0x1p23f);
}

}  // namespace

float4 textureData::load(int x, int y) const {
  // Each format finds its pixel itself: shaders read texels by the million, and the
  // size of a pixel is known once the format is.
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
  const uint8_t* bytes = Bytes.data();
  switch (Format) {
    case mtlsw::R8Unorm:
      return float4(static_cast<float>(bytes[at]) / 255.0f, 0.0f, 0.0f, 1.0f);
    case mtlsw::RGBA8Unorm: {
      const uint8_t* p = bytes + at * 4;
      return float4(static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                    static_cast<float>(p[2]) / 255.0f, static_cast<float>(p[3]) / 255.0f);
    }
    case mtlsw::BGRA8Unorm: {
      const uint8_t* p = bytes + at * 4;
      return float4(static_cast<float>(p[2]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                    static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[3]) / 255.0f);
    }
    case mtlsw::RGBA16Float: {
      uint16_t h[4];
      std::memcpy(h, bytes + at * 8, 8);
      return float4(halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3]));
    }
    case mtlsw::RGBA32Float: {
      float4 v;
      std::memcpy(v.d, bytes + at * 16, 16);
      return v;
    }
  }
  return float4(0.0f);
}

void textureData::store(int x, int y, float4 v) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) *
                    static_cast<size_t>(mtlsw::BytesPerPixel(Format));
  uint8_t* p = Bytes.data() + at;
  switch (Format) {
    case mtlsw::R8Unorm:
      p[0] = unorm8(v.x);
      return;
    case mtlsw::RGBA8Unorm:
      for (int i = 0; i < 4; i++) p[i] = unorm8(v.d[i]);
      return;
    case mtlsw::BGRA8Unorm:
      p[0] = unorm8(v.z), p[1] = unorm8(v.y), p[2] = unorm8(v.x), p[3] = unorm8(v.w);
      return;
    case mtlsw::RGBA16Float: {
      uint16_t h[4];
      for (int i = 0; i < 4; i++) h[i] = floatToHalf(v.d[i]);
      std::memcpy(p, h, 8);
      return;
    }
    case mtlsw::RGBA32Float:
      std::memcpy(p, v.d, 16);
      return;
  }
}

}  // namespace msl

namespace mtlsw {

using msl::float4;

int BytesPerPixel(PixelFormat f) {
  switch (f) {
    case R8Unorm:
      return 1;
    case RGBA8Unorm:
    case BGRA8Unorm:
      return 4;
    case RGBA16Float:
      return 8;
    case RGBA32Float:
      return 16;
  }
  return 4;
}

Texture NewTexture(int w, int h, PixelFormat f) {
  Texture t;
  t.W = std::max(w, 0);
  t.H = std::max(h, 0);
  t.Format = f;
  t.Bytes.assign(static_cast<size_t>(t.W) * static_cast<size_t>(t.H) * static_cast<size_t>(BytesPerPixel(f)), 0);
  return t;
}

const Function* Library::Find(std::string_view name) const {
  for (const Function& f : Functions)
    if (f.Name == name) return &f;
  return nullptr;
}

std::string Digest(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

void Clear(Texture& t, float4 c) {
  if (t.W <= 0 || t.H <= 0) return;
  // Every pixel gets the bytes of the first: the pixels done so far are copied after
  // themselves, doubling each time.
  t.store(0, 0, c);
  uint8_t* bytes = t.Bytes.data();
  const size_t size = t.Bytes.size();
  for (size_t done = static_cast<size_t>(BytesPerPixel(t.Format)); done < size; done *= 2)
    std::memcpy(bytes + done, bytes, std::min(done, size - done));
}

namespace {

// One triangle in pixel-space homogeneous coordinates (x·w, y·w, w): for a pixel
// centre s, e(s) = s · inverse gives weights that are the barycentric weights
// divided by w, all positive inside and in front; their normalised form
// interpolates with perspective correction, and no clipping is needed.
struct triangle {
  double inv[3][3]{};
  bool ok = false;
  int v[3]{};

  void setup(const std::array<std::array<double, 3>, 4>& h, int a, int b, int c) {
    v[0] = a, v[1] = b, v[2] = c;
    const double m[3][3] = {{h[a][0], h[a][1], h[a][2]}, {h[b][0], h[b][1], h[b][2]}, {h[c][0], h[c][1], h[c][2]}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    ok = det != 0 && std::isfinite(det);
    if (!ok) return;
    // Row i of M is vertex i; s = Σ e_i M_i, so e = s · M⁻¹.
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  }
  double e(int i, double sx, double sy) const { return sx * inv[0][i] + sy * inv[1][i] + inv[2][i]; }
  // Whether a pixel on edge i (e = 0) belongs to this triangle: the top-left rule,
  // by the direction the edge's weight grows.
  bool owns(int i) const { return inv[0][i] > 0 || (inv[0][i] == 0 && inv[1][i] > 0); }
  bool inside(int i, double v) const { return v > 0 || (v == 0 && owns(i)); }
};

// The BGRA8 pixel at p blended with colour c and second source s, both in the
// bytes' order (B, G, R, A) and clamped to [0, 1] here.
[[gnu::always_inline]] inline void blendBytesBGRA8(uint8_t* p, __m128 c, __m128 s, Blend mode) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 v = _mm_min_ps(one, _mm_max_ps(zero, c));
  if (mode != BlendOpaque) {
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128()),
                                            _mm_setzero_si128());
    const __m128 dst = _mm_div_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(255.0f));
    const __m128 kept = _mm_mul_ps(dst, _mm_sub_ps(one, _mm_min_ps(one, _mm_max_ps(zero, s))));
    v = mode == BlendHole ? kept : _mm_add_ps(v, kept);
  }
  // unorm8 in each lane: 0 unless above 0, 255 from 1 on, else rounded to nearest even.
  const __m128 big = _mm_set1_ps(0x1p23f);
  __m128 r = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), big), big);
  r = _mm_and_ps(r, _mm_cmpgt_ps(v, zero));
  const __m128 full = _mm_cmpge_ps(v, one);
  r = _mm_or_ps(_mm_and_ps(full, _mm_set1_ps(255.0f)), _mm_andnot_ps(full, r));
  const __m128i w = _mm_cvttps_epi32(r);
  const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(w, w), _mm_setzero_si128()));
  std::memcpy(p, &out, 4);
}

// A drawable's format, blended without the per-pixel format switch: the same
// arithmetic as load, store and the general path below, in the four lanes of one
// register (in the bytes' order, B, G, R, A). The lanes' minimum and maximum take
// their operands in the order that keeps msl's choice for NaN and −0.
[[gnu::always_inline]] inline void blendBGRA8(Texture& t, int x, int y, const FragmentOut& o, Blend mode) {
  uint8_t* p = t.Bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(t.W) + static_cast<size_t>(x)) * 4;
  blendBytesBGRA8(p, _mm_setr_ps(o.color.z, o.color.y, o.color.x, o.color.w),
                  _mm_setr_ps(o.second.z, o.second.y, o.second.x, o.second.w), mode);
}

// blendBGRA8 of n colours along a row from (x, y), each the second source's too
// (its alpha in every channel); with skips, not those that leave their pixel as it
// is (leavesPixel below: a colour of no lane above 0). colors holds a multiple of
// kRowBlock of them (those past n of any value): the loops over them then need no
// remainder.
constexpr int kRowBlock = 8;

// The opaque blend's bytes (B, G, R, A) of n colours (R, G, B, A; n a multiple of
// kRowBlock), as blendRunBGRA8 below takes them: with SSE four pixels a step, and
// built for AVX2 eight, the same operations on each pixel's four lanes.
void opaqueBytesSse(const float* channels, int n, uint32_t* words) {
  static_assert(sizeof(float4) == 4 * sizeof(float) && kRowBlock % 8 == 0);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
               big = _mm_set1_ps(0x1p23f);
  for (int k = 0; k < n; k += 4) {
    __m128i w[4];
    for (int j = 0; j < 4; j++) {
      const __m128 c = _mm_loadu_ps(channels + 4 * (k + j));  // R, G, B, A
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), zero), one);
      w[j] = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(v, scale), big), big));
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]), _mm_packs_epi32(w[2], w[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + k), bytes);
  }
}

[[gnu::target("avx2")]] void opaqueBytesAvx2(const float* channels, int n, uint32_t* words) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f),
               big = _mm256_set1_ps(0x1p23f);
  // The packs work within each half: pixels k, k+2, k+4, k+6 end in the low half,
  // the odd ones in the high; the permutation puts them back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int k = 0; k < n; k += 8) {
    __m256i w[4];
    for (int j = 0; j < 4; j++) {
      const __m256 c = _mm256_loadu_ps(channels + 4 * (k + 2 * j));  // two pixels' R, G, B, A
      const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), zero), one);
      w[j] = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(v, scale), big), big));
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(w[0], w[1]), _mm256_packs_epi32(w[2], w[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + k), _mm256_permutevar8x32_epi32(bytes, order));
  }
}

const auto opaqueBytes = base::HasAvx2() ? opaqueBytesAvx2 : opaqueBytesSse;
[[gnu::always_inline]] inline void blendRunBGRA8(Texture& t, int x, int y, const float4* colors, int n, Blend mode,
                                                 bool skips) {
  constexpr int kMax = (kSpanMax + kRowBlock - 1) / kRowBlock * kRowBlock;
  const int blocks = (n + kRowBlock - 1) / kRowBlock * kRowBlock;
  uint8_t* p = t.Bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(t.W) + static_cast<size_t>(x)) * 4;
  // First the opaque blend's bytes of every colour, four at a time, as
  // blendBytesBGRA8 gives them: each channel clamped (NaN and up to 0 to +0, from
  // 1 on to 1: the lanes' maximum and minimum return their second operand for
  // NaN and for equal values) and rounded to nearest even by the same steps, in
  // the pixels' order; then, in a loop the compiler vectorises, which colours
  // blend as opaque. An alpha of 1 or more keeps dst · 0 = +0 of the pixel under it
  // (its bytes read as finite values of at least 0), and the clamped colour plus
  // +0 stores as the colour alone: the opaque blend's bytes, without reading the
  // pixel.
  const float* channels = reinterpret_cast<const float*>(colors);
  uint32_t words[kMax];
  opaqueBytes(channels, blocks, words);
  int32_t opaque[kMax];
  int blended = 0;
  for (int k = 0; k < blocks; k++) {
    const bool full = mode == BlendOpaque || (mode == BlendNormal && channels[4 * k + 3] >= 1.0f);
    opaque[k] = full ? 1 : 0;
    blended += k < n && !full ? 1 : 0;
  }
  // All opaque (as inside most shapes): the row's bytes at once.
  if (blended == 0) {
    std::memcpy(p, words, sizeof(uint32_t) * static_cast<size_t>(n));
    return;
  }
  for (int k = 0; k < n; k++, p += 4) {
    if (opaque[k]) {
      std::memcpy(p, &words[k], 4);
      continue;
    }
    const __m128 c = _mm_loadu_ps(colors[k].d);  // R, G, B, A
    if (skips && _mm_movemask_ps(_mm_cmple_ps(c, _mm_setzero_ps())) == 0xf) continue;
    blendBytesBGRA8(p, _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3)),
                    mode);
  }
}

[[gnu::always_inline]] inline void blendInto(Texture& t, int x, int y, const FragmentOut& o, Blend mode) {
  if (t.Format == BGRA8Unorm) return blendBGRA8(t, x, y, o, mode);
  float4 src = o.color, s1 = o.second;
  const bool normalised = t.Format == R8Unorm || t.Format == RGBA8Unorm || t.Format == BGRA8Unorm;
  if (normalised) {
    src = msl::clamp(src, 0.0f, 1.0f);
    s1 = msl::clamp(s1, 0.0f, 1.0f);
  }
  if (mode == BlendOpaque) {
    t.store(x, y, src);
    return;
  }
  const float4 dst = t.load(x, y);
  const float4 keep = float4(1.0f) - s1;
  t.store(x, y, mode == BlendHole ? dst * keep : src + dst * keep);
}

// One instance after the vertex stage: its four vertices, its strip's triangles
// and the pixels it may touch (inside the scissor, quad-aligned at the start).
struct instance {
  int call = 0;
  Varyings v[4];
  triangle t[2];
  int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
};

// Runs the vertex stage of every instance of a call and keeps those whose bounds
// meet the scissor.
void vertexStage(const DrawCall& c, int call, int x0, int y0, int x1, int y1, float W, float H,
                 std::vector<instance>& out) {
  msl::currentConstants = c.Pipe.Constants;
  for (int inst = 0; inst < c.Instances; inst++) {
    instance in;
    in.call = call;
    std::array<std::array<double, 3>, 4> h{};
    for (uint32_t k = 0; k < 4; k++) {
      c.Pipe.Vertex->Vertex(k, static_cast<uint32_t>(inst), c.Bind, in.v[k]);
      const float4 cp = in.v[k].pos;
      // Viewport: pixel x = (X / W' + 1) / 2 × width, y = (1 − Y / W') / 2 × height.
      h[k] = {(static_cast<double>(cp.x) + cp.w) * 0.5 * W, (static_cast<double>(cp.w) - cp.y) * 0.5 * H,
              static_cast<double>(cp.w)};
    }
    // The strip's triangles (0, 1, 2) and (1, 2, 3) share the edge 1–2: its weight
    // is taken once, from the first, so each pixel belongs to exactly one.
    in.t[0].setup(h, 0, 1, 2);
    in.t[1].setup(h, 1, 2, 3);
    if (!in.t[0].ok && !in.t[1].ok) continue;
    // Bounds: the projected corners when all lie in front, else the scissor.
    int bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
    bool front = true;
    for (auto& cc : h) front = front && cc[2] > 0;
    if (front) {
      double mx0 = 1e300, my0 = 1e300, mx1 = -1e300, my1 = -1e300;
      for (auto& cc : h) {
        mx0 = std::min(mx0, cc[0] / cc[2]), mx1 = std::max(mx1, cc[0] / cc[2]);
        my0 = std::min(my0, cc[1] / cc[2]), my1 = std::max(my1, cc[1] / cc[2]);
      }
      if (!(mx1 >= x0 && mx0 <= x1 && my1 >= y0 && my0 <= y1)) continue;
      bx0 = std::max(x0, static_cast<int>(std::floor(std::max(mx0, static_cast<double>(x0)))));
      by0 = std::max(y0, static_cast<int>(std::floor(std::max(my0, static_cast<double>(y0)))));
      bx1 = std::min(x1, static_cast<int>(std::ceil(std::min(mx1, static_cast<double>(x1)))) + 1);
      by1 = std::min(y1, static_cast<int>(std::ceil(std::min(my1, static_cast<double>(y1)))) + 1);
    }
    in.bx0 = bx0 & ~1, in.by0 = by0 & ~1, in.bx1 = bx1, in.by1 = by1;
    if (in.bx1 <= in.bx0 || in.by1 <= in.by0) continue;
    out.push_back(in);
  }
}

// What one worker keeps between quads: the derivative lists of the last run.
struct quadRunner {
  msl::quadState q;
  std::vector<float4> before[4];
};

// A call's fragment stage, resolved once per call: the function compiled for its
// constants where there is one, else the generic function under the thread's
// current constants.
struct fragmentStage {
  FragmentFn generic = nullptr;
  const void* data = nullptr;
  SpecialFn special = nullptr;
  SeedFn seed = nullptr;
  SpanStage span;  // the specialised function's form for runs of a row, if any
  // The varyings interpolated, by index, in pairs: the last pair repeats its first
  // index when their number is odd.
  int order[12]{};
  int reads = 0;

  fragmentStage() = default;
  explicit fragmentStage(const Pipeline& p)
      : generic(p.Fragment->Fragment),
        data(p.Fragment->Data),
        special(p.Fragment->Specialised ? p.Fragment->Specialised(p.Constants) : nullptr),
        seed(p.Fragment->Seed) {
    if (special && p.Fragment->Spanned) span = p.Fragment->Spanned(p.Constants);
    const int n = std::clamp(p.Fragment->Reads, 0, 12);
    const uint32_t used = p.Fragment->ReadsFor ? p.Fragment->ReadsFor(p.Constants) : ~0u;
    for (int k = 0; k < n; k++)
      if ((used >> k) & 1) order[reads++] = k;
  }
  void run(msl::quadState& q, const Varyings& in, const Bindings& b, FragmentOut& out) const {
    if (special) special(&q, in, b, out);
    else generic(data, in, b, out);
  }
};

[[gnu::always_inline]] inline void runLane(const fragmentStage& fs, msl::quadState& q, int lane, const Varyings& in, const Bindings& b,
             FragmentOut& out) {
  q.lane = lane;
  q.now[lane].clear();
  out = FragmentOut{};
  fs.run(q, in, b, out);
}

// By bits (NaN equal to itself, 0 and −0 apart), a value at a time: the lists hold a
// few values, too few for a call to memcmp to pay.
[[gnu::always_inline]] inline bool sameList(const std::vector<float4>& a, const std::vector<float4>& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; i++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a[i].d));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[i].d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xffff) return false;
  }
  return true;
}

// Square tiles of an even side, so that 2 × 2 quads stay inside one.
constexpr int kTile = 64;

// Four doubles, one a lane of a quad: interpolation takes the steps of one lane in
// all four at once.
typedef double lanes4 __attribute__((vector_size(32)));

// The pixels of one instance a rectangle of at most a tile holds, row by row: each
// edge weight is (x + ½)·inv[0][i] + (y + ½)·inv[1][i] + inv[2][i], summed in that
// order, so the products of a column and of a row are taken once, and a pixel's
// weight is the very value a pixel-by-pixel evaluation gives. Along a row a weight
// only grows or only shrinks (products and sums round monotonically), so which
// pixels a triangle owns there is one run, found by bisection.
class rowWalker {
 public:
  [[gnu::always_inline]] rowWalker(const triangle (&t)[2], int xs, int xe) : t_(t), xs_(xs), xe_(xe) {
    for (int ti = 0; ti < 2; ti++) {
      for (int i = 0; i < 3; i++) {
        for (int x = xs; x < xe; x++) col_[ti][i][x - xs] = (x + 0.5) * t[ti].inv[0][i];
        for (int k = 0; k < 3; k++) monotone_ = monotone_ && std::isfinite(t[ti].inv[k][i]);
      }
    }
  }

  // Row y's weights, and which triangle owns each of its pixels inside the scissor
  // (−1: none): owner[x − xs], of kTile + 2 entries. With runs, also each
  // triangle's pixels as one run [runs[ti][0], runs[ti][1]) where they are known to
  // be one (else runs[0][0] is −1).
  [[gnu::always_inline]] void row(int y, int sx0, int sx1, bool scissored, double (&rowW)[2][3], int8_t* owner, int& lo, int& hi,
                                  int (*runs)[2] = nullptr) const {
    for (int ti = 0; ti < 2; ti++)
      for (int i = 0; i < 3; i++) rowW[ti][i] = (y + 0.5) * t_[ti].inv[1][i];
    // All of it, a size known when compiling: a few stores rather than a call.
    std::memset(owner, -1, kTile + 2);
    lo = xe_, hi = xs_;
    if (runs) runs[0][0] = runs[0][1] = runs[1][0] = runs[1][1] = 0;
    if (!scissored) return;
    const int from = std::max(xs_, sx0), to = std::min(xe_, sx1);
    if (from >= to) return;
    if (!monotone_) {
      if (runs) runs[0][0] = -1;
      for (int x = from; x < to; x++) {
        const int o = ownerAt(rowW, x);
        owner[x - xs_] = static_cast<int8_t>(o);
        if (o >= 0) lo = std::min(lo, x), hi = std::max(hi, x + 1);
      }
      return;
    }
    for (int ti = 0; ti < 2; ti++) {
      int a = from, b = to;
      if (!runOf(ti, rowW, a, b) || a >= b) continue;
      if (runs) runs[ti][0] = a, runs[ti][1] = b;
      std::memset(owner + (a - xs_), ti, static_cast<size_t>(b - a));
      lo = std::min(lo, a), hi = std::max(hi, b);
    }
  }

  [[gnu::always_inline]] double weight(const double (&rowW)[2][3], int ti, int i, int x) const {
    return (col_[ti][i][x - xs_] + rowW[ti][i]) + t_[ti].inv[2][i];
  }

 private:
  [[gnu::always_inline]] bool inside(const double (&rowW)[2][3], int ti, int i, int x) const {
    return t_[ti].ok && t_[ti].inside(i, weight(rowW, ti, i, x));
  }
  // In t[0] the shared edge is opposite vertex 0 (index 0); in t[1] opposite vertex
  // 3 (index 2). Without a usable first triangle the second decides its shared edge
  // itself.
  [[gnu::always_inline]] int ownerAt(const double (&rowW)[2][3], int x) const {
    const bool a0 = inside(rowW, 0, 0, x);
    if (a0 && inside(rowW, 0, 1, x) && inside(rowW, 0, 2, x)) return 0;
    if (!a0 && inside(rowW, 1, 0, x) && inside(rowW, 1, 1, x) && (t_[0].ok || inside(rowW, 1, 2, x))) return 1;
    return -1;
  }
  // Narrows [a, b) to the pixels where edge i of triangle ti is inside (or, with
  // outside, where it is not).
  [[gnu::always_inline]] void narrow(const double (&rowW)[2][3], int ti, int i, bool outside, int& a, int& b) const {
    if (a >= b) return;
    const auto test = [&](int x) { return inside(rowW, ti, i, x) != outside; };
    const double g = t_[ti].inv[0][i];
    if (g == 0) {  // the same along the row
      if (!test(a)) b = a;
      return;
    }
    // The first pixel at which the test turns (to true where it grows, to false
    // where it falls), within [a, b).
    const bool rising = (g > 0) != outside;
    int l = a, h = b;
    while (l < h) {
      const int m = l + (h - l) / 2;
      if (test(m) == rising) h = m;
      else l = m + 1;
    }
    if (rising) a = l;
    else b = l;
  }
  [[gnu::always_inline]] bool runOf(int ti, const double (&rowW)[2][3], int& a, int& b) const {
    if (!t_[ti].ok) return false;
    if (ti == 0) {
      for (int i = 0; i < 3; i++) narrow(rowW, 0, i, false, a, b);
      return true;
    }
    if (t_[0].ok) narrow(rowW, 0, 0, true, a, b);
    narrow(rowW, 1, 0, false, a, b);
    narrow(rowW, 1, 1, false, a, b);
    if (!t_[0].ok) narrow(rowW, 1, 2, false, a, b);
    return true;
  }

  const triangle (&t_)[2];
  int xs_, xe_;
  bool monotone_ = true;
  double col_[2][3][kTile + 2];
};

// Whether blending a fragment of this colour (the second source its alpha) over a
// pixel of normalised bytes leaves them as they are: a colour and an alpha of at
// most 0 (not NaN) clamp to ±0, so the pixel keeps dst·1 + ±0 = dst, and a byte b
// read as b / 255 and stored again is b.
[[gnu::always_inline]] inline bool leavesPixel(const float4& c) {
  return c.x <= 0.0f && c.y <= 0.0f && c.z <= 0.0f && c.w <= 0.0f;
}

// Draws the pixels of one instance whose fragments run by rows (SpanStage) in the
// rectangle rasterise was given: the same rows and columns, the same owners and
// the same interpolation as quad by quad, each owned run of a row computed at once.
[[gnu::always_inline]] inline void rasteriseRows(const DrawCall& c, const fragmentStage& fs,
                                                 Texture& target, int x0, int y0, int x1, int y1, int xs, int ys,
                                                 int ylim, const rowWalker& walk, const double (&corner)[2][12][3],
                                                 uint32_t iid, uint32_t used, msl::quadState& q) {
  constexpr int kRun = kTile + 2;
  static_assert(kRun <= kSpanMax);
  double rowW[2][3];
  int8_t owner[kRun];
  // The varyings the run reads, of those interpolated: their places in corner.
  int reads[12], nreads = 0;
  float vars[12][kRun];
  SpanIn sin;
  for (int j = 0; j < fs.reads; j++) {
    if (!((used >> fs.order[j]) & 1)) continue;
    sin.v[fs.order[j]] = vars[nreads];
    reads[nreads++] = j;
  }
  // Whole blocks for the row blend (see blendRunBGRA8), of any value past a run.
  float4 color[(kRun + kRowBlock - 1) / kRowBlock * kRowBlock]{};
  const Blend mode = c.Pipe.Mode;
  // Whether a fragment of no colour and no alpha leaves its pixel as it is here.
  const bool skips = mode == BlendNormal && (target.Format == BGRA8Unorm || target.Format == RGBA8Unorm ||
                                             target.Format == R8Unorm);
  // Whole quads' rows: one past the limit where it is odd, as quad by quad.
  const int yend = ys + ((ylim - ys + 1) & ~1);
  for (int py = ys; py < yend; py++) {
    int lo, hi;
    int runs[2][2];
    walk.row(py, x0, x1, py >= y0 && py < y1, rowW, owner, lo, hi, runs);
    // The runs of one triangle: as the walker found them, or else along the row.
    int list[kRun][3], count = 0;
    if (runs[0][0] >= 0) {
      for (int ti = 0; ti < 2; ti++)
        if (runs[ti][0] < runs[ti][1]) list[count][0] = ti, list[count][1] = runs[ti][0], list[count++][2] = runs[ti][1];
    } else {
      for (int x = lo; x < hi;) {
        const int ti = owner[x - xs];
        int end = x + 1;
        while (end < hi && owner[end - xs] == ti) end++;
        if (ti >= 0) list[count][0] = ti, list[count][1] = x, list[count++][2] = end;
        x = end;
      }
    }
    for (int r = 0; r < count; r++) {
      const int ti = list[r][0], x = list[r][1], n = list[r][2] - x;
      // ((0 + w0·a) + w1·b + w2·c) / (w0 + w1 + w2) in double, as for a quad's lanes.
      if (nreads == 2) {
        // Two varyings (a position, what most fragments read): one loop, the
        // weights kept in registers rather than stored and read again.
        const double *at0 = corner[ti][reads[0]], *at1 = corner[ti][reads[1]];
        const double a0 = at0[0], b0 = at0[1], c0 = at0[2], a1 = at1[0], b1 = at1[1], c1 = at1[2];
        for (int k = 0; k < n; k++) {
          const double w0 = walk.weight(rowW, ti, 0, x + k), w1 = walk.weight(rowW, ti, 1, x + k),
                       w2 = walk.weight(rowW, ti, 2, x + k);
          const double sum = w0 + w1 + w2;
          vars[0][k] = static_cast<float>((((0.0 + w0 * a0) + w1 * b0) + w2 * c0) / sum);
          vars[1][k] = static_cast<float>((((0.0 + w0 * a1) + w1 * b1) + w2 * c1) / sum);
        }
      } else {
        double w[3][kRun], sum[kRun];
        for (int i = 0; i < 3; i++)
          for (int k = 0; k < n; k++) w[i][k] = walk.weight(rowW, ti, i, x + k);
        for (int k = 0; k < n; k++) sum[k] = w[0][k] + w[1][k] + w[2][k];
        for (int j = 0; j < nreads; j++) {
          const double* at = corner[ti][reads[j]];
          const double a = at[0], b = at[1], cc = at[2];
          for (int k = 0; k < n; k++)
            vars[j][k] = static_cast<float>((((0.0 + w[0][k] * a) + w[1][k] * b) + w[2][k] * cc) / sum[k]);
        }
      }
      sin.n = n;
      fs.span.Run(&q, c.Bind, iid, sin, color);
      if (target.Format == BGRA8Unorm) {
        blendRunBGRA8(target, x, py, color, n, mode, skips);
        continue;
      }
      FragmentOut o;
      for (int k = 0; k < n; k++) {
        if (skips && leavesPixel(color[k])) continue;
        o.color = color[k];
        o.second = float4(color[k].w);
        blendInto(target, x + k, py, o, mode);
      }
    }
  }
}

// Draws the quads of one instance that lie in the rectangle [rx0, rx1) × [ry0, ry1)
// (its corners even, so quads never straddle two rectangles). Built for the
// baseline x86-64 and again for AVX2, chosen once where the processor has it
// (base::HasAvx2; ZR_CPU_BASELINE=1 holds a run to the baseline): the four lanes' doubles then take one instruction per step instead
// of two, with the same results (still no fused multiply-adds). The helpers above
// are inlined into each build of it: a call out of one into code built for the
// baseline would cost more than it saves.
[[gnu::always_inline]] inline void rasteriseIn(const instance& in, const DrawCall& c, const fragmentStage& fs,
                                               Texture& target, Scissor sc,
                                               int rx0, int ry0, int rx1, int ry1, quadRunner& r) {
  const int xs = std::max(in.bx0, rx0), ys = std::max(in.by0, ry0);
  const int xlim = std::min(in.bx1, rx1), ylim = std::min(in.by1, ry1);
  if (xs >= xlim || ys >= ylim) return;
  // Whole quads: one pixel past the limit where it is odd.
  const int xe = xs + ((xlim - xs + 1) & ~1);
  const Bindings& b = c.Bind;
  msl::quadState& q = r.q;
  const triangle* t = in.t;
  const rowWalker walk(in.t, xs, xe);
  const int x0 = sc.X, y0 = sc.Y, x1 = sc.X + sc.W, y1 = sc.Y + sc.H;
  double rowW[2][2][3];
  int8_t owners[2][kTile + 2];
  // Set afresh for each quad: the varyings read, the flat ones and the position (the
  // others stay 0); the outputs of the lanes run.
  Varyings vin[4];
  FragmentOut out[4];
  // The varyings read at each triangle's corners, in the order read.
  double corner[2][12][3];
  for (int ti = 0; ti < 2; ti++)
    for (int j = 0; j < fs.reads; j++)
      for (int v = 0; v < 3; v++) corner[ti][j][v] = in.v[t[ti].v[v]].v[fs.order[j]];
  // Fragments that need no quads run by rows (both triangles give them the same
  // instance: each takes its flat values from its first vertex).
  const uint32_t iid = in.v[t[0].v[0]].flat[0];
  if (fs.span.Run && in.v[t[1].v[0]].flat[0] == iid)
    if (const uint32_t used = fs.span.Ready(&q, b, iid))
      return rasteriseRows(c, fs, target, x0, y0, x1, y1, xs, ys, ylim, walk, corner, iid, used, q);
  for (int qy = ys; qy < ylim; qy += 2) {
    int lo = xe, hi = xs;
    for (int dy = 0; dy < 2; dy++) {
      const int py = qy + dy;
      int l, h;
      walk.row(py, x0, x1, py >= y0 && py < y1, rowW[dy], owners[dy], l, h);
      lo = std::min(lo, l), hi = std::max(hi, h);
    }
    for (int qx = lo & ~1; qx < hi; qx += 2) {
      int owner[4];
      for (int lane = 0; lane < 4; lane++) owner[lane] = owners[lane >> 1][qx + (lane & 1) - xs];
      for (int ti = 0; ti < 2; ti++) {
        if (owner[0] != ti && owner[1] != ti && owner[2] != ti && owner[3] != ti) continue;
        const triangle& tr = t[ti];
        // Each lane's weights, as ((0 + w0·a) + w1·b + w2·c) / (w0 + w1 + w2) in double.
        lanes4 w[3];
        for (int i = 0; i < 3; i++)
          for (int lane = 0; lane < 4; lane++) w[i][lane] = walk.weight(rowW[lane >> 1], ti, i, qx + (lane & 1));
        const lanes4 sum = w[0] + w[1] + w[2];
        const Varyings& a = in.v[tr.v[0]];
        for (int j = 0; j < fs.reads; j++) {
          const int k = fs.order[j];
          const lanes4 zero = {0, 0, 0, 0};
          lanes4 acc = zero + w[0] * corner[ti][j][0];
          acc += w[1] * corner[ti][j][1];
          acc += w[2] * corner[ti][j][2];
          acc /= sum;
          for (int lane = 0; lane < 4; lane++) vin[lane].v[k] = static_cast<float>(acc[lane]);
        }
        for (int lane = 0; lane < 4; lane++) {
          Varyings& o = vin[lane];
          o.flat[0] = a.flat[0];
          o.flat[1] = a.flat[1];
          o.pos = float4(static_cast<float>(qx + (lane & 1) + 0.5), static_cast<float>(qy + (lane >> 1) + 0.5), 0.0f,
                         static_cast<float>(sum[lane]));
        }
        // Runs the four lanes until the values they take derivatives of repeat,
        // starting from what the function says of them when it says: when the lanes
        // drawn record just that, the others would too, and need not run.
        q.before = nullptr;
        bool seeded = false;
        if (fs.seed) {
          fs.seed(vin, r.before);
          q.before = r.before;
          seeded = true;
          for (int lane = 0; lane < 4 && seeded; lane++) {
            if (owner[lane] != ti) continue;
            runLane(fs, q, lane, vin[lane], b, out[lane]);
            seeded = sameList(r.before[lane], q.now[lane]);
          }
        }
        for (int round = 0; round < 8 && !seeded; round++) {
          for (int lane = 0; lane < 4; lane++) runLane(fs, q, lane, vin[lane], b, out[lane]);
          bool same = q.before != nullptr;
          for (int lane = 0; lane < 4 && same; lane++) same = sameList(r.before[lane], q.now[lane]);
          bool none = true;
          for (int lane = 0; lane < 4; lane++) none = none && q.now[lane].empty();
          if (same || none) break;
          // The next run clears the lists it records into: this run's become the old.
          for (int lane = 0; lane < 4; lane++) std::swap(r.before[lane], q.now[lane]);
          q.before = r.before;
        }
        for (int lane = 0; lane < 4; lane++) {
          if (owner[lane] != ti || out[lane].discard) continue;
          blendInto(target, qx + (lane & 1), qy + (lane >> 1), out[lane], c.Pipe.Mode);
        }
      }
    }
  }
}

void rasteriseBase(const instance& in, const DrawCall& c, const fragmentStage& fs, Texture& target, Scissor sc,
                   int rx0, int ry0, int rx1, int ry1, quadRunner& r) {
  rasteriseIn(in, c, fs, target, sc, rx0, ry0, rx1, ry1, r);
}

[[gnu::target("avx2")]] void rasteriseAvx2(const instance& in, const DrawCall& c, const fragmentStage& fs,
                                           Texture& target, Scissor sc, int rx0, int ry0, int rx1, int ry1,
                                           quadRunner& r) {
  rasteriseIn(in, c, fs, target, sc, rx0, ry0, rx1, ry1, r);
}

const auto rasterise = base::HasAvx2() ? rasteriseAvx2 : rasteriseBase;

// The workers, as many as the processors this process may use, asked at each
// render (tests and benchmarks change it); a loop still running keeps its pool.
class workers {
 public:
  std::shared_ptr<base::Pool> Get(int n) {
    std::lock_guard lock(mu_);
    if (!pool_ || pool_->threads() != n) pool_ = std::make_shared<base::Pool>(n);
    return pool_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<base::Pool> pool_;
};

workers& Workers() {
  static workers w;
  return w;
}

// The calling worker's runner. Not inlined: where the compiler sees a thread-local
// object it looks its address up again at each use (a call, in a shared library),
// and the rasteriser uses it at every quad.
[[gnu::noinline]] quadRunner& WorkersRunner() {
  thread_local quadRunner runner;
  return runner;
}

std::atomic<long> baselineTaken{0}, avx2Taken{0};

void took(bool avx2) { (avx2 ? avx2Taken : baselineTaken).fetch_add(1, std::memory_order_relaxed); }

}  // namespace

KernelBuilds KernelsTaken() {
  return {baselineTaken.load(std::memory_order_relaxed), avx2Taken.load(std::memory_order_relaxed)};
}

void Render(Texture& target, const DrawCall* calls, size_t count, const float4* clear) {
  const float W = static_cast<float>(target.W), H = static_cast<float>(target.H);
  // The scissor of each call, within the target; empty for a call that draws nothing.
  std::vector<Scissor> scissors(count);
  std::vector<fragmentStage> stages;
  stages.reserve(count);
  std::vector<instance> instances;
  for (size_t i = 0; i < count; i++) {
    const DrawCall& c = calls[i];
    const Pipeline& p = c.Pipe;
    const bool drawable =
        p.Vertex && p.Vertex->Vertex && p.Fragment && p.Fragment->Fragment && p.Format == target.Format;
    if (!drawable) {
      stages.emplace_back();
      continue;
    }
    if (const SpanStage& span = stages.emplace_back(p).span; span.Run) took(span.Avx2);
    const int x0 = std::max(c.Clip.X, 0), y0 = std::max(c.Clip.Y, 0);
    const int x1 = std::min(c.Clip.X + c.Clip.W, target.W), y1 = std::min(c.Clip.Y + c.Clip.H, target.H);
    if (x1 <= x0 || y1 <= y0) continue;
    scissors[i] = {x0, y0, x1 - x0, y1 - y0};
    vertexStage(c, static_cast<int>(i), x0, y0, x1, y1, W, H, instances);
  }
  msl::currentConstants = kAllConstants;
  if (target.W <= 0 || target.H <= 0 || (instances.empty() && !clear)) return;
  took(rasterise == rasteriseAvx2);
  took(opaqueBytes == opaqueBytesAvx2);
  // The bytes of one pixel of the clear colour, as Clear stores them.
  Texture pixel;
  if (clear) {
    pixel = NewTexture(1, 1, target.Format);
    pixel.store(0, 0, *clear);
  }
  // Each tile lists the instances that touch it, in submission order, so blending
  // inside a pixel keeps the order of the draws; and how many of its pixels they
  // may touch, its work as far as it is known before drawing.
  const int tw = (target.W + kTile - 1) / kTile, th = (target.H + kTile - 1) / kTile;
  std::vector<std::vector<uint32_t>> bins(static_cast<size_t>(tw) * static_cast<size_t>(th));
  std::vector<int64_t> work(bins.size());
  for (size_t i = 0; i < instances.size(); i++) {
    const instance& in = instances[i];
    for (int ty = in.by0 / kTile; ty <= (in.by1 - 1) / kTile; ty++) {
      const int64_t rows = std::min(in.by1, (ty + 1) * kTile) - std::max(in.by0, ty * kTile);
      for (int tx = in.bx0 / kTile; tx <= (in.bx1 - 1) / kTile; tx++) {
        const size_t tile = static_cast<size_t>(ty * tw + tx);
        bins[tile].push_back(static_cast<uint32_t>(i));
        work[tile] += rows * (std::min(in.bx1, (tx + 1) * kTile) - std::max(in.bx0, tx * kTile));
      }
    }
  }
  // The tiles to do (all of them under a clear), the busiest first: the pool hands
  // them out in this order, and a long tile taken last would leave the other
  // workers idle while it finishes.
  std::vector<int> tasks;
  for (size_t i = 0; i < bins.size(); i++)
    if (clear || !bins[i].empty()) tasks.push_back(static_cast<int>(i));
  std::stable_sort(tasks.begin(), tasks.end(), [&](int a, int b) {
    return work[static_cast<size_t>(a)] > work[static_cast<size_t>(b)];
  });
  const size_t bpp = static_cast<size_t>(BytesPerPixel(target.Format));
  Workers().Get(base::UsableCPUs())->runChunks(static_cast<int64_t>(tasks.size()), 1, [&](int64_t task, int64_t) {
    const int tile = tasks[static_cast<size_t>(task)];
    const int rx0 = (tile % tw) * kTile, ry0 = (tile / tw) * kTile;
    const int rx1 = std::min(rx0 + kTile, target.W), ry1 = std::min(ry0 + kTile, target.H);
    if (clear) {
      // The tile's rows of the clear colour, written by the worker that draws over
      // them next, while they are in its cache.
      const size_t row = static_cast<size_t>(rx1 - rx0) * bpp, stride = static_cast<size_t>(target.W) * bpp;
      uint8_t* first = target.Bytes.data() + static_cast<size_t>(ry0) * stride + static_cast<size_t>(rx0) * bpp;
      std::memcpy(first, pixel.Bytes.data(), bpp);
      for (size_t done = bpp; done < row; done *= 2) std::memcpy(first + done, first, std::min(done, row - done));
      for (int y = ry0 + 1; y < ry1; y++) std::memcpy(first + static_cast<size_t>(y - ry0) * stride, first, row);
    }
    const std::vector<uint32_t>& bin = bins[static_cast<size_t>(tile)];
    if (bin.empty()) return;
    quadRunner& runner = WorkersRunner();
    runner.q.forgetNote();
    msl::currentQuad = &runner.q;
    for (uint32_t i : bin) {
      const instance& in = instances[i];
      const DrawCall& c = calls[in.call];
      msl::currentConstants = c.Pipe.Constants;
      rasterise(in, c, stages[static_cast<size_t>(in.call)], target, scissors[static_cast<size_t>(in.call)], rx0,
                ry0, rx1, ry1, runner);
    }
    msl::currentQuad = nullptr;
    msl::currentConstants = kAllConstants;
  });
}

void StartWorkers() { Workers(); }

void Draw(const Pipeline& p, Texture& target, Scissor sc, const Bindings& b, int instanceCount) {
  const DrawCall c{p, sc, b, instanceCount};
  Render(target, &c, 1);
}

}  // namespace mtlsw
