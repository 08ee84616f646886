/*
 * Pins down the transform arithmetic with small cases whose results can be worked out by hand.
 * Transforms are built by the factory functions, combined through Mul or Inverse, then judged by
 * mapped points or by whole-struct equality, which also compares the Set flag. Exact comparison is
 * used where rounding must not show, and tolerances where trigonometry or a projective round trip
 * is involved.
 */
#include "ruvi/internal/scene/affine.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ruvi::scene {
namespace {

TEST(Affine, IdentityIsAlwaysUnset) {
  EXPECT_FALSE(Translation(0, 0).Set);
  EXPECT_FALSE(Scaling(1, 1).Set);
  EXPECT_FALSE(Rotation(360).Set);
  EXPECT_FALSE(Rotation(-720).Set);
  EXPECT_FALSE(Translation(5, 0).Mul(Translation(-5, 0)).Set);
  EXPECT_EQ(Translation(5, 0).Mul(Translation(-5, 0)), Affine{});
  EXPECT_FALSE(Projective(1, 0, 0, 1, 0, 0, 0, 0).Set);
}

TEST(Affine, RotationExactCases) {
  const auto [x, y] = Rotation(90).Point(1, 0);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 1.0f);
  EXPECT_EQ(Rotation(540), Rotation(180));
  // Quarter turns must come out as exact zeros and ones, since a cosine of about 1e-8 in place of
  // 0 would fail this equality.
  EXPECT_EQ(Rotation(-90), (Affine{0, -1, 1, 0, 0, 0, 0, 0, true}));
  const Affine r = Rotation(30);
  EXPECT_NEAR(r.A, std::cos(M_PI / 6), 1e-7);
  EXPECT_NEAR(r.B, 0.5, 1e-7);
}

TEST(Affine, Inverse) {
  EXPECT_FALSE(Scaling(0, 2).Inverse().second);
  const auto [inv, ok] = Scaling(2, 4).Inverse();
  ASSERT_TRUE(ok);
  EXPECT_EQ(inv, Scaling(0.5f, 0.25f));
  EXPECT_TRUE(inv.Set);
  // 1 / 1e-39 is 1e39, past the float maximum of about 3.4e38.
  EXPECT_FALSE(Matrix(1e-39f, 0, 0, 1, 0, 0).Inverse().second);  // overflowing
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Matrix(nan, 0, 0, 1, 0, 0).Inverse().second);
  // A projective transform composed with its inverse is the identity.
  const Affine p = Projective(1, 0.1f, 0.2f, 1, 5, 6, 0.001f, 0.002f);
  const auto [pi, pok] = p.Inverse();
  ASSERT_TRUE(pok);
  const auto [x, y] = pi.Point(p.Point(10, 20).first, p.Point(10, 20).second);
  EXPECT_NEAR(x, 10, 1e-3);
  EXPECT_NEAR(y, 20, 1e-3);
  EXPECT_EQ(Affine{}.Inverse(), std::make_pair(Affine{}, true));
}

TEST(Affine, ProjectivePointsAndBounds) {
  const Affine p = Projective(1, 0, 0, 1, 0, 0, 0, -0.01f);
  EXPECT_EQ(p.W(0, 200), 1 - 0.01f * 200);
  const auto [x, y] = p.Point(0, 200);
  EXPECT_EQ(x, 0.0f);
  // Here w is 1 - 2 = -1, behind the viewer, so Point divides by its floor of 1e-6 instead.
  EXPECT_EQ(y, 200 / 1e-6f);
  // w falls from 1 at the top edge to -1.5 at y = 250, so the box crosses w = 0 and gets a huge
  // fixed square.
  EXPECT_EQ(p.Bounds({0, 0, 10, 250}), (Rect{-1e6f, -1e6f, 2e6f, 2e6f}));
  EXPECT_TRUE(p.Perspective());
  EXPECT_EQ(Rotation(90).Bounds({0, 0, 10, 20}), (Rect{-20, 0, 20, 10}));
  // Product of two projective transforms with a zero last entry collapses.
  const Affine a = Projective(1, 0, 0, 1, 0, 0, 1, 0);
  const Affine b = Projective(1, 0, 0, 1, -1, 0, 0, 0);
  // The product's last entry is 1 · -1 + 1 = 0, which cannot be normalised to 1. Set stays true so
  // that the zeros are not taken for the identity.
  EXPECT_EQ(a.Mul(b), (Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
}

TEST(Affine, VectorsAndPixels) {
  const Affine m = Matrix(2, 1, 0.5f, 3, 7, 9);
  EXPECT_EQ(m.VectorAt(0, 0, 1, 1), m.VectorAt(100, -50, 1, 1));
  EXPECT_EQ(m.VectorAt(0, 0, 1, 1), std::make_pair(2.5f, 4.0f));
  EXPECT_EQ(Translation(3, 4).Pixels(2), Translation(6, 8));
  EXPECT_FALSE(Affine{}.Pixels(2).Set);
  // Mul applies the right-hand transform first.
  const auto [x, y] = Translation(10, 0).Mul(Scaling(2, 2)).Point(1, 1);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 2);
}

}  // namespace
}  // namespace ruvi::scene
