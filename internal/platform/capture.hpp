#pragma once
// The one call for the word under the pointer: accessibility text of the application
// under it first, recognition of a screenshot around it second. The record comes back
// with the frontmost application's name and the word's language.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/platform/ocr.hpp"

namespace zindrel::platform {

// Applications whose text is always read from a screenshot, never through accessibility
// (their accessibility text is missing or misleading), by exact bundle identifier.
bool ocrOnlyApp(std::string_view bundleID);

// True when at least one code point of text is a Unicode letter.
bool hasLetter(std::string_view text);

// What a refine operation gives: the fuller record (with the application name and the
// language, also when the recognition failed) and the recognition's error, if any.
struct Refined {
  core::Capture Capture;
  std::optional<base::Error> Error;
};
using CaptureRefine = std::function<Refined()>;

struct Captured {
  core::Capture Capture;
  // Computes fuller context later, on any thread, once or never; empty when the capture
  // is complete (always for accessibility text, and for wide captures).
  CaptureRefine Refine;
};

// The word at (x, y) (global screen points). ocr false takes no screenshot; wide asks
// recognition for its larger area (sentence and paragraph translation). Recognition
// errors stay the wrapped cause, so Is(ErrNoScreenRecording) finds a missing permission.
base::Result<Captured> Capture(double x, double y, bool ocr, bool wide);

// Recognition's refine operation with the finishing step of a capture: the application
// name and the language set on whatever record it gives, its error kept unchanged.
CaptureRefine finishRefine(RefineFn inner, std::string appName);

}  // namespace zindrel::platform
