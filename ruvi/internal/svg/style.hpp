#pragma once
// The computed style of one element: the 22 properties, each from the element's
// own declarations, inherited from the parent, or initial.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/internal/svg/dom.hpp"
#include "ruvi/internal/svg/values.hpp"

namespace ruvi::svg {

struct style {
  paintSpec fill{paintColor, {0, 0, 0, 1}, {}, paintNone};
  paintSpec stroke;
  double fillOpacity = 1, strokeOpacity = 1;
  bool fillEvenOdd = false, clipEvenOdd = false;
  double strokeWidth = 1, miterLimit = 4;
  uint8_t cap = 0;   // butt, round, square
  uint8_t join = 0;  // miter, round, bevel
  std::vector<double> dashes;  // empty, or an even count with a positive sum
  double dashOffset = 0;
  rgba color;
  bool colorSet = false;  // a colour was given here or on an ancestor
  bool visible = true;
  bool strokeFirst = false;
  double opacity = 1;
  bool display = true;
  std::string clipPath, mask;  // referenced ids, empty for none
  bool maskAlpha = false;
  paintSpec stopColor{paintColor, {0, 0, 0, 1}, {}, paintNone};
  double stopOpacity = 1;

  // Copies the parent's value of the named property; any other name changes nothing.
  void inherit(std::string_view name, const style& parent);
  friend bool operator==(const style&, const style&) = default;
};

// The parent style of a document element.
inline const style initialStyle{};

// The element's style under parent in a vw × vh viewport; never fails: a value
// that does not parse leaves its property as it was.
style computeStyle(const elem& e, const style& parent, double vw, double vh);
// A stroke-dasharray value; percentages are of ref. Empty for "none" and for any
// invalid list.
std::vector<double> parseDashes(std::string_view s, double ref);

}  // namespace ruvi::svg
