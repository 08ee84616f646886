// CoreText stand-in: glyph boxes and glyph drawing with FreeType into the CoreGraphics
// stand-in's bitmap contexts. Outlines are taken unscaled and placed at the font's size
// under its matrix and the context's scale, moved by the fractional pen position;
// colour bitmap glyphs (emoji strikes) are scaled from their strike to the size.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "standin/CoreGraphics/bitmap.h"
#include "standin/CoreText/internal.hpp"

// Answers glyph box queries and paints glyphs into a bitmap, both by way of the glyph slot of a
// FreeType face. Each exported entry resolves the font, takes the shared lock, opens the face and
// then goes glyph by glyph, branching on whether the face has only strikes. Loading a glyph
// overwrites the face's single slot, so the lock is held from opening the face to the last glyph,
// and a slot's contents must be used before the next load. Boxes come back in the font's units at
// its size, while drawing also applies the context's scale and blends premultiplied colour.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A face drawn from bitmap strikes (colour emoji) rather than outlines.
bool Strikes(FT_Face ft) { return FT_HAS_FIXED_SIZES(ft) && !FT_IS_SCALABLE(ft); }

// Loads a colour glyph from the face's largest strike; its pixels per em, or 0.
double LoadStrike(FT_Face ft, CGGlyph g) {
  // Starting at strike 0 is valid because callers come here only for faces that passed Strikes,
  // which have at least one fixed size.
  int best = 0;
  for (int i = 1; i < ft->num_fixed_sizes; ++i) {
    if (ft->available_sizes[i].y_ppem > ft->available_sizes[best].y_ppem) best = i;
  }
  if (FT_Select_Size(ft, best) != 0 || FT_Load_Glyph(ft, g, FT_LOAD_COLOR) != 0) return 0;
  // The strike table holds y_ppem in 26.6 fixed point, hence the division by 64; the selected
  // size's metrics hold whole pixels.
  return ft->size->metrics.y_ppem > 0 ? ft->size->metrics.y_ppem : ft->available_sizes[best].y_ppem / 64.0;
}

// Loads an unscaled outline; false when the glyph has none.
bool LoadOutline(FT_Face ft, CGGlyph g) {
  // FT_LOAD_NO_SCALE leaves points in font units, so no size has to be selected first and callers
  // scale by size / units_per_EM.
  return FT_Load_Glyph(ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
         ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && ft->glyph->outline.n_points > 0;
}

CGRect Box(const ct::FontInfo& info, FT_Face ft, CGGlyph g) {
  if (Strikes(ft)) {
    const double ppem = LoadStrike(ft, g);
    if (ppem <= 0 || ft->glyph->bitmap.width == 0 || ft->glyph->bitmap.rows == 0) return CGRect{};
    const double k = info.size / ppem;
    const FT_GlyphSlot s = ft->glyph;
    // bitmap_top is the distance from the baseline up to the top row, so the origin is the bottom
    // edge. With size 20, 100 pixels per em, top 90 and 120 rows, k is 0.2, y is (90 - 120) * 0.2
    // = -6 and the height is 24.
    return CGRect{{s->bitmap_left * k, (s->bitmap_top - double(s->bitmap.rows)) * k},
                  {double(s->bitmap.width) * k, double(s->bitmap.rows) * k}};
  }
  if (!LoadOutline(ft, g) || ft->units_per_EM == 0) return CGRect{};
  const double k = info.size / ft->units_per_EM;
  const auto& m = info.matrix;
  const FT_Outline& o = ft->glyph->outline;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // Off-curve control points count too, so the box surely contains the curves but can reach past
  // their ink.
  for (int i = 0; i < o.n_points; ++i) {
    const double x = o.points[i].x * k, y = o.points[i].y * k;
    const double tx = m.a * x + m.c * y + m.tx, ty = m.b * x + m.d * y + m.ty;
    x0 = std::min(x0, tx), x1 = std::max(x1, tx), y0 = std::min(y0, ty), y1 = std::max(y1, ty);
  }
  return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

CGRect Union(CGRect a, CGRect b) {
  // An empty box is skipped, not merged, so a blank glyph's zero rectangle doesn't drag the union
  // to the origin.
  if (a.size.width <= 0 || a.size.height <= 0) return b;
  if (b.size.width <= 0 || b.size.height <= 0) return a;
  const double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
  const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

// Source over for one premultiplied channel, where 127 rounds the division to nearest: dst 200,
// src 64 and alpha 128 give 64 + (25400 + 127) / 255 = 164.
uint8_t Over(uint8_t dst, unsigned src, unsigned srcAlpha) {
  return static_cast<uint8_t>(std::min(255u, src + (dst * (255 - srcAlpha) + 127) / 255));
}

// Puts a coverage of 0..255 at (col, row) in the fill colour, source over.
void Put(const zrcg_bitmap& t, size_t col, size_t row, unsigned cov) {
  const double a = cov / 255.0 * std::clamp(t.fill[3], 0.0, 1.0);
  const unsigned sa = static_cast<unsigned>(std::lround(a * 255));
  if (sa == 0) return;
  uint8_t* p = t.data + row * t.bytesPerRow;
  if (t.alphaOnly) {
    p[col] = Over(p[col], sa, sa);
    return;
  }
  p += col * 4;
  for (int k = 0; k < 3; ++k) {
    const unsigned s = static_cast<unsigned>(std::lround(std::clamp(t.fill[k], 0.0, 1.0) * a * 255));
    // Colour is capped at alpha to keep the pixel a valid premultiplied value.
    p[k] = Over(p[k], std::min(s, sa), sa);
  }
  p[3] = Over(p[3], sa, sa);
}

void DrawOutline(const ct::FontInfo& info, FT_Face ft, CGGlyph g, CGPoint at, const zrcg_bitmap& t) {
  if (!LoadOutline(ft, g) || ft->units_per_EM == 0) return;
  const double k = info.size / ft->units_per_EM;
  const auto& m = info.matrix;
  FT_Outline& o = ft->glyph->outline;
  for (int i = 0; i < o.n_points; ++i) {
    const double x = o.points[i].x * k, y = o.points[i].y * k;
    // The pen position is added before the context's scale, so its fraction survives into the 26.6
    // coordinates: x 10.25 at scale 2 is 20.5 pixels, stored as 1312.
    const double dx = t.scaleX * (at.x + m.a * x + m.c * y + m.tx);
    const double dy = t.scaleY * (at.y + m.b * x + m.d * y + m.ty);
    o.points[i].x = static_cast<FT_Pos>(std::lround(dx * 64));
    o.points[i].y = static_cast<FT_Pos>(std::lround(dy * 64));
  }
  // Font smoothing draws strokes a little heavier, more so in light colours.
  if (t.smoothFonts && t.antialias) {
    const double luma = 0.3 * t.fill[0] + 0.59 * t.fill[1] + 0.11 * t.fill[2];
    // Points are already in device space, so the added weight doesn't depend on font size: 10/64
    // of a pixel for black, 19/64 for white.
    FT_Outline_Embolden(&o, static_cast<FT_Pos>(std::lround(64 * (0.15 + 0.15 * std::clamp(luma, 0.0, 1.0)))));
  }
  // The buffer covers the whole target, so coverage and target pixels share indices. It must start
  // zeroed, since FreeType renders into it without clearing.
  std::vector<uint8_t> cov(t.width * t.height, 0);
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(t.height);
  bm.width = static_cast<unsigned>(t.width);
  // A positive pitch puts the top row first in memory, which turns the outline's upward y into the
  // target's row order.
  bm.pitch = static_cast<int>(t.width);
  bm.buffer = cov.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(ft->glyph->library, &o, &bm) != 0) return;
  for (size_t row = 0; row < t.height; ++row) {
    for (size_t col = 0; col < t.width; ++col) {
      unsigned c = cov[row * t.width + col];
      // Without antialiasing a pixel is painted fully once coverage reaches 128, and otherwise
      // left alone.
      if (!t.antialias) c = c >= 128 ? 255 : 0;
      if (c) Put(t, col, row, c);
    }
  }
}

// Works backwards from each target pixel to the strike pixels under it, so no gaps appear when the
// strike is enlarged. The glyph's own colours are used, not the context's fill.
void DrawStrike(const ct::FontInfo& info, FT_Face ft, CGGlyph g, CGPoint at, const zrcg_bitmap& t) {
  const double ppem = LoadStrike(ft, g);
  const FT_Bitmap& src = ft->glyph->bitmap;
  if (ppem <= 0 || src.width == 0 || src.rows == 0 || src.pixel_mode != FT_PIXEL_MODE_BGRA) return;
  const double k = info.size * t.scaleX / ppem;  // device pixels per strike pixel
  const double ox = at.x * t.scaleX, oy = at.y * t.scaleY;
  const double left = ft->glyph->bitmap_left, top = ft->glyph->bitmap_top;
  const int W = static_cast<int>(src.width), H = static_cast<int>(src.rows);
  for (size_t row = 0; row < t.height; ++row) {
    for (size_t col = 0; col < t.width; ++col) {
      // 4 × 4 samples of the strike, nearest pixel each; premultiplied sums stay premultiplied.
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < 4; ++sy) {
        const double y = double(t.height - row) - (sy + 0.5) / 4;  // context y, up
        // Strike rows count down from bitmap_top while y counts up. With top 30, k 0.5 and y 9.875
        // above the pen, v is floor(30 - 19.75) = 10.
        const int v = static_cast<int>(std::floor(top - (y - oy) / k));
        if (v < 0 || v >= H) continue;
        for (int sx = 0; sx < 4; ++sx) {
          const double x = col + (sx + 0.5) / 4;
          const int u = static_cast<int>(std::floor((x - ox) / k - left));
          if (u < 0 || u >= W) continue;
          const uint8_t* p = src.buffer + v * src.pitch + u * 4;  // B, G, R, A premultiplied
          // Reorders the strike's BGRA into the target's RGBA.
          sum[0] += p[2], sum[1] += p[1], sum[2] += p[0], sum[3] += p[3];
        }
      }
      if (sum[3] == 0) continue;
      // Always divides by all 16 samples, with 8 added for rounding, so samples that missed the
      // strike count as transparent and soften the edge: 8 opaque samples give (2040 + 8) / 16 =
      // 128.
      const unsigned a = (sum[3] + 8) / 16;
      uint8_t* d = t.data + row * t.bytesPerRow;
      if (t.alphaOnly) {
        d[col] = Over(d[col], a, a);
        continue;
      }
      d += col * 4;
      for (int c = 0; c < 3; ++c) d[c] = Over(d[c], std::min((sum[c] + 8) / 16, a), a);
      d[3] = Over(d[3], a, a);
    }
  }
}

}  // namespace

EXPORT CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef font, uint32_t, const CGGlyph* glyphs, CGRect* rects,
                                              CFIndex count) {
  // Cleared before anything can fail, so the caller's array holds zero rectangles on every early
  // return.
  for (CFIndex i = 0; rects && i < count; ++i) rects[i] = CGRect{};
  ct::FontInfo info;
  if (!ct::InfoOf(font, info) || !glyphs) return CGRect{};
  // The mutex is recursive, so ct::Open can take it again inside.
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*info.face);
  if (!ft) return CGRect{};
  CGRect all{};
  for (CFIndex i = 0; i < count; ++i) {
    const CGRect r = Box(info, ft, glyphs[i]);
    if (rects) rects[i] = r;
    all = Union(all, r);
  }
  return all;
}

EXPORT void CTFontDrawGlyphs(CTFontRef font, const CGGlyph* glyphs, const CGPoint* positions, size_t count,
                             void* ctx) {
  ct::FontInfo info;
  zrcg_bitmap t{};
  // The target is fetched before the lock is taken, and a context without pixel memory draws
  // nothing.
  if (!ct::InfoOf(font, info) || !glyphs || !positions || !zrcg_bitmap_target(ctx, &t) || !t.data) return;
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*info.face);
  if (!ft) return;
  // Glyphs are blended one at a time in array order, so where they overlap the later one lies on
  // top.
  for (size_t i = 0; i < count; ++i) {
    if (Strikes(ft)) DrawStrike(info, ft, glyphs[i], positions[i], t);
    else DrawOutline(info, ft, glyphs[i], positions[i], t);
  }
}
