/*
 * Turns extended sRGB colours, whose components may lie outside 0..1, into colours that hold both
 * a quantised wide value and an 8-bit fallback, and passes the wide values to the scene. Colours
 * enter through fromWide, which mixing also uses for its result. When painting, wideSet gathers up
 * to three of them into one record and addWide stores it in the scene's list. Primitives refer to
 * a record by its position counted from 1, and 0 means that the 8-bit colours apply.
 */
#include <algorithm>
#include <cmath>

#include "ruvi/internal/gamut/gamut.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/internal/vec/saturate.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {
namespace {

// Components this far beyond 0..1 still count as sRGB: the quantisation and the
// 8-bit fallback would not tell them apart.
constexpr float kTolerance = 1.0f / 512;

// Clamps before narrowing, so large values saturate instead of wrapping: 1.1 becomes 9011, while 5
// stops at 32767.
int16_t quantise(float v) {
  const int32_t q = vec::RoundTo<int32_t>(static_cast<double>(v) * wideRGB::kUnit);
  return static_cast<int16_t>(std::clamp(q, -wideRGB::kLimit, wideRGB::kLimit));
}

bool insideSRGB(float v) { return v >= -kTolerance && v <= 1 + kTolerance; }

uint8_t fallback(double linear) { return vec::FloorTo<uint8_t>(gamut::Encode(linear) * 255 + 0.5); }

bool sameWide(const scene::WideColors& a, const scene::WideColors& b) {
  return a.Set == b.Set && a.Color == b.Color && a.Color2 == b.Color2 && a.Border == b.Border;
}

}  // namespace

// Gives black for infinities and NaN. The range test uses the quantised value, so it judges
// exactly what would be stored.
Color fromWide(float r, float g, float b) {
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) return RGB(0, 0, 0);
  const wideRGB q{quantise(r), quantise(g), quantise(b)};
  const auto v = q.rgb();
  if (insideSRGB(v[0]) && insideSRGB(v[1]) && insideSRGB(v[2])) {
    const auto c8 = [](float x) { return vec::FloorTo<uint8_t>(std::clamp(x, 0.0f, 1.0f) * 255 + 0.5f); };
    return RGB(c8(v[0]), c8(v[1]), c8(v[2]));
  }
  // Maps in Oklch instead of clipping each component, which would shift hue and lightness.
  const auto lab = gamut::Oklab(gamut::Decode(v[0]), gamut::Decode(v[1]), gamut::Decode(v[2]));
  const auto lch = gamut::Oklch(lab[0], lab[1], lab[2]);
  const auto m = gamut::Map(gamut::SRGB, lch[0], lch[1], lch[2]);
  return {fallback(m[0]), fallback(m[1]), fallback(m[2]), 255, q};
}

std::array<float, 3> Color::extended() const {
  if (wide.ok()) return wide.rgb();
  return {static_cast<float>(R) / 255, static_cast<float>(G) / 255, static_cast<float>(B) / 255};
}

std::optional<std::array<float, 4>> Color::wideRGBA() const {
  if (!wide.ok() || A == 0) return std::nullopt;
  const auto e = wide.rgb();
  return std::array<float, 4>{e[0], e[1], e[2], static_cast<float>(A) / 255};
}

// The result is opaque; the alphas of both inputs are ignored here.
Color mixWide(const Color& c, const Color& o, float t) {
  const auto ec = c.extended(), eo = o.extended();
  std::array<float, 3> m;
  for (int i = 0; i < 3; i++) m[i] = ec[i] * (1 - t) + eo[i] * t;
  return fromWide(m[0], m[1], m[2]);
}

scene::WideColors wideSet(const Color& fill, const Color& second, const Color& border) {
  scene::WideColors w;
  if (auto v = fill.wideRGBA()) w.Color = *v, w.Set |= scene::WideColor;
  if (auto v = second.wideRGBA()) w.Color2 = *v, w.Set |= scene::WideColor2;
  if (auto v = border.wideRGBA()) w.Border = *v, w.Set |= scene::WideBorder;
  return w;
}

uint16_t Painter::wide(const Color& fill, const Color& second, const Color& border) {
  if (!fill.wide.ok() && !second.wide.ok() && !border.wide.ok()) return 0;
  const scene::WideColors w = wideSet(fill, second, border);
  // Reached when the wide colours are all fully transparent, since wideRGBA yields nothing at
  // alpha 0.
  if (w.Set == 0) return 0;
  return addWide(w);
}

uint16_t Painter::glyphWide(const Color& c) {
  if (!c.wide.ok() || c.A == 0) return 0;
  return addWide(wideSet(c, {}, {}));
}

scene::Op Painter::maskGlyph(const text::GlyphImage& img, float x, float y, const Color& c) {
  scene::Glyph g;
  g.X = x;
  g.Y = y;
  g.W = img.W;
  g.H = img.H;
  g.U = img.X;
  g.V = img.Y;
  g.UW = img.W;
  g.VH = img.H;
  g.Color = c.scene();
  g.Wide = glyphWide(c);
  s->Glyphs.push_back(g);
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = static_cast<int32_t>(s->Glyphs.size() - 1);
  op.End = op.Start + 1;
  return op;
}

uint16_t Painter::addWide(const scene::WideColors& w) {
  auto& list = s->Wide;
  // Compares with the last record only, so A, B, A makes three records. A full list gives 0, the
  // 8-bit fallback.
  if (!list.empty() && sameWide(list.back(), w)) return static_cast<uint16_t>(list.size());
  if (list.size() >= kMaxWide) return 0;
  list.push_back(w);
  return static_cast<uint16_t>(list.size());
}

}  // namespace ruvi::ui
