/*
 * Tests the scene's radius, coverage and colour helpers, the checked side tables, the canvas walk,
 * and the life of images from creation through resizing. Several tests fix ownership rules through
 * reference counts or buffer addresses, so an added copy can fail them even when the pixels are
 * right. One test creates images from several threads at once; the others run on one thread with
 * their own objects.
 */
#include "ruvi/internal/scene/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::scene {
namespace {

using R4 = std::array<float, 4>;

TEST(Scene, RadiiFitting) {
  EXPECT_EQ(FitRadii({0, 0, 100, 20}, {20, 20, 20, 20}), (R4{10, 10, 10, 10}));
  EXPECT_EQ(FitRadii({0, 0, 100, 20}, {-5, 0, 0, 0}), (R4{0, 0, 0, 0}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN makes the comparisons for its two sides false, so they do not affect the scale, and
  // the NaN itself comes back as 0.
  EXPECT_EQ(FitRadii({0, 0, 100, 20}, {nan, 3, 0, 0}), (R4{0, 3, 0, 0}));
  EXPECT_EQ(Corners({0, 0, 100, 20}, {20, 20, 20, 20}, true), (R4{-10, -10, -10, -10}));
  // The box loses 4 on the left and right and 2 at the top and bottom. Each corner touches a
  // 4-wide border, so 10 - 4 = 6.
  auto [box, radii] = InnerRadii({0, 0, 100, 50}, {10, 10, 10, 10}, {2, 4, 2, 4});
  EXPECT_EQ(box, (Rect{4, 2, 92, 46}));
  EXPECT_EQ(radii, (R4{6, 6, 6, 6}));
  std::tie(box, radii) = InnerRadii({0, 0, 100, 50}, {-10, -10, -10, -10}, {2, 4, 2, 4});
  EXPECT_EQ(radii, (R4{-6, -6, -6, -6}));
  EXPECT_TRUE(HasBorder({0, 0, 0.5f, 0}));
  EXPECT_FALSE(HasBorder({0, -1, 0, 0}));
}

TEST(Scene, RectsAndColours) {
  const Rect d = Rect{0, 0, 10, 10}.Intersect({20, 30, 5, 5});
  // Without an overlap the result keeps the larger of the two start corners and has no size.
  EXPECT_EQ(d, (Rect{20, 30, 0, 0}));
  EXPECT_TRUE(d.Empty());
  EXPECT_TRUE((Rect{0, 0, 10, 10}).Contains(0, 0));
  EXPECT_FALSE((Rect{0, 0, 10, 10}).Contains(10, 5));
  const auto p = Color{255, 0, 51, 128}.Premul(0.5f);
  // Alpha is 128 / 255 × 0.5. Full red equals it after premultiplying, and blue at 51 is a fifth
  // of it.
  EXPECT_FLOAT_EQ(p[3], 0.5f * 128 / 255);
  EXPECT_FLOAT_EQ(p[0], p[3]);
  EXPECT_FLOAT_EQ(p[2], 0.2f * p[3]);
  EXPECT_TRUE(HasStops(PaintConicOklab));
  EXPECT_FALSE(HasStops(PaintStripes));
}

TEST(Scene, TextCoverage) {
  const R4 zero{};
  // With no contrast, boost or gamma the correction must return the coverage unchanged.
  for (float a : {0.0f, 0.3f, 1.0f}) EXPECT_FLOAT_EQ(TextCoverage(a, 0, 0, 0.2f, 0.2f, 0.2f, zero), a);
  for (float c : {0.0f, 0.5f, 2.0f})
    for (float b : {0.0f, 0.5f}) {
      EXPECT_FLOAT_EQ(TextCoverage(0, c, b, 0, 0, 0, zero), 0);
      EXPECT_FLOAT_EQ(TextCoverage(1, c, b, 0, 0, 0, zero), 1);
    }
  // Dark text gets more contrast than light text.
  EXPECT_GT(TextCoverage(0.5f, 1, 0, 0, 0, 0, zero), TextCoverage(0.5f, 1, 0, 1, 1, 1, zero));
  // Contrast and boost are 0, so only the gamma term acts: red gets 0.5 + 0.25 × 0.5 = 0.625,
  // while green and blue, at intensity 0, stay at 0.5.
  const auto s = SubpixelCoverage({0.5f, 0.5f, 0.5f}, 0, 0, 1, 0, 0, {1, 0, 0, 0});
  EXPECT_GT(s[0], s[1]);
  EXPECT_FLOAT_EQ(s[1], s[2]);
}

TEST(Scene, OklabFloat) {
  // Alpha 0 shows that transparency is ignored.
  const auto w = Oklab({255, 255, 255, 0});
  EXPECT_NEAR(w[0], 1, 1e-6);
  EXPECT_NEAR(w[1], 0, 1e-4);
  EXPECT_NEAR(w[2], 0, 1e-4);
  EXPECT_EQ(Oklab({0, 0, 0, 255}), (std::array<float, 3>{0, 0, 0}));
  // The threshold itself belongs to the linear branch.
  EXPECT_FLOAT_EQ(toLinear(0.04045f), 0.04045f / 12.92f);
  EXPECT_NEAR(toLinear(0.5f), 0.214041, 1e-6);
}

TEST(Scene, ZeroOpIsAnOpaquePlainFill) {
  Op op;
  EXPECT_EQ(op.Kind, KindFill);
  EXPECT_EQ(op.Paint, PaintSolid);
  EXPECT_EQ(op.Opacity, 0);  // reads as opaque
  EXPECT_FALSE(op.Transform.Set);
}

TEST(Scene, ResetKeepsFrameSettingsAndDropsReferences) {
  Atlas mask = NewAtlas(1, 256, 256);
  Scene s;
  s.Scale = 2;
  s.MaskAtlas = &mask;
  auto img = NewImageRGBA(2, 2);
  Op op;
  op.Kind = KindImage;
  op.Image = img;
  // Moving matters for the count below: a copy would leave another reference in the local op.
  s.Ops.push_back(std::move(op));
  s.Effects.push_back(EffectOp{});
  s.Effects.back().Images[0] = img;
  s.Canvases.push_back(img);
  // The four owners are the local pointer, the operation, the effect and the canvas list.
  EXPECT_EQ(img.use_count(), 4);
  const size_t cap = s.Ops.capacity();
  s.Reset(300, 200, {1, 2, 3, 4});
  EXPECT_EQ(img.use_count(), 1);
  EXPECT_EQ(s.Scale, 2);
  EXPECT_EQ(s.MaskAtlas, &mask);
  EXPECT_EQ(s.Width, 300);
  EXPECT_EQ(s.Clear, (Color{1, 2, 3, 4}));
  EXPECT_TRUE(s.Ops.empty());
  EXPECT_EQ(s.Ops.capacity(), cap);
}

TEST(Scene, CheckedSideTables) {
  Scene s;
  s.Glyphs.resize(3);
  s.Stops.resize(40);
  s.Wide.resize(2);
  s.Effects.resize(1);
  EXPECT_EQ(s.GlyphsOf(1, 3).size(), 2u);
  EXPECT_TRUE(s.GlyphsOf(2, 4).empty());
  EXPECT_TRUE(s.GlyphsOf(-1, 2).empty());
  EXPECT_NE(s.EffectAt(0), nullptr);
  EXPECT_EQ(s.EffectAt(1), nullptr);
  EXPECT_EQ(s.EffectAt(-1), nullptr);
  Op op;
  // The range is valid with 38 stops and is cut to 32. Ending one further, at 41, exceeds the 40
  // stored stops and refuses the range.
  op.Stops = {2, 40};
  EXPECT_EQ(s.StopsOf(op).size(), 32u);
  op.Stops = {2, 41};
  EXPECT_TRUE(s.StopsOf(op).empty());
  op.Stops = {3, 3};
  EXPECT_TRUE(s.StopsOf(op).empty());
  EXPECT_EQ(s.WideAt(0), nullptr);
  EXPECT_EQ(s.WideAt(2), &s.Wide[1]);
  EXPECT_EQ(s.WideAt(3), nullptr);
}

// The listed canvas b comes first. The walk then reaches a through the operations, finds b already
// seen and delivers a; the effect adds self, whose own reference to itself is skipped.
TEST(Scene, EachCanvasOrdersDependenciesFirst) {
  auto a = NewCanvas(10, 10), b = NewCanvas(5, 5), self = NewCanvas(3, 3);
  Op show;
  show.Kind = KindImage;
  show.Image = b;
  a->Scene->Ops.push_back(show);
  show.Image = self;
  self->Scene->Ops.push_back(show);  // shows itself
  Scene s;
  show.Image = a;
  s.Ops.push_back(show);
  s.Canvases.push_back(b);  // also shown through a: delivered once
  s.Effects.push_back(EffectOp{});
  s.Effects[0].Images[1] = self;
  s.Effects[0].Images[2] = NewImageRGBA(1, 1);  // not a canvas
  std::vector<uint64_t> got;
  s.EachCanvas([&](const std::shared_ptr<Image>& img) { got.push_back(img->ID()); });
  EXPECT_EQ(got, (std::vector<uint64_t>{b->ID(), a->ID(), self->ID()}));
  EXPECT_EQ(a->Scene->Scale, 1);
  EXPECT_EQ(a->Scene->Width, 10);
  // Shared ownership cannot free a canvas that shows itself: its painter resets
  // the sub-scene when it drops the canvas.
  self->Scene->Reset(0, 0, {});
}

// The version starts at 1 and each Resize or Changed adds 1, even when the size stays the same:
// three resizes and one change give 5.
TEST(Scene, ImagesVersionsAndResize) {
  auto img = NewImageRGBA(2, 3);
  EXPECT_EQ(img->Version(), 1u);
  EXPECT_EQ(img->Pix.size(), 24u);
  img->Pix[0] = 9;
  img->Resize(2, 3);
  EXPECT_EQ(img->Version(), 2u);
  EXPECT_EQ(img->Pix[0], 9);
  img->Resize(1, 1);
  EXPECT_EQ(img->Pix.size(), 4u);
  EXPECT_EQ(img->Pix[0], 9);  // storage large enough: old bytes kept
  // The 40000 bytes do not fit the storage made for 24, so the old contents are dropped and the
  // first byte is 0 again.
  img->Resize(100, 100);
  EXPECT_EQ(img->Pix.size(), 40000u);
  EXPECT_EQ(img->Pix[0], 0);
  img->Changed();
  EXPECT_EQ(img->Version(), 5u);
  img->Resize(-3, 2);
  EXPECT_TRUE(img->Pix.empty());
}

TEST(Scene, NewImageTakesOverOrConverts) {
  SourceImage tight{SourceImage::RGBA, 0, 0, 2, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The address is taken before the move; finding it again in the image proves that the pixels
  // were not copied.
  const uint8_t* buf = tight.Pix.data();
  auto a = NewImage(std::move(tight));
  EXPECT_EQ(a->Pix.data(), buf);
  EXPECT_EQ(a->W, 2);
  // The bounds give one column and two rows, and the stride of 8 puts the second row at byte 8.
  // The four bytes between are padding and must not appear in the result. Green 128 at alpha 128
  // becomes 64.
  SourceImage straight{SourceImage::NRGBA, 5, 5, 6, 7, 8, {255, 128, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255}};
  auto b = NewImage(std::move(straight));
  EXPECT_EQ(b->W, 1);
  EXPECT_EQ(b->H, 2);
  EXPECT_EQ(b->Pix, (std::vector<uint8_t>{128, 64, 0, 128, 10, 20, 30, 255}));
  SourceImage gray{SourceImage::Gray, 0, 0, 2, 2, 2, {7, 8, 9}};  // one pixel missing
  auto c = NewImage(std::move(gray));
  EXPECT_EQ(c->Pix, (std::vector<uint8_t>{7, 7, 7, 255, 8, 8, 8, 255, 9, 9, 9, 255, 0, 0, 0, 0}));
  EXPECT_NE(a->ID(), b->ID());
}

TEST(Scene, ImageIDsAreUniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 2000;
  // Each thread appends only to its own inner vector, and the outer one is not resized while they
  // run, so no lock is needed. The ids are read after all threads are joined.
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        // The three ways of creating an image take turns, which shows that they draw on the same
        // counter.
        auto img = (i % 3 == 0) ? NewCanvas(1, 1) : (i % 3 == 1) ? NewImageRGBA(1, 1) : NewImage(SourceImage{});
        ids[t].push_back(img->ID());
      }
    });
  for (auto& t : ts) t.join();
  std::set<uint64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(all.count(0), 0u);
}

TEST(Scene, ImageBlurUsesTheImageArea) {
  // The negative width spans x from -8 to 2, cut to 0 to 2, and the height is cut at 20. No blur
  // margin is added, although sigma 8 reduces by 4.
  const Backdrop b = ImageBlur({2, 3, -10, 40}, 16, 20, 8);
  EXPECT_EQ(b.Down, 4);
  EXPECT_EQ(b.Area, (IRect{0, 3, 2, 20}));
  EXPECT_NEAR(b.Sigma, 1.979057f, 1e-5);
}

}  // namespace
}  // namespace ruvi::scene
