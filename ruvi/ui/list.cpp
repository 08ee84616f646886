// The virtualised list's height cache, its per-pass sync and row plan, and its
// layout around the anchor row.
#include "ruvi/ui/list.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/layout.hpp"
#include "ruvi/ui/scroll.hpp"

namespace ruvi::ui {

// ---- row height cache ----

namespace {

// Keeps known row heights in sparse blocks of 64, one bit of a 64-bit mask per row, and answers
// where a row starts and which row lies at a given y. The block numbers in ids stay sorted and
// parallel to blocks. Changes mark the prefix sums dirty, and index rebuilds them at the next
// query that needs them. Rows without a height count as the mean of the known ones, or def when
// there are none.
constexpr int64_t blockRows = 64;

double blockSum(const heightBlock& b) {
  double s = 0;
  for (int k = 0; k < blockRows; k++)
    if (b.known & (uint64_t{1} << k)) s += b.h[static_cast<size_t>(k)];
  return s;
}

}  // namespace

size_t listHeights::lower(int64_t b) const {
  return static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), b) - ids.begin());
}

void listHeights::index() {
  if (!dirty && psum.size() == blocks.size() + 1) return;
  psum.resize(blocks.size() + 1);
  pcount.resize(blocks.size() + 1);
  psum[0] = 0;
  pcount[0] = 0;
  for (size_t k = 0; k < blocks.size(); k++) {
    psum[k + 1] = psum[k] + blocks[k]->sum;
    pcount[k + 1] = pcount[k] + std::popcount(blocks[k]->known);
  }
  dirty = false;
}

double listHeights::estimate() {
  index();
  const size_t k = blocks.size();
  return pcount[k] > 0 ? psum[k] / static_cast<double>(pcount[k]) : def;
}

double listHeights::height(int64_t i) {
  const int64_t b = i / blockRows;
  const size_t p = lower(b);
  if (p < ids.size() && ids[p] == b) {
    const int64_t k = i - blockRows * b;
    // A negative i above -64 divides to block 0 and gives a negative k, which must not reach the
    // shift.
    if (k >= 0 && (blocks[p]->known & (uint64_t{1} << k))) return blocks[p]->h[static_cast<size_t>(k)];
  }
  return estimate();
}

double listHeights::top(int64_t i, double gap) {
  // estimate also refreshes psum and pcount, which are read below.
  const double est = estimate();
  i = std::clamp<int64_t>(i, 0, n);
  const int64_t b = i / blockRows;
  const size_t p = lower(b);
  const int64_t base = blockRows * b, off = i - base;
  // With 10 known rows in block 0 totalling 300 and no others known, the estimate is 30 and row
  // 130 starts at 300 + 118 * 30 + 2 * 30 = 3900, before gaps.
  double y = psum[p] + static_cast<double>(base - pcount[p]) * est;
  if (p < ids.size() && ids[p] == b) {
    const heightBlock& blk = *blocks[p];
    for (int64_t k = 0; k < off; k++)
      y += (blk.known & (uint64_t{1} << k)) ? static_cast<double>(blk.h[static_cast<size_t>(k)]) : est;
  } else {
    y += static_cast<double>(off) * est;
  }
  return y + static_cast<double>(i) * gap;
}

int64_t listHeights::rowAt(double y, double gap) {
  if (n <= 0) return 0;
  int64_t lo = 0, hi = (n - 1) / blockRows;
  while (hi > lo) {
    // Rounding up lets lo = mid make progress; rounding down would loop forever once hi is lo + 1.
    const int64_t mid = (lo + hi + 1) / 2;
    if (y >= top(blockRows * mid, gap))
      lo = mid;
    else
      hi = mid - 1;
  }
  const int64_t start = blockRows * lo, end = std::min(n, start + blockRows);
  double t = top(start, gap);
  for (int64_t r = start; r < end - 1; r++) {
    const double next = t + height(r) + gap;
    if (next > y) return r;
    t = next;
  }
  return end - 1;
}

void listHeights::set(int64_t i, float v) {
  if (i < 0 || i >= n) return;
  const int64_t b = i / blockRows, k = i - blockRows * b;
  const size_t p = lower(b);
  if (p == ids.size() || ids[p] != b) {
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(p), b);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(p), std::make_unique<heightBlock>());
  }
  heightBlock& blk = *blocks[p];
  const uint64_t bit = uint64_t{1} << k;
  if ((blk.known & bit) && blk.h[static_cast<size_t>(k)] == v) return;
  blk.h[static_cast<size_t>(k)] = v;
  blk.known |= bit;
  blk.sum = blockSum(blk);
  dirty = true;
}

void listHeights::resize(int64_t rows) {
  rows = std::max<int64_t>(rows, 0);
  const int64_t nb = (rows + blockRows - 1) / blockRows;
  const size_t keep = lower(nb);
  ids.resize(keep);
  blocks.resize(keep);
  // For 70 rows r is 6 and the last block keeps bits 0 to 5. At a multiple of 64 r is 0, and the
  // mask would wipe a full block, hence the test for r > 0.
  const int64_t r = rows - blockRows * (rows / blockRows);
  if (nb > 0 && !ids.empty() && ids.back() == nb - 1 && r > 0) {
    heightBlock& blk = *blocks.back();
    blk.known &= (uint64_t{1} << r) - 1;
    blk.sum = blockSum(blk);
  }
  n = rows;
  dirty = true;
}

// Sets each known height again d rows further on, and set drops those landing outside 0 to n - 1.
// Adding rows at the front therefore needs resize first, removing them there needs shift first.
void listHeights::shift(int64_t d) {
  std::vector<int64_t> oldIDs;
  std::vector<std::unique_ptr<heightBlock>> old;
  oldIDs.swap(ids);
  old.swap(blocks);
  for (size_t p = 0; p < old.size(); p++)
    for (int k = 0; k < blockRows; k++)
      if (old[p]->known & (uint64_t{1} << k)) set(blockRows * oldIDs[p] + k + d, old[p]->h[static_cast<size_t>(k)]);
  dirty = true;
}

void listHeights::clear() {
  ids.clear();
  blocks.clear();
  dirty = true;
}

}  // namespace ruvi::ui
