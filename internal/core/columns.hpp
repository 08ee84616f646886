#pragma once
// Side-by-side panes of monospaced text: the column holding an offset, cut out of
// screen rows that run across all panes.
//
// The text is a grid of display cells (a wide code point takes two). A gutter between
// two columns is a vertical border character or two blank cells that run down
// through at least three rows with text on both of its sides.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zindrel::core {

struct Column {
  std::string Text;      // the column's rows joined by line feeds
  int Pos = 0;           // the offset, as a position in Text
  std::vector<int> Map;  // source offset of each code point of Text; empty when not cut

  bool operator==(const Column&) const = default;
};

// The column of text that holds pos. When the text is not cut (no gutter, or pos on a
// gutter, a line end or outside the column's rows), the text itself, pos and no map.
Column ColumnAt(std::string_view text, int pos);

// --- internal pieces ---------------------------------------------------------------

bool isVerticalBorder(char32_t r);

struct gridRow {
  std::u32string runes;
  int start = 0;           // offset of the row's first code point in the text
  std::vector<int> cells;  // index into runes per display cell; -1 for a wide char's second cell
  int first = 0;           // first non-blank cell (cells.size() when none)
  int last = -1;           // last non-blank cell (-1 when none)
};

struct Gutter {
  int cell = 0;
  int width = 0;
  int top = 0;
  int bottom = 0;
};

struct grid {
  std::vector<gridRow> rows;

  struct Location {
    int row = -1;
    int cell = 0;
  };
  Location locate(int pos) const;
  bool blank(int row, int cell) const;
  int gapAt(int row, int cell) const;
  // The nearest gutter left (direction -1) or right (+1) of cell in row.
  std::optional<Gutter> gutter(int row, int cell, int direction) const;
};

grid newGrid(std::string_view text);

}  // namespace zindrel::core
