#pragma once
// Small recognised-line fixtures for the tests of this package.
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "internal/platform/ocrlines.hpp"

namespace zindrel::platform::testing {

inline core::Rect pixels(double x0, double y0, double x1, double y1) {
  return core::Rect{x0, y0, x1 - x0, y1 - y0};
}

// A line at (x, y) of height h whose characters are cw wide each, side by side.
inline OCRLine textLine(const std::string& text, double x, double y, double cw, double h) {
  std::vector<CharBox> chars;
  const std::size_t n = base::utf8::RuneCount(text);
  for (std::size_t i = 0; i < n; ++i) chars.push_back({x + cw * i, x + cw * (i + 1)});
  return recognizedLine(text, x, y, x + cw * n, y + h, chars, pixels);
}

// A line with the given character extents.
inline OCRLine charLine(const std::string& text, double y, double h, std::vector<CharBox> chars) {
  const double x0 = chars.empty() ? 0 : chars.front().X0;
  const double x1 = chars.empty() ? 0 : chars.back().X1;
  return recognizedLine(text, x0, y, x1, y + h, chars, pixels);
}

// A line with a box and no character boxes (enough for layout).
inline OCRLine boxLine(const std::string& text, double x, double y, double w, double h) {
  OCRLine l;
  l.Text = text;
  l.Rect = core::Rect{x, y, w, h};
  return l;
}

}  // namespace zindrel::platform::testing
