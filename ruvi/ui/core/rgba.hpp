#pragma once
// ui::Color, the colour value of the whole toolkit: 8-bit sRGB with straight alpha
// plus an optional extended-range part (widecolor.cpp) for colours outside sRGB,
// whose 8-bit components then hold a gamut-mapped fallback. Every operation is a
// pure function of values and allocates nothing (parse errors aside).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/scene/geometry.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::ui {

// The extended-range part: red, green and blue in extended sRGB (the sRGB curve
// continued beyond 0..1, mirrored below 0), each stored as v × 8192 rounded half
// away from zero and held to ±32767 (about ±4.0 in steps of 1/8192). All zero
// means absent.
struct wideRGB {
  static constexpr float kUnit = 8192;
  static constexpr int32_t kLimit = 32767;

  int16_t r = 0, g = 0, b = 0;

  bool ok() const { return r != 0 || g != 0 || b != 0; }
  std::array<float, 3> rgb() const {
    return {static_cast<float>(r) / kUnit, static_cast<float>(g) / kUnit, static_cast<float>(b) / kUnit};
  }
  bool operator==(const wideRGB&) const = default;
};

// Straight 8-bit sRGB; the zero value is transparent black. With an extended part,
// R, G and B are its sRGB fallback.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  wideRGB wide;

  bool operator==(const Color&) const = default;

  // Alpha scaled by f (clamped; NaN gives 0). Everything else is kept.
  Color Alpha(float f) const;
  // The colour t (clamped to 0..1; NaN counts as 0) of the way to o, on the
  // encoded values with straight alpha; through mixWide when either colour has an
  // extended part.
  Color Mix(const Color& o, float t) const;
  // This colour composited over bg, with bg's alpha.
  Color Over(const Color& bg) const;
  // Rec. 709 luma of the 8-bit components.
  uint8_t gray() const;
  // The display list's colour: the 8-bit fields (the extended part travels as the
  // op's side record, Painter::wide).
  ruvi::scene::Color scene() const { return {R, G, B, A}; }

  // The colour without its extended part (its fallback), for 8-bit-only consumers.
  Color SRGB() const { return {R, G, B, A, {}}; }
  // Red, green and blue in extended sRGB: the extended part when present, else
  // the 8-bit components.
  std::array<float, 3> extended() const;
  // (extended red, green, blue, alpha 0..1) when the colour has an extended part
  // and is not transparent.
  std::optional<std::array<float, 4>> wideRGBA() const;
};

constexpr Color RGB(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255, {}}; }
constexpr Color RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a, {}}; }

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional, white space around
// ignored); anything else is the error "ui: invalid color <s quoted>".
base::Result<Color> parseHex(std::string_view s);
// parseHex for colour literals in code: a bad literal stops the program.
Color Hex(std::string_view s);

// An opaque colour from extended sRGB components: without extended part when they
// lie inside sRGB (within 1/512), otherwise with it and an Oklch gamut-mapped
// fallback. Non-finite components give opaque black.
Color fromWide(float r, float g, float b);
// The mix of the extended components of c and o at t, as fromWide makes it; the
// alpha is 255 and left to the caller.
Color mixWide(const Color& c, const Color& o, float t);
// The side record of an op's fill, second and border colours: one slot per colour
// that has an extended part and is not transparent.
ruvi::scene::WideColors wideSet(const Color& fill, const Color& second, const Color& border);

}  // namespace ruvi::ui
