/*
 * Checks screen shots in two ways: on pixel buffers built by hand, and on text drawn to a
 * simulated display. The hand-built tests fill a buffer with one colour, paint details into it,
 * then check colours, cropping, comparison and byte order against known pixels. Frames often start
 * away from the origin or differ from the pixel size, so the conversion from points to pixels is
 * tested too. The last test goes through permission, capture and recognition, and resets the
 * shared desktop state before and after.
 */
#include "internal/platform/region.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/platform/ocr.hpp"
#include "internal/platform/testscreen.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

// A shot of w × h pixels showing frame, filled with one colour (in the format's byte order).
Shot solid(int w, int h, RGBA c, core::Rect frame, ppocr::Format f = ppocr::Format::RGBA) {
  ocrShot s;
  s.pix = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < s.pix->size(); i += 4) {
    const bool bgra = f == ppocr::Format::BGRA;
    (*s.pix)[i] = bgra ? c.B : c.R;
    (*s.pix)[i + 1] = c.G;
    (*s.pix)[i + 2] = bgra ? c.R : c.B;
    (*s.pix)[i + 3] = 255;
  }
  // The image only points into the vector, so the buffer must have its final size by now. Moving
  // the shot afterwards moves the shared pointer, not the bytes, and the view stays valid.
  s.img = ppocr::Image{*s.pix, w, h, 4 * w, f};
  s.frame = frame;
  return Shot(std::move(s));
}

// Takes pixels, not screen points, with x1 and y1 exclusive and no bounds check. Bytes go in as
// red, green, blue whatever the shot's format, so it suits RGBA shots, and copies sharing the
// buffer change as well.
void paint(Shot& shot, int x0, int y0, int x1, int y1, RGBA c) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = shot.s.pix->data() + static_cast<std::size_t>(y) * shot.s.img.Stride + 4 * x;
      p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = 255;
    }
  }
}

TEST(Region, BlackTextOnWhite) {
  // A 2× shot: 80 × 60 pixels for 40 × 30 points.
  Shot shot = solid(80, 60, {255, 255, 255, 255}, {100, 200, 40, 30});
  // Strokes covering about a fifth of the block (20 × 10 points at 110, 210).
  for (int x = 20; x < 60; x += 5) paint(shot, x, 20, x + 1, 40, {10, 10, 10, 255});
  // At two pixels per point the block starts at pixel ((110 - 100) × 2, (210 - 200) × 2) = (20,
  // 20) and ends at (60, 40), the area the strokes were painted in.
  auto c = shot.colors({110, 210, 20, 10});
  EXPECT_EQ(c.Bg, (RGBA{255, 255, 255, 255}));
  EXPECT_EQ(c.Fg, (RGBA{10, 10, 10, 255}));
}

TEST(Region, EmptyBlocksTakeAColourForTheirBackground) {
  struct Case {
    RGBA bg, fg;
  } cases[] = {
      {{200, 200, 200, 255}, {20, 20, 20, 255}},
      {{30, 30, 60, 255}, {240, 240, 240, 255}},
      {{140, 140, 140, 255}, {240, 240, 240, 255}},  // luma exactly 140 counts as dark
      {{141, 141, 141, 255}, {20, 20, 20, 255}},
  };
  for (const auto& k : cases) {
    Shot shot = solid(20, 20, k.bg, {0, 0, 20, 20});
    auto c = shot.colors({5, 5, 10, 10});
    EXPECT_EQ(c.Bg, k.bg) << int(k.bg.R);
    EXPECT_EQ(c.Fg, k.fg) << int(k.bg.R);
  }
  // The weights add up to 1000, so a grey's luma is its own channel value.
  EXPECT_EQ(luma({140, 140, 140, 255}), 140);

  // A 1 × 1 block is sampled in the 7 × 7 box around it; a box under 2 pixels is not.
  Shot dark = solid(20, 20, {10, 50, 90, 255}, {0, 0, 20, 20});
  EXPECT_EQ(dark.colors({10, 10, 1, 1}).Bg, (RGBA{10, 50, 90, 255}));
  // With a single pixel in the shot, the box is cut to 1 × 1, so the result is black on white
  // instead of the pixel's colour.
  Shot tiny = solid(1, 1, {10, 50, 90, 255}, {0, 0, 1, 1});
  auto c = tiny.colors({0, 0, 1, 1});
  EXPECT_EQ(c.Bg, (RGBA{255, 255, 255, 255}));
  EXPECT_EQ(c.Fg, (RGBA{0, 0, 0, 255}));
}

TEST(Region, BlueGreenRedPixelsAreSwappedBack) {
  Shot shot = solid(4, 4, {200, 100, 50, 255}, {0, 0, 4, 4}, ppocr::Format::BGRA);
  EXPECT_EQ(shot.at(1, 2), (RGBA{200, 100, 50, 255}));
  RGBAImage crop = shot.Crop({0, 0, 2, 2});
  EXPECT_EQ(std::vector<std::uint8_t>(crop.At(0, 0), crop.At(0, 0) + 4), (std::vector<std::uint8_t>{200, 100, 50, 255}));
}

TEST(Region, SameComparesPixelsOnly) {
  Shot a = solid(8, 8, {1, 2, 3, 255}, {0, 0, 8, 8});
  Shot b = solid(8, 8, {1, 2, 3, 255}, {500, 500, 4, 4});
  EXPECT_TRUE(a.Same(b));
  // Changes one blue byte in the last pixel, so a comparison that stops early would miss it.
  paint(b, 7, 7, 8, 8, {1, 2, 4, 255});
  EXPECT_FALSE(a.Same(b));
  EXPECT_FALSE(a.Same(solid(8, 4, {1, 2, 3, 255}, {0, 0, 8, 8})));
}

TEST(Region, CropCoversTheInsideOnly) {
  Shot shot = solid(40, 30, {9, 9, 9, 255}, {100, 100, 40, 30});
  paint(shot, 30, 20, 31, 21, {200, 0, 0, 255});
  RGBAImage part = shot.Crop({130, 120, 20, 20});  // runs 10 points past both edges
  EXPECT_EQ(part.Width(), 10);
  EXPECT_EQ(part.Height(), 10);
  // Point (130, 120) is pixel (30, 20) of the shot, so the painted pixel becomes the crop's first.
  EXPECT_EQ(part.At(0, 0)[0], 200);
  EXPECT_EQ(part.At(9, 9)[0], 9);
  EXPECT_EQ(part.At(9, 9)[3], 255);
  RGBAImage outside = shot.Crop({0, 0, 10, 10});
  EXPECT_EQ(outside.Width(), 1);
  EXPECT_EQ(outside.Height(), 1);
  EXPECT_EQ(outside.At(0, 0)[3], 0) << "transparent";
  // Offset -1 is raised to 0 and 31 lowered to 30. That equals the height, so the result can serve
  // as an exclusive edge but is not always a valid row index.
  EXPECT_EQ(shot.pixel(99, 131), (std::pair<int, int>{0, 30}));
}

TEST(Region, RecognizedBlocksWithTheirColours) {
  ASSERT_TRUE(ensureLoaded());
  zrd_reset();
  SetResourceDir(ZR_RESOURCE_DIR);
  ASSERT_EQ(zrd_add_display(1, 0, 0, 300, 110, 1), 0);
  zrd_fill_color(1, 255, 255, 255, 255);
  const std::uint8_t ink[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_EQ(zrd_draw_text(1, font, 18, ink, none, 10, 8, "Reading the region first"), 0);
  ASSERT_EQ(zrd_draw_text(1, font, 18, ink, none, 10, 80, "then another block"), 0);

  // Must come before the permission is granted below.
  auto denied = GrabScreen({0, 0, 300, 110});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().SameAs(ErrNoScreenRecording));

  zrd_set_permission(zrd_permission_screen_recording, 1);
  auto shot = GrabScreen({0, 0, 300, 110});
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(shot->Frame(), (core::Rect{0, 0, 300, 110}));
  EXPECT_EQ(shot->Image().Buf, shot->s.pix);
  auto all = shot->Recognize({});
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Text, "Reading the region first");
  EXPECT_EQ((*all)[1].Text, "then another block");
  for (const Block& b : *all) {
    EXPECT_EQ(b.Bg, (RGBA{255, 255, 255, 255}));
    EXPECT_LT(b.Fg.R, 90);
  }
  auto top = shot->Recognize({0, 0, 300, 50});
  ASSERT_TRUE(top) << top.error().Message();
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].Text, "Reading the region first");
  EXPECT_TRUE(testing::waitForScreenshots());
  zrd_reset();
}

}  // namespace
}  // namespace zindrel::platform
