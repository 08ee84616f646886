// Glyph images drawn by CoreText into fresh bitmaps (coverage masks, premultiplied RGBA
// for colour fonts), and the engine's answers on subpixel positions and baselines.
#include <algorithm>
#include <cmath>

#include "ruvi/internal/text/coretext.hpp"

namespace ruvi::text {

namespace {

constexpr std::uint32_t kOrientationDefault = 0;
constexpr std::uint32_t kPremultipliedLastBig = 0x4001, kAlphaOnly = 7;
// Largest width or height of a glyph image in pixels, margins included; a larger box yields an
// empty bitmap.
constexpr std::int64_t kMaxSide = 2048;

}  // namespace

double shadeGray(Shade shade) {
  const double v = shade * 0.25;
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

bitmap coreText::glyph(const FontRef& font, std::uint32_t id, float scale, float subX, Shade shade, bool) {
  if (!font || !font->native) return {};
  const std::uint16_t g = static_cast<std::uint16_t>(id);
  cgRect r{};
  api_.CTFontGetBoundingRectsForGlyphs(font->native, kOrientationDefault, &g, &r, 1);
  // Blank glyphs such as the space end here with an empty bitmap; the negated tests also catch
  // NaN.
  if (!(r.w > 0) || !(r.h > 0)) return {};

  const bool smooth = font->shaded ? shade != 5 : shade == 4;
  const double m = smooth ? 2 : 1;
  const double s = scale, x = subX;
  const double left = std::floor(r.x * s + x) - m, right = std::ceil((r.x + r.w) * s + x) + m;
  // Glyph boxes have y pointing up and the image has y pointing down, so the box's upper edge,
  // negated, becomes top. Edges round outward, then the margin leaves room for antialiasing or the
  // wider smoothed strokes.
  const double top = std::floor(-(r.y + r.h) * s) - m, bottom = std::ceil(-r.y * s) + m;
  // Checked in floating point: a huge or non-finite box never becomes an allocation.
  if (!(right - left <= kMaxSide) || !(bottom - top <= kMaxSide)) return {};
  const auto w = static_cast<std::int64_t>(right - left), h = static_cast<std::int64_t>(bottom - top);
  if (w <= 0 || h <= 0) return {};

  bitmap out;
  out.color = isColor(font->native);
  const auto bpp = static_cast<std::size_t>(out.color ? 4 : 1);
  // The context draws straight into this zeroed buffer, so it must not be resized until the
  // context is released.
  out.pix.assign(static_cast<std::size_t>(w * h) * bpp, 0);
  const handle ctx = out.color
                         ? api_.CGBitmapContextCreate(out.pix.data(), static_cast<std::size_t>(w),
                                                      static_cast<std::size_t>(h), 8, static_cast<std::size_t>(w) * 4,
                                                      srgb_, kPremultipliedLastBig)
                         : api_.CGBitmapContextCreate(out.pix.data(), static_cast<std::size_t>(w),
                                                      static_cast<std::size_t>(h), 8, static_cast<std::size_t>(w), 0,
                                                      kAlphaOnly);
  if (!ctx) return {};
  api_.CGContextSetShouldAntialias(ctx, true);
  api_.CGContextSetShouldSmoothFonts(ctx, smooth);
  api_.CGContextSetAllowsFontSubpixelPositioning(ctx, true);
  api_.CGContextSetShouldSubpixelPositionFonts(ctx, true);
  // With quantization on, CoreGraphics could snap the glyph to a coarser position than subX asks
  // for.
  api_.CGContextSetAllowsFontSubpixelQuantization(ctx, false);
  api_.CGContextSetShouldSubpixelQuantizeFonts(ctx, false);
  const double grey = shade == 4 ? 1.0 : !smooth ? 0.0 : shadeGray(shade);
  api_.CGContextSetRGBFillColor(ctx, grey, grey, grey, 1.0);
  api_.CGContextScaleCTM(ctx, s, s);
  // The context's origin is its bottom left corner, and the scale above multiplies this point,
  // hence the division: with bottom 3 and s 2, y is 1.5 and the baseline lands 3 pixels up.
  const cgPoint at{(x - left) / s, bottom / s};
  api_.CTFontDrawGlyphs(font->native, &g, &at, 1, ctx);
  api_.CGContextRelease(ctx);
  out.left = static_cast<std::int64_t>(left);
  out.top = static_cast<std::int64_t>(top);
  out.w = w;
  out.h = h;
  return out;
}

std::pair<int, bool> coreText::positions(const FontRef& font, float scale, bool) {
  const double px = font ? static_cast<double>(scale * font->Size) : 0;
  if (!(px > 0)) return {1, false};
  // Enough positions that one step is at most 3% of the pixel size: 14 px gives 2.38, so 3. The
  // epsilon stops rounding noise from adding one to a whole quotient.
  const double count = std::ceil(100 / (3 * px) - 1e-9);
  return {static_cast<int>(std::clamp(count, 1.0, 5.0)), false};
}

float coreText::baseline(float y) { return static_cast<float>(std::ceil(static_cast<double>(y) - 0.001)); }

}  // namespace ruvi::text
