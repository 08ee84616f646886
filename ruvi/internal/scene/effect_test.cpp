/*
 * Checks the blur geometry of backdrops and images, texel sampling, the rounded-rectangle
 * distance, uniform packing and the comparison of effect uses. Expected values are spelled out as
 * numbers, so a change in rounding, margins or clamping shows up directly. Each test builds its
 * own inputs and shares no state with the others.
 */
#include "ruvi/internal/scene/effect.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::scene {
namespace {

// The blurred rows fit one set of formulas: the residual sigma is sqrt((sigma / down)² - 1/12),
// the radius is three times that rounded up, and each side grows by radius × down + down - 1
// before the cut to the frame. Sigma 10 gives down 4, residual 2.483, radius 8 and a margin of 35,
// so the left edge moves from 99 to 64. Sizes round up: 273 / 4 gives 69.
TEST(Backdrop, WorkedTable) {
  struct Case {
    float sigma;
    int64_t down;
    float residual;
    int64_t radius;
    IRect area;
    int64_t sw, sh;
  };
  const Case cases[] = {
      {0, 1, 0, 0, {99, 49, 302, 132}, 203, 83},
      {-3, 1, 0, 0, {99, 49, 302, 132}, 203, 83},
      {1, 1, 0.957427f, 3, {96, 46, 305, 135}, 209, 89},
      {3.99f, 1, 3.979543f, 12, {87, 37, 314, 144}, 227, 107},
      {4, 2, 1.979057f, 6, {86, 36, 315, 145}, 115, 55},
      {8, 4, 1.979057f, 6, {72, 22, 329, 159}, 65, 35},
      {10, 4, 2.483277f, 8, {64, 14, 337, 167}, 69, 39},
      {16, 8, 1.979057f, 6, {44, 0, 357, 187}, 40, 24},
      {100, 8, 12.496666f, 38, {0, 0, 613, 443}, 77, 56},
  };
  for (const Case& c : cases) {
    const Backdrop b = BackdropOf({100.5f, 50.25f, 200, 80}, c.sigma, 1000, 800);
    EXPECT_EQ(b.Down, c.down) << c.sigma;
    EXPECT_NEAR(b.Sigma, c.residual, 1e-5) << c.sigma;
    EXPECT_EQ(b.Radius, c.radius) << c.sigma;
    EXPECT_EQ(b.Area, c.area) << c.sigma;
    EXPECT_EQ(b.Size(), std::make_pair(c.sw, c.sh)) << c.sigma;
  }
}

TEST(Backdrop, OutsideAndOddInputs) {
  const Backdrop part = BackdropOf({-50, -50, 100, 100}, 0, 1000, 800);
  EXPECT_EQ(part.Area, (IRect{0, 0, 51, 51}));
  const Backdrop out = BackdropOf({2000, 2000, 10, 10}, 5, 1000, 800);
  EXPECT_TRUE(out.Area.Empty());
  EXPECT_EQ(out.Size(), std::make_pair(int64_t{0}, int64_t{0}));
  Backdrop b;
  b.Area = {0, 0, 203, 10};
  b.Down = 2;
  EXPECT_EQ(b.Size().first, 102);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float v : {inf, -inf, nan}) {
    const Backdrop x = BackdropOf({v, 0, v, 10}, v, 1000, 800);
    EXPECT_LE(x.Area.X1, 1000);
    EXPECT_GE(x.Area.X0, 0);
  }
  // A negative width reaches leftwards, so x spans 5.5 to 10.5 and rounds outwards to 5 and 11.
  // Unlike the unblurred backdrop area, no spare pixel is added.
  EXPECT_EQ(ImageArea({10.5f, 10.5f, -5, 3}, 100, 100), (IRect{5, 10, 11, 14}));
  EXPECT_EQ(b.ImageSrc({10, 4, 6, 2}), (Rect{5, 2, 3, 1}));
}

// The weight is exp(-i² / (2 sigma²)) without normalisation: distance 2 at sigma 2 gives exp(-0.5)
// = 0.6065. A sigma of 0 or less yields 1.
TEST(Backdrop, BlurWeights) {
  EXPECT_EQ(BlurWeight(0, 2), 1.0f);
  EXPECT_NEAR(BlurWeight(1, 2), 0.882497f, 1e-6);
  EXPECT_NEAR(BlurWeight(2, 2), 0.606531f, 1e-6);
  EXPECT_NEAR(BlurWeight(3, 2), 0.324652f, 1e-6);
  EXPECT_EQ(BlurWeight(7, 0), 1.0f);
  EXPECT_EQ(BlurWeight(7, -1), 1.0f);
}

TEST(Backdrop, SampleClampsAtEdgesAndHitsTexelCentres) {
  BackdropImage img;
  img.Backdrop.Area = {10, 20, 14, 22};
  img.Backdrop.Down = 2;
  img.W = 2;
  img.H = 1;
  img.Pix = {0.2f, 0.4f, 0.6f, 1, 1, 1, 1, 1};
  // Texel 0's centre is frame (11, 21).
  auto c = img.Sample(11, 21);
  EXPECT_FLOAT_EQ(c[0], 0.2f);
  EXPECT_FLOAT_EQ(c[2], 0.6f);
  c = img.Sample(-100, 21);  // left of the first centre: only the first column
  EXPECT_FLOAT_EQ(c[1], 0.4f);
  c = img.Sample(12, 21);  // half way
  EXPECT_FLOAT_EQ(c[0], 0.6f);
  // The transform applies to the point before the lookup, so x = 10 lands on the first texel
  // centre at 11.
  img.Transform = Translation(1, 0);
  EXPECT_FLOAT_EQ(img.Sample(10, 21)[0], 0.2f);
  img.Pix.resize(3);  // fewer texels than W × H: nothing is read
  EXPECT_EQ(img.Sample(11, 21), (std::array<float, 3>{}));
}

TEST(Effect, SDRoundRect) {
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 10, 10}, 5, 5, {0, 0, 0, 0}), -5);
  EXPECT_NEAR(SDRoundRect({0, 0, 10, 10}, 0, 0, {5, 5, 5, 5}), 5 * (std::sqrt(2.0f) - 1), 1e-5);
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 10, 10}, 12, 5, {0, 0, 0, 0}), 2);
  // The lower-right quadrant takes radius 2 (index 2), the others none.
  EXPECT_GT(SDRoundRect({0, 0, 10, 10}, 9.9f, 9.9f, {0, 0, 4, 0}), 0);
  EXPECT_LT(SDRoundRect({0, 0, 10, 10}, 0.1f, 0.1f, {0, 0, 4, 0}), 0);
}

TEST(Effect, PackChecksLanes) {
  // The words go to byte offsets 0 and 6 of an 8-byte block. The second has room for two bytes,
  // the third has no offset and is dropped, and the gap must be zero although the buffer held
  // 0xEE.
  ShaderLayout l{{0, 6}, 8};
  std::vector<uint8_t> buf(64, 0xEE);
  const uint32_t words[] = {0x04030201, 0x08070605, 0xFFFFFFFF};
  auto out = l.Pack(buf, words);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 5, 6}));
  EXPECT_GE(buf.capacity(), 64u);  // storage reused
  // Words 0 and 1 fall wholly outside the four bytes; word 2 keeps the two bytes that fit.
  ShaderLayout bad{{-4, 1000, 2}, 4};
  out = bad.Pack(buf, words);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
  ShaderLayout neg{{0}, -5};
  EXPECT_TRUE(neg.Pack(buf, words).empty());
}

TEST(Effect, Same) {
  auto fx = std::make_shared<Effect>();
  Scene s;
  EffectOp a;
  a.Effect = fx;
  a.Uniforms = s.AppendWords(2);
  a.Glyphs = {0, 3};
  s.Words[1] = 7;
  EffectOp b = a;
  b.Glyphs = {5, 8};  // same length elsewhere
  b.Uniforms = s.AppendWords(2);
  s.Words[3] = 7;
  EXPECT_TRUE(Same(a, s.Words, b, s.Words));
  s.Words[3] = 8;
  EXPECT_FALSE(Same(a, s.Words, b, s.Words));
  s.Words[3] = 7;
  // NaN is unequal to itself, so an op holding one does not even match itself.
  b.Blur = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Same(b, s.Words, b, s.Words));
  b.Blur = 0;
  b.WideUniforms = WordRange{0, 1};
  EXPECT_FALSE(Same(a, s.Words, b, s.Words));
  b.WideUniforms.reset();
  const auto img = NewImageRGBA(1, 1);
  // Both ops hold the same image and still must compare as different.
  a.Images[2] = b.Images[2] = img;
  EXPECT_FALSE(Same(a, s.Words, b, s.Words));
  // A range outside the arena reads as no words.
  EffectOp c = b, d = b;
  c.Images = d.Images = {};
  c.Uniforms = {100, 2};
  d.Uniforms = {0, 0};
  EXPECT_TRUE(Same(c, s.Words, d, s.Words));
}

}  // namespace
}  // namespace ruvi::scene
