#pragma once
// ui::TextLayout, a finished, measured text that program code keeps to draw and to
// hit-test, in UTF-16 offsets (the unit of the platform's text ranges) snapped to
// caret stops. Every operation holds the layout's own lock, so one layout may be
// queried from any thread while the UI thread paints it (Painter::TextLayout).
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/text/layout.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

struct Painter;

struct TextCaretPosition {
  int Index = 0;  // UTF-16 offset
  text::Affinity Affinity = text::Downstream;
  bool operator==(const TextCaretPosition&) const = default;
};

struct TextObject {
  int Index = 0;  // UTF-16 offset of the object's character
  ui::Rect Rect;  // layout coordinates
  bool operator==(const TextObject&) const = default;
};

class TextLayout {
 public:
  // Measures p with the text engine (p.Spans: the encoded styles of spans, which
  // the painter draws the text with). The layout never changes afterwards. It is
  // shaped with text::System::Shape, never taken from the shared layout cache, so
  // no other user reaches the text engine's layout it holds.
  static std::shared_ptr<TextLayout> Make(text::System& sys, const text::Params& p, std::vector<Span> spans = {});

  // Caret rectangles are one point wide: (x, line top, 1, line height).
  Rect CaretAt(int index, text::Affinity affinity) const;
  // A position at a line end belongs to the next line.
  Rect Caret(int index) const;
  TextCaretPosition PositionAt(float x, float y) const;
  int IndexAt(float x, float y) const { return PositionAt(x, y).Index; }
  // n visual caret stops away (negative: left), across lines and direction runs.
  TextCaretPosition MoveCaret(int index, text::Affinity affinity, int n) const;
  // The logical ranges the visual selection between the two positions covers.
  std::vector<platform::TextRange> SelectionRanges(int anchor, text::Affinity anchorAffinity, int caret,
                                                   text::Affinity caretAffinity) const;
  // Highlight rectangles of the ranges (either end first), each widened to whole clusters.
  std::vector<Rect> SelectionRects(const std::vector<platform::TextRange>& ranges) const;
  // The caret stop before or after the one at or before index; the ends stay.
  int PreviousBoundary(int index) const;
  int NextBoundary(int index) const;
  // The inline objects, line by line, sitting on their line's baseline.
  std::vector<TextObject> Objects() const;
  std::pair<float, float> Size() const;

 private:
  friend struct Painter;
  TextLayout() = default;  // made by Make only, so the invariants of units_ and boundaries_ hold

  // The character index of a UTF-16 offset snapped to a caret stop: back to the
  // stop at or before it, or, forward, on to the one at or after it.
  int runeAt(int index, bool forward) const;

  mutable std::mutex mu_;
  std::shared_ptr<const text::Layout> l_;
  std::vector<int> units_;       // UTF-16 offset of every character boundary 0 … N
  std::vector<int> boundaries_;  // the caret stops, 0 and N among them
  std::vector<Span> spans_;
};

}  // namespace ruvi::ui
