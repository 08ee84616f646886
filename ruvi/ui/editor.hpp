#pragma once
// The editor record of an element: the selection of a text input or of
// selectable static text (code-point positions) as the painter reads it, and the
// bound string, buffer, queued edits, composition and options that the value
// write-back reads. The editing itself belongs to the input code, which completes
// this record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/text/layout.hpp"

namespace ruvi::ui {

struct TextKey;

// One edit made by the user and not yet applied: typed text, an edit command
// ("selectAll", …) or a key press.
struct textEdit {
  uint8_t kind = 0;  // 0 text, 1 command, 2 key
  std::string text;
  platform::Key key = platform::KeyNone;
  platform::Modifiers mods = 0;
};

// The options of a field that decide how queued edits apply.
struct editorOptions {
  bool readOnly = false, password = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(TextKey&)> onTextKey;
};

struct textEditor {
  std::shared_ptr<const text::Layout> layout;  // of a single-layout editor; may be none
  float originX = 0, originY = 0;              // content origin inside the element's box
  int caret = 0, anchor = 0;
  bool visualSelection = false;
  std::vector<text::Range> selected;  // visual mode: the selected logical ranges

  // The bound string and the write-back state: what the platform's text input
  // published since the last write-back (nativeValue: the bound string just
  // before it), the text with its version, the pending edits, the input method's
  // composition.
  std::string* value = nullptr;
  bool nativeDirty = false;
  std::string nativeValue;
  struct {
    std::string text;
    uint64_t version = 0;
  } buf;
  std::vector<textEdit> queue;
  std::string compose;
  // The live options, and the ones in force when the field was last built.
  bool readOnly = false, password = false, multiline = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(TextKey&)> onTextKey;
  editorOptions shown;
  std::string placeholder;

  // Applies the queued edits in order and empties the queue; the version rises
  // when the text changed.
  void process();
  // Loads a text programmatically; caret and anchor stay inside it.
  void setText(std::string_view t);
  // Of the editor's key bindings: whether the field claims a key press (it is then
  // queued as an edit and routed no further), and the application's text-key hook
  // (true: it handled the key).
  bool wants(platform::Modifiers mods, platform::Key key) const;
  bool textKey(platform::Modifiers mods, platform::Key key);

  // The selected range: in visual mode from the first range's start to the last
  // one's end (empty at the caret without any); otherwise caret and anchor in order.
  std::pair<int, int> selection() const {
    if (visualSelection) {
      if (selected.empty()) return {caret, caret};
      return {selected.front().Start, selected.back().End};
    }
    return caret < anchor ? std::pair{caret, anchor} : std::pair{anchor, caret};
  }
};

}  // namespace ruvi::ui
