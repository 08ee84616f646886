#pragma once
// Coloured and weighted ranges of a text input, and their merge into ordered,
// non-overlapping pieces for the field painter.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/ui/core/rgba.hpp"

namespace ruvi::ui {

// A styled span of a field's text, in characters. A colour with alpha 0 and a
// weight of 0 mean "not given".
struct TextRange {
  int Start = 0, End = 0;
  ui::Color Color;
  int Weight = 0;
};

// Indices into the given ranges kept as a max-heap on the index itself: its top is
// the range given last among those it holds, so later ranges win.
struct rangeHeap {
  std::vector<int> items;

  void push(int i);
  // The latest-given range still covering pos; ranges ended by pos are dropped
  // lazily, only when they reach the root.
  std::pair<int, bool> top(const std::vector<TextRange>& given, int pos);
};

// Scratch storage of the merge, kept between merges so that styling a field every
// frame does not allocate.
struct rangeMerge {
  std::vector<TextRange> given;
  std::vector<int> points;
  std::vector<int> starts;
  rangeHeap all, colors, weights;

  // Rewrites ranges (in the order given) into ordered pieces, each coloured by the
  // last-given coloured range and weighted by the last-given weighted range that
  // covers it; equal touching pieces are joined, uncovered gaps left out.
  void run(std::vector<TextRange>& ranges);
};

struct textEditor;

// A key press handed to a field's OnTextKey hook. It reads and replaces the
// field's text only while that hook runs: the editor's key sequence tells a kept
// TextKey from the current one.
struct TextKey {
  platform::Key Key = platform::KeyNone;
  platform::Modifiers Mods = 0;
  textEditor* editor = nullptr;
  uint64_t seq = 0;

  // The committed text, without the composition.
  std::string Text() const;
  void SetText(std::string_view text);

 private:
  void check() const;
};

// A read-only view of a text area's logical lines, for the application; empty
// until TrackLines stores the editor.
struct TextLines {
  textEditor* editor = nullptr;

  int Count() const;
  float Top(int i) const;
  float Height() const { return Top(Count()); }
  int At(float y) const;
  std::vector<int>& AppendRows(std::vector<int>& dst, int i) const;
  std::vector<int> Rows(int i) const {
    std::vector<int> dst;
    return AppendRows(dst, i);
  }

 private:
  float lineHeight() const;
};

}  // namespace ruvi::ui
