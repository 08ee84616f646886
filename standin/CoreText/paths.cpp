// CoreText stand-in glyph outlines: the FreeType outline of a glyph in points at the
// font's size, y up, through the font's matrix and the caller's transform, as a
// CoreGraphics path. Glyphs without an outline (spaces, bitmap colour glyphs) have none.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <mutex>

#include "standin/CoreGraphics/path.hpp"
#include "standin/CoreText/internal.hpp"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Builder {
  CGMutablePathRef path;
  CGAffineTransform m;  // font units → points, then the font matrix and the caller's
  bool open = false;
};

Builder& B(void* user) { return *static_cast<Builder*>(user); }

int MoveTo(const FT_Vector* to, void* user) {
  Builder& b = B(user);
  if (b.open) CGPathCloseSubpath(b.path);
  CGPathMoveToPoint(b.path, &b.m, to->x, to->y);
  b.open = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  CGPathAddLineToPoint(B(user).path, &B(user).m, to->x, to->y);
  return 0;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  CGPathAddQuadCurveToPoint(B(user).path, &B(user).m, c->x, c->y, to->x, to->y);
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  CGPathAddCurveToPoint(B(user).path, &B(user).m, c1->x, c1->y, c2->x, c2->y, to->x, to->y);
  return 0;
}

CGAffineTransform Concat(const CGAffineTransform& t1, const CGAffineTransform& t2) {
  // t1 then t2.
  return {t1.a * t2.a + t1.b * t2.c,         t1.a * t2.b + t1.b * t2.d,         t1.c * t2.a + t1.d * t2.c,
          t1.c * t2.b + t1.d * t2.d,         t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

}  // namespace

EXPORT CGPathRef CTFontCreatePathForGlyph(CTFontRef font, CGGlyph glyph, const CGAffineTransform* transform) {
  ct::FontInfo info;
  if (!ct::InfoOf(font, info) || !info.face) return nullptr;
  const double size = info.size;
  const CGAffineTransform matrix = info.matrix;
  std::lock_guard lk(ct::Lock());
  FT_Face ft = ct::Open(*info.face);
  if (!ft || ft->units_per_EM == 0 || !FT_IS_SCALABLE(ft)) return nullptr;
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return nullptr;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return nullptr;
  const double k = size / ft->units_per_EM;
  Builder b{CGPathCreateMutable(), Concat({k, 0, 0, k, 0, 0}, matrix)};
  if (transform) b.m = Concat(b.m, *transform);
  const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  if (FT_Outline_Decompose(&slot->outline, &funcs, &b) != 0) {
    CGPathRelease(b.path);
    return nullptr;
  }
  if (b.open) CGPathCloseSubpath(b.path);
  return b.path;
}
