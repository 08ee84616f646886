/*
 * Keeps the styled ranges of a text input, cuts overlapping ones into ordered pieces, and gives a
 * key hook timed access to the field's text. Ranges gather in call order, which decides the winner
 * where they overlap. The first sort after an addition merges them in place and sets a flag, so
 * that later sorts return at once. The merge sweeps over the sorted end points with separate heaps
 * for coverage, colour and weight. A key handed to the hook carries a sequence number that is
 * checked before the text is read or replaced.
 */
#include "ruvi/ui/text/textranges.hpp"

#include <algorithm>

#include "base/log.hpp"

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/text/input_method.hpp"

namespace ruvi::ui {

void rangeHeap::push(int i) {
  items.push_back(i);
  size_t c = items.size() - 1;
  while (c > 0) {
    size_t p = (c - 1) / 2;
    if (items[p] >= items[c]) break;
    std::swap(items[p], items[c]);
    c = p;
  }
}

std::pair<int, bool> rangeHeap::top(const std::vector<TextRange>& given, int pos) {
  while (!items.empty() && given[items[0]].End <= pos) {
    // The last item replaces the root and sinks past larger indices. With a single item this
    // leaves the heap empty.
    items[0] = items.back();
    items.pop_back();
    size_t c = 0;
    for (;;) {
      size_t l = 2 * c + 1, r = l + 1, big = c;
      if (l < items.size() && items[l] > items[big]) big = l;
      if (r < items.size() && items[r] > items[big]) big = r;
      if (big == c) break;
      std::swap(items[c], items[big]);
      c = big;
    }
  }
  if (items.empty()) return {0, false};
  return {items[0], true};
}

void rangeMerge::run(std::vector<TextRange>& ranges) {
  given.assign(ranges.begin(), ranges.end());
  points.clear();
  for (const auto& r : given) {
    points.push_back(r.Start);
    points.push_back(r.End);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  starts.clear();
  for (int i = 0; i < int(given.size()); ++i) starts.push_back(i);
  std::stable_sort(starts.begin(), starts.end(), [&](int a, int b) { return given[a].Start < given[b].Start; });
  // The sweep leaves entries behind, and in the next run their indices would point into other
  // ranges.
  all.items.clear();
  colors.items.clear();
  weights.items.clear();

  ranges.clear();
  size_t next = 0;
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    int a = points[k], b = points[k + 1];
    // Red [0,10) then blue [5,15) gives the points 0, 5, 10, 15. At 5 both are in the colour heap
    // and index 1, blue, is on top.
    for (; next < starts.size() && given[starts[next]].Start <= a; ++next) {
      int i = starts[next];
      all.push(i);
      if (given[i].Color.A != 0) colors.push(i);
      if (given[i].Weight != 0) weights.push(i);
    }
    if (!all.top(given, a).second) continue;
    TextRange piece{.Start = a, .End = b};
    if (auto [i, ok] = colors.top(given, a); ok) piece.Color = given[i].Color;
    if (auto [i, ok] = weights.top(given, a); ok) piece.Weight = given[i].Weight;
    if (!ranges.empty() && ranges.back().End == a && ranges.back().Color == piece.Color &&
        ranges.back().Weight == piece.Weight) {
      ranges.back().End = b;
    } else {
      ranges.push_back(piece);
    }
  }
  given.clear();
  points.clear();
  starts.clear();
}

bool textEditor::textKey(platform::Modifiers mods, platform::Key key) {
  // The hook sees the text with every edit queued before the key applied.
  if (client) client->prepare();
  // Raised before k is built, so a copy kept from an earlier key fails check() even while this
  // hook runs.
  ++keySeq;
  keying = true;
  TextKey k{.Key = key, .Mods = mods, .editor = this, .seq = keySeq};
  struct keyingEnd {
    bool& keying;
    ~keyingEnd() { keying = false; }
  } end{keying};
  return onTextKey && onTextKey(k);
}

void TextKey::check() const {
  if (!editor || !editor->keying || editor->keySeq != seq)
    base::Fatal("ui: a TextKey is valid only while its OnTextKey fn runs");
}

std::string TextKey::Text() const {
  check();
  return editor->String();
}

void TextKey::SetText(std::string_view text) {
  check();
  // A document holds the text itself, so the buffer is reloaded from its snapshot. Without one,
  // the composition and the bound string are updated here.
  if (editor->document) {
    editor->document->Set(text);
    editor->loadBuffer(editor->document->Snapshot());
  } else {
    editor->setText(text);
    editor->compose.clear();
    if (editor->value) *editor->value = editor->String();
  }
  if (editor->client && editor->client->rt) {
    editor->client->rt->consumed = true;
    editor->client->rt->requestFrame();
  }
}

void textEditor::setTextSelection(int start, int end) {
  // Resets the whole selection part, so that no visual selection outlives the new one. A start
  // after end is kept as a backward selection.
  static_cast<editorSelection&>(*this) = editorSelection{};
  anchor = std::clamp(start, 0, buf.n);
  caret = std::clamp(end, 0, buf.n);
  hasDesired = false;
  if (area) areaReveal(area);
}

void textEditor::textRanges(const TextRange& r) {
  // Empty and inverted ranges style nothing; ranges past the text's end are kept
  // as given (the painter clips them).
  if (r.End <= r.Start) return;
  ranges.push_back(r);
  apart = false;
}

void textEditor::sortRanges() {
  if (apart) return;
  merge.run(ranges);
  apart = true;
}

}  // namespace ruvi::ui
