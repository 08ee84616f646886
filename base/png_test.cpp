#include <gtest/gtest.h>
#include <png.h>

#include "base/png.hpp"

namespace base {
namespace {

std::vector<std::uint8_t> decodePNG(const std::vector<std::uint8_t>& bytes, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = int(img.width);
  h = int(img.height);
  return px;
}

TEST(PNGTest, StoresStraightAlphaAndHonoursStride) {
  // Two rows of two pixels, each row padded to 12 bytes.
  const std::uint8_t px[] = {
      255, 0, 0, 255, 64, 32, 0, 128, 0xEE, 0xEE, 0xEE, 0xEE,  //
      0, 0, 0, 0, 10, 20, 30, 40, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  auto png = EncodePremultipliedPNG(px, 2, 2, 12);
  ASSERT_TRUE(png) << png.error().Message();
  int w = 0, h = 0;
  auto back = decodePNG(*png, w, h);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 2);
  const std::vector<std::uint8_t> want = {255, 0, 0, 255, 128, 64, 0, 128, 0, 0, 0, 0, 64, 128, 191, 40};
  EXPECT_EQ(back, want);
}

TEST(PNGTest, AnEmptyPictureFailsWithTheEncodersMessage) {
  auto png = EncodePremultipliedPNG(nullptr, 0, 0, 0);
  ASSERT_FALSE(png);
  EXPECT_FALSE(png.error().Message().empty());
}

}  // namespace
}  // namespace base
