// Icons, pictures and bitmaps rendered by the CPU renderer at scale 1 and 2 and
// compared with golden PNG files in testdata/ ("image-<name>-<scale>x.png").
#include <gtest/gtest.h>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/imagefiles_test.hpp"
#include "ruvi/ui/paint/imagetest_test.hpp"

namespace ruvi::ui {
namespace {

// Paints draw over a light background in a 160 × 100 window and compares.
void imageGolden(const std::string& name, const std::function<void(Painter&)>& draw) {
  for (float scale : {1.0f, 2.0f}) {
    // Each scale gets a fresh fake text system, so nothing cached at scale 1 reaches scale 2. It
    // is declared before the window and so outlives the engine that points to it.
    text::testing::fakeSystem<> fs;
    testing::testWindow w;
    w.e->text = &fs.sys;
    w.h.sizeValue = {160, 100, scale};
    w.frame([&](Context&) {
      context& c = w.c();
      c.root->Background(RGB(246, 247, 250))->Draw([&](Painter& p, Rect) { draw(p); });
      // Layout has to come before the direct paint calls, which work on the boxes it sets.
      layoutTree(c.root, c.w, c.h);
      w.e->paint(c.root, c.w, c.h, scale);
      // If the text system is full after a paint, room is made and the whole tree painted again,
      // at most four times. The draw callback can therefore run several times per scale and must
      // give the same output each time.
      for (int i = 0; i < 4 && fs.sys.Full(); i++) {
        fs.sys.MakeRoom();
        w.e->paint(c.root, c.w, c.h, scale);
      }
      testing::expectGoldenScene("image", name, scale, w.e->scene);
    });
  }
}

// A 24 × 16 bitmap: a red-to-blue ramp across, darker downwards, a white dot.
std::shared_ptr<Bitmap> ramp() {
  // The largest x of 23 and y of 15 keep the channels within 25..255, 0..180 and 0..230, so the
  // casts lose nothing. The off-centre dot shows in which direction a region was flipped.
  const auto px = testing::pattern(24, 16, [](int x, int y) -> std::array<uint8_t, 4> {
    if (x == 5 && y == 4) return {255, 255, 255, 255};
    return {static_cast<uint8_t>(255 - 10 * x), static_cast<uint8_t>(12 * y), static_cast<uint8_t>(10 * x), 255};
  });
  // Goes through a real PNG, so the decoder is part of what the golden files cover.
  auto b = DecodeBitmap(testing::encodePNG(24, 16, px));
  EXPECT_TRUE(b.has_value());
  return b ? *b : nullptr;
}

TEST(ImageGolden, Icons) {
  std::vector<std::shared_ptr<SVG>> icons;
  // Loaded once outside the callback, which runs for both scales and for repaints.
  for (const char* n : {"settings", "search", "lock", "clock", "globe", "trash-2"}) icons.push_back(testing::lucide(n));
  imageGolden("icons", [&](Painter& p) {
    const Color tints[] = {RGB(40, 70, 160), RGB(200, 60, 40), RGB(30, 140, 80)};
    for (size_t i = 0; i < icons.size(); i++) {
      // Six columns 25 apart end at 153, inside the 160 wide window.
      const float x = 8 + 25 * static_cast<float>(i);
      p.Icon(icons[i], {x, 8, 20, 20}, tints[i % 3]);                      // tinted
      p.drawIcon(icons[i], {x, 38, 20, 20}, RGB(120, 120, 120), 0);         // grey
      // The angles run from 15 to 165 degrees in steps of 30.
      p.drawIcon(icons[i], {x, 68, 20, 20}, RGB(20, 20, 20), 30.0f * i + 15);  // rotated
    }
  });
}

TEST(ImageGolden, Pictures) {
  auto pic = testing::lucide("globe");
  // Only the left half uses the current colour, so the tint passed to drawSVG must change that
  // half alone.
  auto two = testing::twoRects(60, 30, true);
  imageGolden("pictures", [&](Painter& p) {
    p.Fill({8, 8, 40, 40}, RGB(255, 255, 255), 8);
    p.drawSVG(two, {8, 8, 40, 40}, 0, false, {8, 8, 8, 8}, RGB(30, 140, 80));   // contained
    p.Fill({56, 8, 40, 40}, RGB(255, 255, 255), 8);
    // Covering 40 × 40 with 60 × 30 scales it to 80 × 40, so only the middle half shows.
    p.drawSVG(two, {56, 8, 40, 40}, 1, false, {8, 8, 8, 8}, RGB(200, 60, 40));  // covered
    p.drawSVG(two, {104, 8, 48, 40}, 2, true, {4, 4, 4, 4}, RGB(200, 60, 40));  // stretched, grey
    p.drawSVG(pic, {8, 56, 36, 36}, 0, false, {}, RGB(40, 70, 160));
  });
}

TEST(ImageGolden, Fits) {
  auto b = ramp();
  imageGolden("fits", [&](Painter& p) {
    // Fits 3 and 4 look alike here, because the 24 × 16 bitmap already fits the 26 × 40 box and
    // keeps its size.
    for (Fit f = 0; f < 5; f++) {
      const Rect box{6 + 30.0f * f, 10, 26, 40};
      p.Fill(box, RGB(220, 222, 228), 0);
      p.drawBitmap(*b, box, f, {6, 6, 6, 6}, false);
    }
    // Enlarged, smooth and pixelated.
    p.Image(b, {6, 56, 48, 32}, 0);
    auto sharp = ramp()->Pixelated();
    p.Image(sharp, {60, 56, 48, 32}, 0);
  });
}

TEST(ImageGolden, Region) {
  // The oriented JPEG (stored 24 × 16, orientation 6) and regions flipped and tinted.
  const auto px = testing::pattern(24, 16, [](int x, int y) -> std::array<uint8_t, 4> {
    return {static_cast<uint8_t>(x < 12 ? 220 : 40), static_cast<uint8_t>(y < 8 ? 200 : 60), 90, 255};
  });
  // Orientation 6 swaps the sides, so the decoded bitmap is 16 × 24 and fills the 32 × 48 box at
  // exactly twice its size.
  auto jpeg = DecodeBitmap(testing::encodeJPEG(24, 16, px, testing::exifPayload(testing::tiffBlock(6))));
  ASSERT_TRUE(jpeg.has_value());
  auto b = ramp();
  imageGolden("region", [&](Painter& p) {
    p.Image(*jpeg, {8, 8, 32, 48}, 0);
    p.ImageRegion(b, {0, 0, 12, 16}, {48, 8, 24, 32}, {});
    p.ImageRegion(b, {0, 0, 12, 16}, {76, 8, 24, 32}, {true, false, {}});
    p.ImageRegion(b, {0, 0, 12, 16}, {104, 8, 24, 32}, {true, true, RGBA(255, 255, 255, 255)});
    // The empty source takes the whole 24 × 16 bitmap, drawn at twice its size and upside down.
    p.ImageRegion(b, {}, {48, 52, 48, 32}, {false, true, RGBA(0, 120, 255, 255)});
  });
}

}  // namespace
}  // namespace ruvi::ui
