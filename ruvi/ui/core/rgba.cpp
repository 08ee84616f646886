/*
 * Parses hex colour text and derives scaled, mixed, composited and grey colours as new values.
 * Over is built on Mix, and Mix leaves the colour part to mixWide once either side has an extended
 * part, then sets the alpha itself. Factors are clamped first because round8 needs a value within
 * 0..255.
 */
#include "ruvi/ui/core/rgba.hpp"

#include <algorithm>
#include <cmath>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::ui {
namespace {

// ⌊v + 0.5⌋ of a value already known to lie in 0..255 (or NaN, which gives 0).
uint8_t round8(float v) { return vec::FloorTo<uint8_t>(v + 0.5f); }

}  // namespace

base::Result<Color> parseHex(std::string_view s) {
  std::string_view h = base::TrimSpace(s);
  if (!h.empty() && h.front() == '#') h.remove_prefix(1);
  const std::size_t n = h.size();
  std::array<int, 8> d{};
  bool ok = n == 3 || n == 4 || n == 6 || n == 8;
  // Testing ok in the loop condition keeps a longer input, such as nine digits, from writing past
  // d.
  for (std::size_t i = 0; ok && i < n; i++) ok = (d[i] = base::HexDigit(h[i])) >= 0;
  if (!ok) return base::Fail(base::Errorf("ui: invalid color {}", base::Quote(s)));
  std::array<uint8_t, 4> c{0, 0, 0, 255};
  if (n <= 4) {
    // A short digit stands for itself twice: f gives 15 × 17 = 255 and 8 gives 136.
    for (std::size_t i = 0; i < n; i++) c[i] = static_cast<uint8_t>(d[i] * 17);
  } else {
    for (std::size_t i = 0; i < n / 2; i++) c[i] = static_cast<uint8_t>(d[2 * i] * 16 + d[2 * i + 1]);
  }
  return RGBA(c[0], c[1], c[2], c[3]);
}

Color Hex(std::string_view s) {
  auto c = parseHex(s);
  if (!c) base::Fatal(c.error().Message());
  return *c;
}

Color Color::Alpha(float f) const {
  Color out = *this;
  const float a = static_cast<float>(A) / 255 * f;
  if (!(a > 0)) {
    out.A = 0;  // also NaN
  } else if (a >= 1) {
    out.A = 255;
  } else {
    out.A = round8(255 * a);
  }
  return out;
}

Color Color::Mix(const Color& o, float t) const {
  t = t > 0 ? std::min(t, 1.0f) : 0;  // NaN keeps this colour
  const auto mix = [t](uint8_t c, uint8_t oc) {
    return round8(static_cast<float>(c) * (1 - t) + static_cast<float>(oc) * t);
  };
  Color out;
  if (wide.ok() || o.wide.ok()) {
    out = mixWide(*this, o, t);
  } else {
    out = {mix(R, o.R), mix(G, o.G), mix(B, o.B), 0, {}};
  }
  out.A = mix(A, o.A);
  return out;
}

Color Color::Over(const Color& bg) const {
  // Alpha 128 gives t = 1 - 128/255, about 0.498, so opaque blue under red comes out as 128, 0,
  // 127.
  Color out = Mix(bg, 1 - static_cast<float>(A) / 255);
  out.A = bg.A;
  return out;
}

uint8_t Color::gray() const {
  return round8(0.2126f * static_cast<float>(R) + 0.7152f * static_cast<float>(G) +
                0.0722f * static_cast<float>(B));
}

}  // namespace ruvi::ui
