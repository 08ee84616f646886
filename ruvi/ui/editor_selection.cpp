// The editor's selection: its bounds and ranges, logical and visual moves, the
// visual selection of bidirectional text as logical ranges, visual caret steps and
// hit-testing. Text areas lay out each paragraph by itself; their paragraph
// layouts join these operations with the text area.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/ui/editor.hpp"

namespace ruvi::ui {

// Assigning a fresh editorSelection resets that whole base at once, so ranges and affinities of an
// earlier selection cannot survive.
void textEditor::selectAll() {
  static_cast<editorSelection&>(*this) = editorSelection{};
  caret = buf.n;
}

// Extending leaves the anchor where it is; either way a visual selection ends and the plain
// caret-anchor range counts again.
void textEditor::move(int pos, bool extend) {
  caret = std::clamp(pos, 0, buf.n);
  caretAffinity = text::Downstream;
  visualSelection = false;
  selected.clear();
  if (!extend) {
    anchor = caret;
    anchorAffinity = text::Downstream;
  }
  coalesce = false;
}

void textEditor::movePosition(int pos, text::Affinity aff, bool extend) {
  if (!extend) {
    move(pos, false);
    // Set after move(), which resets both affinities to Downstream.
    caretAffinity = anchorAffinity = aff;
    return;
  }
  caret = std::clamp(pos, 0, buf.n);
  caretAffinity = aff;
  coalesce = false;
  visualSelection = true;
  // Computed last, since visualRanges() reads the caret and affinity just set.
  selected = visualRanges();
}

std::vector<text::Range> textEditor::selectedRanges() const {
  if (visualSelection) return selected;
  const auto [lo, hi] = selection();
  if (lo == hi) return {};
  return {{lo, hi}};
}

std::string textEditor::selectedText() const {
  std::string out;
  for (const text::Range& r : selectedRanges()) {
    // Keeps ranges inside the text: with buf.n 4, the range 3..9 yields 3..4 and 6..9 yields
    // nothing.
    const int a = std::clamp(r.Start, 0, buf.n);
    out += buf.slice(a, std::clamp(r.End, a, buf.n));
  }
  return out;
}

std::vector<text::Range> textEditor::visualRanges() const {
  if (!layout) return {};
  return layout->SelectionRanges({anchor, anchorAffinity}, {caret, caretAffinity});
}

text::CaretPosition textEditor::visualNext(int dir) {
  if (!layout) {
    const int p = dir < 0 ? graphemes.prev(buf, caret) : graphemes.next(buf, caret);
    return {p, caretAffinity};
  }
  return layout->MoveCaret({caret, caretAffinity}, dir);
}

// Picks the selection end lying further left (dir below 0) or right by comparing x, not index:
// with the anchor at x 40 and the caret at 10, -1 gives the caret and 1 the anchor.
text::CaretPosition textEditor::collapseVisual(int dir) const {
  const text::CaretPosition a{anchor, anchorAffinity}, c{caret, caretAffinity};
  if (!layout) return c;
  const float xa = layout->CaretAt(a).x;
  const float xc = layout->CaretAt(c).x;
  if (dir < 0) return xc > xa ? a : c;
  return xc > xa ? c : a;
}

bool textEditor::caretParagraphRTL() const { return layout && !layout->Lines.empty() && layout->Lines.front().RTL; }

text::CaretPosition textEditor::hitPosition(float x, float y) const {
  if (!layout) return {0, text::Downstream};
  const text::CaretPosition p = layout->PositionAt(x - originX + scrollX, y - originY);
  return {textIndex(p.Index), p.Affinity};
}

// The caret itself stays before the composition: with caret 3 and two composed code points, 3
// stays 3 and 4 becomes 6.
int textEditor::displayIndex(int i) const {
  if (!compose.empty() && i > caret) return i + static_cast<int>(base::utf8::RuneCount(compose));
  return i;
}

// Undoes displayIndex(); positions inside the composition fall on the caret. With caret 3 and two
// composed code points, 4 and 5 give 3, and 6 gives 4.
int textEditor::textIndex(int d) const {
  int i = d;
  if (!compose.empty()) {
    const int k = static_cast<int>(base::utf8::RuneCount(compose));
    if (d > caret + k)
      i = d - k;
    else if (d > caret)
      i = caret;
  }
  return std::min(i, buf.n);
}

}  // namespace ruvi::ui
