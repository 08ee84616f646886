/*
 * Draws effects: operations whose colour at each pixel comes from an EffectPixels object. For an
 * effect that reads what lies beneath it, the frame drawn so far is averaged down into float
 * texels and blurred in two passes, so the operations below must already be in the frame. The
 * drawer keeps one EffectPixels per effect and one backdrop buffer, which the next read
 * overwrites. The renderer then paints the colours through a rounded rectangle or through the
 * glyphs of a mask atlas.
 */
#include "ruvi/internal/raster/effects.hpp"

#include <algorithm>

#include "ruvi/internal/raster/blur.hpp"
#include "ruvi/internal/raster/glyphs.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/transform.hpp"

namespace ruvi::raster {

namespace {

// A pass earns one member per this many units of work (pixels read, kernel taps).
constexpr int64_t kWorkPerMember = 65536;

}  // namespace

// Fills img with the area g describes: pass 0 averages the frame into img.Pix, pass 1 blurs rows
// into tmp_, and pass 2 blurs columns back into img.Pix. The result therefore ends where callers
// look for it, and the passes cannot be reordered.
void backdrop::read(const Image& f, const scene::Backdrop& g) {
  img.Backdrop = g;
  const auto [w, h] = g.Size();
  img.W = w;
  img.H = h;
  const size_t n = static_cast<size_t>(std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0) * 4);
  // A larger buffer is made afresh because growing the old one would copy texels that are about to
  // be overwritten. Both buffers change size together, as the blur passes swap between them.
  if (n > img.Pix.capacity()) {
    img.Pix = std::vector<float>(n);
    tmp_ = std::vector<float>(n);
  } else {
    img.Pix.resize(n);
    tmp_.resize(n);
  }
  if (n == 0) return;
  dst_ = &f;
  run(0, h, w * g.Down * g.Down);
  // The frame is borrowed for pass 0 only; the blur passes read just the two buffers.
  dst_ = nullptr;
  if (g.Radius == 0) return;
  // Offsets past the longest line land on the two edge texels at every position, so
  // their weights fold into one edge weight. Its sum stops once the divisor no longer
  // changes, which bounds the work however large the radius is.
  const int64_t reach = std::min(g.Radius, std::max(w, h) - 1);
  weights_.clear();
  for (int64_t k = 0; k <= reach; k++) weights_.push_back(scene::BlurWeight(k, g.Sigma));
  // The kernel is symmetric, so every weight but the centre one counts twice.
  norm_ = weights_[0];
  for (int64_t k = 1; k <= reach; k++) norm_ += 2 * weights_[static_cast<size_t>(k)];
  edge_ = 0;
  // With 40 × 20 texels and a radius of 100, reach is 39 and offsets 40 to 100 are summed here.
  // When reach equals the radius the loop does not run and edge_ stays 0.
  for (int64_t k = reach + 1; k <= g.Radius; k++) {
    const float wk = scene::BlurWeight(k, g.Sigma);
    const float next = norm_ + 2 * wk;
    if (next == norm_) break;
    norm_ = next;
    edge_ += wk;
  }
  const int64_t taps = 2 * reach + 1;
  run(1, h, taps * w);
  run(2, w, taps * h);
}

// Runs one pass over count lines, where cost is the work in one line. For 200 × 100 texels
// averaged from 4 × 4 pixels, a line costs 3,200 and the pass 320,000, which gives 4 members if
// there are that many processors.
void backdrop::run(int pass, int64_t count, int64_t cost) {
  pass_ = pass;
  const int64_t members = std::clamp<int64_t>(std::min<int64_t>(cpuCount(), count * cost / kWorkPerMember), 1,
                                              kMaxMembers);
  if (members == 1) {
    for (int64_t i = 0; i < count; i++) line(0, static_cast<int>(i));
    return;
  }
  // Set once and kept. It captures this, so the backdrop must stay at its address from then on;
  // the pass to run is read from pass_.
  if (!lines_.do_) lines_.do_ = [this](int member, int i) { line(member, i); };
  lines_.run(static_cast<int>(members), static_cast<int>(count));
}

// Each index writes only its own row or column, and the blur passes read from the other buffer, so
// members can take lines in any order.
void backdrop::line(int /*member*/, int i) {
  switch (pass_) {
    case 0:
      average(*dst_, i);
      break;
    case 1:
      blur(tmp_, img.Pix, 4, img.W * 4, img.W, i);
      break;
    default:
      blur(img.Pix, tmp_, img.W * 4, 4, img.H, i);
      break;
  }
}

void backdrop::average(const Image& f, int64_t j) {
  const int64_t d = img.Backdrop.Down;
  const scene::IRect& a = img.Backdrop.Area;
  const float scale = 1.0f / static_cast<float>(d * d);
  float* out = img.Pix.data() + j * img.W * 4;
  for (int64_t i = 0; i < img.W; i++) {
    float r = 0, g = 0, b = 0, al = 0;
    for (int64_t dy = 0; dy < d; dy++) {
      // Blocks that stick out of the area repeat its last row and column, so the divisor stays d *
      // d. With d = 4 and an area 10 wide, texel 2 reads columns 8, 9, 9 and 9.
      const int64_t y = std::min(a.Y0 + j * d + dy, a.Y1 - 1);
      const uint8_t* row = f.Pix.data() + y * f.Stride;
      for (int64_t dx = 0; dx < d; dx++) {
        const uint8_t* p = row + 4 * std::min(a.X0 + i * d + dx, a.X1 - 1);
        // Frame bytes are in the order blue, green, red, alpha; texels are red first.
        r += static_cast<float>(p[2]) / 255;
        g += static_cast<float>(p[1]) / 255;
        b += static_cast<float>(p[0]) / 255;
        al += static_cast<float>(p[3]) / 255;
      }
    }
    out[4 * i] = texel(r * scale);
    out[4 * i + 1] = texel(g * scale);
    out[4 * i + 2] = texel(b * scale);
    out[4 * i + 3] = texel(al * scale);
  }
}

// Blurs one line: step separates neighbouring texels along it and stride separates the starts of
// lines, so the same loop serves rows and columns. src and dst must be different buffers, since
// later texels still read the earlier ones unblurred.
void backdrop::blur(std::vector<float>& dst, const std::vector<float>& src, int64_t step, int64_t stride,
                    int64_t count, int64_t line) const {
  const int64_t radius = static_cast<int64_t>(weights_.size()) - 1;
  const float* s = src.data() + line * stride;
  float* o = dst.data() + line * stride;
  for (int64_t i = 0; i < count; i++) {
    // Away from the ends no offset leaves the line, so the clamping can be skipped.
    const bool inner = i >= radius && i + radius < count;
    for (int64_t c = 0; c < 4; c++) {
      float acc = s[i * step + c] * weights_[0];
      for (int64_t k = 1; k <= radius; k++) {
        int64_t hi = i + k, lo = i - k;
        if (!inner) {
          hi = std::min(hi, count - 1);
          lo = std::max<int64_t>(lo, 0);
        }
        acc += weights_[static_cast<size_t>(k)] * (s[hi * step + c] + s[lo * step + c]);
      }
      // Every offset beyond the stored weights lands on the last texel one way and the first the
      // other way.
      if (edge_ != 0) acc += edge_ * (s[(count - 1) * step + c] + s[c]);
      o[i * step + c] = texel(acc / norm_);
    }
  }
}

// Finds or makes the pixels object for an effect. The entry shares ownership of the effect, so no
// new effect can appear at the same address and match it by mistake. A null result makes the
// renderer skip the operation.
scene::EffectPixels* drawer::pixels(const std::shared_ptr<const scene::Effect>& e) {
  if (!e || !e->Pixels) return nullptr;
  for (const fxEntry& f : fx_)
    if (f.effect == e) return f.px.get();
  std::unique_ptr<scene::EffectPixels> px = e->Pixels();
  // A factory that gives nothing is asked again at the effect's next use.
  if (!px) return nullptr;
  fx_.push_back({e, std::move(px)});
  return fx_.back().px.get();
}

// Needs a non-null u.Effect. The returned image belongs to the drawer and holds only until the
// next backdrop is read.
const scene::BackdropImage* drawer::readBackdrop(const Image& dst, const scene::Op& op, const scene::EffectOp& u) {
  if (!u.Effect->Backdrop) return nullptr;
  bd_.read(dst, scene::BackdropOf(op.Transform.Bounds(op.Rect), u.Blur, dst.W, dst.H));
  // read() leaves the transform alone, so without this the previous use's would remain.
  bd_.img.Transform = op.Transform;
  return &bd_.img;
}

void renderer::effect(const scene::Op& op, scene::EffectPixels* v, const scene::BackdropImage* b) {
  if (op.Rect.Empty()) return;
  const float opacity = opacityOf(op);
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape sh = newShape(op.Rect, radii);
  const bool rounded = std::any_of(radii.begin(), radii.end(), [](float r) { return r != 0; });
  const pixelRange pr = pixelBounds(op.Rect);
  for (int64_t y = pr.y0; y < pr.y1; y++) {
    const auto [cs, ce] = clipSolid(y);
    const auto [ss, se] = solidSpan(sh, static_cast<float>(y), static_cast<float>(y) + 1);
    const float py = static_cast<float>(y) + 0.5f;
    uint8_t* r = row(y);
    for (int64_t x = pr.x0; x < pr.x1; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // Inside the solid span of a rounded shape the coverage is known to be full and need not be
      // computed.
      float cov = rounded && x >= ss && x < se ? opacity : coverage(sh, px, py) * opacity;
      if (x < cs || x >= ce) cov *= clipCoverage(x, y);
      // Written this way round so that a NaN coverage is skipped too; no colour is computed for
      // pixels that do not show.
      if (!(cov > 0)) continue;
      const RGBA c = v->Color(px, py, b);
      uint8_t* p = r + 4 * x;
      if (cov >= 1 && c[3] >= 1) {
        p[0] = to8(c[2]);
        p[1] = to8(c[1]);
        p[2] = to8(c[0]);
        p[3] = 255;
      } else {
        blend(p, c, cov);
      }
    }
  }
}

// Paints an effect through glyph masks instead of its rectangle. Upright glyphs copy texels one to
// one, while transformed ones are sampled through the inverse. No backdrop is passed to the effect
// in either case.
void renderer::maskedEffect(const scene::Op& op, const scene::EffectOp& u, scene::EffectPixels* v) {
  if (!s->MaskAtlas) return;
  const scene::Atlas& atlas = *s->MaskAtlas;
  const float opacity = opacityOf(op);
  const scene::TextParams& text = s->Text;
  for (const scene::Glyph& g : s->GlyphsOf(u.Glyphs[0], u.Glyphs[1])) {
    if (g.Colored || g.Subpixel || !placedGlyph(op.Transform, g) || !glyphInAtlas(atlas, g, 1)) continue;
    const float boost = g.Thin ? 0.5f : 0;
    // The effect's colour through the glyph's coverage a, corrected like text.
    const auto text8 = [&](uint8_t* p, float a, const RGBA& c, float cov) {
      // The correction depends on the text's straight colour, while blend() takes the
      // premultiplied one.
      const auto st = unpremul(c);
      const float k = scene::TextCoverage(a, text.Contrast, boost, st[0], st[1], st[2], text.GammaRatios);
      blend(p, c, k * cov);
    };
    const scene::Affine t = op.Transform.Mul(g.Transform);
    const int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    if (!t.Set) {
      // A glyph at or past the band's far edge draws nothing; skipping it first
      // also keeps a saturated position from overflowing when its size is added.
      if (gx >= x1 || gy >= y1) continue;
      // A glyph 7 wide at gx = -3 in a band starting at 0 covers x from 0 to 4 and reads its mask
      // columns 3 to 6.
      const int64_t cx0 = std::max(x0, gx), cx1 = std::min(x1, gx + g.UW);
      const int64_t cy0 = std::max(y0, gy), cy1 = std::min(y1, gy + g.VH);
      if (cx1 <= cx0 || cy1 <= cy0) continue;
      for (int64_t y = cy0; y < cy1; y++) {
        const auto [cs, ce] = clipSolid(y);
        // Texel (U + x - gx, V + y - gy): both offsets lie inside the glyph here.
        const uint8_t* mask = atlas.Pix.data() + (g.V + y - gy) * atlas.W + g.U;
        uint8_t* r = row(y);
        for (int64_t x = cx0; x < cx1; x++) {
          const uint8_t m = mask[x - gx];
          if (m == 0) continue;
          const float cov = x >= cs && x < ce ? opacity : clipCoverage(x, y) * opacity;
          if (!(cov > 0)) continue;
          const RGBA c = v->Color(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, nullptr);
          text8(r + 4 * x, static_cast<float>(m) / 255, c, cov);
        }
      }
      continue;
    }
    const auto [inverse, ok] = t.Inverse();
    if (!ok) continue;
    // Sized by the texels, not by W and H, like the bounds that decide which bands and damage the
    // glyph reaches.
    const scene::Rect quadRect{static_cast<float>(gx), static_cast<float>(gy), static_cast<float>(g.UW),
                               static_cast<float>(g.VH)};
    const shape quad = newShape(quadRect, {0, 0, 0, 0});
    const float fgx = static_cast<float>(gx), fgy = static_cast<float>(gy);
    const pixelRange pr = pixelBounds(t.Bounds(quadRect));
    for (int64_t y = pr.y0; y < pr.y1; y++) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* r = row(y);
      for (int64_t x = pr.x0; x < pr.x1; x++) {
        const float px = static_cast<float>(x) + 0.5f;
        const float clip = clipCoverage(x, y);
        const float cov = transformedCoverage(quad, t, inverse, px, py) * clip * opacity;
        if (!(cov > 0)) continue;
        const auto [lx, ly] = inverse.Point(px, py);
        const float a = atlasSample(atlas, lx + g.U - fgx, ly + g.V - fgy, g.U, g.V, g.UW, g.VH)[0];
        // The effect gets the point before the transform, so its pattern turns with the glyph.
        const RGBA c = v->Color(lx, ly, nullptr);
        text8(r + 4 * x, a, c, cov);
      }
    }
  }
}

}  // namespace ruvi::raster
