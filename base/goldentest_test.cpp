/*
 * Checks the conversion from premultiplied pixels to straight RGBA twice: a table of hand-worked
 * cases pins rounding, clamping and leftover bytes, then a sweep compares each pixel with the
 * formula computed apart from the converter's shortcuts for opaque and clear pixels.
 */
#include "base/goldentest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace base::goldentest {
namespace {

using bytes = std::vector<uint8_t>;

// Worked from the rows: 64 under alpha 128 gives (64 × 255 + 64) / 128 = 128, and 200 under alpha
// 100 gives 510, cut to 255.
TEST(GoldenTest, StraightRGBAOfPremultipliedPixels) {
  const struct {
    const char* what;
    bytes in;
    bool bgra;
    bytes want;
  } cases[] = {
      {"opaque RGBA as it is", {10, 20, 30, 255}, false, {10, 20, 30, 255}},
      {"opaque BGRA with red and blue swapped", {10, 20, 30, 255}, true, {30, 20, 10, 255}},
      {"no alpha: no colour", {5, 6, 7, 0}, false, {0, 0, 0, 0}},
      {"half alpha, rounded to nearest", {64, 32, 0, 128}, false, {128, 64, 0, 128}},
      {"half alpha from BGRA", {0, 32, 64, 128}, true, {128, 64, 0, 128}},
      {"a channel above its alpha clamped", {200, 0, 0, 100}, false, {255, 0, 0, 100}},
      {"bytes after the last pixel kept", {1, 2, 3, 255, 9, 8}, true, {3, 2, 1, 255, 9, 8}},
      {"no pixels", {}, true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StraightRGBA(c.in, c.bgra), c.want) << c.what;
}

// Every alpha with every channel value, in both orders, against the rule itself.
TEST(GoldenTest, StraightRGBAOfEveryAlphaAndValue) {
  bytes in;
  // The three channels differ in nearly every pixel, so a mix-up of red and blue shows; values
  // above their alpha reach the clamp too.
  for (unsigned a = 0; a < 256; a++)
    for (unsigned c = 0; c < 256; c++) in.insert(in.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
  const auto straight = [](unsigned c, unsigned a) {
    return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a);
  };
  for (bool bgra : {false, true}) {
    const bytes got = StraightRGBA(in, bgra);
    ASSERT_EQ(got.size(), in.size());
    int bad = 0;
    // Stops after five bad pixels, so a broken formula does not print thousands of failures.
    for (size_t i = 0; i < in.size() && bad < 5; i += 4) {
      const unsigned a = in[i + 3];
      // Only the input's order depends on bgra; the result is RGBA either way.
      const unsigned r = in[i + (bgra ? 2 : 0)], g = in[i + 1], b = in[i + (bgra ? 0 : 2)];
      const bytes want = {uint8_t(straight(r, a)), uint8_t(straight(g, a)), uint8_t(straight(b, a)), uint8_t(a)};
      const bytes px(got.begin() + std::ptrdiff_t(i), got.begin() + std::ptrdiff_t(i + 4));
      if (px != want) {
        bad++;
        ADD_FAILURE() << "bgra " << bgra << " pixel " << i / 4 << " (alpha " << a << ")";
      }
    }
  }
}

}  // namespace
}  // namespace base::goldentest
