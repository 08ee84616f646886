/*
 * Pins down the accepted number and transform syntax and the matrix and box arithmetic. Transform
 * lists are judged by where they send a point, so a rejected list shows up as a point that stays
 * put. Scanner cases check the cursor as well as the value, because callers go on reading from
 * where number stopped.
 */
#include "ruvi/internal/svg/geom.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/helpers_test.hpp"

namespace ruvi::svg {
namespace {

using testing::expectPoint;

TEST(Geom, TransformLists) {
  // Each list maps (1, 1) to the given point; malformed lists give the identity.
  const struct {
    std::string in;
    point want;
  } cases[] = {
      {"translate(10)", {11, 1}},
      {"translate(10 20) scale(2)", {12, 22}},
      {"translate(1,2),scale(3)", {4, 5}},
      {"translate(1)scale(2)", {3, 2}},
      {"translate(1), ", {2, 1}},
      {"scale(2,)", {2, 2}},
      {"scale(2 ,3)", {2, 3}},
      {"matrix(1 0 0 1 5 5)", {6, 6}},
      {"rotate(90)", {-1, 1}},
      {"rotate(90 10 10)", {19, 1}},
      {"skewX(45)", {2, 1}},
      {"skewY(45)", {1, 2}},
      {"  ", {1, 1}},
      {"scale(2,,3)", {1, 1}},
      {"scale()", {1, 1}},
      {"rotate(45, 10)", {1, 1}},
      {"Scale(2)", {1, 1}},
      {"translate 10", {1, 1}},
      {"translate(10", {1, 1}},
      {"matrix(1 0 0 1 5 5) foo(1)", {1, 1}},
      {"translate(1),,scale(2)", {1, 1}},
      {"matrix(1 0 0 1 5 5 5)", {1, 1}},
      {"(2)", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    expectPoint(parseTransform(c.in).apply({1, 1}), c.want);
  }
  // The centre of a rotation has to stay where it is.
  expectPoint(parseTransform("rotate(90 10 10)").apply({10, 10}), {10, 10});
  EXPECT_EQ(parseTransform("translate(10)"), (matrix{1, 0, 0, 1, 10, 0}));
}

TEST(Geom, Scanner) {
  const struct {
    std::string in;
    bool ok;
    double v;
    // Cursor after the call: just past the number, or still 0 on failure.
    size_t pos;
  } cases[] = {
      {"-.5e-1x", true, -0.05, 6}, {"1e+x", true, 1, 1},  {"1em", true, 1, 1},
      {"2e", true, 2, 1},         {"1e999", false, 0, 0}, {"-1e999", false, 0, 0},
      {"0x10", true, 0, 1},       {"5.", true, 5, 2},     {".5", true, 0.5, 2},
      {"+", false, 0, 0},         {"-.", false, 0, 0},    {".", false, 0, 0},
      {"1.5.5", true, 1.5, 3},    {"10-5", true, 10, 2},  {"1e-999", true, 0, 6},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The scanner only views the text, which stays alive in the case table.
    scanner sc{c.in};
    const auto [v, ok] = sc.number();
    EXPECT_EQ(ok, c.ok);
    EXPECT_DOUBLE_EQ(v, c.v);
    EXPECT_EQ(sc.pos, c.pos);
  }
  // Reading stops at x, so the 5 after it is not reached.
  EXPECT_EQ(numbers("1,2 3, 4 x 5"), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(numbers(""), std::vector<double>{});
  EXPECT_EQ(numbers("1,,2"), std::vector<double>{1});
  // No separator is needed where a second '.' or a sign cannot continue the number.
  EXPECT_EQ(numbers("1.5.5-2"), (std::vector<double>{1.5, 0.5, -2}));
  EXPECT_FALSE(isSpace('\v'));
  EXPECT_TRUE(isSpace('\f'));
  // The two bytes after 9 are both at least 0x80 and stay in the name; '(' ends it.
  scanner sc{"a-b_9\xc3\xa9(x"};
  EXPECT_EQ(sc.ident(), "a-b_9\xc3\xa9");
  EXPECT_EQ(sc.peek(), '(');
}

TEST(Geom, MatricesAndBoxes) {
  const auto [inv, ok] = matrix{1, 0, 0, 1, 3, 4}.invert();
  EXPECT_TRUE(ok);
  EXPECT_EQ(inv, (matrix{1, 0, 0, 1, -3, -4}));
  EXPECT_EQ((matrix{2, 0, 0, 0, 1, 1}.invert()), std::make_pair(identity, false));
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The determinant is infinite here, not zero, and is refused as well.
  EXPECT_FALSE((matrix{inf, 0, 0, 1, 0, 0}.invert().second));
  const matrix m = parseTransform("rotate(30) scale(2 3) translate(4 5)");
  const auto [mi, mok] = m.invert();
  ASSERT_TRUE(mok);
  expectPoint(mi.apply(m.apply({7, -3})), {7, -3});

  // The offsets of 9 play no part, since stretch reads only the linear part.
  EXPECT_DOUBLE_EQ(matrix({2, 0, 0, 3, 9, 9}).stretch(), 3);
  EXPECT_NEAR(rotation(37).stretch(), 1, 1e-12);
  expectPoint(rotation(90).apply({1, 0}), {0, 1});

  // mul applies its argument first.
  const matrix t{1, 0, 0, 1, 10, 0}, s{2, 0, 0, 2, 0, 0};
  // Scaling first gives (2, 2), then (12, 2); in the next line translating first gives (11, 1),
  // then (22, 2).
  expectPoint(t.mul(s).apply({1, 1}), {12, 2});
  expectPoint(s.mul(t).apply({1, 1}), {22, 2});

  // The zero-size box still counts as the point (0, 0), so the result reaches from there to (6,
  // 6).
  EXPECT_EQ((box{0, 0, 0, 0}.unite({5, 5, 1, 1})), (box{0, 0, 6, 6}));
  EXPECT_TRUE(std::isnan(box{0, 0, 1, 1}.unite({std::nan(""), 0, 1, 1}).x));
  // The quarter turn sends (x, y) to (-y, x), so x runs from -20 to 0 and y from 0 to 10.
  const box r = box{0, 0, 10, 20}.transform(rotation(90));
  EXPECT_NEAR(r.x, -20, 1e-9);
  EXPECT_NEAR(r.y, 0, 1e-9);
  EXPECT_NEAR(r.w, 20, 1e-9);
  EXPECT_NEAR(r.h, 10, 1e-9);
}

}  // namespace
}  // namespace ruvi::svg
