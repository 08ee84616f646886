/*
 * Checks an encoded picture by decoding it again, and the error for an empty one.
 */
#include <gtest/gtest.h>

#include "base/goldentest.hpp"
#include "base/png.hpp"

namespace base {
namespace {

TEST(PNGTest, StoresStraightAlphaAndHonoursStride) {
  // Two rows of two pixels, each row padded to 12 bytes.
  const std::uint8_t px[] = {
      255, 0, 0, 255, 64, 32, 0, 128, 0xEE, 0xEE, 0xEE, 0xEE,  //
      0, 0, 0, 0, 10, 20, 30, 40, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  auto png = EncodePremultipliedPNG(px, 2, 2, 12);
  ASSERT_TRUE(png) << png.error().Message();
  int w = 0, h = 0;
  auto back = base::goldentest::DecodePNG(*png, w, h);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 2);
  // At alpha 40, 10 becomes (2550 + 20) / 40 = 64 and 30 becomes 7670 / 40 = 191; the 0xEE padding
  // must not show up.
  const std::vector<std::uint8_t> want = {255, 0, 0, 255, 128, 64, 0, 128, 0, 0, 0, 0, 64, 128, 191, 40};
  EXPECT_EQ(back, want);
}

TEST(PNGTest, AnEmptyPictureFailsWithTheEncodersMessage) {
  // With zero rows the null pointer is never read.
  auto png = EncodePremultipliedPNG(nullptr, 0, 0, 0);
  ASSERT_FALSE(png);
  EXPECT_FALSE(png.error().Message().empty());
}

}  // namespace
}  // namespace base
