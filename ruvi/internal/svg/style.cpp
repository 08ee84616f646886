/*
 * Turns an element's declarations into its computed style, starting from its parent's. The result
 * begins as a copy of the parent, so inherited properties need no work; the properties that do not
 * inherit are then reset, and the declarations are applied over that in list order, so a later one
 * overrides an earlier one. Text is read by the parsers of values.hpp, and their success flag or
 * default decides whether a field changes. Nothing is shared between calls, but a parent must be
 * computed before its children.
 */
#include "ruvi/internal/svg/style.hpp"

#include <cmath>

#include "base/text.hpp"

namespace ruvi::svg {

// Names are compared exactly, in lower case. This matters most for properties that computeStyle
// has reset: opacity="inherit" under a parent at 0.5 gives 0.5, not 1.
void style::inherit(std::string_view name, const style& p) {
  if (name == "fill") fill = p.fill;
  else if (name == "fill-opacity") fillOpacity = p.fillOpacity;
  else if (name == "fill-rule") fillEvenOdd = p.fillEvenOdd;
  else if (name == "stroke") stroke = p.stroke;
  else if (name == "stroke-width") strokeWidth = p.strokeWidth;
  else if (name == "stroke-opacity") strokeOpacity = p.strokeOpacity;
  else if (name == "stroke-linecap") cap = p.cap;
  else if (name == "stroke-linejoin") join = p.join;
  else if (name == "stroke-miterlimit") miterLimit = p.miterLimit;
  else if (name == "stroke-dasharray") dashes = p.dashes;
  else if (name == "stroke-dashoffset") dashOffset = p.dashOffset;
  else if (name == "opacity") opacity = p.opacity;
  else if (name == "color") {
    // The flag travels with the colour, so one set by an earlier declaration of the same element
    // is undone too.
    color = p.color;
    colorSet = p.colorSet;
  } else if (name == "display") display = p.display;
  else if (name == "visibility") visible = p.visible;
  else if (name == "paint-order") strokeFirst = p.strokeFirst;
  else if (name == "clip-path") clipPath = p.clipPath;
  else if (name == "clip-rule") clipEvenOdd = p.clipEvenOdd;
  else if (name == "mask") mask = p.mask;
  else if (name == "mask-type") maskAlpha = p.maskAlpha;
  else if (name == "stop-color") stopColor = p.stopColor;
  else if (name == "stop-opacity") stopOpacity = p.stopOpacity;
}

std::vector<double> parseDashes(std::string_view s, double ref) {
  if (s == "none") return {};
  std::vector<double> out;
  double sum = 0;
  for (const auto piece : fields(s, ", \t\n\r")) {
    const auto [v, ok] = parseLength(piece, ref);
    // One unreadable or negative piece discards the whole list, not just that piece.
    if (!ok || v < 0) return {};
    out.push_back(v);
    sum += v;
  }
  // Covers an empty list and one of zeros alone; the negated test also refuses a NaN sum, which
  // "sum <= 0" would let through.
  if (!(sum > 0)) return {};
  if (out.size() % 2 == 1) out.insert(out.end(), out.begin(), out.end());
  return out;
}

style computeStyle(const elem& e, const style& parent, double vw, double vh) {
  style s = parent;
  // From here to stopOpacity are the properties that do not inherit. Without the reset, a group at
  // opacity 0.5 would pass 0.5 on to each child as well.
  s.opacity = 1;
  s.display = true;
  s.clipPath.clear();
  s.mask.clear();
  s.maskAlpha = false;
  s.stopColor = initialStyle.stopColor;
  s.stopOpacity = 1;
  // Percentages that belong to neither axis refer to the diagonal divided by √2: a 300 × 400
  // viewport gives √125000 ≈ 353.55, so a stroke-width of 10% is about 35.36.
  const double ref = std::sqrt(0.5 * (vw * vw + vh * vh));

  // An unknown keyword leaves the field as it was.
  auto rule = [](std::string_view v, bool& field) {
    if (v == "evenodd") field = true;
    else if (v == "nonzero") field = false;
  };
  for (const auto& [name, v] : e.props) {
    // Handled before the parsers, so none of them has to know the word.
    if (v == "inherit") {
      s.inherit(name, parent);
      continue;
    }
    if (name == "fill" || name == "stroke") {
      if (const auto [p, ok] = parsePaint(v); ok) (name == "fill" ? s.fill : s.stroke) = p;
    } else if (name == "color") {
      // Keeps the colour s already holds, since color cannot refer to itself.
      if (equalFoldASCII(v, "currentColor")) continue;
      if (const auto [c, ok] = parseColor(v); ok) {
        s.color = c;
        s.colorSet = true;
      }
    } else if (name == "fill-opacity") {
      // The current value is passed as the default, so unreadable text changes nothing.
      s.fillOpacity = parseOpacity(v, s.fillOpacity);
    } else if (name == "stroke-opacity") {
      s.strokeOpacity = parseOpacity(v, s.strokeOpacity);
    } else if (name == "opacity") {
      s.opacity = parseOpacity(v, s.opacity);
    } else if (name == "stop-opacity") {
      s.stopOpacity = parseOpacity(v, s.stopOpacity);
    } else if (name == "fill-rule") {
      rule(v, s.fillEvenOdd);
    } else if (name == "clip-rule") {
      rule(v, s.clipEvenOdd);
    } else if (name == "stroke-width") {
      // Zero is a valid width; a negative one is ignored.
      if (const auto [w, ok] = parseLength(v, ref); ok && w >= 0) s.strokeWidth = w;
    } else if (name == "stroke-linecap") {
      if (v == "butt") s.cap = 0;
      else if (v == "round") s.cap = 1;
      else if (v == "square") s.cap = 2;
    } else if (name == "stroke-linejoin") {
      // The two newer join kinds fall back to a plain miter.
      if (v == "miter" || v == "miter-clip" || v == "arcs") s.join = 0;
      else if (v == "round") s.join = 1;
      else if (v == "bevel") s.join = 2;
    } else if (name == "visibility") {
      if (v == "visible") s.visible = true;
      else if (v == "hidden" || v == "collapse") s.visible = false;
    } else if (name == "stroke-miterlimit") {
      if (const auto [m, ok] = parseNumber(v); ok && m >= 1) s.miterLimit = m;
    } else if (name == "stroke-dasharray") {
      s.dashes = parseDashes(v, ref);
    } else if (name == "stroke-dashoffset") {
      // Unlike the width, an offset may be negative.
      if (const auto [o, ok] = parseLength(v, ref); ok) s.dashOffset = o;
    } else if (name == "display") {
      s.display = v != "none";
    } else if (name == "mask-type") {
      s.maskAlpha = v == "alpha";
    } else if (name == "clip-path") {
      // "none" is not a url(), so it gives an empty id and clears the reference.
      s.clipPath = urlID(v);
    } else if (name == "mask") {
      s.mask = urlID(v);
    } else if (name == "paint-order") {
      s.strokeFirst = false;
      // The first of the two words decides and others are skipped: "markers stroke" puts the
      // stroke first, "normal" leaves the fill first.
      for (const auto w : spaceFields(v)) {
        if (w == "fill" || w == "stroke") {
          s.strokeFirst = w == "stroke";
          break;
        }
      }
    } else if (name == "stop-color") {
      if (equalFoldASCII(v, "currentColor")) {
        // Kept as a reference to the colour instead of a copy of s.color, because a color
        // declaration may still follow in the same list.
        s.stopColor = paintSpec{paintCurrent, {}, {}, paintNone};
      } else if (const auto [c, ok] = parseColor(v); ok) {
        s.stopColor = paintSpec{paintColor, c, {}, paintNone};
      }
    }
  }
  return s;
}

}  // namespace ruvi::svg
