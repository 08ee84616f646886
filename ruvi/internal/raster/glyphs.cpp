/*
 * Draws runs of untransformed glyphs by copying atlas texels one to one onto frame pixels. The
 * loop in glyphs() picks an atlas for a glyph, rounds its position to whole pixels and cuts its
 * rectangle to the renderer's bounds before any texel is read. Opaque, uncorrected mask glyphs
 * then go to maskOpaque, which works on bytes; the rest are blended in floating point. Both loops
 * ask the clip for a solid span per row and compute exact clip coverage just for pixels outside
 * it.
 */
#include "ruvi/internal/raster/glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

std::array<float, 3> unpremul(const RGBA& c) {
  // Written as a negated test so that a NaN alpha also ends here instead of being divided by.
  if (!(c[3] > 0)) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

int64_t glyphPos(float v) {
  // Held far beyond any frame, so that adding a glyph's size cannot overflow.
  constexpr double kFar = 1ll << 40;
  // The clamp lets a NaN through, so glyphs() calls placedGlyph first.
  return vec::RoundTo<int64_t>(std::clamp(static_cast<double>(v), -kFar, kFar));
}

bool placedGlyph(const scene::Affine& opT, const scene::Glyph& g) {
  if (!std::isfinite(g.X) || !std::isfinite(g.Y) || !std::isfinite(g.W) || !std::isfinite(g.H)) return false;
  // The product is tested rather than its factors, because two finite transforms can overflow when
  // multiplied.
  const scene::Affine t = opT.Mul(g.Transform);
  if (!t.Set) return true;
  for (float v : {t.A, t.B, t.C, t.D, t.X, t.Y, t.G, t.H})
    if (!std::isfinite(v)) return false;
  return true;
}

bool glyphInAtlas(const scene::Atlas& a, const scene::Glyph& g, int64_t bpp) {
  if (a.W <= 0 || a.H <= 0) return false;
  if (static_cast<int64_t>(g.U) + g.UW > a.W || static_cast<int64_t>(g.V) + g.VH > a.H) return false;
  // Dividing the buffer size avoids the overflow that W × H × bpp could have; the size check above
  // keeps the divisor from being 0. A 16 × 16 mask of 256 bytes gives 256 / 1 / 16 = 16 rows, just
  // enough.
  return a.Pix.size() / static_cast<size_t>(bpp) / static_cast<size_t>(a.W) >= static_cast<size_t>(a.H);
}

void renderer::glyphs(const scene::Op& op) {
  const float opacity = opacityOf(op);
  std::optional<painter> paint;
  // The op's opacity goes into the painter and nowhere else, so a run without one draws its glyphs
  // at their own alpha.
  if (paintedRun(op.Paint)) paint = newPainter(op, s->Stops, opacity);
  const scene::TextParams& tp = s->Text;
  const bool gamma = std::any_of(tp.GammaRatios.begin(), tp.GammaRatios.end(), [](float g) { return g != 0; });

  for (const scene::Glyph& g : s->GlyphsOf(op.Start, op.End)) {
    if (!placedGlyph(op.Transform, g)) continue;
    const bool color = g.Colored || g.Subpixel;
    const scene::Atlas* atlas = color ? s->ColorAtlas : s->MaskAtlas;
    if (!atlas) continue;
    const int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    const int64_t gx0 = std::max(x0, gx), gy0 = std::max(y0, gy);
    // The drawn size is UW × VH, not W × H. A 4 wide glyph at −2.5 rounds to −3 and ends at 1,
    // which leaves column 0 of a frame starting there.
    const int64_t gx1 = std::min(x1, gx + g.UW), gy1 = std::min(y1, gy + g.VH);
    if (gx1 <= gx0 || gy1 <= gy0) continue;
    const int64_t bpp = color ? 4 : 1;
    // A rectangle outside the atlas would read past its pixels.
    if (!glyphInAtlas(*atlas, g, bpp)) continue;
    const RGBA c = g.Color.Premul(1);
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    const float boost = g.Thin ? 0.5f : 0;
    const bool corrected = contrast != 0 || boost != 0 || gamma;
    // maskOpaque stores colour bytes directly, so a paint, a correction or an alpha below 255
    // rules it out. Thin glyphs have a boost of 0.5 and thus count as corrected.
    if (!color && !paint && !corrected && g.Color.A == 255) {
      maskOpaque(*atlas, gx, gy, gx0, gy0, gx1, gy1, g);
      continue;
    }
    const float alpha = static_cast<float>(g.Color.A) / 255;
    for (int64_t y = gy0; y < gy1; y++) {
      const auto [sx0, sx1] = clipSolid(y);
      // Counted from gy, not the cut gy0, so a glyph cut at the top still starts at the right
      // texel row.
      const int64_t v = g.V + (y - gy);
      uint8_t* p = row(y);
      const float py = static_cast<float>(y) + 0.5f;
      for (int64_t x = gx0; x < gx1; x++) {
        float clip = 1;
        if (x < sx0 || x >= sx1) {
          clip = clipCoverage(x, y);
          if (clip == 0) continue;
        }
        const int64_t u = g.U + (x - gx);
        const float px = static_cast<float>(x) + 0.5f;
        if (g.Colored) {
          const uint8_t* t = atlas->Pix.data() + (v * atlas->W + u) * 4;
          // These texels are premultiplied, so alpha scales all four channels; the glyph's R, G, B
          // and the run's paint play no part.
          const RGBA col{static_cast<float>(t[0]) / 255 * alpha, static_cast<float>(t[1]) / 255 * alpha,
                         static_cast<float>(t[2]) / 255 * alpha, static_cast<float>(t[3]) / 255 * alpha};
          blend(p + 4 * x, col, clip);
        } else if (g.Subpixel) {
          const uint8_t* t = atlas->Pix.data() + (v * atlas->W + u) * 4;
          if (t[0] == 0 && t[1] == 0 && t[2] == 0) continue;
          const RGBA col = paint ? paint->at(px, py) : c;
          const auto st = unpremul(col);
          std::array<float, 3> cov{static_cast<float>(t[0]) / 255, static_cast<float>(t[1]) / 255,
                                   static_cast<float>(t[2]) / 255};
          if (corrected) cov = scene::SubpixelCoverage(cov, contrast, boost, st[0], st[1], st[2], tp.GammaRatios);
          // Coverage differs per channel here, so the colour goes in straight and its alpha joins
          // the clip factor.
          blendSubpixel(p + 4 * x, st, cov, col[3] * clip);
        } else {
          const uint8_t a = atlas->Pix[static_cast<size_t>(v * atlas->W + u)];
          if (a == 0) continue;
          const RGBA col = paint ? paint->at(px, py) : c;
          float cov = static_cast<float>(a) / 255;
          if (corrected) {
            const auto st = unpremul(col);
            cov = scene::TextCoverage(cov, contrast, boost, st[0], st[1], st[2], tp.GammaRatios);
          }
          blend(p + 4 * x, col, clip * cov);
        }
      }
    }
  }
}

void renderer::maskOpaque(const scene::Atlas& atlas, int64_t gx, int64_t gy, int64_t gx0, int64_t gy0, int64_t gx1,
                          int64_t gy1, const scene::Glyph& g) {
  const uint8_t R = g.Color.R, G = g.Color.G, B = g.Color.B;
  const RGBA c = g.Color.Premul(1);
  for (int64_t y = gy0; y < gy1; y++) {
    const auto [sx0, sx1] = clipSolid(y);
    // Skips the texels cut off on the left, keeping mask and p in step.
    const uint8_t* mask = atlas.Pix.data() + (g.V + y - gy) * atlas.W + g.U + (gx0 - gx);
    uint8_t* p = row(y) + 4 * gx0;
    for (int64_t x = gx0; x < gx1; x++, mask++, p += 4) {
      const uint8_t a = *mask;
      if (a == 0) continue;
      if (x < sx0 || x >= sx1) {
        blend(p, c, clipCoverage(x, y) * (static_cast<float>(a) / 255));
      } else if (a == 255) {
        p[0] = B, p[1] = G, p[2] = R, p[3] = 255;
      } else {
        p[0] = mixMask(p[0], B, a);
        p[1] = mixMask(p[1], G, a);
        p[2] = mixMask(p[2], R, a);
        // Source-over for alpha: an opaque pixel stays opaque, as with a = 128, where 128 + 127 =
        // 255.
        p[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + div255(uint32_t{p[3]} * (255u - a))));
      }
    }
  }
}

}  // namespace ruvi::raster
