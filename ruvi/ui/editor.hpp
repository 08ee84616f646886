#pragma once
// The editor record of an element as the painter reads it: the selection of a
// text input or of selectable static text (code-point positions). The editing
// itself belongs to the input code, which completes this record.
#include <memory>
#include <utility>
#include <vector>

#include "ruvi/internal/text/layout.hpp"

namespace ruvi::ui {

struct textEditor {
  std::shared_ptr<const text::Layout> layout;  // of a single-layout editor; may be none
  float originX = 0, originY = 0;              // content origin inside the element's box
  int caret = 0, anchor = 0;
  bool visualSelection = false;
  std::vector<text::Range> selected;  // visual mode: the selected logical ranges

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
