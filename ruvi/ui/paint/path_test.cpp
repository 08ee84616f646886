/*
 * Builds paths by chaining, flattens them into a flatPath, copies the result into plain Sub values
 * and compares those with points worked out by hand. Exact float equality is used where
 * coordinates and trim fractions are exact in binary, a tolerance for points sampled along a
 * curve. The point counts expected of circles and curves follow from the step counts checked
 * first. Some tests run one flatPath several times, because leftovers of an earlier run must not
 * show in the next.
 */
#include "ruvi/ui/paint/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ruvi::ui {
namespace {

// A copy of one flattened subpath, so EXPECT_EQ can compare its points and its closed flag in one
// go.
struct Sub {
  std::vector<Point> pts;
  bool closed;
  bool operator==(const Sub&) const = default;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Sub& s) {
  for (const Point& p : s.pts) os << "(" << p.X << ", " << p.Y << ") ";
  return os << (s.closed ? "closed" : "open");
}

// Copies the points out of the spans poly gives, so the result stays valid when f is flattened
// again.
std::vector<Sub> subs(const flatPath& f) {
  std::vector<Sub> out;
  for (std::size_t i = 0; i < f.polys(); i++) {
    const auto p = f.poly(i);
    out.push_back({{p.begin(), p.end()}, static_cast<bool>(f.closed[i])});
  }
  return out;
}

std::vector<Sub> flat(const Path& p, float scale = 1) {
  flatPath f;
  p.flatten(f, scale);
  EXPECT_EQ(f.starts.size(), f.closed.size());
  return subs(f);
}

Path square() { return Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close(); }

TEST(PathTest, CurveSteps) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Point p0, p1, p2, p3;
    int want;
  };
  // The counts come from the polygon's length L: 100 gives 2 × 10 = 20, and 1024 gives 2 × 32 =
  // 64, right at the upper limit.
  const Case cases[] = {
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}, 2},          // L = 0
      {{0, 0}, {100, 0}, {100, 0}, {100, 0}, 20},   // L = 100
      {{0, 0}, {1024, 0}, {1024, 0}, {1024, 0}, 64},
      {{0, 0}, {1e30f, 0}, {0, 0}, {1e30f, 0}, 64},
      {{0, 0}, {0.5f, 0}, {0.5f, 0}, {0.5f, 0}, 2},  // ⌊2√0.5⌋ = 1, held to 2
      {{0, 0}, {inf, 0}, {0, 0}, {0, 0}, 64},
      {{0, 0}, {nan, 0}, {0, 0}, {0, 0}, 64},
      {{3e38f, 0}, {-3e38f, 0}, {3e38f, 0}, {-3e38f, 0}, 64},  // the sum overflows
  };
  for (const Case& c : cases) EXPECT_EQ(curveSteps(c.p0, c.p1, c.p2, c.p3), c.want) << c.p1.X;
  // Quarter circles of radius 10, 20 and 100.
  for (auto [r, want] : {std::pair{10.0f, 8}, {20.0f, 11}, {100.0f, 26}}) {
    // Control distance at which a cubic approximates a quarter circle. For r = 10 the polygon
    // measures 5.52 + 6.33 + 5.52 ≈ 17.4, and 2√17.4 ≈ 8.3 gives 8 steps.
    const float k = 0.5522848f * r;
    EXPECT_EQ(curveSteps({r, 0}, {r, k}, {k, r}, {0, r}), want) << r;
  }
  EXPECT_EQ(dist({0, 0}, {3, 4}), 5);
}

TEST(PathTest, CircleFlattensToOneClosedSubpath) {
  const auto got = flat(Path().Circle(0, 0, 10));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].closed);
  // The start point plus 4 quarters of 8 steps each; the last step lands back on the start, so
  // that point is stored twice.
  ASSERT_EQ(got[0].pts.size(), 33u);
  EXPECT_EQ(got[0].pts.front(), (Point{10, 0}));
  EXPECT_EQ(got[0].pts.back(), got[0].pts.front());
  EXPECT_EQ(got[0].pts[8], (Point{0, 10}));
  EXPECT_EQ(got[0].pts[16], (Point{-10, 0}));
  // Four cubics bulge past a true circle by about 0.03 % of the radius, under 0.003 here.
  for (const Point& p : got[0].pts) EXPECT_NEAR(std::hypot(p.X, p.Y), 10, 0.005);
  // At scale 2 each quarter is a curve of radius 20: 11 steps.
  const auto big = flat(Path().Circle(5, 5, 10), 2);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].pts.size(), 45u);
  EXPECT_EQ(big[0].pts.front(), (Point{30, 10}));
}

TEST(PathTest, SubpathRules) {
  struct Case {
    const char* name;
    Path path;
    std::vector<Sub> want;
  };
  // A subpath needs two points to survive, so lone moves and a lone line yield nothing. A curve
  // without a current point leaves the pen's position out: QuadTo(0, 0, 2, 0) has L = 2, hence 2
  // steps, at t = 0.5 and t = 1, giving x = 0.5 and 2.
  const Case cases[] = {
      {"empty", Path(), {}},
      {"only moves", Path().MoveTo(1, 1).MoveTo(2, 2).MoveTo(3, 3), {}},
      {"move then close", Path().MoveTo(1, 1).Close(), {}},
      {"two moves", Path().MoveTo(1, 1).MoveTo(2, 2).LineTo(3, 3), {{{{2, 2}, {3, 3}}, false}}},
      {"double close", Path().MoveTo(1, 1).LineTo(2, 2).Close().Close(), {{{{1, 1}, {2, 2}}, true}}},
      {"line without move", Path().LineTo(5, 5).LineTo(6, 5), {{{{5, 5}, {6, 5}}, false}}},
      {"lone line", Path().LineTo(5, 5), {}},
      {"curve without move", Path().QuadTo(0, 0, 2, 0), {{{{0.5f, 0}, {2, 0}}, false}}},
      {"degenerate cubic", Path().MoveTo(1, 2).CubeTo(1, 2, 1, 2, 1, 2), {{{{1, 2}, {1, 2}, {1, 2}}, false}}},
      // After a close a line starts a new subpath at its own end point; the
      // closed subpath's start is only the pen.
      {"line after close",
       Path().MoveTo(0, 0).LineTo(4, 0).Close().LineTo(4, 4).LineTo(0, 4),
       {{{{0, 0}, {4, 0}}, true}, {{{4, 4}, {0, 4}}, false}}},
      {"curve after close starts at the subpath start",
       Path().MoveTo(4, 4).LineTo(8, 4).Close().QuadTo(4, 4, 6, 4),
       {{{{4, 4}, {8, 4}}, true}, {{{4.5f, 4}, {6, 4}}, false}}},
      {"close then move",
       Path().MoveTo(0, 0).LineTo(1, 0).Close().MoveTo(5, 5).LineTo(6, 6),
       {{{{0, 0}, {1, 0}}, true}, {{{5, 5}, {6, 6}}, false}}},
      {"open square", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10), {{{{0, 0}, {10, 0}, {10, 10}}, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(flat(c.path), c.want) << c.name;
}

TEST(PathTest, QuadraticPoints) {
  // Control polygon (0,0) (10,20) (20,0) (20,0): L ≈ 44.7, 13 steps.
  const auto got = flat(Path().MoveTo(0, 0).QuadTo(10, 20, 20, 0));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].pts.size(), 14u);
  EXPECT_EQ(got[0].pts.back(), (Point{20, 0}));
  for (std::size_t i = 1; i < got[0].pts.size(); i++) {
    const float t = static_cast<float>(i) / 13;
    // With these control points the curve reduces to x = 20t and y = 40t(1 − t).
    EXPECT_NEAR(got[0].pts[i].X, 20 * t, 1e-4);
    EXPECT_NEAR(got[0].pts[i].Y, 40 * t * (1 - t), 1e-4);
  }
}

TEST(PathTest, Trim) {
  struct Case {
    const char* name;
    Path path;
    std::vector<Sub> want;
    float kept;
  };
  // Window positions are fractions of the total length. On the square 0.25 to 0.75 means 10 to 30
  // of 40, from corner (10, 0) to corner (0, 10); on the two separate lines it means 5 to 15 of
  // 20, the second half of one and the first half of the other.
  const Case cases[] = {
      {"middle half", square().Trim(0.25f, 0.75f), {{{{10, 0}, {10, 10}, {0, 10}}, false}}, 20},
      {"reversed", square().Trim(0.6f, 0.4f), {}, 0},
      {"empty window", square().Trim(0.5f, 0.5f), {}, 0},
      {"clamped", square().Trim(-1, 2), {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false}}, 40},
      {"inside segments", square().Trim(0.125f, 0.375f), {{{{5, 0}, {10, 0}, {10, 5}}, false}}, 10},
      // The running length continues across subpaths.
      {"across subpaths",
       Path().MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Trim(0.25f, 0.75f),
       {{{{5, 0}, {10, 0}}, false}, {{{0, 5}, {5, 5}}, false}},
       10},
      // A zero-length segment keeps the run going.
      {"repeated point",
       Path().MoveTo(0, 0).LineTo(5, 0).LineTo(5, 0).LineTo(10, 0).Trim(0, 1),
       {{{{0, 0}, {5, 0}, {10, 0}}, false}},
       10},
      {"empty path", Path().Trim(0, 1), {}, 0},
  };
  for (const Case& c : cases) {
    flatPath f;
    c.path.flatten(f, 1);
    EXPECT_TRUE(f.trimmed) << c.name;
    EXPECT_EQ(f.kept, c.kept) << c.name;
    EXPECT_EQ(subs(f), c.want) << c.name;
  }
  // Clamping happens in the call to Trim, so the stored range is already 0..1.
  const Path t = Path().Trim(-1, 2);
  EXPECT_EQ(t.trim, (std::array<float, 2>{0, 1}));
  EXPECT_TRUE(t.trimmed);
}

// A window over the whole length keeps every subpath whole, as one open run ending
// on its first point when it was closed, whatever the float rounding of the running
// length (a closing segment of length 0, as the circle's, adds no point).
TEST(PathTest, FullWindowKeepsEverySubpath) {
  Path p;
  p.Circle(3.3f, 7.1f, 13.7f).MoveTo(0.1f, 0.2f).QuadTo(40.3f, 9.9f, 17.7f, 31.3f).CubeTo(3, 90, 60.6f, 7, 1, 1);
  p.MoveTo(5, 5).LineTo(5.3f, 5.1f).Close();
  // Flattened before the Trim call below, which changes p itself.
  const auto whole = flat(p, 1.37f);
  flatPath f;
  p.Trim(0, 1).flatten(f, 1.37f);
  const auto got = subs(f);
  ASSERT_EQ(got.size(), whole.size());
  for (std::size_t i = 0; i < got.size(); i++) {
    auto want = whole[i];
    // Trimming turns the implied closing edge into a real point, unless the last point already
    // equals the first.
    if (want.closed && want.pts.back() != want.pts.front()) want.pts.push_back(want.pts.front());
    want.closed = false;
    EXPECT_EQ(got[i], want) << i;
  }
}

TEST(PathTest, TrimNeedsFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_DEATH(Path().Trim(nan, 1), "ui: trim values must be finite");
  EXPECT_DEATH(Path().Trim(0, inf), "ui: trim values must be finite");
  EXPECT_DEATH(Path().Trim(-inf, 0), "ui: trim values must be finite");
}

TEST(PathTest, ResetAndReuse) {
  Path p = square().Trim(0.25f, 0.75f);
  flatPath f;
  p.flatten(f, 1);
  p.flatten(f, 1);  // the spare lists took the first output: a second run is the same
  EXPECT_EQ(subs(f), (std::vector<Sub>{{{{10, 0}, {10, 10}, {0, 10}}, false}}));
  const auto cap = p.cmds.capacity();
  p.Reset();
  EXPECT_TRUE(p.cmds.empty());
  EXPECT_EQ(p.cmds.capacity(), cap);
  EXPECT_FALSE(p.trimmed);
  EXPECT_EQ(p.trim, (std::array<float, 2>{0, 0}));
  // Reuses f after a trimmed run: flatten must clear the old flag and kept length, or a stroke's
  // fade would read stale values.
  p.MoveTo(0, 0).LineTo(1, 1).flatten(f, 1);
  EXPECT_FALSE(f.trimmed);
  EXPECT_EQ(f.kept, 0);
  EXPECT_EQ(subs(f), (std::vector<Sub>{{{{0, 0}, {1, 1}}, false}}));
}

TEST(PathTest, Bounds) {
  // The control point counts: the curve itself peaks at y = 10, yet the height is 20.
  EXPECT_EQ(Path().MoveTo(0, 0).QuadTo(5, 20, 10, 0).Bounds(), (Rect{0, 0, 10, 20}));
  EXPECT_EQ(Path().Bounds(), (Rect{}));
  EXPECT_EQ(Path().Close().Bounds(), (Rect{}));
  // Close's unused zero points do not count; a cubic's controls do.
  EXPECT_EQ(Path().MoveTo(5, 5).CubeTo(-1, 6, 7, 9, 6, 6).Close().Bounds(), (Rect{-1, 5, 8, 4}));
  EXPECT_EQ(Path().Circle(1, 2, 3).Bounds(), (Rect{-2, -1, 6, 6}));
}

}  // namespace
}  // namespace ruvi::ui
