#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ruvi/internal/raster/glyphs.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/transform.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

using vec::CeilTo;
using vec::FloorTo;

IRect outset(const scene::Rect& r) {
  return IRect{FloorTo<int64_t>(static_cast<double>(r.X - 1)), FloorTo<int64_t>(static_cast<double>(r.Y - 1)),
               CeilTo<int64_t>(static_cast<double>(r.X + r.W + 1)),
               CeilTo<int64_t>(static_cast<double>(r.Y + r.H + 1))}
      .Canon();
}

namespace {

// The pixels a list of glyphs drawn by op can change.
IRect glyphBounds(const scene::Op& op, std::span<const scene::Glyph> glyphs) {
  IRect r;
  for (const scene::Glyph& g : glyphs) {
    if (!placedGlyph(op.Transform, g)) continue;
    const scene::Affine t = op.Transform.Mul(g.Transform);
    r = r.Union(outset(t.Bounds({g.X, g.Y, g.W, g.H})));
    // What is drawn is the UW × VH texels from the rounded position, whatever W and
    // H say: damage must reach those pixels too.
    r = r.Union(outset(t.Bounds({static_cast<float>(glyphPos(g.X)), static_cast<float>(glyphPos(g.Y)),
                                 static_cast<float>(g.UW), static_cast<float>(g.VH)})));
  }
  return r;
}

std::atomic<long> fourLaneBands{0}, eightLaneBands{0};

}  // namespace

LaneBands BandsDrawn() {
  return {fourLaneBands.load(std::memory_order_relaxed), eightLaneBands.load(std::memory_order_relaxed)};
}

std::vector<IRect>& Renderer::opBounds(const scene::Scene& s, std::vector<IRect>& list) {
  list.clear();
  clips_.clear();
  IRect cur{0, 0, s.Width, s.Height};
  for (const scene::Op& op : s.Ops) {
    IRect r;
    switch (op.Kind) {
      case scene::KindFill:
      case scene::KindImage:
      case scene::KindHole:
        r = outset(op.Transform.Bounds(op.Rect));
        break;
      case scene::KindEffect: {
        // An effect that names no use breaks the display list: it draws nothing.
        const scene::EffectOp* u = s.EffectAt(op.Start);
        if (!u) break;
        r = outset(op.Transform.Bounds(op.Rect));
        // A masked use paints through its glyphs, which its rectangle need not
        // hold: bands and damage must reach every pixel they cover.
        if (u->Masked()) r = r.Union(glyphBounds(op, s.GlyphsOf(u->Glyphs[0], u->Glyphs[1])));
        break;
      }
      case scene::KindShadow:
        if (op.Inset) {
          r = outset(op.Transform.Bounds(op.Cast));
        } else {
          // A blur of 0 or less draws a sharp shadow: it must not shrink the bounds.
          const float e = (op.Blur > 0 ? op.Blur * 1.5f : 0) + 1;
          r = outset(op.Transform.Bounds({op.Rect.X - e, op.Rect.Y - e, op.Rect.W + 2 * e, op.Rect.H + 2 * e}));
        }
        break;
      case scene::KindGlyphs:
        r = glyphBounds(op, s.GlyphsOf(op.Start, op.End));
        break;
      case scene::KindPushClip:
        r = outset(op.Transform.Bounds(op.Rect));
        clips_.push_back(cur);
        cur = cur.Intersect(r);
        break;
      case scene::KindPopClip:
        if (!clips_.empty()) {
          cur = clips_.back();
          clips_.pop_back();
        }
        break;
      default:
        break;
    }
    list.push_back(r.Intersect(cur));
  }
  return list;
}

void renderer::render(Image* d, const scene::Scene* sc, IRect a, int64_t from, int64_t to,
                      std::span<const IRect> bounds, scene::EffectPixels* px,
                      const scene::BackdropImage* b) {
  dst = d;
  s = sc;
  clips.clear();
  spanBuf.clear();
  area = a.Intersect(IRect{0, 0, d->W, d->H});
  if (area.Empty()) return;
  (wideLanes() ? eightLaneBands : fourLaneBands).fetch_add(1, std::memory_order_relaxed);
  if (from == 0) clear(s->Clear);
  updateBounds();
  to = std::min<int64_t>(to, static_cast<int64_t>(s->Ops.size()));
  for (int64_t i = 0; i < to; i++) {
    const scene::Op& op = s->Ops[static_cast<size_t>(i)];
    // Clips are replayed in every band, so a band starting mid-scene has them all.
    if (op.Kind == scene::KindPushClip) {
      push(op);
      continue;
    }
    if (op.Kind == scene::KindPopClip) {
      pop();
      continue;
    }
    if (i < from || i >= static_cast<int64_t>(bounds.size()) || !bounds[static_cast<size_t>(i)].Overlaps(area))
      continue;
    switch (op.Kind) {
      case scene::KindFill:
        if (op.Transform.Set) transformed(op, nullptr, nullptr);
        else fill(op);
        break;
      case scene::KindShadow:
        if (op.Transform.Set) transformed(op, nullptr, nullptr);
        else if (op.Inset) insetShadow(op);
        else shadow(op);
        break;
      case scene::KindGlyphs: {
        const auto run = s->GlyphsOf(op.Start, op.End);
        const bool turned =
            op.Transform.Set || std::any_of(run.begin(), run.end(), [](const scene::Glyph& g) { return g.Transform.Set; });
        if (turned) transformedGlyphs(op);
        else glyphs(op);
        break;
      }
      case scene::KindImage: {
        const blurredImage* bi =
            blurred && static_cast<size_t>(i) < blurred->size() ? (*blurred)[static_cast<size_t>(i)].get() : nullptr;
        scene::Op copy;
        const scene::Op* img = &op;
        if (bi) {  // drawn from its blurred copy
          copy = op;
          copy.Image = bi->img;
          copy.Src = bi->src;
          copy.Blur = 0;
          img = &copy;
        }
        if (img->Transform.Set) transformed(*img, nullptr, nullptr);
        else image(*img);
        break;
      }
      case scene::KindEffect: {
        // Only the effect that starts the run draws.
        const scene::EffectOp* u = s->EffectAt(op.Start);
        if (i != from || !px || !u) break;
        if (u->Masked()) maskedEffect(op, *u, px);
        else if (op.Transform.Set) transformed(op, px, b);
        else effect(op, px, b);
        break;
      }
      case scene::KindHole:
        if (op.Transform.Set) transformed(op, nullptr, nullptr);
        else hole(op);
        break;
      default:
        break;
    }
  }
}

namespace {

// A fill that writes its colour straight over every pixel of its solid spans: a
// plain opaque box with square corners, no border, not transformed.
bool opaqueBox(const scene::Op& op) {
  if (op.Kind != scene::KindFill || op.Transform.Set || op.Paint != scene::PaintSolid || op.Color.A != 255 ||
      opacityOf(op) != 1 || !(op.Rect.W > 0) || !(op.Rect.H > 0))
    return false;
  if (op.BorderColor.A != 0 && scene::HasBorder(op.Border)) return false;
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  return std::all_of(radii.begin(), radii.end(), [](float r) { return r == 0; });
}

}  // namespace

void renderer::clear(scene::Color c) {
  const RGBA p = premul(c, 1);
  const uint8_t px[4] = {to8(p[2]), to8(p[1]), to8(p[0]), to8(p[3])};
  // Plain opaque boxes at the head of the list (a window's backgrounds and bars)
  // are drawn first, before any clip, and overwrite their solid spans whatever
  // lies there: the clear leaves those pixels to them. The spans are the ones
  // fill() takes, row by row.
  std::array<shape, 4> boxes;
  size_t nb = 0;
  for (const scene::Op& op : s->Ops) {
    if (nb == boxes.size() || !opaqueBox(op)) break;
    boxes[nb++] = newShape(op.Rect, {});
  }
  const size_t n = static_cast<size_t>(area.Dx()) * 4;
  // Plain stores, even for a whole large frame: the operations that follow then
  // find many of the rows still in the cache.
  clearRow.resize(n);
  repeatPixel(clearRow.data(), px, area.Dx());
  std::array<std::pair<int64_t, int64_t>, 4> covered;
  for (int64_t y = area.Y0; y < area.Y1; y++) {
    const float fy = static_cast<float>(y);
    size_t nc = 0;
    for (size_t i = 0; i < nb; i++) {
      const auto [a, b] = solidSpan(boxes[i], fy, fy + 1);
      const int64_t a0 = std::max(a, area.X0), b0 = std::min(b, area.X1);
      if (!(b0 > a0)) continue;
      size_t k = nc++;  // kept in order of their starts
      for (; k > 0 && covered[k - 1].first > a0; k--) covered[k] = covered[k - 1];
      covered[k] = {a0, b0};
    }
    uint8_t* line = row(y);
    int64_t at = area.X0;
    for (size_t i = 0; i <= nc; i++) {
      const int64_t to = i < nc ? covered[i].first : area.X1;
      if (to > at) std::memcpy(line + 4 * at, clearRow.data(), static_cast<size_t>(to - at) * 4);
      if (i < nc) at = std::max(at, covered[i].second);
    }
  }
}

void renderer::updateBounds() {
  x0 = area.X0, y0 = area.Y0, x1 = area.X1, y1 = area.Y1;
  for (const clip& c : clips) {
    if (!c.valid) {
      x1 = x0;
      y1 = y0;
      return;
    }
    const pixelRange p = pixelBounds(c.transform.Bounds(c.shape.r));
    x0 = p.x0, y0 = p.y0, x1 = p.x1, y1 = p.y1;
  }
}

pixelRange renderer::pixelBounds(const scene::Rect& r) const {
  return {std::max(x0, FloorTo<int64_t>(static_cast<double>(r.X))),
          std::max(y0, FloorTo<int64_t>(static_cast<double>(r.Y))),
          std::min(x1, CeilTo<int64_t>(static_cast<double>(r.X + r.W))),
          std::min(y1, CeilTo<int64_t>(static_cast<double>(r.Y + r.H)))};
}

float renderer::clipCoverage(int64_t x, int64_t y) {
  const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
  float cov = 1;
  for (const clip& c : clips) {
    if (c.transform.Set) {
      if (!c.valid) return 0;
      cov *= transformedCoverage(c.shape, c.transform, c.inverse, px, py);
    } else if (c.round) {
      cov *= coverage(c.shape, px, py);
    } else {
      const scene::Rect& r = c.shape.r;
      cov *= clamp01(std::min(px - r.X, r.X + r.W - px) + 0.5f) * clamp01(std::min(py - r.Y, r.Y + r.H - py) + 0.5f);
    }
    if (cov == 0) return 0;
  }
  return cov;
}

std::pair<int64_t, int64_t> renderer::clipSolid(int64_t y) {
  int64_t lo = x0, hi = x1;
  const float fy = static_cast<float>(y);
  for (const clip& c : clips) {
    if (c.transform.Set) return {lo, lo};
    std::pair<int64_t, int64_t> span;
    if (c.spans >= 0 && y >= area.Y0 && y < area.Y1) {
      const size_t k = static_cast<size_t>(c.spans + 2 * (y - area.Y0));
      if (spanBuf[k] == INT32_MIN) {
        span = solidSpan(c.shape, fy, fy + 1);
        // Pixel columns always fit: frames are far narrower than 2^31.
        spanBuf[k] = static_cast<int32_t>(std::clamp<int64_t>(span.first, INT32_MIN + 1, INT32_MAX));
        spanBuf[k + 1] = static_cast<int32_t>(std::clamp<int64_t>(span.second, INT32_MIN, INT32_MAX));
      }
      span = {spanBuf[k], spanBuf[k + 1]};
    } else {
      span = solidSpan(c.shape, fy, fy + 1);
    }
    lo = std::max(lo, span.first);
    hi = std::min(hi, span.second);
  }
  return {lo, hi};
}

void renderer::push(const scene::Op& op) {
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  clip c;
  c.shape = newShape(op.Rect, radii);
  c.round = std::any_of(radii.begin(), radii.end(), [](float r) { return !(r == 0); });
  std::tie(c.inverse, c.valid) = op.Transform.Inverse();
  c.transform = op.Transform;
  if (c.shape.continuous && !op.Transform.Set) {
    c.spans = static_cast<int64_t>(spanBuf.size());
    spanBuf.resize(spanBuf.size() + 2 * static_cast<size_t>(area.Dy()), INT32_MIN);
  }
  clips.push_back(c);
  updateBounds();
}

void renderer::pop() {
  if (clips.empty()) return;
  if (clips.back().spans >= 0) spanBuf.resize(static_cast<size_t>(clips.back().spans));
  clips.pop_back();
  updateBounds();
}

}  // namespace ruvi::raster
