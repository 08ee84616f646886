#pragma once
// Recognised lines in the caller's coordinates: screen points for screenshots, image
// pixels for an arbitrary image. Word picking, paragraphs and blocks read them.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/settings.hpp"

namespace zindrel::platform {

// One word token of a line with its box: from the left edge of its first character
// to the right edge of its last, over the line's full height.
struct OCRWord {
  std::string Text;
  core::Rect Rect;

  bool operator==(const OCRWord&) const = default;
};

// One recognised line.
struct OCRLine {
  std::string Text;  // as the recogniser gave it
  core::Rect Rect;   // the line's box
  // The word tokens of Text (core::Tokens) that have boxes, in text order.
  std::vector<OCRWord> Words;
  // Exactly one box per code point of Text, in order (word picking indexes it with
  // code-point offsets); each spans the line's full height.
  std::vector<core::Rect> Runes;

  bool operator==(const OCRLine&) const = default;
};

// A character's horizontal extent in the recogniser's pixels.
struct CharBox {
  double X0 = 0;
  double X1 = 0;
};

// Turns a pixel box (x0, y0, x1, y1) into the caller's rectangle.
using BoxMapping = std::function<core::Rect(double x0, double y0, double x1, double y1)>;

// The record of a line recognised with text, box (x0, y0)-(x1, y1) and one extent per
// character, mapped into the caller's coordinates. Characters that came from one
// entry of the recogniser's dictionary share an extent and stay separate runes.
// Should chars fall short of the text's code points, the missing runes get
// zero-width boxes at the line's right edge (never picked), so Runes keeps one entry
// per code point; extra extents are ignored. A token reaching past the last extent
// has no word box.
OCRLine recognizedLine(std::string_view text, double x0, double y0, double x1, double y1,
                       std::span<const CharBox> chars, const BoxMapping& mapping);

}  // namespace zindrel::platform
