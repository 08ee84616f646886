#pragma once
// One reading of the word under the pointer, with its context, as the capture
// hands it to the controller. An empty record is what a failed capture returns
// beside its error.
#include <string>

#include "internal/core/settings.hpp"

namespace zindrel::core {

struct Capture {
  std::string Token;      // the word under the pointer
  std::string Line;       // its text line; a one-word element's whole value, trimmed
  std::string PrevLine;   // the line before Line, empty when none
  std::string NextLine;   // the line after Line, empty when none
  std::string Sentence;   // the sentence holding the word
  std::string Paragraph;  // the paragraph holding the word
  bool Clipped = false;   // the paragraph runs into the edge of the recognised area
  std::string Method;     // "AX" (accessibility, plain or web text) or "OCR"
  std::string AppName;    // localized name of the frontmost application; empty when unknown
  std::string Lang;       // language code of the word (a Language's Code, as DetectLang gives it)
  Rect WordRect;          // the word's box in global screen points (origin top-left, y down)

  bool operator==(const Capture&) const = default;
};

}  // namespace zindrel::core
