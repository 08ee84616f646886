// Grid layout: items placed on column and row tracks (explicit lines, spans,
// sparse automatic placement), tracks sized from the items' content
// contributions, then distributed in the container and the items aligned in
// their cells.
//
// Everything per layout lives in the engine's grid scratch, used as a stack:
// measuring or laying out an item may run a nested grid that appends behind
// this one's part and may move the storage, so parts are addressed by index and
// never held as pointers across such calls.
#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

namespace {

// Truncates the scratch back to its entry lengths on every exit.
struct gridFrame {
  gridScratch& s;
  // Entry lengths of the four stacks: items, occupancy cells, track contributions and the floats
  // for sizes and positions.
  size_t items, occ, cs, f;
  explicit gridFrame(gridScratch& g) : s(g), items(g.items.size()), occ(g.occ.size()), cs(g.cs.size()), f(g.f.size()) {}
  ~gridFrame() {
    s.items.resize(items);
    s.occ.resize(occ);
    s.cs.resize(cs);
    s.f.resize(f);
  }
};

// A span as declared: 0 is one track, a negative span reaches the last declared track.
int resolveSpan(int16_t v, int declared, int start) {
  // With 4 declared tracks, a negative span from index 1 covers 3, and from an automatic start
  // (-1) it covers all 4. It is at least 1, even when the start lies past the declared tracks.
  if (v < 0) return std::max(declared - std::max(start, 0), 1);
  return v == 0 ? 1 : v;
}

// The occupancy matrix of one placement: row-major from `at`, cols wide; cells
// past its end are free.
struct occupancy {
  // A reference and a start index rather than a pointer, so the matrix may grow while it is in
  // use.
  std::vector<uint8_t>& occ;
  size_t at;
  int cols;

  // Columns are not checked against the row's end: a span past cols would read cells of the next
  // row, so callers keep col + cs within cols.
  bool free(int row, int col, int rs, int cs) const {
    for (int r = row; r < row + rs; r++)
      for (int c = col; c < col + cs; c++) {
        const size_t i = at + static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
        if (i < occ.size() && occ[i]) return false;
      }
    return true;
  }
  void mark(const gridItem& it) {
    // Rows appear on demand: the matrix grows to the item's last row, with the new cells free.
    const size_t need = at + static_cast<size_t>(it.row + it.rowSpan) * static_cast<size_t>(cols);
    if (occ.size() < need) occ.resize(need, 0);
    for (int r = it.row; r < it.row + it.rowSpan; r++)
      for (int c = it.col; c < it.col + it.colSpan; c++)
        occ[at + static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] = 1;
  }
};

// Tracks past the declared ones are automatic, with a value of 0.
uint8_t trackKind(const std::vector<Track>& t, int i) {
  return i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)].kind : uint8_t{trackAuto};
}
float trackValue(const std::vector<Track>& t, int i) {
  return i < static_cast<int>(t.size()) ? t[static_cast<size_t>(i)].v : 0;
}

float gaps(int n, float gap) { return static_cast<float>(std::max(n - 1, 0)) * gap; }

float sumTracks(const gridScratch& s, size_t at, int n, float gap) {
  float sum = 0;
  for (int i = 0; i < n; i++) sum += s.f[at + static_cast<size_t>(i)];
  return sum + gaps(n, gap);
}

// Writes the start of each of n tracks (sizes at sizeAt) at posAt.
void trackStarts(gridScratch& s, size_t posAt, size_t sizeAt, int n, float offset, float step) {
  // The position range must already exist in s.f. Sizes 50 and 30 with offset 0 and step 10 start
  // at 0 and 60.
  for (size_t i = 0; i < static_cast<size_t>(n); i++) {
    s.f[posAt + i] = offset;
    offset += s.f[sizeAt + i] + step;
  }
}

// The size of an item along one axis and its offset inside its cell.
struct cellAxis {
  // The defaults describe the horizontal axis, from left (3) to right (1); the vertical pass sets
  // sides 0 and 2 and the vertical flag.
  float cell = 0;
  length size;
  float margins = 0;
  int startSide = 3, endSide = 1;
  Align align = AlignStretch;
  float percentBase = 0;
  bool vertical = false;
};

// Returns the item's size and its offset from the cell's start side. A size that resolves comes
// first, then stretching to the cell, and otherwise natural is asked with the space inside the
// margins. Auto margins, icons and, vertically, an aspect ratio rule out stretching.
template <class Natural>
std::pair<float, float> gridPlaceIn(node* e, const cellAxis& a, Natural&& natural) {
  const float mStart = e->margin[static_cast<size_t>(a.startSide)], mEnd = e->margin[static_cast<size_t>(a.endSide)];
  const bool autoStart = autoMargin(mStart), autoEnd = autoMargin(mEnd);
  auto clamp = [&](float v) { return a.vertical ? e->clampH(v, a.percentBase) : e->clampW(v, a.percentBase); };
  float size, v;
  if (resolveLength(a.size, percentBase(a.percentBase), v))
    size = clamp(v);
  else if (a.align == AlignStretch && !autoStart && !autoEnd && e->kind != kindIcon && !(a.vertical && e->aspect > 0))
    size = clamp(a.cell - a.margins);
  else
    size = natural(a.cell - a.margins);
  // May be negative: a centred or end-aligned item then sticks out before the cell's start, while
  // auto margins stop at 0.
  const float free = a.cell - size - a.margins;
  float offset;
  if (autoStart && autoEnd)
    offset = std::max(free, 0.0f) / 2;
  else if (autoStart)
    offset = std::max(free, 0.0f);
  else if (autoEnd)
    offset = mStart;
  else
    offset = a.align == AlignCenter ? mStart + free / 2 : a.align == AlignEnd ? mStart + free : mStart;
  return {size, offset};
}

}  // namespace

// Places items in three passes: those with both lines given, then those with just a row, then the
// rest in child order behind a cursor that does not go back to fill earlier holes. The items stay
// in the scratch from p.at on, so the caller must hold a gridFrame.
gridPlacement gridPlace(node* n, gridScratch& s) {
  gridPlacement p;
  p.at = s.items.size();
  const int declaredCols = static_cast<int>(n->cols.size()), declaredRows = static_cast<int>(n->rows.size());
  int cols = std::max(declaredCols, 1);
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->flags & flagOutOfFlow) continue;
    gridItem it;
    it.e = ch;
    // Declared lines count from 1, so an unset 0 becomes -1, which the passes below read as
    // automatic.
    it.col = ch->cell.col - 1;
    it.row = ch->cell.row - 1;
    it.colSpan = resolveSpan(ch->cell.colSpan, declaredCols, it.col);
    it.rowSpan = resolveSpan(ch->cell.rowSpan, declaredRows, it.row);
    // The width is settled before any placement, because the matrix is indexed by it. An automatic
    // item counts with its span, so it fits in a row.
    cols = std::max(cols, std::max(it.col, 0) + it.colSpan);
    s.items.push_back(it);
  }
  p.count = s.items.size() - p.at;
  occupancy o{s.occ, s.occ.size(), cols};
  const size_t end = p.at + p.count;
  // Marked without a check, so items with explicit lines may share cells.
  for (size_t i = p.at; i < end; i++)
    if (s.items[i].row >= 0 && s.items[i].col >= 0) o.mark(s.items[i]);
  for (size_t i = p.at; i < end; i++) {
    gridItem& it = s.items[i];
    if (it.row < 0 || it.col >= 0) continue;
    // Takes the leftmost free place in the fixed row. The search ends at the last column where the
    // span fits, even if that is occupied: the item then overlaps instead of widening the grid.
    int c = 0;
    while (c + it.colSpan < cols && !o.free(it.row, c, it.rowSpan, it.colSpan)) c++;
    it.col = c;
    o.mark(it);
  }
  int cr = 0, cc = 0;
  for (size_t i = p.at; i < end; i++) {
    gridItem& it = s.items[i];
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      // A column already behind the cursor means the next row: with the cursor at column 2, an
      // item fixed to column 1 moves down one.
      if (cc > it.col) cr++;
      int r = cr;
      while (!o.free(r, it.col, it.rowSpan, it.colSpan)) r++;
      it.row = cr = r;
      // The cursor stays on the item's column; the next automatic item finds it occupied and steps
      // past it.
      cc = it.col;
    } else {
      for (;;) {
        // A span that does not fit in the rest of the row starts a new one. The search ends
        // because rows past the matrix are free and no span is wider than cols.
        if (cc + it.colSpan > cols) {
          cr++;
          cc = 0;
        } else if (o.free(cr, cc, it.rowSpan, it.colSpan)) {
          break;
        } else {
          cc++;
        }
      }
      it.row = cr;
      it.col = cc;
      cc += it.colSpan;
    }
    o.mark(it);
  }
  int rows = declaredRows;
  for (size_t i = p.at; i < end; i++) rows = std::max(rows, s.items[i].row + s.items[i].rowSpan);
  // The matrix is needed for placement only; dropping it here leaves the stack as it was before
  // the call.
  s.occ.resize(o.at);
  p.cols = cols;
  p.rows = rows;
  return p;
}

// Fills sizes and limits, n floats each, from the items' min and max contributions. Content sets
// the base sizes first; then an unbounded axis takes the limits, and a bounded one hands out its
// free space to automatic tracks, then to fractions or stretching. With measureOnly it stops at
// the base sizes.
void sizeTracks(const std::vector<Track>& tracks, int n, const contrib* cs, size_t ncs, bool measureOnly, bool stretch,
                float* sizes, float* limits, float available, float gap) {
  auto kind = [&](int i) { return trackKind(tracks, i); };
  for (int i = 0; i < n; i++) sizes[i] = limits[i] = kind(i) == trackFixed ? trackValue(tracks, i) : 0;
  // Contributions reaching past the tracks count only where they overlap them.
  auto endOf = [n](const contrib& c) { return std::min(c.start + c.span, n); };
  for (size_t k = 0; k < ncs; k++) {
    const contrib& c = cs[k];
    // Items on one track go first, so the spanning ones below add just what is still lacking.
    if (c.span != 1 || c.start >= n || kind(c.start) != trackAuto) continue;
    sizes[c.start] = std::max(sizes[c.start], c.min);
    limits[c.start] = std::max(limits[c.start], c.max);
  }
  for (size_t k = 0; k < ncs; k++) {
    const contrib& c = cs[k];
    if (c.span <= 1) continue;
    int autos = 0;
    bool fraction = false;
    float sumSize = gaps(c.span, gap), sumLimit = sumSize;
    for (int i = c.start; i < endOf(c); i++) {
      autos += kind(i) == trackAuto;
      fraction |= kind(i) == trackFraction;
      sumSize += sizes[i];
      sumLimit += std::max(sizes[i], limits[i]);
    }
    // An item that touches a fraction track adds nothing to the base sizes.
    if (fraction || autos == 0) continue;
    const auto a = static_cast<float>(autos);
    for (int i = c.start; i < endOf(c); i++) {
      if (kind(i) != trackAuto) continue;
      // The shortfall is split evenly over the automatic tracks. An item of min 100 over a fixed
      // 30 and an automatic 20 with a gap of 10 lacks 40, so the automatic track becomes 60.
      if (c.min > sumSize) sizes[i] += (c.min - sumSize) / a;
      if (c.max > sumLimit) limits[i] = std::max(limits[i], sizes[i]) + (c.max - sumLimit) / a;
    }
  }
  float frSum = 0;
  for (int i = 0; i < n; i++) {
    limits[i] = std::max(limits[i], sizes[i]);
    if (kind(i) == trackFraction) frSum += trackValue(tracks, i);
  }
  if (measureOnly) return;
  if (!(available < unbounded)) {
    // One unit has to be large enough for each item on fraction tracks. A max of 120 on a track of
    // weight 2 and one of 50 on weight 1 need 60 and 50, so the unit is 60 and the tracks become
    // 120 and 60.
    float unit = 0;
    for (size_t k = 0; k < ncs; k++) {
      const contrib& c = cs[k];
      float weights = 0, fixed = gaps(c.span, gap);
      for (int i = c.start; i < endOf(c); i++) {
        if (kind(i) == trackFraction)
          weights += trackValue(tracks, i);
        else
          fixed += limits[i];
      }
      if (weights > 0) unit = std::max(unit, (c.max - fixed) / weights);
    }
    for (int i = 0; i < n; i++) sizes[i] = kind(i) == trackFraction ? trackValue(tracks, i) * unit : limits[i];
    return;
  }
  float free = available - gaps(n, gap);
  for (int i = 0; i < n; i++) free -= sizes[i];
  // Shares equally, and what a track cannot take below its limit goes round again. With 60 free
  // and room for 10 and 100, the first round gives 10 and 30, the second gives the remaining 20 to
  // the second track. The threshold ends the loop when rounding leaves a tiny rest.
  while (free > 0.01f) {
    int growable = 0;
    for (int i = 0; i < n; i++) growable += kind(i) == trackAuto && limits[i] > sizes[i];
    if (growable == 0) break;
    const float share = free / static_cast<float>(growable);
    for (int i = 0; i < n; i++) {
      if (kind(i) != trackAuto || !(limits[i] > sizes[i])) continue;
      const float g = std::min(share, limits[i] - sizes[i]);
      sizes[i] += g;
      free -= g;
    }
  }
  free = std::max(free, 0.0f);
  if (frSum > 0) {
    // Fractions share what the automatic tracks left. Weights adding up to less than 1 leave space
    // over: a lone 0.5 with 100 free gets 50.
    for (int i = 0; i < n; i++)
      if (kind(i) == trackFraction) sizes[i] = trackValue(tracks, i) * free / std::max(frSum, 1.0f);
  } else if (stretch && free > 0) {
    // Without automatic tracks the space stays unused here, and a division by zero is avoided.
    int autos = 0;
    for (int i = 0; i < n; i++) autos += kind(i) == trackAuto;
    for (int i = 0; i < n && autos; i++)
      if (kind(i) == trackAuto) sizes[i] += free / static_cast<float>(autos);
  }
}

// Returns the index in s.f of the column sizes, followed by as many limits. Both stay on the stack
// until the caller's gridFrame ends.
size_t gridColumns(node* n, gridScratch& s, const gridPlacement& p, float available, float base, bool measureOnly) {
  const size_t fAt = s.f.size(), csAt = s.cs.size();
  const auto cols = static_cast<size_t>(p.cols);
  // Reserved before the items are measured, so nested grids append behind this range.
  s.f.resize(fAt + 2 * cols);
  const float pb = percentBase(base);
  for (size_t i = 0; i < p.count; i++) {
    const gridItem it = s.items[p.at + i];
    node* e = it.e;
    contrib c{it.col, it.colSpan, 0, 0};
    float v;
    if (resolveLength(e->width, pb, v)) {
      // A width that resolves is both the smallest and the largest contribution.
      c.min = c.max = e->clampW(v, base) + e->marginX();
    } else {
      c.min = intrinsic(e, false) + e->marginX();
      c.max = intrinsic(e, true) + e->marginX();
    }
    s.cs.push_back(c);
  }
  // Pointers into the scratch are formed here, after the last measuring call; sizeTracks itself
  // measures nothing.
  sizeTracks(n->cols, p.cols, s.cs.data() + csAt, p.count, measureOnly, n->justify == AlignAuto, s.f.data() + fAt,
             s.f.data() + fAt + cols, available, n->gapX);
  s.cs.resize(csAt);
  return fAt;
}

// For the min-content width the columns stop at their base sizes; for max-content they are sized
// on an unbounded axis and take their limits.
float gridIntrinsic(node* n, bool max) {
  gridScratch& s = n->c->rt->grid;
  const gridFrame frame(s);
  const gridPlacement p = gridPlace(n, s);
  const size_t at = gridColumns(n, s, p, unbounded, unbounded, !max);
  return sumTracks(s, at, p.cols, n->gapX);
}

// Columns come before rows because an item's height depends on its width. Without commit the
// function returns after sizing and places no child.
usedSize gridLayout(node* n, float w, float h, bool commit) {
  gridScratch& s = n->c->rt->grid;
  const gridFrame frame(s);
  const gridPlacement p = gridPlace(n, s);
  const int cols = p.cols, rows = p.rows;
  const size_t colAt = gridColumns(n, s, p, w, w, false);
  // Row sizes and limits, item widths and horizontal offsets.
  const size_t rowAt = s.f.size(), limAt = rowAt + static_cast<size_t>(rows);
  const size_t widthAt = limAt + static_cast<size_t>(rows), offAt = widthAt + p.count;
  // Row sizes, row limits, item widths and item offsets are reserved together, before measuring,
  // so their indices hold through the nested calls below.
  s.f.resize(offAt + p.count);
  const size_t csAt = s.cs.size();
  const Align A = n->align == AlignAuto ? AlignStretch : n->align;
  const bool rtl = n->dir & dirRTL;
  // Offsets are taken from the reading start, the right side in right-to-left, and mirrored at
  // placement.
  const int startSide = rtl ? 1 : 3, endSide = rtl ? 3 : 1;

  for (size_t i = 0; i < p.count; i++) {
    const gridItem it = s.items[p.at + i];
    node* e = it.e;
    cellAxis a;
    for (int c = it.col; c < it.col + it.colSpan; c++) a.cell += s.f[colAt + static_cast<size_t>(c)];
    a.cell += static_cast<float>(it.colSpan - 1) * n->gapX;
    a.size = e->width;
    a.margins = e->marginX();
    a.startSide = startSide;
    a.endSide = endSide;
    a.align = e->justifySelf != AlignAuto ? e->justifySelf
              : n->justifyItems != AlignAuto ? n->justifyItems
                                             : AlignStretch;
    a.percentBase = w;
    const auto [width, offset] = gridPlaceIn(e, a, [&](float avail) { return fitWidth(e, avail, w); });
    const float hc = heightAt(e, width, h) + e->marginY();
    s.f[widthAt + i] = width;
    s.f[offAt + i] = offset;
    // The height at the settled width is definite, so it serves as both min and max.
    s.cs.push_back({it.row, it.rowSpan, hc, hc});
  }
  sizeTracks(n->rows, rows, s.cs.data() + csAt, p.count, false, n->alignContent == AlignAuto, s.f.data() + rowAt,
             s.f.data() + limAt, h, n->gapY);
  const usedSize used{sumTracks(s, colAt, cols, n->gapX), sumTracks(s, rowAt, rows, n->gapY)};
  if (!commit) return used;

  float offX = 0, extraX = 0, offY = 0, extraY = 0;
  // Overflow counts as no free space, so the tracks then begin at the start edge.
  if (w < unbounded && n->justify != AlignAuto)
    std::tie(offX, extraX) = distribute(n->justify, std::max(w - used.w, 0.0f), static_cast<size_t>(cols));
  if (h < unbounded && n->alignContent != AlignAuto && rows > 0)
    std::tie(offY, extraY) = distribute(n->alignContent, std::max(h - used.h, 0.0f), static_cast<size_t>(rows));
  const size_t colPos = s.f.size(), rowPos = colPos + static_cast<size_t>(cols);
  s.f.resize(rowPos + static_cast<size_t>(rows));
  trackStarts(s, colPos, colAt, cols, offX, n->gapX + extraX);
  trackStarts(s, rowPos, rowAt, rows, offY, n->gapY + extraY);

  const float W = w < unbounded ? w : used.w;
  const float originX = n->border[3] + n->pad[3], originY = n->border[0] + n->pad[0];
  for (size_t i = 0; i < p.count; i++) {
    const gridItem it = s.items[p.at + i];
    node* e = it.e;
    const float width = s.f[widthAt + i];
    float x = s.f[colPos + static_cast<size_t>(it.col)] + s.f[offAt + i];
    cellAxis a;
    for (int r = it.row; r < it.row + it.rowSpan; r++) a.cell += s.f[rowAt + static_cast<size_t>(r)];
    // A spanning cell also covers the space distributed between its rows: two rows of 20 with a
    // gap of 4 and 6 extra make 50.
    a.cell += static_cast<float>(it.rowSpan - 1) * (n->gapY + extraY);
    a.size = e->height;
    a.margins = e->marginY();
    a.startSide = 0;
    a.endSide = 2;
    a.align = e->self != AlignAuto ? e->self : A;
    a.percentBase = h;
    a.vertical = true;
    // The available height is ignored: the natural height follows from the width, through the
    // aspect ratio if there is one, so a width of 80 at aspect 2 gives 40 before limits.
    const auto [height, offY2] = gridPlaceIn(e, a, [&](float) {
      return e->aspect > 0 ? e->clampH(width / e->aspect, h) : heightAt(e, width, h);
    });
    const float y = s.f[rowPos + static_cast<size_t>(it.row)] + offY2;
    // Mirrors the box within the container: with W = 200, x = 10 and a width of 50 it starts at
    // 140.
    if (rtl) x = W - x - width;
    e->x = x + originX;
    e->y = y + originY;
    layoutBox(e, width, height);
    // Applied after the item is laid out, so a relative shift changes neither tracks nor other
    // items.
    const Point d = e->relative(w, h);
    e->x += d.X;
    e->y += d.Y;
  }
  return used;
}

}  // namespace ruvi::ui
