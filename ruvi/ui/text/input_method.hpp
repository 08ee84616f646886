// The editor as the platform's input method sees it: the committed text with the
// composition inserted at the caret (the "virtual text"), with offsets in UTF-16
// units, mapped to and from the editor's character offsets. A composition opens
// one undo step for all its changes; the platform gets the text-input state only
// when it changed (engine::updateTextInput).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

struct textEditor;
struct engine;

// UTF-16 units of the first chars characters of s (clamped to s).
int unitsOfChars(std::string_view s, int chars);
// Characters of s before unit u (a unit inside a surrogate pair counts the pair's
// character as before it; clamped to s).
int charsBeforeUnit(std::string_view s, int u);

// An element's own answers to the platform's input method, in element
// coordinates and UTF-16 units of the text it shows.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  struct bounds {
    Rect rect;
    platform::TextRange covered;
    bool ok = false;
  };
  virtual bounds BoundsForRange(platform::TextRange r) = 0;
  virtual std::optional<int> IndexForPoint(Point p) = 0;
  virtual std::optional<platform::TextRange> MarkedRange() = 0;
  // Without a range: over the marked text, else the selection.
  virtual void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) = 0;
  virtual platform::TextSelection Selection() = 0;
  virtual void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                             platform::TextRange selected) = 0;
  virtual std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) = 0;
  virtual void UnmarkText() = 0;
};

// The input method's view of one editor; every operation first applies the
// editor's queued edits.
struct widgetTextInput final : TextInputClient {
  textEditor* ed = nullptr;
  engine* rt = nullptr;
  uint64_t id = 0;
  bool processing = false;

  // Virtual text: units → characters and characters → units.
  int virtualRune(int u) const;
  int virtualUnits(int r) const;

  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  platform::TextSelection Selection() override;
  std::optional<platform::TextRange> MarkedRange() override;

  // The single-line layout, reshaped first when the text, the composition, the
  // password flag or the text system changed since it was shaped.
  std::shared_ptr<const text::Layout> layout();
  // After an edit: the bound string's or document's bookkeeping and the blink.
  void publish();
  // Applies the editor's queued edit events before the input method looks.
  void prepare();
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override;
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override;
  void UnmarkText() override;
  // The box of the first grapheme cluster of a range (a 1-point caret box for an
  // empty one), the units it covers, and whether it is in the element's box; the
  // unit offset under a point, in a single-line field or a text area.
  bounds BoundsForRange(platform::TextRange r) override;
  std::optional<int> IndexForPoint(Point p) override;
};

}  // namespace ruvi::ui
