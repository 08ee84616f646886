// The editor as the platform's input method sees it: the committed text with the
// composition inserted at the caret (the "virtual text"), with offsets in UTF-16
// units, mapped to and from the editor's character offsets.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/ui/geometry.hpp"

namespace ruvi::ui {

struct textEditor;
struct engine;

// UTF-16 units of the first chars characters of s (clamped to s).
int unitsOfChars(std::string_view s, int chars);
// Characters of s before unit u (a unit inside a surrogate pair counts the pair's
// character as before it; clamped to s).
int charsBeforeUnit(std::string_view s, int u);

// The input method's view of one editor.
struct widgetTextInput {
  textEditor* ed = nullptr;
  engine* rt = nullptr;
  uint64_t id = 0;
  bool processing = false;

  // Virtual text: units → characters and characters → units.
  int virtualRune(int u) const;
  int virtualUnits(int r) const;

  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) const;
  platform::TextSelection Selection() const;
  std::optional<platform::TextRange> MarkedRange() const;

  // After an edit: the bound string's or document's bookkeeping and the blink.
  void publish();
  // Applies the editor's queued edit events before the input method looks.
  void prepare();
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text);
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text, platform::TextRange selected);
  void UnmarkText();

  // The box of the first grapheme cluster of a range (a 1-point caret box for an
  // empty one) in element coordinates, the units it covers, and whether it is in
  // the element's box; the unit offset under an element point. Single-line only.
  struct bounds {
    Rect rect;
    platform::TextRange covered;
    bool ok = false;
  };
  bounds BoundsForRange(platform::TextRange r) const;
  std::optional<int> IndexForPoint(Point p) const;
};

}  // namespace ruvi::ui
