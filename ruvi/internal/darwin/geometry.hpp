#pragma once
// Screen coordinates and colours: the one place where the backend converts between the
// framework's top-left integer points and AppKit's bottom-left floating-point ones (the
// flip base is the primary screen's height, read afresh each time), and where a
// framework colour becomes an NSColor. Main thread (they send AppKit messages).
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/geometry.hpp"

namespace ruvi::darwin {

// The height of the first NSScreen's frame; 0 without a screen.
double primaryScreenHeight();
// AppKit screen rectangle → top-left rectangle, each value rounded on its own (halves
// away from zero).
platform::Rect rectFromMac(const NSRect& r);
// Top-left rectangle → AppKit screen rectangle (exact).
NSRect rectToMac(const platform::Rect& r);
// An autoreleased sRGB NSColor of the 8-bit colour.
objc::ID nsColor(const platform::Color& c);

}  // namespace ruvi::darwin
