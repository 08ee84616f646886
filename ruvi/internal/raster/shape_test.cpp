#include "ruvi/internal/raster/shape.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/raster/paint.hpp"

namespace ruvi::raster {
namespace {

using R4 = std::array<float, 4>;

TEST(Shape, CircularAndSquareCoverage) {
  const shape round = newShape({0, 0, 20, 20}, {5, 5, 5, 5});
  EXPECT_FLOAT_EQ(coverage(round, 10, 0), 0.5f);  // centre on the straight top edge
  EXPECT_FLOAT_EQ(coverage(round, 10, 10), 1);
  EXPECT_FLOAT_EQ(coverage(round, 0.5f, 0.5f), 0);  // cut off by the corner
  const shape strip = newShape({10.25f, 0, 0.5f, 1}, {0, 0, 0, 0});
  EXPECT_FLOAT_EQ(coverage(strip, 10.5f, 0.5f), 0.5f);
  const shape negZero = newShape({0, 0, 4, 4}, {-0.0f, -0.0f, -0.0f, -0.0f});
  EXPECT_FALSE(negZero.continuous);
  EXPECT_FLOAT_EQ(coverage(negZero, 0.5f, 0.5f), 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(coverage(newShape({nan, 0, 4, 4}, {}), 1, 1), 0);
}

TEST(Shape, ContinuousCorners) {
  const shape s = newShape({0, 0, 100, 40}, {-8, 8, 0, 8});
  EXPECT_TRUE(s.continuous);
  EXPECT_EQ(s.radii, (R4{8, 8, 0, 8}));
  // The square corner (radius 0) keeps the exact area rule.
  EXPECT_FLOAT_EQ(coverage(s, 99.5f, 39.5f), 1);
  // Deep inside a corner's reach the value is below -2: full coverage, no
  // finite differences; far outside it is 0.
  EXPECT_EQ(contCoverage(s, 6, 6), 1);
  EXPECT_EQ(coverage(s, 0.2f, 0.2f), 0);
  const float edge = coverage(s, 4, 0.5f);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 1);
  // A width no longer than the sum of the top radii turns the top corners into
  // quarter circles.
  const shape narrow = newShape({0, 0, 8, 100}, {-5, -5, -5, -5});
  EXPECT_EQ(narrow.corners[0].cx, 1);
  EXPECT_FLOAT_EQ(narrow.corners[0].eff, 5);
  EXPECT_EQ(s.corners[0].cx, 0);
}

TEST(Shape, ContinuousInset) {
  const contCorner c = newContCorner(10, 10, 10, 200, 200);
  EXPECT_EQ(c.inset(c.e), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(c.inset(100), std::make_pair(0.0f, 0.0f));
  for (float v : {0.5f, 2.0f, 5.0f, 9.0f, 14.0f}) {
    const auto [est, bound] = c.inset(v);
    EXPECT_LE(c.dist(bound, v), 0) << v;          // the bound is inside the curve
    EXPECT_NEAR(c.dist(est, v), 0, 0.05f) << v;   // the estimate is on it
    EXPECT_LE(est, bound + 1e-4f);
  }
  // A height a rounding step below the edge is the edge, never a root of a
  // negative number.
  for (float v : {-1e-6f, -0.01f}) {
    EXPECT_EQ(c.inset(v), c.inset(0)) << v;
    EXPECT_FALSE(std::isnan(c.inset(v).first)) << v;
  }
}

// A row's coverage taken in lanes is coverage() pixel by pixel, to the bit, over
// shapes that stress each branch: corners reaching past the middle, fractional
// and far-away positions, radii of zero on some corners, degenerate and NaN boxes;
// eight lanes and four.
TEST(Shape, CoverageRowIsCoverageToTheBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    scene::Rect r;
    R4 radii;
  } shapes[] = {
      {{10, 5, 360, 180}, {-20, -20, -20, -20}},
      {{3.25f, 2.75f, 64, 32}, {-16, -16, -16, -16}},
      {{0, 0, 300, 16}, {-8, -8, -8, -8}},
      {{-7.5f, 1.125f, 40, 90}, {-30, -4, 0, -12}},
      {{100000.5f, 3, 20.3f, 9.7f}, {-6, -6, -6, -6}},
      {{2, 2, 0.4f, 30}, {-3, -3, -3, -3}},
      {{1, 1, 12, 12}, {5, 5, 5, 5}},
      {{nan, 0, 20, 20}, {-4, -4, -4, -4}},
      {{0, 0, 20, 20}, {-4, nan, -4, -4}},
  };
  for (bool wide : {true, false})
  for (const auto& c : shapes) {
    AllowWideLanes(wide);
    const shape s = newShape(c.r, c.radii);
    const int64_t x0 = static_cast<int64_t>(std::isnan(c.r.X) ? 0 : std::floor(c.r.X)) - 3;
    const int64_t y0 = static_cast<int64_t>(std::floor(c.r.Y)) - 2;
    const int64_t w = static_cast<int64_t>(std::min(c.r.W, 400.0f)) + 7, h = static_cast<int64_t>(c.r.H) + 4;
    std::vector<float> row(static_cast<size_t>(w));
    for (int64_t y = y0; y < y0 + h; y++) {
      const float py = static_cast<float>(y) + 0.5f;
      for (int64_t start : {int64_t{0}, int64_t{1}, int64_t{3}}) {
        coverageRow(s, x0 + start, w - start, py, row.data());
        for (int64_t k = 0; k < w - start; k++) {
          const float want = coverage(s, static_cast<float>(x0 + start + k) + 0.5f, py);
          ASSERT_EQ(std::bit_cast<uint32_t>(row[static_cast<size_t>(k)]), std::bit_cast<uint32_t>(want))
              << "box " << c.r.X << "," << c.r.Y << " pixel " << x0 + start + k << "," << y << " wide " << wide;
        }
      }
    }
  }
  AllowWideLanes(true);
}

// Insets are remembered per corner and height: many corners and heights, asked
// in one order and then the other (slots shared and overwritten between them),
// always give the first answers.
TEST(Shape, RememberedInsetsAnswerTheirOwnQuestion) {
  std::vector<std::pair<contCorner, float>> asks;
  for (int i = 0; i < 60; i++) {
    const float r = 2 + static_cast<float>(i % 17) * 1.5f;
    const contCorner c = newContCorner(r, r + static_cast<float>(i % 3), r, 40 + static_cast<float>(i), 300);
    for (int k = 0; k < 40; k++) asks.push_back({c, static_cast<float>(k) * 0.37f});
  }
  std::vector<std::pair<float, float>> first;
  for (const auto& [c, v] : asks) first.push_back(c.inset(v));
  for (size_t i = asks.size(); i-- > 0;) {
    const auto [c, v] = asks[i];
    ASSERT_EQ(c.inset(v), first[i]) << "corner " << c.r << ", height " << v;
  }
  // The search itself answered: a bound inside the curve.
  for (size_t i = 0; i < asks.size(); i++)
    if (asks[i].second < asks[i].first.e) {
      EXPECT_LE(asks[i].first.dist(first[i].second, asks[i].second), 0);
    }
}

TEST(Shape, SolidSpans) {
  const shape sq = newShape({2.5f, 1, 10, 10}, {});
  EXPECT_EQ(solidSpan(sq, 0, 1), std::make_pair(int64_t{0}, int64_t{0}));   // starts above
  EXPECT_EQ(solidSpan(sq, 10.5f, 11.5f), std::make_pair(int64_t{0}, int64_t{0}));  // ends below
  EXPECT_EQ(solidSpan(sq, 3, 4), std::make_pair(int64_t{3}, int64_t{12}));
  const shape round = newShape({0, 0, 20, 20}, {10, 10, 10, 10});
  const auto [a, b] = solidSpan(round, 0, 1);
  EXPECT_GT(a, 3);
  EXPECT_LT(b, 17);
  const auto [c, d] = solidSpan(newShape({0, 0, 20, 20}, {-6, -6, -6, -6}), 0, 1);
  EXPECT_GT(c, 0);
  EXPECT_LT(d, 20);
  for (int64_t x = c; x < d; x++) EXPECT_EQ(coverage(newShape({0, 0, 20, 20}, {-6, -6, -6, -6}), x + 0.5f, 0.5f), 1);
  const auto huge = solidSpan(newShape({-1e30f, 0, 2e30f, 5}, {}), 1, 2);
  EXPECT_LT(huge.first, 0);
  EXPECT_GT(huge.second, 0);
}

TEST(Writers, Arithmetic) {
  EXPECT_EQ(to8(0.5f), 128);
  EXPECT_EQ(to8(1.2f), 255);
  EXPECT_EQ(to8(-0.1f), 0);
  EXPECT_EQ(to8(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(div255(255 * 255), 255u);
  EXPECT_EQ(over(255, 255, 255), 255);

  uint8_t px[4] = {1, 2, 3, 4};
  blend(px, {1, 1, 1, 0}, 1);  // no alpha: untouched even with colour channels set
  EXPECT_EQ(px[0], 1);
  blend(px, {1, 0, 0, 1}, 1);
  EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<uint8_t, 4>{0, 0, 255, 255}));

  uint8_t row[12];
  std::fill(row, row + 12, 255);
  blendSpan(row, 0, 2, {0, 0, 0, 0.5f}, 1);
  EXPECT_EQ((std::array<uint8_t, 4>{row[0], row[1], row[2], row[3]}), (std::array<uint8_t, 4>{127, 127, 127, 255}));
  EXPECT_EQ(row[8], 255);
  blendSpan(row, 0, 3, {0.2f, 0.4f, 0.6f, 1}, 1);
  for (int x = 0; x < 3; x++) {
    EXPECT_EQ(row[4 * x], to8(0.6f));
    EXPECT_EQ(row[4 * x + 2], to8(0.2f));
    EXPECT_EQ(row[4 * x + 3], 255);
  }
  uint8_t e[4] = {255, 255, 255, 255};
  erase(e, 0.5f);
  EXPECT_EQ(e[0], 128);
  uint8_t sp[4] = {0, 0, 0, 0};
  blendSubpixel(sp, {1, 1, 1}, {1, 0, 0}, 1);
  EXPECT_EQ(sp[2], 255);
  EXPECT_EQ(sp[0], 0);
  EXPECT_EQ(sp[3], to8(1.0f / 3));
}

}  // namespace
}  // namespace ruvi::raster
