#pragma once
// The word under the pointer read from the accessibility interface of the application
// under it: text ranges of text elements, text markers of web content, elements whose
// value or title is one word, then the text ranges of a few ancestors. No screenshot.
//
// Accessibility ranges count UTF-16 units; everything handed on counts code points.
// Each request waits at most the messaging time-out (0.25 s).
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/platform/binding.hpp"

namespace zindrel::platform {

// The word at (x, y) (global screen points) with its context; Method "AX", Clipped
// false. Errors: "光标处没有可访问的元素（AXError <code>）" when nothing is there,
// "元素不支持按位置取字（<roles joined by " < ">）" when no source gave a word, or the
// binding's error.
base::Result<core::Capture> CaptureAX(double x, double y);

// The text sources: an empty answer only means the next source is tried. el is not
// consumed.
std::optional<core::Capture> axTextInElement(CFTypeRef el, double x, double y);
std::optional<core::Capture> axWebText(CFTypeRef el, double x, double y);
std::optional<core::Capture> axSingleToken(CFTypeRef el, double x, double y);

// One web-text attempt on one element. Reason is empty when there was no marker at the
// point, else why the attempt was given up (for the debug log only).
struct WebAttempt {
  core::Capture Capture;
  bool Ok = false;
  std::string Reason;
};
WebAttempt webTextAt(CFTypeRef el, double x, double y);

// The marker range from a to b (either order); null when the element gives none. The
// caller releases it; call inside withPool (the marker array is autoreleased).
CFTypeRef markerRange(CFTypeRef el, CFTypeRef a, CFTypeRef b);
// The text of a marker range with no-break spaces made plain spaces; empty for null.
std::string markerString(CFTypeRef el, CFTypeRef range);
// The box of a marker range, when readable and not empty.
std::optional<core::Rect> markerBounds(CFTypeRef el, CFTypeRef range);

// Switches on manual accessibility for the application once per process id (the id
// is noted before the attempt, whatever its outcome). Safe from any thread.
void enableManualAccessibility(std::int32_t pid);

// Debug log of the element at (x, y) and three ancestors: role, subrole, text length and
// parameterised attribute names.
void debugAXElement(double x, double y);

// A box as "{X:1 Y:2 W:3 H:4}".
std::string boxText(const core::Rect& r);

}  // namespace zindrel::platform
