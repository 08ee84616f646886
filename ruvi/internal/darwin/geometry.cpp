// Screen coordinates and colours.
#include "ruvi/internal/darwin/geometry.hpp"

#include <cmath>

namespace ruvi::darwin {
namespace {

// Halves away from zero, as std::round does.
int whole(double v) { return static_cast<int>(std::round(v)); }

}  // namespace

// Turns rectangles between the two coordinate systems with one vertical flip, top = h - y -
// height, which is its own inverse. On a 900-point screen, y 100 with height 200 gives 600, and
// 600 gives 100 back.
double primaryScreenHeight() {
  const objc::ID screens = send(class_("NSScreen"), "screens");
  // Checked first because objectAtIndex: raises an exception on an empty array.
  if (sendInt(screens, "count") == 0) return 0;
  return msgSendRect(send(screens, "objectAtIndex:", std::uint64_t{0}), sel("frame")).Size.Height;
}

platform::Rect rectFromMac(const NSRect& r) {
  const double h = primaryScreenHeight();
  return {whole(r.Origin.X), whole(h - r.Origin.Y - r.Size.Height), whole(r.Size.Width), whole(r.Size.Height)};
}

NSRect rectToMac(const platform::Rect& r) {
  const double h = primaryScreenHeight();
  return {{static_cast<double>(r.X), h - static_cast<double>(r.Y) - static_cast<double>(r.Height)},
          {static_cast<double>(r.Width), static_cast<double>(r.Height)}};
}

objc::ID nsColor(const platform::Color& c) {
  // Dividing by 255.0 keeps the fraction: 255 becomes 1.0, 51 becomes 0.2.
  return msgSendColor(class_("NSColor"), sel("colorWithSRGBRed:green:blue:alpha:"), c.R / 255.0, c.G / 255.0,
                      c.B / 255.0, c.A / 255.0);
}

}  // namespace ruvi::darwin
