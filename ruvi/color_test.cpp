/*
 * Checks the colour parsers with texts and their expected results, for single colours, background
 * pairs and single components. Refusals by the two parsers are compared by full message, which
 * also pins which text the error quotes.
 */
#include "ruvi/color.hpp"

#include <gtest/gtest.h>

namespace ruvi {
namespace {

using C = platform::Color;

// The rows cover digit doubling (#0F08 reads as 00ff0088, alpha 136), rounding of halves (50% is
// 127.5 and gives 128, 12.5 gives 13), clamping (300 to 255, -20 to 0) and mixed separators.
TEST(ColorTest, ParsesTheAcceptedForms) {
  const std::pair<const char*, C> cases[] = {
      {"  TransParent ", {0, 0, 0, 0}},
      {"#ABC", {170, 187, 204, 255}},
      {"#abcd", {170, 187, 204, 221}},
      {"#0F08", {0, 255, 0, 136}},
      {"#FF000080", {255, 0, 0, 128}},
      {"#0a84ff", {10, 132, 255, 255}},
      {"rgb(50%, 0, 0)", {128, 0, 0, 255}},
      {"rgba(0,0,0,0.5)", {0, 0, 0, 128}},
      {"rgb(0 0 0 / 25%)", {0, 0, 0, 64}},
      {"rgb(300, -20, 12.5)", {255, 0, 13, 255}},
      {"rgba(10, 20, 30)", {10, 20, 30, 255}},
      {"RGB( 1 , 2 , 3 )", {1, 2, 3, 255}},
      {"rgb(+1, 2e1, 1E2)", {1, 20, 100, 255}},
      {"rgbx(1,2,3)trailing", {1, 2, 3, 255}},  // only the text between the parentheses counts
  };
  for (const auto& [text, want] : cases) {
    auto c = parseColor(text);
    ASSERT_TRUE(c) << text << ": " << c.error().Message();
    EXPECT_EQ(*c, want) << text;
  }
}

// Five hex digits fit no accepted length, and a closing parenthesis before the opening one is
// refused before any splitting. std::from_chars reads nan as a number, so that row depends on the
// explicit NaN check.
TEST(ColorTest, RefusesWithTheNormalisedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"#12345", R"(ruvi: invalid color "#12345")"},
      {" #GGG ", R"(ruvi: invalid color "#ggg")"},
      {"#", R"(ruvi: invalid color "#")"},
      {"Red", R"(ruvi: invalid color "red")"},
      {"rgb(1, 2)", R"x(ruvi: invalid color "rgb(1, 2)")x"},
      {"rgb(1, 2, 3, 4, 5)", R"x(ruvi: invalid color "rgb(1, 2, 3, 4, 5)")x"},
      {"rgb(1, x, 3)", R"x(ruvi: invalid color "rgb(1, x, 3)")x"},
      {"rgb(1, nan, 3)", R"x(ruvi: invalid color "rgb(1, nan, 3)")x"},
      {"rgb 1, 2, 3", R"(ruvi: invalid color "rgb 1, 2, 3")"},
      {"rgb)1, 2, 3(", R"(ruvi: invalid color "rgb)1, 2, 3(")"},
      {"\"q\"", R"(ruvi: invalid color "\"q\"")"},
      {"", R"(ruvi: invalid color "")"},
  };
  for (const auto& [text, want] : cases) {
    auto c = parseColor(text);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().Message(), want) << text;
  }
}

TEST(ColorTest, Backgrounds) {
  auto one = parseBackground("#102030");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->light, (C{16, 32, 48, 255}));
  EXPECT_EQ(one->dark, one->light);

  auto pair = parseBackground("  Light-Dark(#fff, rgb(0, 0, 0)) ");
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(pair->light, (C{255, 255, 255, 255}));
  EXPECT_EQ(pair->dark, (C{0, 0, 0, 255}));

  // The text has three commas; the split falls on the third, the one outside the inner
  // parentheses.
  auto second = parseBackground("light-dark(rgb(1, 2, 3), rgba(4 5 6 / 50%))");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->light, (C{1, 2, 3, 255}));
  EXPECT_EQ(second->dark, (C{4, 5, 6, 128}));

  // Pair errors quote the input with its spaces and capitals, while " Red " goes through
  // parseColor and comes back trimmed and lower-cased.
  const std::pair<const char*, const char*> bad[] = {
      {"light-dark(#fff)", R"x(ruvi: invalid color "light-dark(#fff)")x"},
      {" Light-Dark(#fff, #000", R"(ruvi: invalid color " Light-Dark(#fff, #000")"},
      {"light-dark(#fff, red)", R"x(ruvi: invalid color "light-dark(#fff, red)")x"},
      {" Red ", R"(ruvi: invalid color "red")"},  // a single colour's own error
  };
  for (const auto& [text, want] : bad) {
    auto b = parseBackground(text);
    ASSERT_FALSE(b) << text;
    EXPECT_EQ(b.error().Message(), want) << text;
  }
}

// Alpha numbers are scaled by 255: 0.25 gives 63.75, so 64. 150% gives 382.5 and is clamped. A
// bare "%" leaves an empty number once the sign is removed, and "1x" has text after the number.
TEST(ColorTest, Components) {
  EXPECT_EQ(*colorComponent("127.5", false), 128);
  EXPECT_EQ(*colorComponent("0.25", true), 64);
  EXPECT_EQ(*colorComponent("150%", true), 255);
  EXPECT_EQ(*colorComponent("-1", true), 0);
  EXPECT_EQ(*colorComponent("inf", false), 255);
  EXPECT_FALSE(colorComponent("%", false));
  EXPECT_FALSE(colorComponent("1x", false));
}

}  // namespace
}  // namespace ruvi
