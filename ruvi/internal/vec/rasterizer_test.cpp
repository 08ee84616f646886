#include "ruvi/internal/vec/rasterizer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::vec {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Saturate, ClampsAndTruncates) {
  EXPECT_EQ(Saturate<int32_t>(kNaN), 0);
  EXPECT_EQ(Saturate<int32_t>(kInf), INT32_MAX);
  EXPECT_EQ(Saturate<int32_t>(-kInf), INT32_MIN);
  EXPECT_EQ(Saturate<int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(Saturate<int64_t>(1e30), INT64_MAX);
  EXPECT_EQ(Saturate<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(Saturate<int64_t>(-9.3e18), INT64_MIN);
  EXPECT_EQ(Saturate<uint8_t>(255.9f), 255);
  EXPECT_EQ(Saturate<uint8_t>(256.0f), 255);
  EXPECT_EQ(Saturate<uint8_t>(-0.5f), 0);
  EXPECT_EQ(Saturate<int32_t>(-2.7), -2);
  EXPECT_EQ(Saturate<int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(FloorTo<int64_t>(-0.5f), -1);
  EXPECT_EQ(CeilTo<int64_t>(0.25), 1);
  EXPECT_EQ(RoundTo<int>(-2.5), -3);
}

struct Pt {
  float x, y;
};

void Poly(Rasterizer& r, std::initializer_list<Pt> pts) {
  auto it = pts.begin();
  r.MoveTo(it->x, it->y);
  for (++it; it != pts.end(); ++it) r.LineTo(it->x, it->y);
  r.ClosePath();
}

std::vector<uint8_t> Nonzero(Rasterizer& r) {
  std::vector<uint8_t> m(static_cast<size_t>(r.Width() * r.Height()), 0xAA);
  r.Mask(m, r.Width());
  return m;
}

std::vector<uint8_t> EvenOdd(Rasterizer& r) {
  std::vector<uint8_t> m(static_cast<size_t>(r.Width() * r.Height()), 0xAA);
  r.MaskEvenOdd(m, r.Width());
  return m;
}

TEST(Rasterizer, WholePixelSquareEitherDirection) {
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0};
  Rasterizer r;
  r.Reset(4, 4);
  Poly(r, {{1, 1}, {3, 1}, {3, 3}, {1, 3}});
  EXPECT_EQ(Nonzero(r), want);
  r.Reset(4, 4);
  Poly(r, {{1, 1}, {1, 3}, {3, 3}, {3, 1}});
  EXPECT_EQ(Nonzero(r), want);
  EXPECT_EQ(EvenOdd(r), want);
}

TEST(Rasterizer, HalfPixelSquareGivesQuarterCoverage) {
  Rasterizer r;
  r.Reset(3, 3);
  Poly(r, {{0.5f, 0.5f}, {1.5f, 0.5f}, {1.5f, 1.5f}, {0.5f, 1.5f}});
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{64, 64, 0, 64, 64, 0, 0, 0, 0}));
}

TEST(Rasterizer, FillRulesDifferOnOverlap) {
  Rasterizer r;
  r.Reset(4, 1);
  Poly(r, {{0, 0}, {3, 0}, {3, 1}, {0, 1}});
  Poly(r, {{1, 0}, {4, 0}, {4, 1}, {1, 1}});
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(EvenOdd(r), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(Rasterizer, EdgesOutsideTheMask) {
  Rasterizer r;
  // Reaching left of the mask still fills the pixels inside.
  r.Reset(4, 2);
  Poly(r, {{-2.5f, 0}, {2, 0}, {2, 2}, {-2.5f, 2}});
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{255, 255, 0, 0, 255, 255, 0, 0}));
  // Reaching right of the mask leaves nothing on the next row.
  r.Reset(4, 2);
  Poly(r, {{3, 0}, {9, 0}, {9, 1}, {3, 1}});
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 0}));
  // Above and below are clipped; the part inside is kept.
  r.Reset(2, 2);
  Poly(r, {{0, -5}, {1, -5}, {1, 7}, {0, 7}});
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{255, 0, 255, 0}));
  // A horizontal line adds nothing.
  r.Reset(2, 2);
  r.MoveTo(0, 1);
  r.LineTo(2, 1);
  EXPECT_EQ(Nonzero(r), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(Rasterizer, CurvesFlattenToTheirChordOrStayBounded) {
  // A quadratic whose control point is the chord's midpoint is that line.
  Rasterizer a, b;
  a.Reset(8, 8);
  b.Reset(8, 8);
  a.MoveTo(1, 1);
  a.QuadTo(4, 4, 7, 7);
  a.LineTo(1, 7);
  b.MoveTo(1, 1);
  b.LineTo(7, 7);
  b.LineTo(1, 7);
  EXPECT_EQ(Nonzero(a), Nonzero(b));
  // A circle of cubics covers its middle fully and its corners not at all.
  Rasterizer c;
  c.Reset(20, 20);
  const float k = 0.5523f * 8;
  c.MoveTo(18, 10);
  c.CubeTo(18, 10 + k, 10 + k, 18, 10, 18);
  c.CubeTo(10 - k, 18, 2, 10 + k, 2, 10);
  c.CubeTo(2, 10 - k, 10 - k, 2, 10, 2);
  c.CubeTo(10 + k, 2, 18, 10 - k, 18, 10);
  auto m = Nonzero(c);
  EXPECT_EQ(m[10 * 20 + 10], 255);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[19 * 20 + 19], 0);
  // A wildly curved cubic is still drawn in bounded time.
  c.Reset(4, 4);
  c.MoveTo(0, 0);
  c.CubeTo(1e7f, -1e7f, -1e7f, 1e7f, 4, 4);
  Nonzero(c);
}

// The cubic from (2, 2) through (c1, c2) to (14, 14), replaced by n chords at
// t = i / n, then closed along the diagonal.
std::vector<uint8_t> CubicAsChords(Pt c1, Pt c2, int n) {
  Rasterizer r;
  r.Reset(16, 16);
  r.MoveTo(2, 2);
  for (int i = 1; i <= n; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(n), u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    r.LineTo(a * 2 + b * c1.x + c * c2.x + d * 14, a * 2 + b * c1.y + c * c2.y + d * 14);
  }
  return Nonzero(r);
}

TEST(Rasterizer, CubicsFlattenIntoAtMostAHundredChords) {
  // Gentle: second differences of length 6 give ceil(√(3 · 6)) = 5 chords.
  // Wild: far control points are still cut into no more than 100.
  const struct {
    Pt c1, c2;
    int n;
  } cases[] = {{{6, 4}, {10, 12}, 5}, {{3000, -3000}, {-3000, 3000}, 100}};
  for (const auto& c : cases) {
    Rasterizer r;
    r.Reset(16, 16);
    r.MoveTo(2, 2);
    r.CubeTo(c.c1.x, c.c1.y, c.c2.x, c.c2.y, 14, 14);
    EXPECT_EQ(Nonzero(r), CubicAsChords(c.c1, c.c2, c.n)) << c.n;
    EXPECT_NE(Nonzero(r), CubicAsChords(c.c1, c.c2, c.n + 1)) << c.n;
  }
}

TEST(Rasterizer, MaskIsRepeatableAndMoveToClosesSubpaths) {
  Rasterizer r;
  r.Reset(4, 4);
  r.MoveTo(1, 1);
  r.LineTo(3, 1);
  r.LineTo(3, 3);
  r.LineTo(1, 3);
  r.MoveTo(0, 0);  // closes the square
  r.MoveTo(0, 0);  // an empty subpath
  auto first = Nonzero(r);
  EXPECT_EQ(first[5], 255);
  EXPECT_EQ(Nonzero(r), first);
}

TEST(Rasterizer, ShortOrOddDestinationsAreNeverOverrun) {
  Rasterizer r;
  r.Reset(4, 4);
  Poly(r, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  std::vector<uint8_t> small(6, 7);
  r.Mask(small, 4);  // rows 0 and half of row 1
  EXPECT_EQ(small, (std::vector<uint8_t>(6, 255)));
  std::vector<uint8_t> none(3, 7);
  r.Mask(none, -4);
  EXPECT_EQ(none, (std::vector<uint8_t>(3, 7)));
  r.Mask(none, INT64_MAX);  // only the first row fits
  EXPECT_EQ(none, (std::vector<uint8_t>(3, 255)));
}

TEST(Rasterizer, EmptyMasksTakeAnyPath) {
  struct Size {
    int64_t w, h;
  } sizes[] = {{0, 4}, {4, 0}, {0, 0}, {-3, 4}};
  Rasterizer r;
  for (Size s : sizes) {
    r.Reset(s.w, s.h);
    Poly(r, {{-5, 0}, {-1, 0.5f}, {-2, 3.5f}, {-7, 3}});  // wholly left of x = 0
    Poly(r, {{-5, 0}, {3, 1}, {2, 3}});                 // across x = 0
    std::vector<uint8_t> out(4, 7);
    r.Mask(out, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>(4, 7))) << s.w << "x" << s.h;
  }
}

TEST(Rasterizer, NonFiniteCoordinatesAreHarmless) {
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
  Rasterizer r;
  for (float v : bad) {
    r.Reset(8, 8);
    Poly(r, {{1, 1}, {v, 2}, {6, v}, {2, 6}});
    r.QuadTo(v, 1, 3, v);
    r.CubeTo(v, v, 1, 2, 3, 4);
    auto m = Nonzero(r);
    for (uint8_t b : m) EXPECT_NE(b, 0xAA);
    EvenOdd(r);
  }
}

}  // namespace
}  // namespace ruvi::vec
