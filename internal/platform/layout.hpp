#pragma once
// Columns, paragraphs and blocks rebuilt from recognised lines, which the recogniser
// returns from all columns of an area at once.
//
// A column grows from a seed line upwards and downwards, one line per row, skipping
// lines of neighbouring columns. Between two lines of a column a paragraph starts on
// a large gap, overlapping lines, a change of font size, an indented first line or
// when the line before left room for the next line's first word. A column is written
// as laid-out text: one recognised line per text line, an empty line at every
// paragraph break.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/settings.hpp"
#include "internal/platform/ocrlines.hpp"

namespace zindrel::platform {

struct RGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

// One paragraph of a recognised region.
struct Block {
  std::string Text;  // as core::LaidOutParagraphs joined it
  core::Rect Rect;   // union of the rectangles of the lines holding the paragraph
  double LineH = 0;  // median line height (the upper middle value for an even count)
  RGBA Bg;           // estimated colours, filled by the region code
  RGBA Fg;

  bool operator==(const Block&) const = default;
};

// The laid-out text of a line's column and, for every line of the array, the
// code-point offset where its text starts in it (-1 for lines not written).
struct ColumnText {
  std::string Text;
  std::vector<int> Starts;
};

ColumnText ocrText(const std::vector<OCRLine>& lines, int index);

// The blocks of a region in reading order: columns in the order their seeds were
// taken (top-most row first, its left-most line first), paragraphs in text order.
// The caller's lines are not changed.
std::vector<Block> regionBlocks(const std::vector<OCRLine>& lines);

// The blocks' texts joined with "\n\n".
std::string BlocksText(const std::vector<Block>& blocks);

// --- pieces, exposed for the tests and the word picker ------------------------------

// Horizontal overlap, never below 0.
double hOverlap(const core::Rect& a, const core::Rect& b);
// Vertical overlap; negative when apart.
double rowOverlap(const core::Rect& a, const core::Rect& b);
// Lower top minus upper bottom; negative when they overlap.
double gap(const core::Rect& upper, const core::Rect& lower);
double center(const core::Rect& r);
// 0.6 h <= H <= 1.5 h.
bool normalBox(const core::Rect& r, double h);

// The column's line indices from a seed, ordered by vertical centre.
std::vector<int> growColumn(const std::vector<OCRLine>& lines, int seed);
// Median height of the lines overlapping the seed horizontally (the seed included),
// or 0.
double typicalHeight(const std::vector<OCRLine>& lines, int seed);
// The column's line height, weighted by line width.
double weightedMedianHeight(const std::vector<OCRLine>& lines, const std::vector<int>& col);
// A paragraph starts at col[d] (d >= 1); h is the column's height, g its typical gap.
bool paragraphBreak(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d,
                    double h, double g);

struct FontSize {
  double Size = 0;
  bool Trusted = false;
};
FontSize fontSize(const OCRLine& line);

double columnLeft(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d, double h);
double columnRight(const std::vector<OCRLine>& lines, const std::vector<int>& col, int d,
                   double h);
double firstWordWidth(const OCRLine& line, double mh);
// Han, Hiragana, Katakana and Hangul.
bool isWideRune(char32_t r);

}  // namespace zindrel::platform
