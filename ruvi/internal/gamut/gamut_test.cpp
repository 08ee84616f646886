/*
 * Checks the colour conversions by round trips and known points, and the gamut mapping by its
 * limits. White and a few ordinary colours go to Oklab and back, with tolerances wide enough for
 * the rounded matrix constants. Map is then given lightness beyond both ends, a colour that
 * already fits, NaN inputs and a green outside sRGB.
 */
#include "ruvi/internal/gamut/gamut.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ruvi::gamut {
namespace {

TEST(Gamut, TransferFunction) {
  EXPECT_DOUBLE_EQ(Decode(-0.5), -Decode(0.5));
  EXPECT_DOUBLE_EQ(Decode(0.04045), 0.04045 / 12.92);
  EXPECT_DOUBLE_EQ(Encode(-0.2), -Encode(0.2));
  // The step is 1/32, exact in binary, so the loop lands on 1 and covers both branches and both
  // signs.
  for (double v = -1; v <= 1; v += 0.03125) EXPECT_NEAR(Encode(Decode(v)), v, 1e-12) << v;
}

TEST(Gamut, OklabAndOklch) {
  const Vec3 w = Oklab(1, 1, 1);
  EXPECT_NEAR(w[0], 1, 1e-6);
  EXPECT_NEAR(w[1], 0, 1e-6);
  EXPECT_NEAR(w[2], 0, 1e-6);
  const Vec3 lab = Oklab(0.2, 0.5, 0.9);
  const Vec3 rgb = LinearSRGB(lab[0], lab[1], lab[2]);
  EXPECT_NEAR(rgb[0], 0.2, 1e-6);
  EXPECT_NEAR(rgb[1], 0.5, 1e-6);
  EXPECT_NEAR(rgb[2], 0.9, 1e-6);
  // A positive a with a negative b has a raw angle of -45 degrees, so this checks the wrap to 315.
  const Vec3 lch = Oklch(0.5, 0.1, -0.1);
  EXPECT_GT(lch[2], 180);
  EXPECT_LT(lch[2], 360);
  const Vec3 back = FromOklch(lch[0], lch[1], lch[2]);
  EXPECT_NEAR(back[1], 0.1, 1e-12);
  EXPECT_NEAR(back[2], -0.1, 1e-12);
  const Vec3 p3 = detail::toSpace(DisplayP3, 1, 0, 0);
  for (double c : p3) EXPECT_NEAR(c, 1, 1e-4);
}

TEST(Gamut, Map) {
  // Exact equality holds because lightness at or beyond either end returns before any arithmetic.
  EXPECT_EQ(Map(SRGB, 1.2, 0.1, 30), (Vec3{1, 1, 1}));
  EXPECT_EQ(Map(SRGB, -0.1, 0.1, 30), (Vec3{0, 0, 0}));
  // A colour inside sRGB maps to its own linear components.
  const Vec3 lab = Oklab(0.2, 0.5, 0.7);
  const Vec3 lch = Oklch(lab[0], lab[1], lab[2]);
  const Vec3 in = Map(SRGB, lch[0], lch[1], lch[2]);
  EXPECT_NEAR(in[0], 0.2, 1e-6);
  EXPECT_NEAR(in[1], 0.5, 1e-6);
  EXPECT_NEAR(in[2], 0.7, 1e-6);
  // A NaN hue is hue 0; a NaN chroma is grey.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Map(SRGB, 0.6, 0.3, nan), Map(SRGB, 0.6, 0.3, 0));
  EXPECT_EQ(Map(SRGB, 0.6, nan, 90), Map(SRGB, 0.6, 0, 90));
  // Pure Display P3 green is outside sRGB and comes back inside it.
  const Vec3 g = LinearP3ToSRGB(0, 1, 0);
  const Vec3 gl = Oklab(g[0], g[1], g[2]);
  const Vec3 gc = Oklch(gl[0], gl[1], gl[2]);
  // Its linear sRGB components are about -0.225, 1.042 and -0.079, well past the tolerance of
  // within.
  EXPECT_FALSE(detail::within(detail::toSpace(SRGB, gl[0], gl[1], gl[2])));
  for (int target : {SRGB, DisplayP3}) {
    const Vec3 m = Map(target, gc[0], gc[1], gc[2]);
    for (double c : m) {
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 1);
    }
  }
  const Vec3 m = Map(SRGB, gc[0], gc[1], gc[2]);
  EXPECT_GT(m[1], m[0]);  // still green
}

}  // namespace
}  // namespace ruvi::gamut
