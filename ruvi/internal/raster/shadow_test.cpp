#include "ruvi/internal/raster/shadow.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvi/internal/raster/content_test.hpp"

namespace ruvi::raster {
namespace {

using testing::BGRA;
using testing::Frame;

using testing::kWhite;

scene::Op shadowOp(scene::Rect r, float blur, scene::Color c = {0, 0, 0, 255}) {
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Rect = r;
  op.Blur = blur;
  op.Color = c;
  return op;
}

TEST(Shadow, ErfAndGaussian) {
  EXPECT_EQ(erf(0), 0);
  EXPECT_NEAR(erf(2.6f), 0.99955f, 2e-5);
  EXPECT_EQ(erf(-1.3f), -erf(1.3f));
  EXPECT_NEAR(erf(0.5f), 0.5205f, 5e-4);  // the approximation stays close to the true value
  EXPECT_NEAR(gaussian(0, 1), 0.3989423f, 1e-6);
  EXPECT_NEAR(gaussian(2, 2), 0.1209854f, 1e-6);
}

TEST(Shadow, MiddleOfALargeBoxIsOpaque) {
  // For a row through the middle of a box taller than 6σ the four samples sum to
  // 2 × 1.5/√(2π) × (e^−0.28125 + e^−2.53125) ≈ 0.9986.
  const shape s = newShape({0, 0, 100, 100}, {});
  const shadowBox b = newShadowBox(s, 4);
  const shadowRow r = b.row(0);
  EXPECT_NEAR(r.S, 2 * 1.5 / std::sqrt(2 * M_PI) * (std::exp(-0.28125) + std::exp(-2.53125)), 1e-5);
  EXPECT_EQ(r.hmin, b.rx);

  Frame f(140, 140);
  f.r.shadow(shadowOp({20, 20, 100, 100}, 8));
  EXPECT_EQ(f.at(70, 70), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(f.at(40, 70), (BGRA{0, 0, 0, 255}));
  // The fade: darker towards the box, half way at its edge.
  EXPECT_GT(f.at(16, 70)[0], f.at(20, 70)[0]);
  EXPECT_NEAR(f.at(19, 70)[0], 0.5 * 255, 16);
}

TEST(Shadow, BlurredStaysInsideItsReach) {
  // σ = 2, reach 6: pixels touched by (10 − 6, 10 − 6) to (30 + 6, 30 + 6).
  Frame f(60, 60);
  f.r.shadow(shadowOp({10.5f, 10.5f, 20, 20}, 4, {200, 40, 10, 255}));
  EXPECT_TRUE(f.untouchedOutside(4, 4, 37, 37));
  EXPECT_NE(f.at(20, 20), kWhite);
}

TEST(Shadow, UnblurredWithoutCastIsAFill) {
  scene::Op op = shadowOp({3.25f, 4.5f, 20, 12}, 0.8f, {10, 120, 240, 200});
  op.Radii = {4, 0, 6, 2};
  op.Opacity = 0.7f;
  op.Border = {2, 2, 2, 2};
  op.BorderColor = {255, 0, 0, 255};
  op.Paint = scene::PaintLinear;
  Frame a(30, 30), b(30, 30);
  a.r.shadow(op);
  scene::Op fill = op;
  fill.Kind = scene::KindFill;
  fill.Border = {};
  fill.Paint = scene::PaintSolid;
  b.r.fill(fill);
  EXPECT_EQ(a.img.RGBA(), b.img.RGBA());
}

TEST(Shadow, HardWithCastIsShapeLessCast) {
  scene::Op op = shadowOp({2, 2, 20, 20}, 0);
  op.Cast = {6.5f, 6, 10, 10};
  Frame f(30, 30);
  f.r.shadow(op);
  EXPECT_EQ(f.at(3, 3), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(f.at(10, 10), kWhite);  // under the casting box
  // Half of column 6 lies outside the casting box.
  EXPECT_EQ(f.at(6, 10), (BGRA{128, 128, 128, 255}));
}

TEST(Shadow, CastingBoxIsNeverWritten) {
  // The casting box lies inside the shadow's constant middle; its rounded corners
  // let part of the shadow through.
  scene::Op op = shadowOp({10, 10, 80, 80}, 6);
  op.Cast = {20, 20, 60, 60};
  op.CastRadii = {8, 8, 8, 8};
  Frame f(100, 100);
  f.r.shadow(op);
  const shape cast = newShape(op.Cast, {8, 8, 8, 8});
  int covered = 0;
  for (int64_t y = 0; y < 100; y++)
    for (int64_t x = 0; x < 100; x++)
      if (coverage(cast, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f) == 1) {
        ASSERT_EQ(f.at(x, y), kWhite) << x << "," << y;
        covered++;
      }
  EXPECT_GT(covered, 3000);
  // At the rounded corner the pixel gets the shadow times the uncovered part.
  const float cov = coverage(cast, 22.5f, 22.5f);
  ASSERT_GT(cov, 0);
  ASSERT_LT(cov, 1);
  uint8_t want[4] = {255, 255, 255, 255};
  const float S = newShadowBox(newShape(op.Rect, {}), 3).row(22.5f - 50).S;
  blend(want, {0, 0, 0, 1}, S * (1 - cov));
  EXPECT_EQ(f.at(22, 22), (BGRA{want[0], want[1], want[2], want[3]}));
  EXPECT_EQ(f.at(21, 21), (BGRA{0, 0, 0, 255}));  // outside the casting box's curve
}

TEST(Shadow, LargestRadiusBlursEveryCorner) {
  // With one radius of 12, every corner of the blurred box is rounded alike.
  scene::Op op = shadowOp({10, 10, 60, 60}, 4);
  op.Radii = {12, 0, 0, 0};
  Frame f(80, 80);
  f.r.shadow(op);
  EXPECT_EQ(f.at(11, 11), f.at(68, 68));
  EXPECT_EQ(f.at(11, 11), f.at(68, 11));
  scene::Op square = shadowOp({10, 10, 60, 60}, 4);
  Frame g(80, 80);
  g.r.shadow(square);
  EXPECT_GT(f.at(11, 11)[0], g.at(11, 11)[0]);  // lighter where the corner is cut
}

TEST(Shadow, EmptyHeightDrawsNothing) {
  Frame f(40, 40);
  f.r.shadow(shadowOp({5, 20, 30, 0}, 6));
  EXPECT_TRUE(f.untouchedOutside(0, 0, 0, 0));
}

TEST(Shadow, OpacityZeroIsOpaque) {
  scene::Op op = shadowOp({0, 0, 40, 40}, 2);
  Frame a(40, 40), b(40, 40);
  a.r.shadow(op);
  op.Opacity = 1;
  b.r.shadow(op);
  EXPECT_EQ(a.img.RGBA(), b.img.RGBA());
}

TEST(InsetShadow, EmptyHoleFillsTheBox) {
  scene::Op op = shadowOp({}, 10, {0, 0, 255, 255});
  op.Inset = true;
  op.Cast = {4.5f, 4, 20, 20};
  Frame f(30, 30);
  f.r.insetShadow(op);
  EXPECT_EQ(f.at(10, 10), (BGRA{255, 0, 0, 255}));
  EXPECT_EQ(f.at(4, 10), (BGRA{255, 128, 128, 255}));  // half covered at the edge
  EXPECT_TRUE(f.untouchedOutside(4, 4, 25, 24));
}

TEST(InsetShadow, HardHoleEqualToBoxTouchesOnlyEdges) {
  scene::Op op = shadowOp({4.5f, 4, 20, 20}, 0);
  op.Inset = true;
  op.Cast = op.Rect;
  Frame f(30, 30);
  f.r.insetShadow(op);
  // Coverage 0.5 at the fractional edge: 0.5 × (1 − 0.5).
  uint8_t want[4] = {255, 255, 255, 255};
  blend(want, {0, 0, 0, 1}, 0.25f);
  EXPECT_EQ(f.at(4, 10), (BGRA{want[0], want[1], want[2], want[3]}));
  EXPECT_EQ(f.at(24, 10), f.at(4, 10));
  EXPECT_TRUE(f.untouchedOutside(4, 4, 25, 24));
  for (int64_t y = 0; y < 30; y++)
    for (int64_t x = 5; x < 24; x++) ASSERT_EQ(f.at(x, y), kWhite) << x << "," << y;
}

TEST(InsetShadow, BlurredDarkensTheRim) {
  scene::Op op = shadowOp({20, 20, 60, 60}, 8);
  op.Inset = true;
  op.Cast = {20, 20, 60, 60};
  op.Radii = op.CastRadii = {10, 10, 10, 10};
  Frame f(100, 100);
  f.r.insetShadow(op);
  EXPECT_EQ(f.at(50, 50), kWhite);        // deep in the hole
  EXPECT_LT(f.at(21, 50)[0], 200);        // near the rim
  EXPECT_GT(f.at(24, 50)[0], f.at(21, 50)[0]);
  EXPECT_TRUE(f.untouchedOutside(20, 20, 80, 80));
}

}  // namespace
}  // namespace ruvi::raster
