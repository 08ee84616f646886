/*
 * Checks the row-height cache of the list: measured heights go in through set, unmeasured rows
 * count as the average of the measured ones, and top and rowAt convert between row indices and
 * vertical offsets on that basis. The tests also look at the sparse blocks behind the cache and at
 * the dirty flag, which marks the prefix sums for a rebuild.
 */
#include <gtest/gtest.h>

#include <bit>

#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {
namespace {

listHeights listHeightsOf(int64_t n, double def) {
  listHeights h;
  h.resize(n);
  h.def = def;
  return h;
}

TEST(ListHeights, AnEmptyCacheEstimatesEveryRowAndFindsRowsAcrossTheirGaps) {
  listHeights h = listHeightsOf(100, 32);
  EXPECT_EQ(h.height(5), 32);
  // Each row takes its height plus the gap, so 10 * (32 + 4) = 360; indices outside 0 to n are
  // clamped.
  EXPECT_EQ(h.top(10, 4), 360);
  EXPECT_EQ(h.top(-3, 4), 0);
  EXPECT_EQ(h.top(500, 4), h.top(100, 4));
  struct {
    double y;
    // A gap belongs to the row above it: 35 is still row 0, and row 1 starts at 36. Offsets beyond
    // either end give the first or last row.
    int64_t row;
  } const cases[] = {{0, 0}, {35, 0}, {36, 1}, {-50, 0}, {1e9, 99}, {36 * 70 + 1, 70}};
  for (const auto& c : cases) EXPECT_EQ(h.rowAt(c.y, 4), c.row) << c.y;
  EXPECT_EQ(listHeightsOf(0, 32).rowAt(10, 0), 0);
}

TEST(ListHeights, TheEstimateIsTheAverageOfTheMeasuredRows) {
  listHeights h = listHeightsOf(100, 32);
  h.set(0, 20);
  h.set(1, 40);
  EXPECT_EQ(h.height(2), 30);
  EXPECT_EQ(h.height(99), 30);
  EXPECT_EQ(h.top(3, 0), 90);
  // Rows in a later block and in the same block both add up.
  h.set(70, 60);
  // (20 + 40 + 60) / 3 = 40, which the 68 unmeasured rows 2 to 69 then take in the sum below.
  EXPECT_EQ(h.estimate(), 40);
  EXPECT_EQ(h.top(71, 0), 20 + 40 + 68 * 40 + 60);
  EXPECT_EQ(h.rowAt(h.top(71, 0), 0), 71);
  EXPECT_EQ(h.rowAt(h.top(71, 0) - 0.5, 0), 70);
}

TEST(ListHeights, SetOutsideTheRowsOrOfTheSameValueChangesNothing) {
  listHeights h = listHeightsOf(10, 32);
  h.set(-1, 5);
  h.set(10, 5);
  EXPECT_TRUE(h.ids.empty());
  h.set(3, 32);  // exactly the estimate still counts as measured
  EXPECT_EQ(h.ids.size(), 1u);
  EXPECT_EQ(h.estimate(), 32);
  EXPECT_FALSE(h.dirty);
  h.set(3, 32);
  EXPECT_FALSE(h.dirty);  // no rebuild of the prefix sums on the next query
  h.set(3, 33);
  EXPECT_TRUE(h.dirty);
}

TEST(ListHeights, ResizeKeepsTheRowsThatRemainAndShiftMovesHeights) {
  listHeights h = listHeightsOf(100, 32);
  for (int64_t i = 60; i <= 80; i++) h.set(i, static_cast<float>(i));
  h.resize(70);
  EXPECT_EQ(h.height(69), 69);
  ASSERT_EQ(h.blocks.size(), 2u);
  EXPECT_EQ(std::popcount(h.blocks[1].known), 6);  // rows 64 to 69
  h.resize(100);
  // Row 70 falls back to the average of the remaining rows 60 to 69, 64.5.
  EXPECT_NE(h.height(70), 70);  // forgotten, not revived
  listHeights g = listHeightsOf(200, 32);
  g.set(70, 10);
  // Row 70 was the only measured row of the second block, so cutting at the block boundary of 64
  // leaves no block.
  g.resize(64);
  EXPECT_TRUE(g.ids.empty());

  listHeights s = listHeightsOf(20, 32);
  s.set(10, 11);
  s.set(2, 3);
  s.set(18, 19);
  s.shift(3);
  EXPECT_EQ(s.height(13), 11);
  EXPECT_EQ(s.height(5), 3);
  EXPECT_EQ(s.estimate(), 7);  // row 18 went past the end and was dropped
  s.shift(-6);
  EXPECT_EQ(s.height(7), 11);
  EXPECT_EQ(s.estimate(), 11);  // row 5 went below 0 and was dropped
}

TEST(ListHeights, AMillionRowsWithAFewHundredMeasuredKeepAFewBlocks) {
  listHeights h = listHeightsOf(1'000'000, 32);
  for (int64_t i = 0; i < 100; i++) h.set(i, 20);
  for (int64_t i = 500'000; i < 500'100; i++) h.set(i, 20);
  // Rows 0 to 99 touch two blocks of 64 and rows 500,000 to 500,099 touch three, as that run
  // starts mid-block.
  EXPECT_GE(h.blocks.size(), 4u);
  EXPECT_LE(h.blocks.size(), 6u);
  EXPECT_EQ(h.top(1'000'000, 0), 20.0 * 1'000'000);
  EXPECT_EQ(h.rowAt(20.0 * 500'050 + 1, 0), 500'050);
  // Clearing drops the measurements but keeps the row count and the default height, so the
  // estimate returns to 32.
  h.clear();
  EXPECT_TRUE(h.blocks.empty());
  EXPECT_EQ(h.n, 1'000'000);
  EXPECT_EQ(h.estimate(), 32);
}

}  // namespace
}  // namespace ruvi::ui
