/*
 * Holds the effect arithmetic that has to give the same answer wherever it is used. BackdropOf
 * picks a down-sampling factor, the blur left to do in texels and the frame area to read; Size,
 * ImageSrc and Sample then depend on that factor and area to get from frame pixels to texels. Pack
 * lays uniform words out as bytes, and Same compares two uses through their own word arenas. Float
 * edges become integers through saturating conversions before being clipped to the frame.
 */
#include "ruvi/internal/scene/effect.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::scene {

using vec::CeilTo;
using vec::FloorTo;
using vec::Saturate;

std::span<const uint8_t> ShaderLayout::Pack(std::vector<uint8_t>& dst,
                                            std::span<const uint32_t> words) const {
  const int64_t size = std::max<int64_t>(Size, 0);
  // Zeroing first means that bytes no lane covers do not keep values from an earlier use of the
  // buffer.
  dst.assign(static_cast<size_t>(size), 0);
  const size_t n = std::min(Lanes.size(), words.size());
  for (size_t i = 0; i < n; i++) {
    const int64_t o = Lanes[i];
    if (o < 0) continue;  // outside the layout's contract: nothing to write
    // Lowest byte first: 0x11223344 is stored as 44 33 22 11. With Size 6 and a lane at 4, only 44
    // 33 is written.
    for (int64_t b = 0; b < 4 && o + b < size; b++)
      dst[static_cast<size_t>(o + b)] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return dst;
}

bool Same(const EffectOp& a, std::span<const uint32_t> aw, const EffectOp& b,
          std::span<const uint32_t> bw) {
  // Negated equality makes a NaN differ even from itself, so such a use counts as changed.
  if (a.Effect != b.Effect || !(a.Blur == b.Blur)) return false;
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++)
      if (!(a.Params[i][j] == b.Params[i][j])) return false;
  const auto ua = a.Uniforms.In(aw), ub = b.Uniforms.In(bw);
  if (ua.size() != ub.size()) return false;
  if (a.Masked() != b.Masked()) return false;
  // Only the glyph counts are compared, since equal runs may start at different indices; the
  // glyphs themselves are not read here. Widening first keeps the subtraction from overflowing.
  if (static_cast<int64_t>(a.Glyphs[1]) - a.Glyphs[0] != static_cast<int64_t>(b.Glyphs[1]) - b.Glyphs[0])
    return false;
  if (!(a.Origin[0] == b.Origin[0]) || !(a.Origin[1] == b.Origin[1])) return false;
  // An image's pixels may change under the same reference, so a use that samples
  // any image is never the same as another.
  for (int i = 0; i < 4; i++)
    if (a.Images[i] || b.Images[i]) return false;
  if (!std::equal(ua.begin(), ua.end(), ub.begin())) return false;
  // An absent wide range compares equal to an empty one.
  const auto wa = a.WideUniforms ? a.WideUniforms->In(aw) : std::span<const uint32_t>{};
  const auto wb = b.WideUniforms ? b.WideUniforms->In(bw) : std::span<const uint32_t>{};
  return std::equal(wa.begin(), wa.end(), wb.begin(), wb.end());
}

namespace {

// The integer rectangle spanned by two float corners (floored and ceiled, then
// normalised), intersected with the frame (0, 0)–(w, h).
IRect clipToFrame(float x0, float y0, float x1, float y1, int64_t w, int64_t h) {
  const IRect r{FloorTo<int64_t>(x0), FloorTo<int64_t>(y0), CeilTo<int64_t>(x1), CeilTo<int64_t>(y1)};
  return r.Canon().Intersect(IRect{0, 0, w, h}.Canon());
}

}  // namespace

Backdrop BackdropOf(const Rect& r, float sigma, int64_t w, int64_t h) {
  const float s = sigma > 0 ? sigma : 0;  // negative and NaN: no blur
  // Doubles d while the blur would still be at least 2 texels after halving again. Sigma 10 gives
  // 5, then 2.5, then 1.25, so d ends at 4.
  int64_t d = 1;
  while (d < 8 && s / static_cast<float>(2 * d) >= 2) d *= 2;
  Backdrop b;
  b.Down = d;
  if (s != 0) {
    // Variances add, and a box d pixels wide has variance d² / 12, so that share is taken off. For
    // sigma 10 and d = 4, √(100 - 1.33) / 4 is about 2.48 texels. The floor at 0 covers tiny
    // sigmas such as 0.2.
    const double v = std::max(static_cast<double>(s * s) - static_cast<double>(d * d) / 12.0, 0.0);
    b.Sigma = static_cast<float>(std::sqrt(v)) / static_cast<float>(d);
  }
  b.Radius = Saturate<int64_t>(std::ceil(static_cast<double>(3 * b.Sigma)));
  // The extra texel leaves room around the kernel. Radius 8 at d = 4 widens the area by 36 pixels
  // on each side.
  const float m = static_cast<float>((static_cast<double>(b.Radius) + 1) * static_cast<double>(d));
  b.Area = clipToFrame(r.X - m, r.Y - m, r.X + r.W + m, r.Y + r.H + m, w, h);
  return b;
}

Rect Backdrop::ImageSrc(const Rect& r) const {
  const float down = static_cast<float>(std::max<int64_t>(Down, 1));
  return {(r.X - static_cast<float>(Area.X0)) / down, (r.Y - static_cast<float>(Area.Y0)) / down,
          r.W / down, r.H / down};
}

std::pair<int64_t, int64_t> Backdrop::Size() const {
  const int64_t d = std::max<int64_t>(Down, 1);
  const int64_t w = std::max<int64_t>(Area.Dx(), 0), h = std::max<int64_t>(Area.Dy(), 0);
  // Rounds up without adding d - 1, which could overflow: 10 pixels at d = 4 need 3 texels.
  return {w / d + (w % d != 0), h / d + (h % d != 0)};
}

IRect ImageArea(Rect r, int64_t w, int64_t h) {
  // A negative size extends leftwards, so X = 10 with W = -4 becomes X = 6 with W = 4.
  if (r.W < 0) r.X += r.W, r.W = -r.W;
  if (r.H < 0) r.Y += r.H, r.H = -r.H;
  return clipToFrame(r.X, r.Y, r.X + r.W, r.Y + r.H, w, h);
}

// The weights are not normalised: k = 0 gives 1, and a caller must divide by their sum.
float BlurWeight(int64_t k, float sigma) {
  if (!(sigma > 0)) return 1;
  const float kf = static_cast<float>(k);
  const float q = -(kf * kf) / ((sigma + sigma) * sigma);
  return static_cast<float>(std::exp(static_cast<double>(q)));
}

std::array<float, 3> BackdropImage::Sample(float x, float y) const {
  // Dividing the buffer size avoids the overflow that W * H * 4 could cause.
  if (W <= 0 || H <= 0 || Pix.size() / 4 / static_cast<size_t>(W) < static_cast<size_t>(H)) return {};
  const auto [fx, fy] = Transform.Point(x, y);
  const float down = static_cast<float>(std::max<int64_t>(Backdrop.Down, 1));
  // Texel centres lie at half units, hence the 0.5. With the area at 0 and down = 4, x = 10 gives
  // u = 2, exactly texel 2.
  const float u = (fx - static_cast<float>(Backdrop.Area.X0)) / down - 0.5f;
  const float v = (fy - static_cast<float>(Backdrop.Area.Y0)) / down - 0.5f;
  const float fi = static_cast<float>(std::floor(static_cast<double>(u)));
  const float fj = static_cast<float>(std::floor(static_cast<double>(v)));
  const float tx = u - fi, ty = v - fj;
  const int64_t i = Saturate<int64_t>(fi), j = Saturate<int64_t>(fj);
  auto next = [](int64_t k) { return k < INT64_MAX ? k + 1 : k; };
  // Clamping both neighbours repeats the edge texels for points outside the image.
  const int64_t x0 = std::clamp<int64_t>(i, 0, W - 1), x1 = std::clamp<int64_t>(next(i), 0, W - 1);
  const int64_t y0 = std::clamp<int64_t>(j, 0, H - 1), y1 = std::clamp<int64_t>(next(j), 0, H - 1);
  auto p = [&](int64_t c, int64_t r, int ch) { return Pix[static_cast<size_t>((r * W + c) * 4 + ch)]; };
  std::array<float, 3> out;
  for (int ch = 0; ch < 3; ch++) {
    const float top = p(x1, y0, ch) * tx + p(x0, y0, ch) * (1 - tx);
    const float bottom = p(x1, y1, ch) * tx + p(x0, y1, ch) * (1 - tx);
    out[ch] = bottom * ty + top * (1 - ty);
  }
  return out;
}

}  // namespace ruvi::scene
