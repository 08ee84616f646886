/*
 * Cuts the pane around a text offset out of rows that hold several panes side by side. newGrid
 * lays the text out in display cells, locate finds the cell of the offset, and gutter searches
 * from there to the left and to the right. ColumnAt then copies the cells between the two gutters
 * and records the source offset of each code point. Offsets count code points, whereas gutters are
 * compared by cell, so that wide characters do not shift the columns.
 */
#include "internal/core/columns.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

bool isVerticalBorder(char32_t r) {
  switch (r) {
    case 0x007C: case 0x2502: case 0x2503: case 0x2506: case 0x2507: case 0x250A:
    case 0x250B: case 0x251C: case 0x2524: case 0x252C: case 0x2534: case 0x253C:
    case 0x254B: case 0x254E: case 0x254F: case 0x2551: case 0x258C: case 0x258F:
    case 0x2590: case 0x2595:
      return true;
    default:
      return false;
  }
}

grid newGrid(std::string_view text) {
  grid g;
  for (textLine& line : splitLines(text)) {
    gridRow row;
    row.runes = std::move(line.runes);
    row.start = line.start;
    for (std::size_t i = 0; i < row.runes.size(); ++i) {
      row.cells.push_back(static_cast<int>(i));
      if (isWide(row.runes[i])) row.cells.push_back(-1);
    }
    const int n = static_cast<int>(row.cells.size());
    // The second cell of a wide character is not ink, so last points at the first cell of such a
    // character.
    auto ink = [&](int c) { return row.cells[c] >= 0 && !uni::IsSpace(row.runes[row.cells[c]]); };
    row.first = n;
    for (int c = 0; c < n; ++c) {
      if (ink(c)) {
        row.first = c;
        break;
      }
    }
    row.last = -1;
    for (int c = n - 1; c >= 0; --c) {
      if (ink(c)) {
        row.last = c;
        break;
      }
    }
    g.rows.push_back(std::move(row));
  }
  return g;
}

grid::Location grid::locate(int pos) const {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const gridRow& row = rows[r];
    const long len = static_cast<long>(row.runes.size());
    // The end of the row is included, so an offset on a line end gives the cell just past the last
    // one.
    if (row.start > pos || pos > row.start + len) continue;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (row.cells[c] >= 0 && row.start + row.cells[c] == pos) return {static_cast<int>(r), static_cast<int>(c)};
    }
    return {static_cast<int>(r), static_cast<int>(row.cells.size())};
  }
  return {};
}

bool grid::blank(int row, int cell) const {
  const gridRow& r = rows[row];
  // Cells past the end of a short row count as blank, which lets a gutter run on through short or
  // empty rows.
  if (cell >= static_cast<int>(r.cells.size())) return true;
  const int idx = r.cells[cell];
  return idx >= 0 && uni::IsSpace(r.runes[idx]);
}

int grid::gapAt(int row, int cell) const {
  const gridRow& r = rows[row];
  if (cell < static_cast<int>(r.cells.size()) && r.cells[cell] >= 0 && isVerticalBorder(r.runes[r.cells[cell]])) return 1;
  // Blank gaps are two cells wide, so the single space between words is not a gap.
  if (blank(row, cell) && blank(row, cell + 1)) return 2;
  return 0;
}

std::optional<Gutter> grid::gutter(int row, int cell, int direction) const {
  const int ncells = static_cast<int>(rows[row].cells.size());
  const int nrows = static_cast<int>(rows.size());
  for (int c = cell + direction; c >= 0 && c < ncells; c += direction) {
    const int w = gapAt(row, c);
    // Going left, a gap that would reach over the starting cell is skipped, as the column could
    // not begin after it.
    if (w == 0 || (direction < 0 && c + w > cell)) continue;
    int top = row, bottom = row;
    while (top > 0 && gapAt(top - 1, c) != 0) --top;
    while (bottom < nrows - 1 && gapAt(bottom + 1, c) != 0) ++bottom;
    int sides = 0;
    for (int r = top; r <= bottom; ++r) {
      // Only rows with text on both sides count. Short and empty rows may lengthen the run but do
      // not help it reach three.
      if (rows[r].first < c && rows[r].last >= c + w) ++sides;
    }
    if (sides >= 3) return Gutter{c, w, top, bottom};
  }
  return std::nullopt;
}

Column ColumnAt(std::string_view text, int pos) {
  const Column unchanged{std::string(text), pos, {}};
  const grid g = newGrid(text);
  const grid::Location at = g.locate(pos);
  if (at.row < 0) return unchanged;

  int top = 0, bottom = static_cast<int>(g.rows.size()) - 1;
  int lo = 0, hi = -1;  // hi -1: up to each row's end
  std::optional<Gutter> left = g.gutter(at.row, at.cell, -1);
  if (left) {
    lo = left->cell + left->width;
    top = left->top, bottom = left->bottom;
  }
  std::optional<Gutter> right = g.gutter(at.row, at.cell, +1);
  if (right) {
    hi = right->cell;
    // With gutters on both sides, only the rows that both run through are kept.
    top = std::max(top, right->top), bottom = std::min(bottom, right->bottom);
  }
  if (!left && !right) return unchanged;

  std::u32string out;
  Column col;
  int colPos = -1;
  for (int r = top; r <= bottom; ++r) {
    const gridRow& row = g.rows[r];
    if (r > top) {
      out.push_back(U'\n');
      // The joining line feed maps to the offset just before the row, where the source has its own
      // line feed.
      col.Map.push_back(row.start - 1);
    }
    const int n = static_cast<int>(row.cells.size());
    const int end = hi < 0 ? n : std::min(hi, n);
    for (int c = lo; c < end; ++c) {
      const int idx = row.cells[c];
      if (idx < 0) continue;
      if (row.start + idx == pos) colPos = static_cast<int>(out.size());
      out.push_back(row.runes[idx]);
      col.Map.push_back(row.start + idx);
    }
  }
  // The offset was not copied, for instance because it lies on the gutter or a line end, so the
  // text stays uncut.
  if (colPos < 0) return unchanged;
  col.Text = utf8::Encode(out);
  col.Pos = colPos;
  return col;
}

}  // namespace zindrel::core
