/*
 * Checks the hex parser and the 8-bit operations of Color against tables of inputs with exact
 * results. Comparisons take in the whole colour, the extended part included. No colour here has
 * such a part, so Mix and Over stay on their 8-bit path.
 */
#include "ruvi/ui/core/rgba.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ruvi::ui {
namespace {

TEST(ColorTest, ParseHex) {
  struct Case {
    std::string in;
    Color want;
  };
  const Case ok[] = {
      {"#fff", RGBA(255, 255, 255, 255)},
      {"fff", RGBA(255, 255, 255, 255)},
      {" #FFF ", RGBA(255, 255, 255, 255)},
      {"\t#fFf\n", RGBA(255, 255, 255, 255)},
      {"#0f08", RGBA(0, 255, 0, 136)},
      {"#12345678", RGBA(0x12, 0x34, 0x56, 0x78)},
      {"#123456", RGBA(0x12, 0x34, 0x56, 255)},
      {"a0B1c2", RGBA(0xa0, 0xb1, 0xc2, 255)},
  };
  for (const Case& c : ok) {
    auto got = parseHex(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_FALSE(got->wide.ok()) << c.in;
  }
  // Some fail by length (0, 2, 5, 7 or 9 digits), the rest by a character. Only one "#" is
  // removed, and trimming comes before that, so "# fff" keeps its inner space.
  const std::string bad[] = {"", "#", "#12", "#12345", "#1234567", "#123456789", "##fff", "#ggg", "# fff", "#ff f"};
  for (const std::string& in : bad) {
    auto got = parseHex(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Message(), "ui: invalid color \"" + in + "\"");
  }
}

TEST(ColorTest, ParseHexErrorQuotesInputAsGiven) {
  // The message quotes the input untrimmed, with special characters escaped. The explicit length 4
  // keeps the NUL in the string.
  const std::pair<std::string, std::string> cases[] = {
      {" #xyz", R"(ui: invalid color " #xyz")"},
      {"#\"\\\n", R"(ui: invalid color "#\"\\\n")"},
      {std::string("#ab\0", 4), R"(ui: invalid color "#ab\x00")"},
  };
  for (const auto& [in, want] : cases) {
    auto got = parseHex(in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), want);
  }
}

TEST(ColorTest, HexLiteral) {
  EXPECT_EQ(Hex("#0f08"), RGBA(0, 255, 0, 136));
  // The death test runs the call in a child process, so stopping the program does not end the test
  // run.
  EXPECT_DEATH(Hex(" #xyz"), R"(ui: invalid color " #xyz")");
}

TEST(ColorTest, Alpha) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Color c;
    float f;
    uint8_t want;
  };
  // Half of 255 is 127.5, which rounds up to 128. An alpha of 0 stays 0 whatever the factor.
  const Case cases[] = {
      {RGB(10, 20, 30), 0.5f, 128}, {RGB(10, 20, 30), 2, 255},  {RGB(10, 20, 30), -1, 0},
      {RGB(10, 20, 30), nan, 0},    {RGB(10, 20, 30), 1, 255},  {RGBA(1, 2, 3, 0), 5, 0},
      {RGBA(1, 2, 3, 100), 0.5f, 50}, {RGBA(1, 2, 3, 200), std::numeric_limits<float>::infinity(), 255},
  };
  for (const Case& c : cases) {
    const Color got = c.c.Alpha(c.f);
    EXPECT_EQ(got, RGBA(c.c.R, c.c.G, c.c.B, c.want)) << "A " << int(c.c.A) << " × " << c.f;
  }
}

TEST(ColorTest, Mix) {
  const Color black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  struct Case {
    Color a, b;
    float t;
    Color want;
  };
  // The mix at 0.25 shows straight alpha: red counts in full although its alpha is 0, so 191.25
  // becomes 191, and both blue and alpha go from 63.75 to 64.
  const Case cases[] = {
      {black, white, 0.5f, RGBA(128, 128, 128, 255)},
      {black, white, 1.5f, white},
      {black, white, -1, black},
      {black, white, 0, black},
      {black, white, 1, white},
      {black, white, std::numeric_limits<float>::quiet_NaN(), black},
      {RGBA(255, 0, 0, 0), RGBA(0, 0, 255, 255), 0.25f, RGBA(191, 0, 64, 64)},
      {RGBA(7, 99, 201, 13), RGBA(250, 3, 17, 240), 1, RGBA(250, 3, 17, 240)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.Mix(c.b, c.t), c.want) << "t " << c.t;
}

TEST(ColorTest, Over) {
  struct Case {
    Color fg, bg, want;
  };
  // The result always has the alpha of the background, even 0 under an opaque colour.
  const Case cases[] = {
      {RGBA(255, 0, 0, 128), RGBA(0, 0, 255, 255), RGBA(128, 0, 127, 255)},
      {RGBA(255, 0, 0, 255), RGBA(0, 0, 255, 255), RGBA(255, 0, 0, 255)},
      {RGBA(255, 0, 0, 0), RGBA(0, 0, 255, 255), RGBA(0, 0, 255, 255)},
      {RGBA(255, 255, 255, 255), RGBA(0, 0, 0, 0), RGBA(255, 255, 255, 0)},
      {RGBA(255, 0, 0, 128), RGBA(0, 0, 255, 0), RGBA(128, 0, 127, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fg.Over(c.bg), c.want);
}

TEST(ColorTest, GrayAndScene) {
  EXPECT_EQ(RGB(255, 255, 255).gray(), 255);
  // 0.2126 × 255 is 54.2 and 0.7152 × 255 is 182.4, both rounded down.
  EXPECT_EQ(RGB(255, 0, 0).gray(), 54);
  EXPECT_EQ(RGB(0, 255, 0).gray(), 182);
  EXPECT_EQ(RGB(0, 0, 0).gray(), 0);
  EXPECT_EQ(RGBA(1, 2, 3, 4).scene(), (scene::Color{1, 2, 3, 4}));
  EXPECT_EQ(Color{}, RGBA(0, 0, 0, 0));
}

}  // namespace
}  // namespace ruvi::ui
