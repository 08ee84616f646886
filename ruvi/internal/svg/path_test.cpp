/*
 * Checks path building, bounds and path data parsing by comparing the recorded operations and
 * points. Operations must match exactly, while computed points get a tolerance except where the
 * code promises an exact value, such as an arc's end. The parser tests build their expected paths
 * either by hand through build, which writes the lists directly, or through the path methods that
 * the earlier tests cover.
 */
#include "ruvi/internal/svg/path.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/helpers_test.hpp"

namespace ruvi::svg {
namespace {

using testing::expectPoint;

void expectSame(const path& got, const path& want, double eps = 1e-9) {
  ASSERT_EQ(got.ops, want.ops);
  // This assertion stops the helper before the loop could index past the shorter list. It returns
  // from the helper alone, so the calling test carries on with its next case.
  ASSERT_EQ(got.pts.size(), want.pts.size());
  for (size_t i = 0; i < got.pts.size(); i++) {
    SCOPED_TRACE(i);
    expectPoint(got.pts[i], want.pts[i], eps);
  }
}

using Ops = std::vector<pathOp>;

TEST(Path, BasicOperations) {
  path p;
  p.lineTo({5, 5});
  EXPECT_EQ(p.ops, (Ops{opMove, opLine}));
  // Nothing was open, so lineTo put in a move at the default cur, the origin.
  EXPECT_EQ(p.pts[0], (point{0, 0}));
  p.close();
  p.close();  // nothing open: nothing added
  p.lineTo({1, 2});
  EXPECT_EQ(p.ops, (Ops{opMove, opLine, opClose, opMove, opLine}));
  // Index 2 is the point of the second implicit move, because the close in between owns no point.
  EXPECT_EQ(p.pts[2], (point{0, 0}));
  EXPECT_EQ(p.pts.size(), 4u);

  path q;
  q.moveTo({0, 0});
  q.quadTo({3, 6}, {6, 0});
  ASSERT_EQ(q.pts.size(), 4u);
  expectPoint(q.pts[1], {2, 4});
  expectPoint(q.pts[2], {4, 4});
}

TEST(Path, Arcs) {
  // Half turn from (0, 0) to (10, 0), radius 5.
  path below;
  below.moveTo({0, 0});
  below.arcTo(5, 5, 0, false, false, 10, 0);
  EXPECT_EQ(below.ops, (Ops{opMove, opCubic, opCubic}));
  // Index 3 is the end of the first cubic, after the move's point and two handles. The half turn
  // is split in two, so this is its middle.
  expectPoint(below.pts[3], {5, 5});
  EXPECT_EQ(below.pts.back(), (point{10, 0}));

  path above;
  above.moveTo({0, 0});
  above.arcTo(5, 5, 0, false, true, 10, 0);
  ASSERT_EQ(above.ops.size(), 3u);
  expectPoint(above.pts[3], {5, -5});

  path small;  // radii too small are scaled up to the same half turn
  small.moveTo({0, 0});
  // The sign of a radius is dropped, and radius 1 is scaled by 5 to span the chord of 10.
  small.arcTo(-1, 1, 0, false, false, 10, 0);
  expectSame(small, below);

  // Segment counts are the turn divided by 90°, rounded up. A chord of 10 on a circle of radius 10
  // spans 60°, hence one cubic; going the long way round is 300°, which is 3.33 quarters and so
  // four cubics.
  const struct {
    double r;
    bool large, sweep;
    point to;
    size_t cubics;
  } cases[] = {
      {10, false, true, {10, 10}, 1},                        // exactly 90°
      {10, true, false, {10, 0}, 4},                         // 300°
      {10, false, false, {10, 0}, 1},                        // 60°
  };
  for (const auto& c : cases) {
    path p;
    p.moveTo({0, 0});
    p.arcTo(c.r, c.r, 0, c.large, c.sweep, c.to.x, c.to.y);
    EXPECT_EQ(p.ops.size(), 1 + c.cubics) << c.r << " " << c.large;
    EXPECT_EQ(p.pts.back(), c.to);
  }
  // The 90° arc from (0, 0) to (10, 10) turning clockwise is centred on (0, 10)
  // or (10, 0); its bounds touch the circle, not the control polygon's corner.
  path quarter;
  quarter.moveTo({10, 0});
  // The centre works out at the origin, so the arc fills the square from (0, 0) to (10, 10).
  quarter.arcTo(10, 10, 0, false, true, 0, 10);
  const auto [b, ok] = quarter.bounds();
  ASSERT_TRUE(ok);
  EXPECT_NEAR(b.w, 10, 1e-9);
  EXPECT_NEAR(b.h, 10, 1e-9);

  path same;
  same.moveTo({3, 3});
  // Equal end points leave the path untouched, while a zero radius, as in the next case, degrades
  // to a straight line.
  same.arcTo(5, 5, 0, false, false, 3, 3);
  EXPECT_EQ(same.ops, Ops{opMove});
  path flat;
  flat.moveTo({0, 0});
  flat.arcTo(0, 5, 0, false, false, 4, 0);
  EXPECT_EQ(flat.ops, (Ops{opMove, opLine}));
  path rotated;  // a rotated ellipse still ends exactly at the end point
  rotated.moveTo({1, 2});
  rotated.arcTo(8, 3, 30, true, true, 7, -4);
  EXPECT_EQ(rotated.pts.back(), (point{7, -4}));
}

TEST(Path, ShapesAndBounds) {
  path e;
  e.ellipse(0, 0, 2, 1);
  EXPECT_EQ(e.ops, (Ops{opMove, opCubic, opCubic, opCubic, opCubic, opClose}));
  const auto [eb, eok] = e.bounds();
  ASSERT_TRUE(eok);
  EXPECT_NEAR(eb.x, -2, 1e-12);
  EXPECT_NEAR(eb.y, -1, 1e-12);
  EXPECT_NEAR(eb.w, 4, 1e-12);
  EXPECT_NEAR(eb.h, 2, 1e-12);
  expectPoint(e.pts[3], {0, 1});  // clockwise on screen: bottom comes first

  path plain;
  // One radius of 0 is enough to get square corners.
  plain.rect(0, 0, 10, 10, 0, 5);
  EXPECT_EQ(plain.ops, (Ops{opMove, opLine, opLine, opLine, opClose}));
  path round;
  // With radii of half the side, the top edge runs from (5, 0) to (5, 0).
  round.rect(0, 0, 10, 10, 5, 5);
  EXPECT_EQ(round.ops, (Ops{opMove, opLine, opCubic, opLine, opCubic, opLine, opCubic, opLine,
                            opCubic, opClose}));
  EXPECT_EQ(round.pts[0], round.pts[1]);  // zero-length lines are kept

  path cubic;
  cubic.moveTo({0, 0});
  cubic.cubicTo({0, 10}, {10, 10}, {10, 0});
  const auto [cb, cok] = cubic.bounds();
  ASSERT_TRUE(cok);
  // The height comes from t = 0.5, where both handles weigh 0.375: 0.375 · 10 + 0.375 · 10 = 7.5.
  // The handles' own height of 10 must not show.
  EXPECT_EQ(cb, (box{0, 0, 10, 7.5}));

  path moveOnly;
  moveOnly.moveTo({4, 4});
  EXPECT_FALSE(moveOnly.bounds().second);
  moveOnly.close();
  EXPECT_FALSE(moveOnly.bounds().second);
  moveOnly.moveTo({100, 100});  // a move starting no segment adds nothing
  moveOnly.moveTo({1, 1});
  moveOnly.lineTo({2, 3});
  // Only the line from (1, 1) to (2, 3) counts; the moves to (4, 4) and (100, 100) leave no trace
  // in the box.
  EXPECT_EQ(moveOnly.bounds().first, (box{1, 1, 1, 2}));

  EXPECT_EQ(extrema(0, 10, 10, 0), std::vector<double>{0.5});
  // Evenly spaced values have a constant derivative: A and B are both 0, so there is no root and
  // no division by B.
  EXPECT_EQ(extrema(0, 1, 2, 3), std::vector<double>{});
}

struct Seg {
  pathOp op;
  std::vector<point> pts;
};

// Fills the lists without going through begin, so expected moves must be spelled out. start, cur
// and open keep their defaults, which is enough for expectSame, as it compares just the two lists.
path build(const std::vector<Seg>& segs) {
  path p;
  for (const auto& s : segs) {
    p.ops.push_back(s.op);
    p.pts.insert(p.pts.end(), s.pts.begin(), s.pts.end());
  }
  return p;
}

TEST(Path, ParseData) {
  path arc;
  arc.moveTo({0, 0});
  arc.arcTo(5, 5, 0, true, true, 10, 0);
  // Bad input keeps the operations completed before it: "M0 0 L10" leaves the move alone, since
  // its line lacks a y. Numbers need no separator where a sign or second dot starts a new one, and
  // arc flags may be packed, "1110" reading as 1, 1 and 10.
  const struct {
    std::string in;
    path want;
  } cases[] = {
      {"M10 10 L20 20", build({{opMove, {{10, 10}}}, {opLine, {{20, 20}}}})},
      {"M10,10L20,20", build({{opMove, {{10, 10}}}, {opLine, {{20, 20}}}})},
      {"M10 10 20 20 30 10",
       build({{opMove, {{10, 10}}}, {opLine, {{20, 20}}}, {opLine, {{30, 10}}}})},
      {"m10 10 20 20", build({{opMove, {{10, 10}}}, {opLine, {{30, 30}}}})},
      {"M10-10", build({{opMove, {{10, -10}}}})},
      {"M.5.5", build({{opMove, {{0.5, 0.5}}}})},
      {"L10 10", path{}},
      {"10 10", path{}},
      {"", path{}},
      {"M0 0 L10 0 Z L5 5", build({{opMove, {{0, 0}}}, {opLine, {{10, 0}}}, {opClose, {}},
                                   {opMove, {{0, 0}}}, {opLine, {{5, 5}}}})},
      {"M0 0 L10 0 Z 5 5", build({{opMove, {{0, 0}}}, {opLine, {{10, 0}}}, {opClose, {}}})},
      {"M0 0 L10", build({{opMove, {{0, 0}}}})},
      {"M0 0 C0 10 10 10 10 0 S20 -10 20 0",
       build({{opMove, {{0, 0}}},
              {opCubic, {{0, 10}, {10, 10}, {10, 0}}},
              {opCubic, {{10, -10}, {20, -10}, {20, 0}}}})},
      {"M0 0 L10 0 S20 10 20 0", build({{opMove, {{0, 0}}},
                                        {opLine, {{10, 0}}},
                                        {opCubic, {{10, 0}, {20, 10}, {20, 0}}}})},
      {"M0 0 a5 5 0 1 1 10 0", arc},
      {"M0 0 a5 5 0 1110 0", arc},
      {"M0 0 a5 5 0 2 1 10 0", build({{opMove, {{0, 0}}}})},
      {"M0 0 H10 V10 h-10 v-10", build({{opMove, {{0, 0}}},
                                        {opLine, {{10, 0}}},
                                        {opLine, {{10, 10}}},
                                        {opLine, {{0, 10}}},
                                        {opLine, {{0, 0}}}})},
      {"M0 0,L1 1", build({{opMove, {{0, 0}}}})},
      {"M0 0 L1 1 B 2 2", build({{opMove, {{0, 0}}}, {opLine, {{1, 1}}}})},
      {"M0 0 L1,,1", build({{opMove, {{0, 0}}}})},
      {"M0 0 L1e999 1", build({{opMove, {{0, 0}}}})},
      {"m1 1 l2 0 2 0", build({{opMove, {{1, 1}}}, {opLine, {{3, 1}}}, {opLine, {{5, 1}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    expectSame(parsePath(c.in), c.want);
  }

  // The T control point is the reflection (15, -10): the quadratic's cubic
  // handles are 2/3 of the way from the ends towards it.
  const path t = parsePath("M0 0 Q5 10 10 0 T20 0");
  ASSERT_EQ(t.ops, (Ops{opMove, opCubic, opCubic}));
  path want;
  want.moveTo({0, 0});
  want.quadTo({5, 10}, {10, 0});
  want.quadTo({15, -10}, {20, 0});
  expectSame(t, want);

  for (const char c : std::string("MmLlHhVvCcSsQqTtAaZz")) EXPECT_TRUE(isCommand(c)) << c;
  // The explicit length of 9 keeps the trailing NUL in the string, checking that it is not taken
  // for a command.
  for (const char c : std::string("BbEe0 ,.\0", 9)) EXPECT_FALSE(isCommand(c)) << int(c);
}

}  // namespace
}  // namespace ruvi::svg
