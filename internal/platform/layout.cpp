/*
 * Rebuilds reading order from loose recognised lines, using only their rectangles and texts.
 * regionBlocks picks a seed line, has ocrText write the seed's column, maps the resulting
 * paragraphs back to lines, then removes that column and repeats with what is left. ocrText in
 * turn grows the column, measures its line height and typical gap, and asks paragraphBreak about
 * each neighbouring pair. Columns are lists of indices into the line array, so that array must not
 * be reordered or shortened while a column is in use.
 */
#include "internal/platform/layout.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::platform {

namespace {

constexpr double kReach = 2.5;        // column growth: widening and largest gap, in h
constexpr double kThin = 0.6;         // lines below this many h stay out of the text
constexpr double kGapSlack = 0.5;     // break rule 1, in h
constexpr double kOverlapBreak = 0.5; // break rule 2, in mh
constexpr double kFontRatio = 1.3;    // break rule 3
constexpr double kCentred = 0.6;      // break rule 5, in mh
constexpr double kIndent = 1.2;       // break rules 6 and 7, in mh
constexpr double kFirstIndentMin = 0.8, kFirstIndentMax = 4;  // break rule 7, in mh
constexpr double kSameHeight = 0.3;   // break rule 8, relative
constexpr double kWordRoom = 0.5;     // break rule 8, in mh

double right(const core::Rect& r) { return r.X + r.W; }
double bottom(const core::Rect& r) { return r.Y + r.H; }
double hCenter(const core::Rect& r) { return r.X + r.W / 2; }

// Vertical overlap of more than half the smaller height.
bool sameRow(const core::Rect& a, const core::Rect& b) {
  return rowOverlap(a, b) > 0.5 * std::min(a.H, b.H);
}

// Horizontal overlap of c with last widened by 2.5 h on each side.
double widenedOverlap(const core::Rect& c, const core::Rect& last, double h) {
  core::Rect wide = last;
  wide.X -= kReach * h;
  wide.W += 2 * kReach * h;
  return hOverlap(c, wide);
}

bool fits(const core::Rect& c, const core::Rect& last, double h) {
  // Measured against the narrower line, so a short last line still fits under a wide one. With a
  // zero width the limit is 0 and everything fits; growColumn then rejects the candidate if its
  // overlap is 0.
  return widenedOverlap(c, last, h) >= 0.5 * std::min(c.W, last.W);
}

std::u32string trimmedRunes(const std::string& text) {
  return base::utf8::Decode(base::TrimSpace(text));
}

}  // namespace

double hOverlap(const core::Rect& a, const core::Rect& b) {
  // The clamp makes lines that lie apart count as 0, not as a negative width; rowOverlap has no
  // such clamp.
  return std::max(0.0, std::min(right(a), right(b)) - std::max(a.X, b.X));
}

double rowOverlap(const core::Rect& a, const core::Rect& b) {
  return std::min(bottom(a), bottom(b)) - std::max(a.Y, b.Y);
}

double gap(const core::Rect& upper, const core::Rect& lower) { return lower.Y - bottom(upper); }

double center(const core::Rect& r) { return r.Y + r.H / 2; }

bool normalBox(const core::Rect& r, double h) { return r.H >= 0.6 * h && r.H <= 1.5 * h; }

bool isWideRune(char32_t r) {
  return core::uni::InScript(r, USCRIPT_HAN) || core::uni::InScript(r, USCRIPT_HIRAGANA) ||
         core::uni::InScript(r, USCRIPT_KATAKANA) || core::uni::InScript(r, USCRIPT_HANGUL);
}

double typicalHeight(const std::vector<OCRLine>& lines, int seed) {
  std::vector<double> hs;
  for (const OCRLine& l : lines) {
    // A seed of zero width does not overlap even itself, so the list can stay empty and the result
    // 0.
    if (hOverlap(l.Rect, lines[seed].Rect) > 0) hs.push_back(l.Rect.H);
  }
  if (hs.empty()) return 0;
  std::sort(hs.begin(), hs.end());
  return hs[hs.size() / 2];
}

// Walks from the seed first up, then down, through the lines sorted by vertical centre. In each
// direction it skips lines that do not fit below or above the last accepted one, takes the best
// line of the next row, and stops at a gap that is too large. The seed must be a valid index and
// is part of the result.
std::vector<int> growColumn(const std::vector<OCRLine>& lines, int seed) {
  const int n = static_cast<int>(lines.size());
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  auto byCenter = [&](int a, int b) { return center(lines[a].Rect) < center(lines[b].Rect); };
  std::stable_sort(order.begin(), order.end(), byCenter);
  const int pos = static_cast<int>(std::find(order.begin(), order.end(), seed) - order.begin());
  double h = typicalHeight(lines, seed);
  // Without a typical height the reach would be 0, so the seed's own height stands in.
  if (h <= 0) h = lines[seed].Rect.H;
  auto inside = [&](int i) { return i >= 0 && i < n; };

  std::vector<int> col{seed};
  for (int dir : {-1, 1}) {
    // Each direction starts again from the seed; carrying on from the topmost line would measure
    // the downward gaps from the wrong place.
    int last = seed;
    int k = pos + dir;
    while (true) {
      while (inside(k) && !fits(lines[order[k]].Rect, lines[last].Rect, h)) k += dir;
      if (!inside(k)) break;
      // One line per row: of the run of candidates on the row of order[k0], the one
      // that overlaps the last line most.
      const core::Rect& row = lines[order[k]].Rect;
      int best = -1;
      double bestOverlap = 0;
      // A box of zero height is not on its own row by sameRow, so the first candidate is let in
      // unconditionally. The loop leaves k behind the whole run, so its other lines are not
      // considered again in this direction.
      for (bool first = true; inside(k) && (first || sameRow(lines[order[k]].Rect, row));
           k += dir, first = false) {
        const core::Rect& c = lines[order[k]].Rect;
        const double ov = widenedOverlap(c, lines[last].Rect, h);
        // Strictly greater, so a candidate without overlap is never taken and on a tie the one met
        // first stays.
        if (ov > bestOverlap && fits(c, lines[last].Rect, h)) {
          best = order[k];
          bestOverlap = ov;
        }
      }
      if (best < 0) break;
      const core::Rect& a = lines[dir < 0 ? best : last].Rect;
      const core::Rect& b = lines[dir < 0 ? last : best].Rect;
      // With h = 10 a gap of 25 still joins and 26 ends this direction.
      if (gap(a, b) > kReach * h) break;
      col.push_back(best);
      last = best;
    }
  }
  // The upward walk appended its lines from bottom to top, so the order has to be restored.
  std::stable_sort(col.begin(), col.end(), byCenter);
  return col;
}

double weightedMedianHeight(const std::vector<OCRLine>& lines, const std::vector<int>& col) {
  if (col.empty()) return 0;
  std::vector<int> byHeight = col;
  std::stable_sort(byHeight.begin(), byHeight.end(),
                   [&](int a, int b) { return lines[a].Rect.H < lines[b].Rect.H; });
  double total = 0;
  for (int i : byHeight) total += lines[i].Rect.W;
  double sum = 0;
  for (int i : byHeight) {
    sum += lines[i].Rect.W;
    // Half of the total width decides, so a short tall line hardly counts: widths 200 and 50 at
    // height 10 and 40 at height 20 total 290, and the first 200 already pass 145.
    if (sum >= total / 2) return lines[i].Rect.H;
  }
  return lines[col.front()].Rect.H;
}

// Estimates the size from the width per character, since box height varies with the letters in a
// line. Lines under two characters, and lines under twelve that are less than half wide
// characters, return the box height with Trusted false.
FontSize fontSize(const OCRLine& line) {
  const std::u32string runes = trimmedRunes(line.Text);
  const double n = static_cast<double>(runes.size());
  const double w = static_cast<double>(std::count_if(runes.begin(), runes.end(), isWideRune));
  if (n < 2 || (n > 2 * w && n < 12)) return {line.Rect.H, false};
  // Wide characters count as two cells: four of them in a width of 80 give 80 / 8 * 2.1 = 21. The
  // box height is the upper limit.
  return {std::min(line.Rect.H, line.Rect.W / (n + w) * 2.1), true};
}

double firstWordWidth(const OCRLine& line, double mh) {
  const std::u32string runes = trimmedRunes(line.Text);
  if (runes.empty()) return 0;
  if (isWideRune(runes[0])) return 0.9 * mh;
  const auto firstSpace = std::find_if(runes.begin(), runes.end(), core::uni::IsSpace);
  const double word = static_cast<double>(firstSpace - runes.begin());
  // The word gets its share of the line's width by character count: 4 of 29 characters in 200 give
  // about 27.6. Without a space the whole line is the word.
  return word * line.Rect.W / static_cast<double>(runes.size());
}

namespace {

// The normal lines at positions d-4 to d+3 of the column.
template <typename F>
void aroundD(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d, double h,
             F&& f) {
  const int n = static_cast<int>(col.size());
  for (int i = std::max(0, d - 4); i <= std::min(n - 1, d + 3); ++i) {
    if (normalBox(lines[col[i]].Rect, h)) f(lines[col[i]].Rect);
  }
}

}  // namespace

double columnLeft(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d, double h) {
  // Starting from the line at d keeps the result at or left of it even if no nearby line is
  // normal.
  double left = lines[col[d]].Rect.X;
  aroundD(lines, col, d, h, [&](const core::Rect& r) { left = std::min(left, r.X); });
  return left;
}

double columnRight(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d,
                   double h) {
  const core::Rect& a = lines[col[d - 1]].Rect;
  double edge = right(a);
  aroundD(lines, col, d, h, [&](const core::Rect& r) {
    // Only lines within 30% of a's height count, so a large heading nearby does not push the edge
    // outwards and make ordinary lines look short.
    if (std::abs(r.H - a.H) < kSameHeight * a.H) edge = std::max(edge, right(r));
  });
  return edge;
}

// The rules run in order and the first that decides wins. Gap, overlap and font size come before
// the box check because they also apply to unusually tall or flat lines; the edge comparisons
// after it need two normal lines.
bool paragraphBreak(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d,
                    double h, double g) {
  const OCRLine& la = lines[col[d - 1]];
  const OCRLine& lb = lines[col[d]];
  const core::Rect& a = la.Rect;
  const core::Rect& b = lb.Rect;
  const double mh = std::min(a.H, b.H);
  const double between = gap(a, b);
  // With h = 10 and a typical gap of 2, a gap above 7 breaks.
  if (between > g + kGapSlack * h) return true;
  if (between < -kOverlapBreak * mh) return true;
  const FontSize fa = fontSize(la), fb = fontSize(lb);
  if (fa.Trusted && fb.Trusted &&
      std::max(fa.Size, fb.Size) > kFontRatio * std::min(fa.Size, fb.Size)) {
    return true;
  }
  if (!normalBox(a, h) || !normalBox(b, h)) return false;
  // Must precede the indent rules: a title from 60 to 140 over a line from 80 to 120 shares its
  // centre, yet the shift of 20 would otherwise count as an indent.
  if (std::abs(hCenter(a) - hCenter(b)) < kCentred * mh && std::abs(a.X - b.X) > mh) {
    return false;  // a centred title
  }
  if (b.X > a.X + kIndent * mh) return true;  // b is indented
  if (b.X < a.X - kIndent * mh) {
    // a indented as a paragraph's first line, b back at the column's edge: one paragraph.
    const double left = columnLeft(lines, col, d, h);
    // With mh = 10, a at 20, b at 0 and the edge at 0, the indent of 20 lies between 8 and 40, so
    // both lines stay in one paragraph.
    const double indent = a.X - left;
    return !(indent > kFirstIndentMin * mh && indent < kFirstIndentMax * mh &&
             b.X - left < kFirstIndentMin * mh);
  }
  const double room = columnRight(lines, col, d, h) - right(a);
  // The next word would have fitted on a's line, so the line ended early by intent. A room of 150
  // against 27.6 + 5 breaks, a room of 20 does not.
  return room > firstWordWidth(lb, mh) + kWordRoom * mh;
}

ColumnText ocrText(const std::vector<OCRLine>& lines, int index) {
  ColumnText out;
  out.Starts.assign(lines.size(), -1);
  if (index < 0 || index >= static_cast<int>(lines.size())) return out;
  std::vector<int> col = growColumn(lines, index);
  const double h = weightedMedianHeight(lines, col);
  // Thin lines go before gaps are measured, so the lines around them become neighbours. The
  // requested line stays whatever its height.
  std::erase_if(col, [&](int i) { return i != index && lines[i].Rect.H < kThin * h; });

  // The typical gap is the smallest non-negative one between normal neighbours, capped at 0.6 h so
  // that a column of widely spaced lines still breaks. It must be complete before the first
  // paragraphBreak call.
  double g = 0.6 * h;
  for (std::size_t d = 1; d < col.size(); ++d) {
    const core::Rect& a = lines[col[d - 1]].Rect;
    const core::Rect& b = lines[col[d]].Rect;
    const double between = gap(a, b);
    if (normalBox(a, h) && normalBox(b, h) && between >= 0) g = std::min(g, between);
  }

  int offset = 0;
  for (std::size_t d = 0; d < col.size(); ++d) {
    if (d > 0) {
      out.Text += '\n';
      ++offset;
      if (paragraphBreak(lines, col, static_cast<int>(d), h, g)) {
        out.Text += '\n';
        ++offset;
      }
    }
    // Offsets count code points, not bytes, and include the newlines written before the line.
    // Lines dropped or outside the column keep -1.
    out.Starts[col[d]] = offset;
    out.Text += lines[col[d]].Text;
    offset += static_cast<int>(base::utf8::RuneCount(lines[col[d]].Text));
  }
  return out;
}

std::vector<Block> regionBlocks(const std::vector<OCRLine>& lines) {
  std::vector<Block> blocks;
  std::vector<OCRLine> rest = lines;
  while (!rest.empty()) {
    std::stable_sort(rest.begin(), rest.end(),
                     [](const OCRLine& a, const OCRLine& b) { return a.Rect.Y < b.Rect.Y; });
    int seed = 0;
    // Sorted by top edge, the first row is a run at the front; its leftmost line becomes the seed,
    // even if a line to its right starts slightly higher.
    for (std::size_t i = 1; i < rest.size() && sameRow(rest[i].Rect, rest[0].Rect); ++i) {
      if (rest[i].Rect.X < rest[seed].Rect.X) seed = static_cast<int>(i);
    }

    const ColumnText col = ocrText(rest, seed);
    for (const core::Paragraph& p : core::LaidOutParagraphs(col.Text)) {
      int first = -1, last = -1;
      for (int m : p.Map) {
        // Negative entries have no source position; the others are offsets into the column text,
        // comparable with Starts.
        if (m < 0) continue;
        if (first < 0) first = m;
        last = m;
      }
      if (first < 0) continue;
      Block b;
      std::vector<double> heights;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        const int s = col.Starts[i];
        if (s < 0 || s > last) continue;
        // Together with the check above this keeps lines whose range from s up to, but not
        // including, its end touches first to last.
        if (s + static_cast<int>(base::utf8::RuneCount(rest[i].Text)) <= first) continue;
        b.Rect = heights.empty() ? rest[i].Rect : b.Rect.Union(rest[i].Rect);
        heights.push_back(rest[i].Rect.H);
      }
      if (heights.empty()) continue;
      std::sort(heights.begin(), heights.end());
      b.Text = p.Text;
      b.LineH = heights[heights.size() / 2];
      blocks.push_back(std::move(b));
    }

    // The whole column goes, also the lines its text left out.
    std::vector<int> gone = growColumn(rest, seed);
    // Erasing from the highest index down keeps the remaining indices valid. The seed is among
    // them, so rest shrinks each round and the loop ends.
    std::sort(gone.begin(), gone.end(), std::greater<>());
    for (int i : gone) rest.erase(rest.begin() + i);
  }
  return blocks;
}

std::string BlocksText(const std::vector<Block>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += blocks[i].Text;
  }
  return out;
}

}  // namespace zindrel::platform
