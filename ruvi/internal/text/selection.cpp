/*
 * Turns a selection into rectangles for a rune range, or into rune ranges for what lies visually
 * between two carets. Both methods go line by line, collect small pieces, sort them and join those
 * that touch. Both also account for runes that fall between two lines, such as a newline, which no
 * line covers.
 */
#include <algorithm>

#include "ruvi/internal/text/layout.hpp"

namespace ruvi::text {

namespace {
constexpr float kTouch = 0.01f;
}

std::vector<Rect> Layout::AppendSelection(std::vector<Rect> dst, int start, int end, bool toEnd) const {
  if (end < start) std::swap(start, end);
  // One past the text, so that line.End < end holds for the last line too and its marker is added.
  if (toEnd) end = static_cast<int>(Runes.size()) + 1;
  const std::size_t entry = dst.size();
  std::vector<Rect> scratch;
  scratch.reserve(16);
  for (std::size_t li = 0; li < Lines.size(); ++li) {
    const Line& line = Lines[li];
    // A line whose End equals start stays in: none of its glyphs are selected, but it may still
    // need the marker for its newline.
    if (line.End < start || line.Start >= end) continue;
    scratch.clear();
    for (const cluster& c : clustersOf(line)) {
      int s = std::max(start, c.start), e = std::min(end, c.start + c.runes);
      if (e <= s || c.runes <= 0) continue;
      // A partly selected cluster gets its share of the width by rune count. With a two-rune
      // ligature starting at rune 1 and spanning x 10 to 30, a selection from rune 2 gives f0 0.5
      // and f1 1, so x 20 to 30. Right to left, the shares are mirrored.
      float f0 = static_cast<float>(s - c.start) / static_cast<float>(c.runes);
      float f1 = static_cast<float>(e - c.start) / static_cast<float>(c.runes);
      if (c.rtl) std::tie(f0, f1) = std::pair(1 - f1, 1 - f0);
      float w = c.x1 - c.x0;
      Rect piece{c.x0 + w * f0, line.Y, (f1 - f0) * w, line.Height};
      if (!scratch.empty()) {
        Rect& L = scratch.back();
        if (L.X + L.W >= piece.X - kTouch && piece.X + kTouch >= L.X) {
          L.W = std::max(L.X + L.W, piece.X + piece.W) - L.X;
          continue;
        }
      }
      scratch.push_back(piece);
    }
    bool last = li + 1 == Lines.size();
    // The marker stands for the runes between two lines; at a soft wrap the next line starts at
    // this End, so there is none.
    if (start <= line.End && line.End < end &&
        ((!last && Lines[li + 1].Start > line.End) || (last && toEnd))) {
      float size = Params.Style.Size > 0 ? Params.Style.Size : 14;
      float m = size / 3;
      scratch.push_back({line.RTL ? line.X - m : line.X + line.Width, line.Y, m, line.Height});
    }
    // Insertion sort: equal X keep their order.
    for (std::size_t i = 1; i < scratch.size(); ++i)
      for (std::size_t j = i; j > 0 && scratch[j].X < scratch[j - 1].X; --j) std::swap(scratch[j], scratch[j - 1]);
    for (const Rect& r : scratch) {
      if (r.W <= 0) continue;
      // Joining stops at entry, which leaves the caller's rectangles as they were.
      if (dst.size() > entry) {
        Rect& L = dst.back();
        if (L.Y == r.Y && L.X + L.W >= r.X - kTouch) {
          L.W = std::max(L.X + L.W, r.X + r.W) - L.X;
          continue;
        }
      }
      dst.push_back(r);
    }
  }
  return dst;
}

std::vector<Range> Layout::SelectionRanges(CaretPosition a, CaretPosition b) const {
  if (Lines.empty()) return {};
  int la = caretLine(a), lb = caretLine(b);
  float xa = CaretAt(a).x, xb = CaretAt(b).x;
  int first = std::min(la, lb), lastLine = std::max(la, lb);
  float firstX = la <= lb ? xa : xb;
  float lastX = la <= lb ? xb : xa;
  if (la == lb) {
    firstX = xa;
    lastX = xb;
  }
  std::vector<Range> out;
  for (int li = first; li <= lastLine; ++li) {
    const Line& line = Lines[li];
    float lo, hi;
    if (first == lastLine) {
      lo = std::min(firstX, lastX);
      hi = std::max(firstX, lastX);
    } else if (li == first) {
      lo = line.RTL ? line.X : firstX;
      hi = line.RTL ? firstX : line.X + line.Width;
    } else if (li == lastLine) {
      lo = line.RTL ? lastX : line.X;
      hi = line.RTL ? line.X + line.Width : lastX;
    } else {
      lo = line.X;
      hi = line.X + line.Width;
    }
    // Called for the boundaries it leaves behind, not for the stops it returns.
    visualStops(li);
    auto k = std::lower_bound(boundaries.begin(), boundaries.end(), line.Start) - boundaries.begin();
    for (; k + 1 < static_cast<std::ptrdiff_t>(boundaries.size()); ++k) {
      int s = boundaries[k], e = boundaries[k + 1];
      if (s >= line.End) break;
      if (s < line.Start || e > line.End) continue;
      // Downstream at the start and upstream at the end give the piece's own edges even where the
      // direction changes. If rune 2 spans x 20 to 30 and right-to-left rune 5 spans 30 to 40,
      // carets at 20 and 40 select {2, 3} and {5, 6}.
      float g0 = CaretAt({s, Downstream}).x, g1 = CaretAt({e, Upstream}).x;
      float gl = std::min(g0, g1), gh = std::max(g0, g1);
      if (gh > gl && gl >= lo - kTouch && gh <= hi + kTouch) out.push_back({s, e});
    }
    if (li < lastLine && li + 1 < static_cast<int>(Lines.size()) && line.End < Lines[li + 1].Start)
      out.push_back({line.End, Lines[li + 1].Start});
  }
  std::sort(out.begin(), out.end(), [](const Range& x, const Range& y) { return x.Start < y.Start; });
  std::vector<Range> merged;
  for (const Range& r : out) {
    if (!merged.empty() && r.Start <= merged.back().End)
      merged.back().End = std::max(merged.back().End, r.End);
    else
      merged.push_back(r);
  }
  return merged;
}

}  // namespace ruvi::text
