/*
 * Draws images by mapping the centre of each frame pixel back to texel coordinates and sampling
 * there. renderer::image walks the rows, combines the coverage of the rounded outline, the opacity
 * and the clip, and calls sampleOp where something is left to blend. sampleOp snaps the
 * coordinates for pixel art, has sample mix four texels, then applies grey and tint, in that
 * order.
 */
#include "ruvi/internal/raster/image.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

using vec::CeilTo;
using vec::FloorTo;
using vec::Saturate;

scene::Rect unflipped(scene::Rect r) {
  // X moves before W changes sign: {8, 0, −8, 8} becomes {0, 0, 8, 8}.
  if (r.W < 0) r.X += r.W, r.W = -r.W;
  if (r.H < 0) r.Y += r.H, r.H = -r.H;
  return r;
}

bool drawable(const scene::Image* img) {
  if (!img || img->W <= 0 || img->H <= 0) return false;
  // Division instead of W × H, which could overflow for a huge claimed size.
  return img->Pix.size() / 4 / static_cast<uint64_t>(img->W) >= static_cast<uint64_t>(img->H);
}

float pixelated(float t, float d) {
  const float tc = t - 0.5f;
  const float i = static_cast<float>(std::floor(static_cast<double>(tc)));
  // Keeps the blend between two texels about one frame pixel wide. With d = 0.25, t = 2.3 snaps to
  // 2.5, the centre of texel 2, while t = 2.05 near the border gives 2.2, a mix of texels 1 and 2.
  // The lower bound on d prevents a division by 0.
  const float f = clamp01((tc - i - 0.5f) / std::min(std::max(d, 0.00001f), 1.0f) + 0.5f);
  return i + f + 0.5f;
}

RGBA sample(const scene::Image& img, float u, float v, const scene::Rect& src) {
  if (!drawable(&img)) return {};
  const float tu = u - 0.5f, tv = v - 0.5f;
  const double fi = std::floor(static_cast<double>(tu)), fj = std::floor(static_cast<double>(tv));
  const float fx = tu - static_cast<float>(fi), fy = tv - static_cast<float>(fj);
  // Taps beyond the source rectangle repeat its edge texels, so neighbouring parts
  // of a sheet never bleed in; a rectangle reaching outside the image is held to
  // the image as well, at both ends.
  const int64_t lox = Saturate<int64_t>(src.X), loy = Saturate<int64_t>(src.Y);
  // The last texel the rectangle touches: X = 1 and W = 6 give 7 − 1 = 6.
  const int64_t hix = std::min(vec::AddSat(CeilTo<int64_t>(static_cast<double>(src.X + src.W)), int64_t{-1}), img.W - 1);
  const int64_t hiy = std::min(vec::AddSat(CeilTo<int64_t>(static_cast<double>(src.Y + src.H)), int64_t{-1}), img.H - 1);
  auto col = [&](double t) {
    // Clamped while still a double, so a far coordinate is in range before it becomes an integer.
    const int64_t x = Saturate<int64_t>(std::clamp(t, -1.0, static_cast<double>(img.W)));
    return std::clamp<int64_t>(std::max(std::min(x, hix), lox), 0, img.W - 1);
  };
  auto row = [&](double t) {
    const int64_t y = Saturate<int64_t>(std::clamp(t, -1.0, static_cast<double>(img.H)));
    return std::clamp<int64_t>(std::max(std::min(y, hiy), loy), 0, img.H - 1);
  };
  const int64_t i0 = col(fi), i1 = col(fi + 1), j0 = row(fj), j1 = row(fj + 1);
  const uint8_t* a = img.Pix.data() + (j0 * img.W + i0) * 4;
  const uint8_t* b = img.Pix.data() + (j0 * img.W + i1) * 4;
  const uint8_t* c = img.Pix.data() + (j1 * img.W + i0) * 4;
  const uint8_t* d = img.Pix.data() + (j1 * img.W + i1) * 4;
  RGBA out;
  for (int k = 0; k < 4; k++) {
    const float top = static_cast<float>(a[k]) * (1 - fx) + static_cast<float>(b[k]) * fx;
    const float bottom = static_cast<float>(c[k]) * (1 - fx) + static_cast<float>(d[k]) * fx;
    out[k] = (top * (1 - fy) + bottom * fy) / 255;
  }
  return out;
}

RGBA sampleOp(const scene::Op& op, float u, float v, float du, float dv) {
  if (op.Pixelated) {
    u = pixelated(u, du);
    v = pixelated(v, dv);
  }
  // The bounds need a positive size; the mirroring is already in u and v.
  RGBA c = sample(*op.Image, u, v, unflipped(op.Src));
  if (op.Grayscale) {
    // The weights add up to 1, so grey stays within alpha for premultiplied input.
    const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    c[0] = c[1] = c[2] = l;
  }
  // An all-zero colour means no tint. Otherwise R, G and B are also scaled by the tint's alpha, to
  // stay premultiplied.
  if (op.Color != scene::Color{}) {
    const float a = static_cast<float>(op.Color.A) / 255;
    c[0] *= static_cast<float>(op.Color.R) / 255 * a;
    c[1] *= static_cast<float>(op.Color.G) / 255 * a;
    c[2] *= static_cast<float>(op.Color.B) / 255 * a;
    c[3] *= a;
  }
  return c;
}

void renderer::image(const scene::Op& op) {
  // Returning on an empty rectangle also protects the divisions by its size below.
  if (!drawable(op.Image.get()) || op.Rect.Empty() || unflipped(op.Src).Empty()) return;
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape s = newShape(op.Rect, radii);
  const bool rounded = std::any_of(radii.begin(), radii.end(), [](float r) { return r != 0; });
  const float opacity = opacityOf(op);
  // Signed, so a mirrored source walks backwards, while du and dv take the size alone.
  const float sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
  const float du = std::fabs(sx), dv = std::fabs(sy);
  const pixelRange pb = pixelBounds(op.Rect);
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const auto [cx0, cx1] = clipSolid(y);
    const auto [ix0, ix1] = solidSpan(s, static_cast<float>(y), static_cast<float>(y) + 1);
    const float py = static_cast<float>(y) + 0.5f;
    const float v = op.Src.Y + (py - op.Rect.Y) * sy;
    uint8_t* p = row(y);
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // Pixels in the solid span of a rounded outline skip the costlier coverage call.
      float cov = rounded && ix0 <= x && x < ix1 ? opacity : coverage(s, px, py) * opacity;
      if (x < cx0 || x >= cx1) cov *= clipCoverage(x, y);
      if (!(cov > 0)) continue;
      const float u = op.Src.X + (px - op.Rect.X) * sx;
      blend(p + 4 * x, sampleOp(op, u, v, du, dv), cov);
    }
  }
}

}  // namespace ruvi::raster
