#pragma once
// What turns the networks' raw outputs into text lines: boxes from the detection
// map, greedy CTC decoding of one box with per-character extents, and the joining
// of pieces of one visual row. Pure functions over their arguments; all
// coordinates are image pixels, x to the right, y down.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zindrel::ppocr {

struct Point {
  int X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

// Integer rectangle, Max exclusive.
struct Rect {
  Point Min, Max;

  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  // The smallest rectangle holding both.
  Rect Union(const Rect& o) const;
  bool operator==(const Rect&) const = default;
};

// One character of a line: its code point and horizontal extent; vertically it
// spans its line's box.
struct Char {
  int32_t Rune = 0;
  double X0 = 0;
  double X1 = 0;
  bool operator==(const Char&) const = default;
};

// One recognised line. Chars holds exactly one entry per code point of Text.
struct Line {
  std::string Text;
  Rect Box;
  std::vector<Char> Chars;
  bool operator==(const Line&) const = default;
};

// Text boxes of a w × h probability map (row by row), scaled into an image of
// width × height pixels by sx, sy image pixels per map pixel; in reading order.
std::vector<Rect> detBoxes(int w, int h, std::span<const float> prob, double sx, double sy, int width, int height);

// The area the recogniser reads for a detected box: the box with a margin of 15 %
// of its height (at least 2 pixels) on every side, within the width × height image.
// The detector's boxes hug the ink; read that tightly, the recogniser runs the
// words of most English lines together.
Rect readingBox(const Rect& box, int width, int height);

// Where the recogniser reads one detected box: Read, the box with its margin
// (readingBox), of which only rows Top to Bottom − 1 belong to the box's line. The
// rest reaches past the middle of the gap (or overlap) to a box of another row above
// or below that shares columns with it: the unclipped boxes and margins of closely
// set lines reach into their neighbours, and a line read with a slice of the next
// one comes back garbled. Those rows are read as background, so the line keeps its
// margin (without which words run together) but not its neighbours' ink.
struct ReadingArea {
  Rect Read;
  int Top = 0, Bottom = 0;
  bool operator==(const ReadingArea&) const = default;
};
std::vector<ReadingArea> readingAreas(const std::vector<Rect>& boxes, int width, int height);

// The first class of a frame's scores with the highest score (std::max_element's).
int bestClass(const float* row, int classes);

// Greedy CTC decoding of frames × classes scores (frame t at t × classes) for the
// box they were computed from. table[k] is the text of class k; table[0] is the
// blank. Spaces at both ends are trimmed.
Line decodeLine(std::span<const float> scores, int frames, int classes, const std::vector<std::string>& table,
                const Rect& box);

// Joins the pieces of each visual row (non-empty lines, detection order) and
// returns the rows top to bottom. Sorts `lines` by their left edge.
std::vector<Line> mergeRows(std::vector<Line>& lines);

// True when row a and piece b, gap pixels apart, must stay apart because one of
// them is a lone glyph that looks like an icon beside the other.
bool looksLikeIcon(const Line& a, const Line& b, int gap);

// True when text, trimmed of white space, is one code point that is not a list mark.
bool loneGlyph(std::string_view text);

}  // namespace zindrel::ppocr
