/*
 * Draws small images through the rasterizer and compares the resulting pixels with the texels they
 * should have come from. Most tests use a ramp whose colour encodes its own coordinates, so a
 * wrong pixel also shows which texel was sampled instead. Some tests call the sampling functions
 * directly to check float colours, while others render into a Frame and read back bytes. The last
 * two tests cover missing, empty, truncated and out-of-range sources.
 */
#include "ruvi/internal/raster/image.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/raster/content_test.hpp"

namespace ruvi::raster {
namespace {

using testing::BGRA;
using testing::Frame;
using testing::imageOp;

// A w × h image whose texel (x, y) is opaque (10x, 10y, 200, 255).
std::shared_ptr<scene::Image> ramp(int64_t w, int64_t h) {
  auto img = scene::NewImageRGBA(w, h);
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img->Pix.data() + (y * w + x) * 4;
      // The cast would wrap from coordinate 26 on. The ramps here are at most 20 wide, so 190 is
      // the largest value and every texel stays distinct.
      p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(10 * y), p[2] = 200, p[3] = 255;
    }
  return img;
}

BGRA texelBGRA(const scene::Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Pix.data() + (y * img.W + x) * 4;
  // Image bytes are RGBA and frame pixels are read as BGRA, so red and blue trade places.
  return {p[2], p[1], p[0], p[3]};
}

TEST(Image, EdgeTexelsRepeat) {
  auto img = ramp(10, 10);
  // Pixel (0, 0) of a ×2 drawing samples at (0.25, 0.25): every tap clamps to texel 0.
  const RGBA c = sample(*img, 0.25f, 0.25f, {0, 0, 10, 10});
  EXPECT_EQ(c, (RGBA{0, 0, 200.0f / 255, 1}));
  Frame f(20, 20);
  f.r.image(imageOp(img, {0, 0, 20, 20}, {0, 0, 10, 10}));
  EXPECT_EQ(f.at(0, 0), texelBGRA(*img, 0, 0));
  // Pixel 19 has its centre at 19.5, which maps to 9.75 in the source. That is past the last texel
  // centre at 9.5, so the far edge clamps too.
  EXPECT_EQ(f.at(19, 19), texelBGRA(*img, 9, 9));
}

TEST(Image, NegativeWidthMirrors) {
  auto img = ramp(10, 10);
  Frame a(10, 10), b(10, 10);
  a.r.image(imageOp(img, {0, 0, 10, 10}, {0, 0, 10, 10}));
  b.r.image(imageOp(img, {0, 0, 10, 10}, {10, 0, -10, 10}));
  // Pixel x samples the source at 10 - (x + 0.5) = 9.5 - x, which is exactly the centre of texel 9
  // - x, so no blending hides an error.
  for (int64_t y = 0; y < 10; y++)
    for (int64_t x = 0; x < 10; x++) ASSERT_EQ(b.at(x, y), a.at(9 - x, y)) << x << "," << y;
  EXPECT_EQ(a.at(3, 4), texelBGRA(*img, 3, 4));  // 1:1 is exact
}

TEST(Image, PixelatedMagnification) {
  auto img = ramp(5, 5);
  scene::Op op = imageOp(img, {0, 0, 20, 20}, {0, 0, 5, 5});
  op.Pixelated = true;
  Frame f(20, 20);
  f.r.image(op);
  for (int64_t y = 0; y < 20; y++)
    for (int64_t x = 0; x < 20; x++) ASSERT_EQ(f.at(x, y), texelBGRA(*img, x / 4, y / 4)) << x << "," << y;

  // At ×2.5 at most one pixel at each texel boundary blends two texels.
  op.Rect = {0, 0, 12.5f, 12.5f};
  // Five texels have four inner boundaries, at 2.5, 5, 7.5 and 10, hence the limit of 4 below.
  // Column 12 is only half covered by the 12.5 wide rectangle, so the loop stops before it.
  Frame g(13, 1);
  g.r.image(op);
  int blended = 0;
  for (int64_t x = 0; x < 12; x++) {
    bool exact = false;
    for (int64_t t = 0; t < 5; t++) exact = exact || g.at(x, 0) == texelBGRA(*img, t, 0);
    blended += !exact;
  }
  EXPECT_LE(blended, 4);
  EXPECT_EQ(pixelated(2.3f, 2), 2.3f);  // minified: unchanged
}

TEST(Image, GrayscaleAndTint) {
  auto red = scene::NewImageRGBA(1, 1);
  red->Pix = {255, 0, 0, 255};
  scene::Op op = imageOp(red, {0, 0, 1, 1}, {0, 0, 1, 1});
  op.Grayscale = true;
  Frame f(1, 1, {0, 0, 0, 255});
  f.r.image(op);
  // Grey 54 is 255 times the Rec. 709 red weight 0.2126, rounded.
  EXPECT_EQ(f.at(0, 0), (BGRA{54, 54, 54, 255}));

  auto white = scene::NewImageRGBA(1, 1);
  white->Pix = {255, 255, 255, 255};
  // An all-zero tint leaves the image unchanged, whereas {0, 0, 0, 1} is a real, almost
  // transparent black. Expected colours are premultiplied, so white at alpha 128 gives 128/255 in
  // all four channels.
  struct Case {
    scene::Color tint;
    RGBA want;
  } cases[] = {
      {{255, 255, 255, 128}, {128.0f / 255, 128.0f / 255, 128.0f / 255, 128.0f / 255}},
      {{0, 0, 0, 0}, {1, 1, 1, 1}},
      {{0, 0, 0, 1}, {0, 0, 0, 1.0f / 255}},
      {{255, 0, 0, 255}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    scene::Op t = imageOp(white, {0, 0, 1, 1}, {0, 0, 1, 1});
    t.Color = c.tint;
    const RGBA got = sampleOp(t, 0.5f, 0.5f, 1, 1);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(got[k], c.want[k]) << int(c.tint.A) << " channel " << k;
  }
}

TEST(Image, RoundedAndFractionalEdges) {
  auto img = ramp(20, 20);
  scene::Op op = imageOp(img, {0, 0, 20, 20}, {0, 0, 20, 20});
  op.Radii = {8, 8, 8, 8};
  Frame f(20, 20, {0, 0, 0, 0});
  f.r.image(op);
  // The pixel centre (0.5, 0.5) lies about 10.6 from the corner circle's centre (8, 8), well
  // beyond the radius of 8.
  EXPECT_EQ(f.at(0, 0), (BGRA{0, 0, 0, 0}));  // cut by the corner
  EXPECT_EQ(f.at(10, 10), texelBGRA(*img, 10, 10));

  Frame g(20, 20, {0, 0, 0, 0});
  g.r.image(imageOp(img, {0.5f, 0, 19, 20}, {0, 0, 20, 20}));
  // Half of 255 is 127.5, which rounds up to 128.
  EXPECT_EQ(g.at(0, 5)[3], 128);  // half a pixel wide
}

TEST(Image, NothingToDraw) {
  auto empty = std::make_shared<scene::Image>(0, 5);
  scene::Op none = imageOp(nullptr, {0, 0, 5, 5}, {0, 0, 5, 5});
  scene::Op zero = imageOp(empty, {0, 0, 5, 5}, {0, 0, 5, 5});
  scene::Op noSrc = imageOp(ramp(5, 5), {0, 0, 5, 5}, {0, 0, 0, 5});
  for (const scene::Op& op : {none, zero, noSrc}) {
    Frame f(5, 5);
    f.r.image(op);
    // The excluded rectangle is empty, so the whole frame has to be untouched.
    EXPECT_TRUE(f.untouchedOutside(0, 0, 0, 0));
  }
}

// A source rectangle that reaches outside the image never reads past its pixels:
// the taps are held to the image as well as to the rectangle, and an image whose
// buffer is shorter than its size says draws nothing.
TEST(Image, SourceOutsideTheImageStaysInside) {
  auto img = ramp(4, 4);
  // In the first case pixel 7 samples at 7.5 / 8 * 4 = 3.75 from the source's start: x = 0.75 and
  // y = 1.75, hence texel (0, 1). Where the sample falls outside the image, the nearest edge texel
  // is expected.
  struct Case {
    scene::Rect src;
    BGRA topLeft, bottomRight;
  } cases[] = {
      {{-3, -2, 4, 4}, texelBGRA(*img, 0, 0), texelBGRA(*img, 0, 1)},
      {{2, 2, 6, 6}, texelBGRA(*img, 2, 2), texelBGRA(*img, 3, 3)},
      {{9, 9, 3, 3}, texelBGRA(*img, 3, 3), texelBGRA(*img, 3, 3)},
      {{-8, -8, 3, 3}, texelBGRA(*img, 0, 0), texelBGRA(*img, 0, 0)},
  };
  for (const Case& c : cases) {
    Frame f(8, 8);
    scene::Op op = imageOp(img, {0, 0, 8, 8}, c.src);
    op.Pixelated = true;
    f.r.image(op);
    EXPECT_EQ(f.at(0, 0), c.topLeft) << c.src.X;
    EXPECT_EQ(f.at(7, 7), c.bottomRight) << c.src.X;
    op.Transform = scene::Rotation(90);
    op.Transform.X = 8;
    // This second draw goes over the first, and no pixel is compared after it.
    f.r.transformed(op, nullptr, nullptr);  // the transformed path samples the same way
  }
  auto shorty = ramp(4, 4);
  // One byte short of the 64 that 4 × 4 RGBA texels need: only the last texel's alpha is missing,
  // yet the whole image is refused.
  shorty->Pix.resize(4 * 4 * 4 - 1);
  EXPECT_EQ(sample(*shorty, 3.5f, 3.5f, {0, 0, 4, 4}), (RGBA{}));
  Frame f(8, 8);
  f.r.image(imageOp(shorty, {0, 0, 8, 8}, {0, 0, 4, 4}));
  EXPECT_TRUE(f.untouchedOutside(0, 0, 0, 0));
}

}  // namespace
}  // namespace ruvi::raster
