#pragma once
// Parsers of SVG attribute and CSS values. All are pure: failure is a false flag,
// an empty result or the caller's default, never an error text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/svg/geom.hpp"

namespace ruvi::svg {

// A straight (not premultiplied) colour, channels in 0..1.
struct rgba {
  double r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const rgba&, const rgba&) = default;
};

// Kinds of paintSpec.
inline constexpr uint8_t paintNone = 0, paintColor = 1, paintCurrent = 2, paintRef = 3;

// A paint as written.
struct paintSpec {
  uint8_t kind = paintNone;
  rgba color;         // the colour of paintColor, or the colour fallback of paintRef
  std::string id;     // the referenced id of paintRef
  uint8_t fallback = paintNone;  // paintRef: paintNone, paintColor or paintCurrent
  friend bool operator==(const paintSpec&, const paintSpec&) = default;
};

// A preserveAspectRatio setting: alignment 0 (Min), 0.5 (Mid) or 1 (Max) per axis.
struct aspect {
  bool none = false;
  double ax = 0.5, ay = 0.5;
  bool slice = false;
  friend bool operator==(const aspect&, const aspect&) = default;
};

// a and b are equal after ASCII lower-casing.
bool equalFoldASCII(std::string_view a, std::string_view b);
// Pieces of s split at any of the bytes in seps, empty pieces dropped.
std::vector<std::string_view> fields(std::string_view s, std::string_view seps);
// Words separated by Unicode white space.
std::vector<std::string_view> spaceFields(std::string_view s);

// One finite number that is the whole trimmed text.
std::pair<double, bool> parseNumber(std::string_view s);
// A number or a percentage, clamped to 0..1; def when the text is not one number.
double parseOpacity(std::string_view s, double def);
// A number with an optional unit (px, %, in, cm, mm, q, pt, pc, em, rem, ex; any
// case) in user units; percentages are of ref.
std::pair<double, bool> parseLength(std::string_view s, double ref);

std::pair<rgba, bool> parseColor(std::string_view s);
// The digits after "#": 3, 4, 6 or 8 of them.
std::pair<rgba, bool> parseHex(std::string_view h);
// The arguments of a colour function; empty when they are malformed.
std::vector<std::string> colorArgs(std::string_view s);
std::pair<rgba, bool> parseRGB(std::string_view args);
std::pair<rgba, bool> parseHSL(std::string_view args);

// s is trimmed by its source.
std::pair<paintSpec, bool> parsePaint(std::string_view s);
// The id of a same-document reference url(#id); empty when there is none.
std::string urlID(std::string_view s);

std::pair<box, bool> parseViewBox(std::string_view s);
aspect parseAspect(std::string_view s);
// Fits the view box into a w × h viewport at the origin.
matrix viewBoxTransform(const box& vb, const aspect& par, double w, double h);

}  // namespace ruvi::svg
