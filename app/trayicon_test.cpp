/*
 * Checks the tray icon by decoding the PNG bytes and looking at single pixels. The first two tests
 * take the built-in icon, plain and paused, and compare it with the template rules and with its
 * own dimmed copy. The last feeds dimIcon small pictures made on the spot, then bytes that are no
 * complete PNG.
 */
#include "app/trayicon.hpp"

#include <gtest/gtest.h>

#include "base/goldentest.hpp"
#include "base/png.hpp"

namespace zindrel {
namespace {

TEST(TrayIcon, TheBuiltInIconIsABlackTemplateMark) {
  const auto png = trayIcon(false);
  int w = 0, h = 0;
  const auto px = base::goldentest::DecodePNG(png, w, h);
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 32);
  int marked = 0, clear = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // The OR of the three channels is zero only when each of them is.
    ASSERT_EQ(px[i] | px[i + 1] | px[i + 2], 0) << "pixel " << i / 4 << " is not black";
    marked += px[i + 3] == 255;
    clear += px[i + 3] == 0;
  }
  // A mark, with room around it: both fully covered and empty pixels.
  EXPECT_GT(marked, 50);
  EXPECT_GT(clear, 300);
}

TEST(TrayIcon, PausedDimsEveryPixelsAlpha) {
  int w = 0, h = 0, dw = 0, dh = 0;
  const auto px = base::goldentest::DecodePNG(trayIcon(false), w, h);
  const auto dim = base::goldentest::DecodePNG(trayIcon(true), dw, dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  ASSERT_EQ(dim.size(), px.size());
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(dim[i] | dim[i + 1] | dim[i + 2], 0);
    // The same integer arithmetic as the dimming, so the match is exact, with no tolerance.
    ASSERT_EQ(dim[i + 3], px[i + 3] * 2 / 5) << "pixel " << i / 4;
  }
}

TEST(TrayIcon, DimmingTruncatesAndLeavesUndecodableBytesAlone) {
  // Straight alpha values through the dimming: 0.4 of each, rounded toward zero.
  const std::vector<std::uint8_t> black{0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 2, 0, 0, 0, 0};
  auto png = base::EncodePremultipliedPNG(black.data(), 4, 1, 16);
  ASSERT_TRUE(png);
  int w = 0, h = 0;
  const auto px = base::goldentest::DecodePNG(dimIcon(*png), w, h);
  ASSERT_EQ(px.size(), 16u);
  // 255 gives 510 / 5 = 102, 128 gives 256 / 5 = 51, and 2 gives 4 / 5 = 0.
  EXPECT_EQ((std::vector<int>{px[3], px[7], px[11], px[15]}), (std::vector<int>{102, 51, 0, 0}));

  // A coloured pixel comes out black.
  const std::vector<std::uint8_t> red{200, 0, 0, 200};
  // Premultiplied 200 at alpha 200 is full red when straight; the alpha becomes 400 / 5 = 80.
  auto redPNG = base::EncodePremultipliedPNG(red.data(), 1, 1, 4);
  ASSERT_TRUE(redPNG);
  const auto r = base::goldentest::DecodePNG(dimIcon(*redPNG), w, h);
  EXPECT_EQ((std::vector<int>(r.begin(), r.end())), (std::vector<int>{0, 0, 0, 80}));

  // Forty bytes cover the signature (8) and the header chunk (25) but no pixel data.
  for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{},
                                               std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'},
                                               std::vector<std::uint8_t>(png->begin(), png->begin() + 40)}) {
    EXPECT_EQ(dimIcon(bad), bad);
  }
}

}  // namespace
}  // namespace zindrel
