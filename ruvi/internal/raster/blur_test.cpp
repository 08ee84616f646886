/*
 * Checks the blur from single lines up to a rendered frame. The blurImage tests compare its output
 * with the geometry and weights that scene::ImageBlur and scene::BlurWeight give for the same
 * input, so they follow the kernel instead of fixing its values. The line tests call blurLine and
 * blurLines directly with hand-made buffers, and the last two cover the choice of operations and
 * the drawing of a blurred one.
 */
#include "ruvi/internal/raster/blur.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ruvi/internal/raster/content_test.hpp"
#include "ruvi/internal/raster/image.hpp"

namespace ruvi::raster {
namespace {

// Fills an image with one colour. The callers here pass alpha 255, for which straight and
// premultiplied channels are the same.
std::shared_ptr<scene::Image> solid(int64_t w, int64_t h, std::array<uint8_t, 4> c) {
  auto img = scene::NewImageRGBA(w, h);
  for (size_t i = 0; i < img->Pix.size(); i += 4)
    for (size_t k = 0; k < 4; k++) img->Pix[i + k] = c[k];
  return img;
}

// The 40 × 40 source shrinks by the factor that the sigma selects: just under 4 keeps full size,
// while 16 divides by 8 and leaves 40 / 8 = 5 texels a side. The returned src must shrink by the
// same factor.
TEST(BlurImage, DownSamplingSteps) {
  auto img = solid(64, 64, {0, 0, 255, 255});
  struct Case {
    float sigma;
    int64_t down, w;
  } cases[] = {{3.99f, 1, 40}, {4, 2, 20}, {8, 4, 10}, {16, 8, 5}};
  for (const Case& c : cases) {
    const scene::Backdrop b = scene::ImageBlur({10, 10, 40, 40}, 64, 64, c.sigma);
    EXPECT_EQ(b.Down, c.down) << c.sigma;
    auto bi = blurImage(*img, {10, 10, 40, 40}, c.sigma);
    EXPECT_EQ(bi->img->W, c.w) << c.sigma;
    EXPECT_EQ(bi->img->Pix.size(), static_cast<size_t>(c.w * c.w * 4));
    EXPECT_EQ(bi->src, (scene::Rect{0, 0, 40.0f / static_cast<float>(c.down), 40.0f / static_cast<float>(c.down)}));
  }
}

TEST(BlurImage, TinySigmaCopiesTheArea) {
  auto img = scene::NewImageRGBA(4, 4);
  // The largest value is 63 × 3 = 189, so no byte wraps, all 64 differ, and a copy shifted by a
  // pixel or channel would show.
  for (size_t i = 0; i < img->Pix.size(); i++) img->Pix[i] = static_cast<uint8_t>(i * 3);
  // With Radius 0 both blur passes are skipped, which leaves the plain copy of the area.
  const scene::Backdrop b = scene::ImageBlur({1, 1, 2, 2}, 4, 4, 0.288f);
  EXPECT_EQ(b.Radius, 0);
  auto bi = blurImage(*img, {1, 1, 2, 2}, 0.288f);
  ASSERT_EQ(bi->img->W, 2);
  for (int64_t y = 0; y < 2; y++)
    for (int64_t x = 0; x < 2; x++)
      for (int64_t k = 0; k < 4; k++)
        EXPECT_EQ(bi->img->Pix[static_cast<size_t>((y * 2 + x) * 4 + k)],
                  img->Pix[static_cast<size_t>(((y + 1) * 4 + x + 1) * 4 + k)]);
}

TEST(BlurImage, FadesAtTheSourceEdgesAndKeepsMirroring) {
  // Texels outside Src are white; the blur never takes colour from them.
  auto img = solid(40, 40, {255, 255, 255, 255});
  for (int64_t y = 10; y < 30; y++)
    for (int64_t x = 10; x < 30; x++) {
      uint8_t* p = img->Pix.data() + (y * 40 + x) * 4;
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  // The negative width mirrors the image: the source starts at x = 30 and runs left to 10. In the
  // result it starts at the right edge, 20, and keeps its sign.
  auto bi = blurImage(*img, {30, 10, -20, 20}, 2);
  EXPECT_EQ(bi->src, (scene::Rect{20, 0, -20, 20}));
  const auto& px = bi->img->Pix;
  ASSERT_EQ(bi->img->W, 20);
  for (size_t i = 0; i < px.size(); i += 4) {
    // The source is pure blue, so any red or green could come only from the white around it.
    ASSERT_EQ(px[i], 0);
    ASSERT_EQ(px[i + 1], 0);
  }
  const auto mid = [&](int64_t x, int64_t y) { return px[static_cast<size_t>((y * 20 + x) * 4 + 3)]; };
  EXPECT_EQ(mid(10, 10), 255);
  EXPECT_LT(mid(0, 10), 200);  // fades towards the edge
  // An edge texel loses the taps on one side in one pass; a corner loses them in both passes and
  // is fainter still.
  EXPECT_LT(mid(0, 0), mid(0, 10));
}

TEST(BlurImage, HugeBlurFadesAway) {
  // The kernel reaches far past the area: every texel spreads over so wide a
  // kernel that nothing is left after rounding, however large the Blur.
  auto img = solid(8, 8, {200, 100, 50, 255});
  // The 8 × 8 area shrinks to one texel, so just the centre weight can land. The infinite sigma
  // also checks that summing the kernel ends.
  for (float sigma : {300.0f, 1e12f, std::numeric_limits<float>::infinity()}) {
    auto bi = blurImage(*img, {0, 0, 8, 8}, sigma);
    ASSERT_EQ(bi->img->W, 1) << sigma;
    EXPECT_EQ(bi->img->Pix, std::vector<uint8_t>(4, 0)) << sigma;
  }
  // A kernel wider than the area but not yet vanishing: the taps inside count, the
  // divisor is the whole kernel's.
  auto bi = blurImage(*img, {0, 0, 8, 8}, 20);
  ASSERT_EQ(bi->img->W, 1);
  const scene::Backdrop b = scene::ImageBlur({0, 0, 8, 8}, 8, 8, 20);
  float sides = 0;
  for (int64_t i = 1; i <= b.Radius; i++) sides += scene::BlurWeight(i, b.Sigma);
  const float total = 1 + 2 * sides;
  // The single opaque texel is divided by the whole kernel once for rows and once for columns,
  // with rounding after each pass, hence the nested texel calls.
  EXPECT_EQ(bi->img->Pix[3], to8(texel(texel(1 / total) / total)));
  EXPECT_GT(bi->img->Pix[3], 0);
}

TEST(BlurImage, ShortBufferDrawsNothing) {
  auto img = solid(8, 8, {1, 2, 3, 255});
  // One pixel short of what the 8 × 8 size needs, so reading the last pixel would run past the
  // buffer.
  img->Pix.resize(8 * 8 * 4 - 4);
  auto bi = blurImage(*img, {0, 0, 8, 8}, 3);
  EXPECT_EQ(bi->img->W, 0);
  EXPECT_EQ(bi->img->H, 0);
  // Drawing the empty result must leave the frame as it was; the empty rectangle exempts no pixel
  // from that check.
  testing::Frame f(8, 8);
  f.r.image(testing::imageOp(bi->img, {0, 0, 8, 8}, bi->src));
  EXPECT_TRUE(f.untouchedOutside(0, 0, 0, 0));
}

TEST(BlurLine, ShortLineComesOutFainter) {
  std::vector<float> src(12, 0.8f), dst(12);
  std::vector<float> weights;
  float total = 0;
  // The kernel reaches 6 pixels each way but the line has 3, so blurLine takes its bounds-checked
  // branch for each of them.
  for (int i = 0; i <= 6; i++) {
    weights.push_back(scene::BlurWeight(i, 2));
    total += (i == 0 ? 1 : 2) * weights.back();
  }
  blurLine(dst, src, weights, total, 4, 0, 3);
  const float inside = weights[0] + 2 * weights[1];  // the centre pixel has one tap each side
  // Index 4 is the first channel of the middle pixel, as a pixel takes four floats.
  EXPECT_FLOAT_EQ(dst[4], texel(0.8f * inside / total));
  for (float v : dst) EXPECT_LT(v, 0.8f);
}

TEST(BlurLines, ThreadsAgreeWithOneLine) {
  // Large enough for several threads; every line equals the line blurred alone.
  const int64_t n = 300, lines = 64;
  std::vector<float> src(static_cast<size_t>(n * lines * 4)), dst(src.size()), one(src.size());
  // The multiplier is odd, so any 256 consecutive entries hold each byte value once, and a line or
  // pixel read from the wrong place is likely to change the sums.
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<float>((i * 7919) % 256) / 255;
  std::vector<float> weights{1, 0.8f, 0.5f, 0.2f};
  const float total = 1 + 2 * (0.8f + 0.5f + 0.2f);
  blurLines(dst, src, weights, total, 4, n * 4, n, lines);
  for (int64_t l = 0; l < lines; l++) blurLine(one, src, weights, total, 4, l * n * 4, n);
  EXPECT_EQ(dst, one);
}

TEST(BlurImages, ChoosesOverlappingBlurredImages) {
  scene::Scene s;
  s.Reset(100, 100, {});
  const scene::Op op = testing::imageOp(solid(10, 10, {0, 0, 0, 255}), {0, 0, 10, 10}, {0, 0, 10, 10});
  s.Ops = {op, op, op, op};
  // The four operations differ just in Blur and bounds: zero, negative, positive inside the area,
  // and positive outside it.
  s.Ops[0].Blur = 0;
  s.Ops[1].Blur = -2;
  s.Ops[2].Blur = 2;
  s.Ops[3].Blur = 2;
  const std::vector<scene::IRect> bounds = {{0, 0, 12, 12}, {0, 0, 12, 12}, {0, 0, 12, 12}, {50, 50, 60, 60}};
  const blurredList got = blurImages(s, {0, 0, 40, 40}, bounds);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FALSE(got[0]);
  EXPECT_FALSE(got[1]);
  EXPECT_TRUE(got[2]);
  EXPECT_FALSE(got[3]);  // outside the area being drawn
  // Now the one positive Blur left lies outside the area, so no slot is filled and the list stays
  // empty instead of holding four null entries.
  s.Ops[2].Blur = 0;
  EXPECT_TRUE(blurImages(s, {0, 0, 40, 40}, bounds).empty());
}

TEST(BlurImages, DrawnThroughTheDispatch) {
  // A blurred image op is drawn from its blurred copy: soft edges where the plain
  // drawing is hard.
  scene::Scene s;
  s.Reset(40, 40, {255, 255, 255, 255});
  scene::Op op = testing::imageOp(solid(20, 20, {0, 0, 0, 255}), {10, 10, 20, 20}, {0, 0, 20, 20});
  op.Blur = 3;
  s.Ops = {op};
  Image frame = NewImage(40, 40);
  Render(frame, s);
  // Reads the first channel, which is 255 on the white background and 0 under the opaque black
  // image.
  const auto at = [&](int64_t x, int64_t y) { return frame.Pix[static_cast<size_t>(y * frame.Stride + 4 * x)]; };
  EXPECT_GT(at(10, 20), 30);   // faded edge
  EXPECT_LT(at(20, 20), 10);   // dark middle
  EXPECT_EQ(at(5, 20), 255);   // nothing outside Rect
}

}  // namespace
}  // namespace ruvi::raster
