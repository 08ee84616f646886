/*
 * Checks flattening from path text or built paths down to the polygon list. The cases cover how
 * subpaths split into open and closed polygons, how many edges a cubic gets at a given scale, and
 * what happens once the list is full. The last test drives the list by hand, in the order start,
 * add, end, to see which points count as finished.
 */
#include "ruvi/internal/svg/flatten.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/path.hpp"

namespace ruvi::svg {
namespace {

using Pts = std::vector<point>;

Pts points(const polys& p, size_t i) {
  const auto span = p.poly(i).first;
  return {span.begin(), span.end()};
}

// A lone move leaves nothing, while a move and a close leave the point twice. After Z, a further
// line begins a new open polygon at the closed subpath's first point, here (0, 0).
TEST(Flatten, Subpaths) {
  const struct {
    const char* d;
    std::vector<std::pair<Pts, bool>> want;
  } cases[] = {
      {"M0 0 L10 0 L10 10 Z", {{{{0, 0}, {10, 0}, {10, 10}}, true}}},
      {"M5 5 Z", {{{{5, 5}, {5, 5}}, true}}},
      {"M5 5", {}},
      {"M0 0 M10 10 L20 20", {{{{10, 10}, {20, 20}}, false}}},
      {"M0 0 L1 0 M5 5 L6 6", {{{{0, 0}, {1, 0}}, false}, {{{5, 5}, {6, 6}}, false}}},
      {"M0 0 L1 0 Z L0 1", {{{{0, 0}, {1, 0}}, true}, {{{0, 0}, {0, 1}}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    polys out;
    parsePath(c.d).flatten(identity, true, out);
    ASSERT_EQ(out.len(), c.want.size());
    for (size_t i = 0; i < out.len(); i++) {
      EXPECT_EQ(points(out, i), c.want[i].first);
      EXPECT_EQ(out.poly(i).second, c.want[i].second);
    }
  }
}

TEST(Flatten, CubicStepsFollowTheDeviceSize) {
  path p;
  p.moveTo({0, 0});
  p.cubicTo({0, 100}, {100, 100}, {100, 0});
  const matrix scale2{2, 0, 0, 2, 0, 0};
  // Under the identity both second differences measure 100 by 100, so d is about 141.4 and
  // ⌈√1060.7⌉ gives 33 edges. Scale 2 doubles d, and ⌈√2121.3⌉ gives 47, whether or not the output
  // itself is mapped.
  const struct {
    matrix m;
    bool mapped;
    size_t edges;
    double factor;  // of the output points against the curve's own points
  } cases[] = {
      {identity, true, 33, 1},
      {scale2, true, 47, 2},
      {scale2, false, 47, 1},
  };
  for (const auto& c : cases) {
    polys out;
    p.flatten(c.m, c.mapped, out);
    ASSERT_EQ(out.len(), 1u);
    const Pts got = points(out, 0);
    ASSERT_EQ(got.size(), c.edges + 1);
    const double n = static_cast<double>(c.edges);
    // Only the inner points are computed from the curve and need a tolerance; the last one is
    // compared exactly below.
    for (size_t k = 1; k + 1 < got.size(); k++) {
      const point want = bezier({0, 0}, {0, 100}, {100, 100}, {100, 0}, k / n);
      EXPECT_NEAR(got[k].x, want.x * c.factor, 1e-9);
      EXPECT_NEAR(got[k].y, want.y * c.factor, 1e-9);
    }
    EXPECT_EQ(got.back(), (point{100 * c.factor, 0}));
  }

  // The end point is the path's own point mapped, never a computed curve point.
  const matrix odd{0.3, 0.1, -0.7, 1.3, 0.11, 0.7};
  path q;
  q.moveTo({0.1, 0.2});
  q.cubicTo({3.3, 7.7}, {1.9, -4.1}, {5.3, 2.9});
  polys out;
  q.flatten(odd, true, out);
  EXPECT_EQ(out.pts.back(), odd.apply({5.3, 2.9}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Evenly spaced control points have zero second differences, so the count of 0 is raised to 1.
  EXPECT_EQ(steps({0, 0}, {1, 1}, {2, 2}, {3, 3}), 1);
  EXPECT_EQ(steps({0, 0}, {nan, 0}, {2, 2}, {3, 3}), 1);
  EXPECT_EQ(steps({0, 0}, {inf, 0}, {2, 2}, {3, 3}), 1000);
  // Here √(7.5·d) is about 4.7e150, far beyond int64_t, so the conversion has to saturate before
  // the clamp can give 1000.
  EXPECT_EQ(steps({0, 0}, {1e300, 0}, {-1e300, 0}, {3, 3}), 1000);
  // d is 400000, and √3000000 rounds up to 1733, which the clamp cuts to 1000.
  EXPECT_EQ(steps({0, 0}, {0, 200000}, {0, 0}, {0, 0}), 1000);
}

TEST(Flatten, PointLimitReducesCurvesToChords) {
  polys out;
  out.start({0, 0});
  // Fills the list to exactly the limit, the first size at which flatten stops subdividing.
  out.pts.resize(kFlattenPointLimit);
  out.end(false);
  const size_t before = out.pts.size();
  path circle;
  circle.ellipse(50, 50, 40, 40);
  circle.lineTo({1, 1});
  circle.flatten(identity, true, out);
  // the move, the four cubic end points, then the line after the close
  // (which starts a new subpath with its own move).
  EXPECT_EQ(out.pts.size() - before, 5u + 2u);
  // The filler polygon, the closed ellipse and the open line.
  EXPECT_EQ(out.len(), 3u);
}

TEST(Flatten, ListOperations) {
  polys p;
  p.start({0, 0});
  p.add({1, 1});
  p.start({5, 5});  // ends the first as open
  p.add({6, 6});
  p.add({7, 7});
  p.start({9, 9});
  p.end(true);      // a single point is dropped
  EXPECT_EQ(p.len(), 2u);
  // The 2 and 3 points of the finished polygons; end has taken the single point out of the list
  // again.
  EXPECT_EQ(p.pts.size(), 5u);
  EXPECT_EQ(points(p, 1), (Pts{{5, 5}, {6, 6}, {7, 7}}));
  p.start({20, 20});
  p.add({21, 21});  // in progress: not part of polygon 1
  EXPECT_EQ(points(p, 1).size(), 3u);
  // Moves the unfinished polygon too, so its last point (21, 21) becomes (22, 23).
  p.transform({1, 0, 0, 1, 1, 2});
  EXPECT_EQ(p.pts.back(), (point{22, 23}));
  EXPECT_EQ(points(p, 0), (Pts{{1, 2}, {2, 3}}));
  p.reset();
  EXPECT_EQ(p.len(), 0u);
  EXPECT_TRUE(p.pts.empty());
  EXPECT_FALSE(p.building);
}

}  // namespace
}  // namespace ruvi::svg
