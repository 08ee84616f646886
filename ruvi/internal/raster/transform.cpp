#include "ruvi/internal/raster/transform.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ruvi/internal/raster/fill.hpp"
#include "ruvi/internal/raster/glyphs.hpp"
#include "ruvi/internal/raster/image.hpp"
#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/shadow.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

namespace {

// Whether a local point lies behind the viewer of a perspective transform.
bool behind(const scene::Affine& t, float lx, float ly) { return t.Perspective() && !(t.W(lx, ly) > 0); }

// Calls f(pixel, px, py, clip) for each pixel of pb that the clip stack lets
// through, with the pixel's centre and the clip coverage there.
template <class F>
void eachPixel(renderer& r, const pixelRange& pb, F&& f) {
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    uint8_t* p = r.row(y);
    const float py = static_cast<float>(y) + 0.5f;
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      const float clip = r.clipCoverage(x, y);
      if (clip > 0) f(p + 4 * x, static_cast<float>(x) + 0.5f, py, clip);
    }
  }
}

}  // namespace

bool Contains(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous, float x, float y) {
  if (!r.Contains(x, y)) return false;
  return shapeDist(newShape(r, scene::Corners(r, radii, continuous)), x, y) <= 0;
}

float shapeDist(const shape& s, float x, float y) {
  if (s.continuous) return s.contDist(x, y).first;
  return scene::SDRoundRect(s.r, x, y, s.radii);
}

float transformedCoverage(const shape& s, const scene::Affine& forward, const scene::Affine& inverse, float x,
                          float y) {
  if (!inverse.Set) return coverage(s, x, y);
  const auto [lx, ly] = inverse.Point(x, y);
  if (behind(forward, lx, ly)) return 0;
  const float d = shapeDist(s, lx, ly);
  // How far the pixel reaches in local units: its two half-diagonals mapped back.
  const auto [ax, ay] = inverse.VectorAt(x, y, 0.5f, 0.5f);
  const auto [bx, by] = inverse.VectorAt(x, y, 0.5f, -0.5f);
  const float e = 2 * std::max(std::fabs(ax) + std::fabs(ay), std::fabs(bx) + std::fabs(by));
  if (d < -e) return 1;
  if (d > e) return 0;
  int count = 0;
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 4; c++) {
      const float sx = x + (static_cast<float>(c) + 0.5f) * 0.25f - 0.5f;
      const float sy = y + (static_cast<float>(r) + 0.5f) * 0.25f - 0.5f;
      const auto [qx, qy] = inverse.Point(sx, sy);
      if (shapeDist(s, qx, qy) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y) {
  const float sigma = op.Blur * 0.5f;
  if (!(sigma >= 0.5f)) return coverage(s, x, y);
  return newShadowBox(s, sigma).at(x, y);
}

RGBA atlasSample(const scene::Atlas& a, float u, float v, int64_t x0, int64_t y0, int64_t w, int64_t h) {
  const int64_t B = a.BPP;
  if (w <= 0 || h <= 0 || B <= 0 || a.W <= 0 || a.H <= 0) return {};
  if (a.Pix.size() / static_cast<size_t>(B) / static_cast<size_t>(a.W) < static_cast<size_t>(a.H)) return {};
  const float fu = u - 0.5f, fv = v - 0.5f;
  const double fi = std::floor(static_cast<double>(fu)), fj = std::floor(static_cast<double>(fv));
  const float tx = fu - static_cast<float>(fi), ty = fv - static_cast<float>(fj);
  // Held to the glyph's own rectangle, so neighbours in the atlas never bleed in,
  // and to the atlas.
  const int64_t cx1 = std::min(x0 + w - 1, a.W - 1), cy1 = std::min(y0 + h - 1, a.H - 1);
  auto col = [&](double t) {
    const int64_t i = vec::Saturate<int64_t>(std::clamp(t, static_cast<double>(x0) - 1, static_cast<double>(x0 + w)));
    return std::clamp<int64_t>(std::max(std::min(i, cx1), x0), 0, a.W - 1);
  };
  auto row = [&](double t) {
    const int64_t j = vec::Saturate<int64_t>(std::clamp(t, static_cast<double>(y0) - 1, static_cast<double>(y0 + h)));
    return std::clamp<int64_t>(std::max(std::min(j, cy1), y0), 0, a.H - 1);
  };
  const int64_t cols[2] = {col(fi), col(fi + 1)}, rows[2] = {row(fj), row(fj + 1)};
  const int64_t nc = std::min<int64_t>(B, 4);
  RGBA out{};
  for (int n = 0; n < 4; n++) {
    const int64_t c = cols[n & 1], r = rows[n >> 1];
    const float wt = ((n & 1) ? tx : 1 - tx) * ((n >> 1) ? ty : 1 - ty);
    const uint8_t* p = a.Pix.data() + (r * a.W + c) * B;
    for (int64_t k = 0; k < nc; k++) out[static_cast<size_t>(k)] += static_cast<float>(p[k]) / 255 * wt;
  }
  return out;
}

void renderer::transformed(const scene::Op& op, scene::EffectPixels* v, const scene::BackdropImage* bd) {
  const scene::Affine& t = op.Transform;
  const auto [inverse, ok] = t.Inverse();
  if (!ok) return;
  const bool isShadow = op.Kind == scene::KindShadow;
  const bool inner = isShadow && op.Inset;
  if ((inner ? op.Cast : op.Rect).Empty()) return;
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape sh = newShape(op.Rect, radii);

  const borderShape bs = newBorderShape(op, sh, radii);
  const float opacity = opacityOf(op);

  // What each kind needs, prepared once.
  std::optional<painter> fillP, borderP;
  RGBA bc{}, color{};
  shape castShape, boxShape;
  bool hasCast = false;
  const float sigma = op.Blur * 0.5f;
  const bool soft = sigma >= 0.5f;  // a Blur below 1 (or NaN) is drawn as the hard shape
  shadowBox sb;
  float sx = 0, sy = 0;
  scene::Rect local = op.Rect;
  switch (op.Kind) {
    case scene::KindFill: {
      auto [f, b] = borderPainter(op, s->Stops, opacity);
      fillP = f;
      borderP = b;
      bc = op.BorderColor.Premul(opacity);
      break;
    }
    case scene::KindShadow:
      color = op.Color.Premul(opacity);
      if (soft) sb = newShadowBox(sh, sigma);
      if (inner) {
        boxShape = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));
        local = op.Cast;
      } else {
        hasCast = !op.Cast.Empty();
        if (hasCast) castShape = newShape(op.Cast, scene::Corners(op.Cast, op.CastRadii, op.Continuous));
        const float m = 1.5f * op.Blur + 1;
        local = {op.Rect.X - m, op.Rect.Y - m, op.Rect.W + 2 * m, op.Rect.H + 2 * m};
      }
      break;
    case scene::KindImage:
      if (!drawable(op.Image.get()) || op.Src.W == 0 || op.Src.H == 0) return;
      sx = op.Src.W / op.Rect.W;
      sy = op.Src.H / op.Rect.H;
      break;
    case scene::KindEffect:
      if (!v) return;
      break;
    case scene::KindHole:
      break;
    default:
      return;
  }
  const bool fillVisible = fillP && fillP->visible();
  // The blurred density, or the hard shape's coverage for a Blur below 1.
  auto shadowAt = [&](float px, float py, float lx, float ly) {
    return soft ? sb.at(lx, ly) : transformedCoverage(sh, t, inverse, px, py);
  };

  eachPixel(*this, pixelBounds(t.Bounds(local)), [&](uint8_t* dst, float px, float py, float clip) {
    const auto [lx, ly] = inverse.Point(px, py);
    if (behind(t, lx, ly)) return;
    if (inner) {
      float a = transformedCoverage(boxShape, t, inverse, px, py);
      if (!op.Rect.Empty()) a *= 1 - shadowAt(px, py, lx, ly);
      blend(dst, color, a * clip);
      return;
    }
    if (isShadow) {
      float sv = shadowAt(px, py, lx, ly);
      if (hasCast) sv *= 1 - transformedCoverage(castShape, t, inverse, px, py);
      blend(dst, color, sv * clip);
      return;
    }
    const float cov = transformedCoverage(sh, t, inverse, px, py);
    if (!(cov > 0)) return;
    switch (op.Kind) {
      case scene::KindFill: {
        if (fillVisible) blend(dst, fillP->at(lx, ly), cov * clip);
        if (bs.drawn) {
          const float ic = bs.innerEmpty ? 0 : transformedCoverage(bs.inner, t, inverse, px, py);
          float b = std::max(cov - ic, 0.0f);
          if (op.Dashed) b *= dash(op.Rect, lx, ly, bs.widths);
          blend(dst, borderAt(borderP, op.BorderColor, bc, lx, ly), b * clip);
        }
        break;
      }
      case scene::KindImage: {
        const float u = (lx - op.Rect.X) * sx + op.Src.X, w = (ly - op.Rect.Y) * sy + op.Src.Y;
        const auto [qx, qy] = inverse.VectorAt(px, py, 0, 1);
        const auto [ux, uy] = inverse.VectorAt(px, py, 1, 0);
        const float du = (std::fabs(qx) + std::fabs(ux)) * std::fabs(sx);
        const float dv = (std::fabs(qy) + std::fabs(uy)) * std::fabs(sy);
        blend(dst, sampleOp(op, u, w, du, dv), opacity * (cov * clip));
        break;
      }
      case scene::KindEffect:
        blend(dst, v->Color(lx, ly, bd), opacity * (cov * clip));
        break;
      case scene::KindHole:
        erase(dst, opacity * (cov * clip));
        break;
      default:
        break;
    }
  });
}

void renderer::transformedGlyphs(const scene::Op& op) {
  std::optional<painter> paint;
  if (paintedRun(op.Paint)) paint = newPainter(op, s->Stops, opacityOf(op));
  const scene::TextParams& tp = s->Text;
  for (const scene::Glyph& g : s->GlyphsOf(op.Start, op.End)) {
    if (!placedGlyph(op.Transform, g)) continue;
    const scene::Affine t = op.Transform.Mul(g.Transform);
    const auto [inverse, ok] = t.Inverse();
    if (!ok) continue;
    const scene::Atlas* atlas = (g.Colored || g.Subpixel) ? s->ColorAtlas : s->MaskAtlas;
    if (!atlas || atlas->BPP <= 0 || !glyphInAtlas(*atlas, g, atlas->BPP)) continue;
    const int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    const float fgx = static_cast<float>(gx), fgy = static_cast<float>(gy);
    const shape quad = newShape({fgx, fgy, static_cast<float>(g.UW), static_cast<float>(g.VH)}, {});
    const RGBA c = g.Color.Premul(1);
    const float alpha = static_cast<float>(g.Color.A) / 255;
    const float boost = g.Thin ? 0.5f : 0;
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    eachPixel(*this, pixelBounds(t.Bounds(quad.r)), [&](uint8_t* dst, float px, float py, float clip) {
      const float cov = transformedCoverage(quad, t, inverse, px, py) * clip;
      if (!(cov > 0)) return;
      const auto [lx, ly] = inverse.Point(px, py);
      RGBA m = atlasSample(*atlas, lx + g.U - fgx, ly + g.V - fgy, g.U, g.V, g.UW, g.VH);
      if (g.Colored) {
        for (float& ch : m) ch *= alpha;
        blend(dst, m, cov);
        return;
      }
      const RGBA col = paint ? paint->at(lx, ly) : c;
      const float a = g.Subpixel ? (m[0] + m[1] + m[2]) / 3 : m[0];
      const auto st = unpremul(col);
      const float k = scene::TextCoverage(a, contrast, boost, st[0], st[1], st[2], tp.GammaRatios);
      blend(dst, col, k * cov);
    });
  }
}

}  // namespace ruvi::raster
