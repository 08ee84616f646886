// Flex layout: items sized from a basis, wrapped into lines, grown or shrunk to
// fill their line and aligned on both axes, in rows and columns, mirrored for
// right-to-left and reversed containers.
//
// Items and lines live in the engine's scratch used as a stack; measuring a child
// may run a nested flex layout that grows (and moves) the storage, so entries are
// addressed by index and copied out before such calls.
#include <algorithm>
#include <tuple>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

namespace {

// Truncates the scratch back to its entry lengths on every exit.
struct scratchFrame {
  flexScratch& s;
  // The scratch lengths found on entry; this layout's own items and lines start at these indices,
  // and a nested layout's entries start behind them.
  size_t items, lines;
  explicit scratchFrame(flexScratch& f) : s(f), items(f.items.size()), lines(f.lines.size()) {}
  ~scratchFrame() {
    s.items.resize(items);
    s.lines.resize(lines);
  }
};

// A child's own alignment wins over the container's unless it is AlignAuto.
Align itemAlign(const node* child, Align a) { return child->self == AlignAuto ? a : child->self; }

// The lead and between of lines distributed by alignContent (never stretch).
std::pair<float, float> distributeLines(Align a, float f, size_t lines) {
  const float k = static_cast<float>(lines);
  // Free space of zero or more is shared out by distribute; the switch below handles a negative f,
  // where between stays 0 so that overflowing lines do not overlap each other. With f = -20 and
  // two lines, AlignSpaceAround gives a lead of -5, while AlignSpaceBetween falls to the default
  // and starts at 0.
  if (f >= 0) return distribute(a, f, lines);
  switch (a) {  // overflowing lines: only the lead moves
    case AlignCenter:
      return {f / 2, 0};
    case AlignEnd:
      return {f, 0};
    case AlignSpaceAround:
      return {f / k / 2, 0};
    case AlignSpaceEvenly:
      return {f / (k + 1), 0};
    default:
      return {0, 0};
  }
}

}  // namespace

// Returns the offset before the first entry and the extra space between neighbours, which callers
// add to the gap. For f = 30 and n = 3, AlignSpaceBetween gives {0, 15}, AlignSpaceAround {5, 10}
// and AlignSpaceEvenly {7.5, 7.5}. AlignSpaceAround divides by n, so n must not be 0.
std::pair<float, float> distribute(Align a, float f, size_t n) {
  const float k = static_cast<float>(n);
  switch (a) {
    case AlignCenter:
      return {f / 2, 0};
    case AlignEnd:
      return {f, 0};
    case AlignSpaceBetween:
      // A single entry has no neighbour, and k - 1 would be a division by zero.
      return {0, n > 1 ? f / (k - 1) : 0};
    case AlignSpaceAround:
      return {f / k / 2, f / k};
    case AlignSpaceEvenly:
      return {f / (k + 1), f / (k + 1)};
    default:
      return {0, 0};
  }
}

// Tells whether the child may fill its line across the main axis: an auto margin on either cross
// side takes the free space instead, and icons keep their size. A declared size is not looked at
// here, so callers test for it themselves.
bool stretches(const node* child, Align a, bool row) {
  if (itemAlign(child, a) != AlignStretch || child->kind == kindIcon) return false;
  if (row) return !autoMargin(child->margin[0]) && !autoMargin(child->margin[2]);
  return !autoMargin(child->margin[1]) && !autoMargin(child->margin[3]);
}

// The width of a column's child, needed before its height can be measured: a width that resolves
// comes first, then stretching in a bounded container, then fitting the content into what the
// margins leave.
float crossOf(node* child, float w, Align a) {
  float v;
  if (resolveLength(child->width, percentBase(w), v)) return child->clampW(v, w);
  if (stretches(child, a, false) && w < unbounded) return child->clampW(w - child->marginX(), w);
  return fitWidth(child, w - child->marginX(), w);
}

// Repeats the sharing until no item hits a limit. With avail 100, no margins and two items of base
// 20 and grow 1, the first capped at 30, round one aims at 50 each and freezes the first at 30;
// round two then has 100 - 30 - 20 = 50 left for the second, which ends at 70.
void resolveFlexible(flexItem* items, size_t count, float avail, bool grows) {
  // Shrinking is weighted by the base size, so with equal shrink factors a larger item gives up
  // proportionally more.
  auto factor = [grows](const flexItem& it) { return grows ? it.e->grow : it.e->shrink * it.base; };
  for (size_t i = 0; i < count; i++) {
    flexItem& it = items[i];
    it.frozen = false;
    // An item without a factor cannot flex, and one whose limit already moved it against the
    // direction of flexing would only be clamped again; both keep hyp and are left out of the
    // sharing.
    if (factor(it) == 0 || (grows && it.base > it.hyp) || (!grows && it.hyp > it.base)) {
      it.main = it.hyp;
      it.frozen = true;
    }
  }
  for (size_t round = 0; round < count; round++) {
    float free = avail, sum = 0;
    for (size_t i = 0; i < count; i++) {
      const flexItem& it = items[i];
      // Free space is recounted each round: frozen items take their final size, the others start
      // from their base again.
      free -= (it.frozen ? it.main : it.base) + it.marginMain;
      if (!it.frozen) sum += factor(it);
    }
    if (sum == 0) return;
    float violation = 0;
    for (size_t i = 0; i < count; i++) {
      flexItem& it = items[i];
      if (it.frozen) continue;
      const float target = it.base + factor(it) * free / sum;
      it.main = std::max(it.minMain, std::min(target, it.maxMain));
      violation += it.main - target;
    }
    // With no net clamping the sizes add up to the available space. Otherwise the sign picks which
    // side to freeze: a positive sum means minimums took too much, a negative one that maximums
    // left space over.
    if (violation == 0) return;
    for (size_t i = 0; i < count; i++) {
      flexItem& it = items[i];
      if (!it.frozen && it.main == (violation > 0 ? it.minMain : it.maxMain)) it.frozen = true;
    }
  }
}

// Sizes the in-flow children for a content box of w by h, either of which may be unbounded, and
// returns the space used. Without commit it stops after sizing, before it places any child.
usedSize flexLayout(node* n, float w, float h, bool commit) {
  flexScratch& s = n->c->rt->flex;
  const scratchFrame frame(s);
  const size_t i0 = frame.items, l0 = frame.lines;
  const bool row = n->row;
  const float M = row ? w : h, C = row ? h : w;
  const float gapM = row ? n->gapX : n->gapY, gapC = row ? n->gapY : n->gapX;
  const Align A = n->align == AlignAuto ? AlignStretch : n->align;
  const float wb = percentBase(w), hb = percentBase(h);

  // Items: base size and limits on the main axis.
  for (node* ch = n->first; ch; ch = ch->next) {
    if (ch->flags & flagOutOfFlow) continue;
    // Built as a local and pushed once complete: the measuring calls below may run nested layouts
    // on the same scratch, which would move an entry already stored there.
    flexItem it;
    it.e = ch;
    it.marginMain = row ? ch->marginX() : ch->marginY();
    it.marginCr = row ? ch->marginY() : ch->marginX();
    float v;
    // The base comes from the flex basis if it resolves, then from the declared size on the main
    // axis, then from the content.
    if (resolveLength(ch->basis, percentBase(M), v))
      it.base = v;
    else if (row)
      it.base = resolveLength(ch->width, wb, v) ? v : intrinsic(ch, true);
    else
      it.base = resolveLength(ch->height, hb, v) ? v : heightAt(ch, crossOf(ch, w, A), h);
    it.minMain = 0;
    it.maxMain = unbounded;
    if (row) {
      if (resolveLength(ch->maxW, wb, v)) it.maxMain = v;
      if (resolveLength(ch->minW, wb, v)) {
        it.minMain = v;
      } else if (!(ch->flags & (flagScrollX | flagScrollY | flagClipX))) {
        // Without a declared minimum, a row item does not shrink below its min-content width,
        // though a smaller maximum or declared width lowers that floor. Scrolling or clipping
        // children keep the minimum of 0.
        float m = std::min(intrinsic(ch, false), it.maxMain);
        if (resolveLength(ch->width, wb, v)) m = std::min(m, v);
        it.minMain = m;
      }
    } else {
      if (resolveLength(ch->maxH, hb, v)) it.maxMain = v;
      if (resolveLength(ch->minH, hb, v)) {
        // In a column the content floor applies to children that do not grow; a growing child
        // keeps 0 and can shrink below its content.
        it.minMain = v;
      } else if (!(ch->flags & (flagScrollX | flagScrollY | flagClipY)) && ch->grow == 0) {
        float m = std::min(heightAt(ch, crossOf(ch, w, A), unbounded), it.maxMain);
        if (resolveLength(ch->height, hb, v)) m = std::min(m, v);
        it.minMain = m;
      }
    }
    // The minimum is applied last and so wins over a smaller maximum: limits of 80 and 50 give 80.
    it.hyp = std::max(it.minMain, std::min(it.base, it.maxMain));
    s.items.push_back(it);
  }
  const size_t i1 = s.items.size();

  // Lines: a strict overflow of a finite main size starts a new one.
  if (i1 > i0) {
    flexLine cur{i0, i0, 0, 0};
    for (size_t k = i0; k < i1; k++) {
      const float outer = s.items[k].hyp + s.items[k].marginMain;
      // The check for a non-empty line lets an oversized item stand on a line of its own instead
      // of leaving an empty one before it. At M = 100 with a gap of 10, items of 50 and 40 fit
      // exactly and stay together.
      if (n->wrap && M < unbounded && cur.end > cur.start && cur.main + gapM + outer > M) {
        s.lines.push_back(cur);
        cur = {k, k, 0, 0};
      }
      if (cur.end > cur.start) cur.main += gapM;
      cur.main += outer;
      cur.end = k + 1;
    }
    s.lines.push_back(cur);
  }
  const size_t l1 = s.lines.size(), nlines = l1 - l0;

  // Main sizes.
  for (size_t l = l0; l < l1; l++) {
    flexLine& line = s.lines[l];
    for (size_t k = line.start; k < line.end; k++) s.items[k].main = s.items[k].hyp;
    if (!(M < unbounded)) continue;
    const size_t count = line.end - line.start;
    const float gaps = static_cast<float>(count - 1) * gapM;
    // line.main still holds the hypothetical sizes with margins and gaps, which decides between
    // growing and shrinking. The gaps are taken off the available space because resolveFlexible
    // counts margins but not gaps.
    resolveFlexible(&s.items[line.start], count, M - gaps, M > line.main);
    line.main = gaps;
    for (size_t k = line.start; k < line.end; k++) line.main += s.items[k].main + s.items[k].marginMain;
  }

  // Cross sizes, then the lines' thickness.
  for (size_t l = l0; l < l1; l++) {
    float thick = 0;
    for (size_t k = s.lines[l].start; k < s.lines[l].end; k++) {
      // A copy, since heightAt and fitWidth may move the scratch; the result goes back by index.
      const flexItem it = s.items[k];
      node* ch = it.e;
      float cross, v;
      if (row)
        cross = heightAt(ch, it.main, h);
      else if (resolveLength(ch->width, wb, v))
        cross = ch->clampW(v, w);
      else if (stretches(ch, A, false) && w < unbounded)
        cross = ch->clampW(w - it.marginCr, w);
      else
        cross = fitWidth(ch, w - it.marginCr, w);
      s.items[k].cross = cross;
      thick = std::max(thick, cross + it.marginCr);
    }
    s.lines[l].cross = thick;
  }
  // A lone line in a container that does not wrap is as thick as the container, even if its items
  // are smaller or larger, so they align against the container's edges.
  if (nlines == 1 && C < unbounded && !n->wrap) s.lines[l0].cross = C;
  // Without lines, nlines - 1 would wrap around, being unsigned.
  float total = nlines ? static_cast<float>(nlines - 1) * gapC : 0;
  for (size_t l = l0; l < l1; l++) total += s.lines[l].cross;

  float lead = 0, between = 0;
  if (n->alignContent != AlignAuto && C < unbounded && nlines > 0 && (n->wrap || nlines >= 2)) {
    const float f = C - total;
    if (n->alignContent == AlignStretch) {
      if (f > 0) {
        for (size_t l = l0; l < l1; l++) s.lines[l].cross += f / static_cast<float>(nlines);
        total = C;
      }
    } else {
      std::tie(lead, between) = distributeLines(n->alignContent, f, nlines);
    }
  }

  // Stretched items take their line's thickness.
  for (size_t l = l0; l < l1; l++) {
    for (size_t k = s.lines[l].start; k < s.lines[l].end; k++) {
      flexItem& it = s.items[k];
      node* ch = it.e;
      if (!stretches(ch, A, row)) continue;
      float v;
      if (row) {
        // A declared height or an aspect ratio keeps the height found above; other stretched items
        // take the line's thickness less their margins, within their limits.
        if (!resolveLength(ch->height, hb, v) && ch->aspect == 0) it.cross = ch->clampH(s.lines[l].cross - it.marginCr, h);
      } else if (!resolveLength(ch->width, wb, v)) {
        it.cross = ch->clampW(s.lines[l].cross - it.marginCr, w);
      }
    }
  }

  float used = 0;
  for (size_t l = l0; l < l1; l++) used = std::max(used, s.lines[l].main);
  const usedSize result = row ? usedSize{used, total} : usedSize{total, used};
  if (!commit) return result;

  // Placement.
  const bool rtl = n->dir & dirRTL;
  // Mirrored positions are counted from the far edge, so an unbounded axis uses the size its
  // content took.
  const float Mp = M < unbounded ? M : used, Cp = C < unbounded ? C : total;
  // Reversal and right-to-left cancel each other in a row; in a column the direction affects the
  // cross axis instead.
  const bool forward = n->reverse == (rtl && row);
  const bool crossForward = n->wrapReverse == (rtl && !row);
  // Sides are indexed 0 top, 1 right, 2 bottom, 3 left.
  const int firstMain = row ? 3 : 0, secondMain = row ? 1 : 2;
  const int leadSide = forward ? firstMain : secondMain, trailSide = forward ? secondMain : firstMain;
  const int firstCross = row ? 0 : 3, secondCross = row ? 2 : 1;
  const int crossStart = crossForward ? firstCross : secondCross, crossEnd = crossForward ? secondCross : firstCross;
  const float originX = n->pad[3] + n->border[3], originY = n->border[0] + n->pad[0];

  float linePos = lead;
  for (size_t l = l0; l < l1; l++) {
    const flexLine line = s.lines[l];
    const size_t count = line.end - line.start;
    // An overfull line has no space to share, so its items run over at the trailing end whatever
    // justify says.
    const float f = std::max(0.0f, Mp - line.main);
    int autos = 0;
    for (size_t k = line.start; k < line.end; k++)
      autos += autoMargin(s.items[k].e->margin[leadSide]) + autoMargin(s.items[k].e->margin[trailSide]);
    auto [cursor, gapAfter] = distribute(n->justify, f, count);
    const float share = autos ? f / static_cast<float>(autos) : 0;
    // Auto margins take all the free space and leave justify nothing: 30 free with two auto
    // margins gives 15 to each.
    if (autos) cursor = gapAfter = 0;
    for (size_t k = line.start; k < line.end; k++) {
      const flexItem it = s.items[k];
      node* ch = it.e;
      const float leadM = autoMargin(ch->margin[leadSide]) ? share : ch->margin[leadSide];
      const float trailM = autoMargin(ch->margin[trailSide]) ? share : ch->margin[trailSide];
      float mainPos = cursor + leadM;
      // Counts from the far edge: with Mp = 100, a cursor of 0, a margin of 10 and a size of 30,
      // the item starts at 60.
      if (!forward) mainPos = Mp - (cursor + leadM) - it.main;
      // May be negative: a centred item of 30 in a line of 20 gets an offset of -5 and sticks out
      // on both sides, while auto margins stop at 0.
      const float fc = line.cross - it.cross - it.marginCr;
      const bool startAuto = autoMargin(ch->margin[crossStart]), endAuto = autoMargin(ch->margin[crossEnd]);
      float offset = 0;
      if (startAuto && endAuto)
        offset = std::max(fc, 0.0f) / 2;
      else if (startAuto)
        offset = std::max(fc, 0.0f);
      else if (!endAuto) {
        const Align self = itemAlign(ch, A);
        offset = self == AlignCenter ? fc / 2 : self == AlignEnd ? fc : 0;
      }
      float crossPos = linePos + (startAuto ? 0 : ch->margin[crossStart]) + offset;
      if (!crossForward) crossPos = Cp - crossPos - it.cross;
      if (row) {
        ch->x = mainPos + originX;
        ch->y = crossPos + originY;
        layoutBox(ch, it.main, it.cross);
      } else {
        ch->x = crossPos + originX;
        ch->y = mainPos + originY;
        layoutBox(ch, it.cross, it.main);
      }
      // The relative shift comes after placement and does not enter the cursor, so siblings stay
      // where they are.
      const Point d = ch->relative(w, h);
      ch->x += d.X;
      ch->y += d.Y;
      cursor += it.main + leadM + trailM + gapM + gapAfter;
    }
    linePos += line.cross + gapC + between;
  }
  return result;
}

}  // namespace ruvi::ui
