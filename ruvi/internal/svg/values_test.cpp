/*
 * Checks the value parsers and the two constant tables against rows of input and expected result.
 * In most tables an empty optional means that the parser must refuse the text, and SCOPED_TRACE
 * names the failing row. Values reached by arithmetic are compared within a tolerance, while
 * alignments, matrices and simple fractions are compared exactly. The tests share no mutable state
 * and can run in any order.
 */
#include "ruvi/internal/svg/values.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ruvi/internal/svg/tables.hpp"

namespace ruvi::svg {
namespace {

TEST(Tables, ColoursAndProperties) {
  // The table sizes are pinned, so adding or removing an entry means changing these counts as
  // well.
  EXPECT_EQ(namedColors.size(), 148u);
  EXPECT_EQ(namedColors.at("grey"), namedColors.at("gray"));
  EXPECT_EQ(namedColors.at("darkslategrey"), namedColors.at("darkslategray"));
  EXPECT_EQ(namedColors.at("rebeccapurple"), 0x663399u);
  // parseColor handles "transparent" itself, and currentColor is a kind of paint without a fixed
  // value, so neither belongs in the table.
  EXPECT_FALSE(namedColors.contains("transparent"));
  EXPECT_FALSE(namedColors.contains("currentcolor"));
  EXPECT_EQ(propertyNames.size(), 22u);
  EXPECT_TRUE(propertyNames.contains("stroke-dasharray"));
  EXPECT_TRUE(propertyNames.contains("mask-type"));
  EXPECT_FALSE(propertyNames.contains("font-size"));
  // Lookups are case-sensitive; names must match the lower-case form.
  EXPECT_FALSE(propertyNames.contains("Fill"));
}

// Wide enough for rounding in the HSL arithmetic, yet far below one step of an 8-bit channel,
// about 0.0039.
constexpr double kEps = 1e-9;

void expectColor(const std::string& what, std::pair<rgba, bool> got, std::optional<rgba> want) {
  SCOPED_TRACE(what);
  // A failed ASSERT leaves this helper but not the test that called it, so the remaining rows
  // still run.
  ASSERT_EQ(got.second, want.has_value());
  if (!want) return;
  EXPECT_NEAR(got.first.r, want->r, kEps);
  EXPECT_NEAR(got.first.g, want->g, kEps);
  EXPECT_NEAR(got.first.b, want->b, kEps);
  EXPECT_NEAR(got.first.a, want->a, kEps);
}

TEST(Values, Colors) {
  const rgba red{1, 0, 0, 1};
  // Besides plain forms, the rows pin the limits: 300 and -5 clamp to 1 and 0, hex lengths of 5
  // and 10 fail, and HSL without percent signs fails. The hue of 1e308 turns is finite as written
  // but overflows once multiplied by 360.
  const struct {
    std::string in;
    std::optional<rgba> want;
  } cases[] = {
      {"#abc", rgba{0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}},
      {"#abcd", rgba{0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 0xdd / 255.0}},
      {"#A0b1C2", rgba{0xa0 / 255.0, 0xb1 / 255.0, 0xc2 / 255.0, 1}},
      {"#ff000080", rgba{1, 0, 0, 0x80 / 255.0}},
      {"#abcde", std::nullopt},
      {"#abcdef0123", std::nullopt},
      {"#", std::nullopt},
      {"#12g", std::nullopt},
      {"RED", red},
      {" Red ", red},
      {"DarkSlateGrey", rgba{0x2f / 255.0, 0x4f / 255.0, 0x4f / 255.0, 1}},
      {"rgb(255 0 0 / 50%)", rgba{1, 0, 0, 0.5}},
      {"rgba(255,0,0,0.5)", rgba{1, 0, 0, 0.5}},
      {"rgb(300, -5, 50%)", rgba{1, 0, 0.5, 1}},
      {"RGB(255, 0 ,0)", red},
      {"rgb(1 2 / 3 4)", std::nullopt},
      {"rgb (1,2,3)", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,x)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"foo(1,2,3)", std::nullopt},
      {"hsl(120, 100%, 50%)", rgba{0, 1, 0, 1}},
      {"hsla(120 100% 50% / 0.25)", rgba{0, 1, 0, 0.25}},
      {"hsl(120 100 50)", std::nullopt},
      {"hsl(-120deg, 100%, 50%)", rgba{0, 0, 1, 1}},
      {"hsl(240, 100%, 50%)", rgba{0, 0, 1, 1}},
      {"hsl(0.5turn, 100%, 50%)", rgba{0, 1, 1, 1}},
      {"hsl(180, 100%, 50%)", rgba{0, 1, 1, 1}},
      {"hsl(200grad, 100%, 50%)", rgba{0, 1, 1, 1}},
      {"hsl(1e308turn, 100%, 50%)", std::nullopt},
      {"transparent", rgba{0, 0, 0, 0}},
      {"#f00 icc-color(acmecmyk, 0.11, 0.48, 0.83, 0.00)", red},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"notacolour", std::nullopt},
      {"currentColor", std::nullopt},
  };
  for (const auto& c : cases) expectColor(c.in, parseColor(c.in), c.want);
  // 3.14159rad is close to 180 degrees: cyan.
  const auto [rad, ok] = parseColor("hsl(3.14159rad, 100%, 50%)");
  ASSERT_TRUE(ok);
  // 3.14159 rad falls about 0.00015 degrees short of 180, which moves blue by some 2.5e-6. That
  // exceeds kEps, hence the looser bound.
  EXPECT_NEAR(rad.g, 1, 1e-4);
  EXPECT_NEAR(rad.b, 1, 1e-4);
  EXPECT_NEAR(rad.r, 0, 1e-4);
}

TEST(Values, ColorArgs) {
  using V = std::vector<std::string>;
  // The slash itself is not returned. The extra parentheses keep the commas inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(colorArgs("1 2 3/4"), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(colorArgs("1,2 ,\t3"), (V{"1", "2", "3"}));
  // Five pieces, but with the slash second instead of fourth.
  EXPECT_EQ(colorArgs("1 / 2 3 4"), V{});
  // A second slash makes seven pieces, so the alpha form does not match.
  EXPECT_EQ(colorArgs("1 2 3 / 4 / 5"), V{});
}

TEST(Values, Paints) {
  // The rows cover each kind of fallback after a reference, and show that currentColor ignores
  // case while "none" and "url(" do not.
  const struct {
    std::string in;
    bool ok;
    uint8_t kind, fallback;
    std::string id;
  } cases[] = {
      {"none", true, paintNone, paintNone, ""},
      {"currentColor", true, paintCurrent, paintNone, ""},
      {"CURRENTCOLOR", true, paintCurrent, paintNone, ""},
      {"red", true, paintColor, paintNone, ""},
      {"url(#a)", true, paintRef, paintNone, "a"},
      {"url(#a) red", true, paintRef, paintColor, "a"},
      {"url('#a') currentColor", true, paintRef, paintCurrent, "a"},
      {"url( \"#grad\" ) none", true, paintRef, paintNone, "grad"},
      {"url(#a) url(#b)", false, 0, 0, ""},
      {"url(#a) bogus", false, 0, 0, ""},
      {"url(a)", false, 0, 0, ""},
      {"url(#)", false, 0, 0, ""},
      {"URL(#a)", false, 0, 0, ""},
      {"NONE", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto [p, ok] = parsePaint(c.in);
    ASSERT_EQ(ok, c.ok);
    // For a refused text just the flag is checked, so the zeros in those rows are fillers.
    if (!ok) continue;
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.fallback, c.fallback);
    EXPECT_EQ(p.id, c.id);
  }
  // The table has no colour column, so the colour of a fallback and of a plain paint are checked
  // here.
  EXPECT_EQ(parsePaint("url(#a) red").first.color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(parsePaint("#00f").first.color, (rgba{0, 0, 1, 1}));
  // Trailing text is ignored by urlID itself; it is parsePaint that reads it as a fallback.
  EXPECT_EQ(urlID("  url(#x)trailing"), "x");
  EXPECT_EQ(urlID("url(#x"), "");
}

TEST(Values, NumbersLengthsOpacities) {
  // The reference length is 0 in all rows but the percentage, where 50% of 200 is 100. "1e" fails
  // because its exponent has no digits, and "10 px" because of the space.
  const struct {
    std::string in;
    double ref;
    std::optional<double> want;
  } lengths[] = {
      {"10mm", 0, 96 * 10 / 25.4}, {"1in", 0, 96},        {"12pt", 0, 16},
      {"50%", 200, 100},           {"1e3", 0, 1000},      {".5", 0, 0.5},
      {" 3PX ", 0, 3},             {"2Q", 0, 96 * 2 / 101.6}, {"1cm", 0, 96 / 2.54},
      {"2pc", 0, 32},              {"1em", 0, 16},        {"1rem", 0, 16},
      {"1ex", 0, 8},               {"-4", 0, -4},         {"10 px", 0, std::nullopt},
      {"1e", 0, std::nullopt},     {"px", 0, std::nullopt}, {"5furlong", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.in);
    const auto [v, ok] = parseLength(c.in, c.ref);
    ASSERT_EQ(ok, c.want.has_value());
    if (ok) {
      EXPECT_NEAR(v, *c.want, 1e-9);
    }
  }
  // The table computes its expectation with the same formula as the parser; this one is a
  // written-out number, 960 / 25.4.
  EXPECT_NEAR(parseLength("10mm", 0).first, 37.795, 1e-3);

  // Overflow and underflow differ: "1e999" is refused as infinite, while "1e-999" is accepted as
  // 0. The words for infinity and NaN are refused, as is hexadecimal.
  const struct {
    std::string in;
    std::optional<double> want;
  } nums[] = {
      {"+.5E-2", 0.005}, {"5.", 5}, {" 7 ", 7}, {"1e", std::nullopt}, {"5px", std::nullopt},
      {"Infinity", std::nullopt}, {"NaN", std::nullopt}, {"0x10", std::nullopt},
      {"1e999", std::nullopt}, {"1e-999", 0},
  };
  for (const auto& c : nums) {
    SCOPED_TRACE(c.in);
    const auto [v, ok] = parseNumber(c.in);
    ASSERT_EQ(ok, c.want.has_value());
    if (ok) {
      EXPECT_DOUBLE_EQ(v, *c.want);
    }
  }

  // Exact comparison works here: the first two land on the clamp's bounds, and 0.5 and 0.25 have
  // exact binary forms.
  EXPECT_EQ(parseOpacity("150%", 0.3), 1);
  EXPECT_EQ(parseOpacity("-2", 0.3), 0);
  EXPECT_EQ(parseOpacity("50%", 0.3), 0.5);
  EXPECT_EQ(parseOpacity("0.25", 0.3), 0.25);
  EXPECT_EQ(parseOpacity("half", 0.3), 0.3);
  EXPECT_EQ(parseOpacity("", 7), 7);  // the default comes back unclamped
}

TEST(Values, ViewBoxAndAspect) {
  // "10px" passes as a size because the list reader behind parseViewBox tolerates the unit, where
  // parseNumber would not. Origins may be negative, but sizes must be above zero.
  const struct {
    std::string in;
    std::optional<box> want;
  } boxes[] = {
      {"0,0,10,10", box{0, 0, 10, 10}},
      {"0 0 10 10px", box{0, 0, 10, 10}},
      {"-5 -5 20 30", box{-5, -5, 20, 30}},
      {"0 0 0 10", std::nullopt},
      {"0 0 10 -1", std::nullopt},
      {"0 0 10 10 10", std::nullopt},
      {"0 0 10", std::nullopt},
  };
  for (const auto& c : boxes) {
    SCOPED_TRACE(c.in);
    const auto [b, ok] = parseViewBox(c.in);
    ASSERT_EQ(ok, c.want.has_value());
    if (ok) {
      EXPECT_EQ(b, *c.want);
    }
  }

  // The default is centred on both axes, without slice.
  const aspect def{};
  // "xminymax slice" expects the plain default, so a bad alignment discards the slice too, and
  // "none slice" ignores the second word. The row with U+00A0 needs words split at Unicode white
  // space, not just ASCII.
  const struct {
    std::string in;
    aspect want;
  } aspects[] = {
      {"", def},
      {"xMinYMax slice", aspect{false, 0, 1, true}},
      {"xMinYMax meet", aspect{false, 0, 1, false}},
      {"xminymax", def},
      {"xminymax slice", def},
      {"defer xMaxYMid", aspect{false, 1, 0.5, false}},
      {"none slice", aspect{true, 0.5, 0.5, false}},
      {"xMidYMin\u00a0slice", aspect{false, 0.5, 0, true}},
      {"xMaxYMaxx", def},
      {"defer", def},
  };
  for (const auto& c : aspects) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseAspect(c.in), c.want);
  }
}

TEST(Values, ViewBoxTransform) {
  // A 2:1 box in a square viewport makes the two scales differ, 200 / 100 = 2 and 200 / 50 = 4, so
  // each mode shows.
  const box vb{0, 0, 100, 50};
  // Meeting takes the smaller scale: the height becomes 100, and half of the remaining 100 lies
  // above.
  EXPECT_EQ(viewBoxTransform(vb, aspect{}, 200, 200), (matrix{2, 0, 0, 2, 0, 50}));
  // Slicing takes the larger scale: the width becomes 400, and half of the excess 200 hangs off
  // the left, hence -100.
  EXPECT_EQ(viewBoxTransform(vb, aspect{false, 0.5, 0.5, true}, 200, 200),
            (matrix{4, 0, 0, 4, -100, 0}));
  // Max alignment puts all the spare height above the drawing.
  EXPECT_EQ(viewBoxTransform(vb, aspect{false, 1, 1, false}, 200, 200),
            (matrix{2, 0, 0, 2, 0, 100}));
  // Without a kept ratio each axis uses its own scale, so the corner (10, 20) moves by -10 × 2 and
  // -20 × 4.
  EXPECT_EQ(viewBoxTransform(box{10, 20, 100, 50}, aspect{true, 0, 0, false}, 200, 200),
            (matrix{2, 0, 0, 4, -20, -80}));
  // A box of zero width has no scale, and the identity comes back in its place.
  EXPECT_EQ(viewBoxTransform(box{0, 0, 0, 50}, aspect{}, 200, 200), identity);
}

}  // namespace
}  // namespace ruvi::svg
