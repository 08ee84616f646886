// The editor's selection: its bounds and ranges, logical and visual moves, the
// visual selection of bidirectional text as logical ranges, visual caret steps and
// hit-testing. Text areas lay out each paragraph by itself; their paragraph
// layouts join these operations with the text area.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"

namespace ruvi::ui {

// Assigning through the base type resets just the selection part of the editor to its defaults,
// anchor 0 included, and leaves the text and settings alone.
void textEditor::selectAll() {
  static_cast<editorSelection&>(*this) = editorSelection{};
  caret = buf.n;
}

// The logical move: it drops the visual ranges, so the selection is again the plain span between
// anchor and caret. Without extend the anchor follows and that span is empty.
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
  if (area) areaReveal(area);
}

void textEditor::movePosition(int pos, text::Affinity aff, bool extend) {
  if (!extend) {
    move(pos, false);
    // Set after move, which resets both affinities to Downstream.
    caretAffinity = anchorAffinity = aff;
    return;
  }
  caret = std::clamp(pos, 0, buf.n);
  caretAffinity = aff;
  coalesce = false;
  visualSelection = true;
  // Computed once the caret and its affinity are in place, since visualRanges reads both;
  // selectedRanges then hands out this stored result.
  selected = visualRanges();
  if (area) areaReveal(area);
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
    const int a = std::clamp(r.Start, 0, buf.n);
    // The lower bound is the clamped start, so a range reaching past the text gives a shorter or
    // empty slice, not a reversed one.
    out += buf.slice(a, std::clamp(r.End, a, buf.n));
  }
  return out;
}

std::vector<text::Range> textEditor::visualRanges() const {
  if (!area) {
    if (!layout) return {};
    return layout->SelectionRanges({anchor, anchorAffinity}, {caret, caretAffinity});
  }
  // Each paragraph is laid out by itself: collect its ranges between the two ends,
  // with the line feeds between paragraphs, then sort and merge.
  text::CaretPosition first{anchor, anchorAffinity}, last{caret, caretAffinity};
  int pf = buf.para(anchor), pl = buf.para(caret);
  // The ends are put in paragraph order, each keeping its own affinity, so the loop can run
  // forward when the caret is before the anchor.
  if (pl < pf) {
    std::swap(first, last);
    std::swap(pf, pl);
  }
  std::vector<text::Range> all;
  for (int p = pf; p <= pl; p++) {
    const int base = buf.start(p);
    if (const auto l = areaParaLayout(area, p)) {
      // Layout indexes count from the paragraph's start, hence the base. Paragraphs between the
      // two ends are taken whole, from 0 to their rune count.
      const text::CaretPosition from = p == pf ? text::CaretPosition{first.Index - base, first.Affinity}
                                               : text::CaretPosition{0, text::Downstream};
      const text::CaretPosition to = p == pl ? text::CaretPosition{last.Index - base, last.Affinity}
                                             : text::CaretPosition{static_cast<int>(l->Runes.size()), text::Upstream};
      for (const text::Range& r : l->SelectionRanges(from, to)) all.push_back({r.Start + base, r.End + base});
    }
    if (p != pl) {
      // The line feed is in neither paragraph's layout: in "ab\ncd" the second paragraph starts at
      // 3, which adds the range 2 to 3.
      const int next = buf.start(p + 1);
      all.push_back({next - 1, next});
    }
  }
  std::sort(all.begin(), all.end(), [](const text::Range& x, const text::Range& y) { return x.Start < y.Start; });
  std::vector<text::Range> out;
  for (const text::Range& r : all) {
    // Touching ranges merge as well as overlapping ones, so 0-2, 2-3 and 3-5 come out as 0-5.
    if (!out.empty() && r.Start <= out.back().End)
      out.back().End = std::max(out.back().End, r.End);
    else
      out.push_back(r);
  }
  return out;
}

text::CaretPosition textEditor::visualNext(int dir) {
  const int p = area ? buf.para(caret) : 0;
  const auto l = area ? areaParaLayout(area, p) : layout;
  if (!l) {
    // Without a layout there is no visual order, so the step goes by clusters in text order.
    const int q = dir < 0 ? graphemes.prev(buf, caret) : graphemes.next(buf, caret);
    return {q, caretAffinity};
  }
  const int base = area ? buf.start(p) : 0;
  const text::CaretPosition here{caret - base, caretAffinity};
  const text::CaretPosition q = l->MoveCaret(here, dir);
  if (!area) return q;
  if (q != here) return {base + q.Index, q.Affinity};
  // At the paragraph's visual edge the step leaves it, toward the paragraph that
  // lies that way in its direction.
  int d = dir < 0 ? -1 : 1;
  // In a right-to-left paragraph, left leads forward in the text, so the direction is turned round
  // before choosing the neighbour.
  if (!l->Lines.empty() && l->Lines.front().RTL) d = -d;
  if (p + d < 0 || p + d > buf.para(buf.n)) return {caret, caretAffinity};
  if (d > 0) return {buf.start(p + 1), text::Downstream};
  // One before the paragraph's start is the end of the previous one, ahead of its line feed. At
  // the first and last paragraph the check above leaves the caret where it is.
  return {buf.start(p) - 1, text::Upstream};
}

text::CaretPosition textEditor::collapseVisual(int dir) const {
  const text::CaretPosition a{anchor, anchorAffinity}, c{caret, caretAffinity};
  const int p = area ? buf.para(caret) : 0;
  if (area && buf.para(anchor) != p) {
    const bool anchorFirst = anchor < caret;
    // Ends in different paragraphs have no common line to compare, so text order decides: left
    // takes the earlier end, right the later.
    return (dir < 0) == anchorFirst ? a : c;
  }
  const auto l = area ? areaParaLayout(area, p) : layout;
  if (!l) return c;
  const int base = area ? buf.start(p) : 0;
  const float xa = l->CaretAt({anchor - base, anchorAffinity}).x;
  const float xc = l->CaretAt({caret - base, caretAffinity}).x;
  // Within one paragraph the x positions decide, as in mixed-direction text the earlier index may
  // lie further right.
  if (dir < 0) return xc > xa ? a : c;
  return xc > xa ? c : a;
}

bool textEditor::caretParagraphRTL() const {
  const auto l = area ? areaParaLayout(area, buf.para(caret)) : layout;
  return l && !l->Lines.empty() && l->Lines.front().RTL;
}

text::CaretPosition textEditor::hitPosition(float x, float y) const {
  if (area) return areaPositionAt(area, x, y);
  if (!layout) return {0, text::Downstream};
  // Turns the pointer position into layout coordinates by taking off the origin and adding the
  // scroll. The layout's index still counts composed text, which textIndex removes.
  const text::CaretPosition p = layout->PositionAt(x - originX + scrollX, y - originY);
  return {textIndex(p.Index), p.Affinity};
}

int textEditor::displayIndex(int i) const {
  // Composed text is shown at the caret, so only positions behind the caret shift; the caret's own
  // index stays at the front of it.
  if (!compose.empty() && i > caret) return i + static_cast<int>(base::utf8::RuneCount(compose));
  return i;
}

int textEditor::textIndex(int d) const {
  int i = d;
  if (!compose.empty()) {
    const int k = static_cast<int>(base::utf8::RuneCount(compose));
    // With the caret at 3 and two composed runes, display positions 4 and 5 both map to 3, and 6
    // maps to 4.
    if (d > caret + k)
      i = d - k;
    else if (d > caret)
      i = caret;
  }
  return std::min(i, buf.n);
}

}  // namespace ruvi::ui
