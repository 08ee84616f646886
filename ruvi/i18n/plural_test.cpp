/*
 * Checks the path from decimal text to plural category: parsing into operands, rejected input with
 * its exact message, keyword conversion, and the choice of rule set and category per locale. The
 * category cases send each number through parseOperands first, so a parsing error can show up
 * there too. The last test calls the set-number functions directly, with pinned numbers that must
 * follow any renumbering of the rule arrays.
 */
#include "ruvi/i18n/plural.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ruvi::i18n {
namespace {

TEST(Operands, Parse) {
  struct Case {
    std::string in;
    // The values follow the field order I, V, W, F, T, C, Digits. A case that leaves out Digits
    // expects it to be empty, and the comparison checks that as well.
    Operands want;
  } cases[] = {
      {"1.50", {1, 2, 1, 50, 5, 0}},
      {"1.5c3", {1500, 0, 0, 0, 0, 3}},
      {"1.5e1", {15, 0, 0, 0, 0, 1}},
      {"1.25c1", {12, 1, 1, 5, 5, 1}},
      {"-0.0", {0, 1, 0, 0, 0, 0}},
      {"5.", {5, 0, 0, 0, 0, 0}},
      {".5", {0, 1, 1, 5, 5, 0}},
      {" +7 ", {7, 0, 0, 0, 0, 0}},
      {"-+3", {3, 0, 0, 0, 0, 0}},
      {"007.0100", {7, 4, 2, 100, 1, 0}},
      {"1c+2", {100, 0, 0, 0, 0, 2}},
      {"1e-0", {1, 0, 0, 0, 0, 0}},
      // 1 followed by twenty zeros and a one: 10^18 plus the last 18 digits.
      {"1000000000000000000001", {1'000'000'000'000'000'001ULL, 0, 0, 0, 0, 0,
                                  "1000000000000000000001"}},
      {"0.1000000000000000000001", {0, 22, 22, 1'000'000'000'000'000'001ULL,
                                    1'000'000'000'000'000'001ULL, 0, "0.1000000000000000000001"}},
      {"-0.0000000000000000000001", {0, 22, 22, 1, 1, 0, ""}},
      {"00000000000000000000000012.5", {12, 1, 1, 5, 5, 0, ""}},
      {"1.5c20", {1'000'000'000'000'000'000ULL, 0, 0, 0, 0, 20, "150000000000000000000"}},
  };
  for (const auto& c : cases) {
    auto got = parseOperands(c.in);
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Operands, Errors) {
  for (const char* bad : {"", " ", ".", "abc", "1..2", "1.2.3", "1e101", "1e-1", "+-3", "1e",
                          "1,000", "1 2", "--1", "0x10", "1c5c"}) {
    auto got = parseOperands(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    // The message holds the input untrimmed, so the case of a single space expects that space
    // between the quotes.
    EXPECT_EQ(got.error().Message(), "i18n: \"" + std::string(bad) + "\" is not a decimal number");
  }
  // The input contains a real line break, while the raw string expects a backslash and an n:
  // quoting escapes it.
  EXPECT_EQ(parseOperands("a\nb").error().Message(), R"(i18n: "a\nb" is not a decimal number)");
}

TEST(Plural, Keywords) {
  EXPECT_EQ(String(Plural::Few), "few");
  // 9 lies outside the enum's named values and takes the fallback.
  EXPECT_EQ(String(static_cast<Plural>(9)), "other");
  EXPECT_EQ(ParsePlural("many"), Plural::Many);
  EXPECT_EQ(ParsePlural("One"), std::nullopt);
  EXPECT_EQ(ParsePlural(""), std::nullopt);
}

// Several cases reach a category by a less obvious route. "fr" 1000000 is Many through the
// alternative with e = 0, but 1c6 through e != 0..5. "lv" 0.1 is One because v is 1, not 2, and f
// % 10 = 1. "cs" 1.5 is Many because v is not 0.
TEST(Plural, Categories) {
  struct Case {
    const char* locale;
    bool ordinal;
    const char* number;
    Plural want;
  } cases[] = {
      {"en", false, "1", Plural::One},         {"en", false, "1.0", Plural::Other},
      {"en", false, "0", Plural::Other},       {"en", false, "2", Plural::Other},
      {"en", true, "1", Plural::One},          {"en", true, "2", Plural::Two},
      {"en", true, "3", Plural::Few},          {"en", true, "4", Plural::Other},
      {"en", true, "11", Plural::Other},       {"en", true, "21", Plural::One},
      {"en", true, "22", Plural::Two},         {"en", true, "23", Plural::Few},
      {"en", true, "111", Plural::Other},      {"fr", false, "0", Plural::One},
      {"fr", false, "1.5", Plural::One},       {"fr", false, "1000000", Plural::Many},
      {"fr", false, "1c6", Plural::Many},      {"fr", false, "2", Plural::Other},
      {"ru", false, "1", Plural::One},         {"ru", false, "2", Plural::Few},
      {"ru", false, "5", Plural::Many},        {"ru", false, "11", Plural::Many},
      {"ru", false, "21", Plural::One},        {"ru", false, "1.5", Plural::Other},
      {"ar", false, "0", Plural::Zero},        {"ar", false, "1", Plural::One},
      {"ar", false, "2", Plural::Two},         {"ar", false, "3", Plural::Few},
      {"ar", false, "11", Plural::Many},       {"ar", false, "100", Plural::Other},
      {"ar", false, "1.5", Plural::Other},     {"lv", false, "0", Plural::Zero},
      {"lv", false, "10", Plural::Zero},       {"lv", false, "11", Plural::Zero},
      {"lv", false, "0.1", Plural::One},
      // More than 18 digits: modulo tests still work, equalities never hold.
      {"ru", false, "1000000000000000000001", Plural::One},
      {"en", false, "1000000000000000000001", Plural::Other},
      {"en-US", false, "1", Plural::One},      {"en-u-nu-arab", false, "1", Plural::One},
      {"en_GB", true, "2", Plural::Two},       {"pt-PT", false, "0", Plural::Other},
      {"pt", false, "0", Plural::One},         {"pt-BR", false, "0", Plural::One},
      {"zh-Hant-TW", false, "1", Plural::Other}, {"xx", false, "1", Plural::Other},
      {"xx", true, "1", Plural::Other},        {"", false, "1", Plural::Other},
      {"cy", true, "8", Plural::Zero},         {"cs", false, "1.5", Plural::Many},
      {"pl", false, "22", Plural::Few},        {"pl", false, "25", Plural::Many},
      {"kok-Latn", true, "2", Plural::Two},    {"br", false, "1000000", Plural::Many},
  };
  for (const auto& c : cases) {
    auto ops = parseOperands(c.number);
    ASSERT_TRUE(ops.has_value()) << c.number;
    Plural got = c.ordinal ? OrdinalCategory(c.locale, *ops) : PluralCategory(c.locale, *ops);
    // Compares keywords instead of enum values, so a failure prints "few" or "many" and not a bare
    // number.
    EXPECT_EQ(String(got), String(c.want))
        << c.locale << (c.ordinal ? " ordinal " : " cardinal ") << c.number;
  }
}

TEST(Plural, RuleSetLookup) {
  EXPECT_EQ(pluralRuleOf("pt-PT", RuleKind::Cardinal), 10);
  EXPECT_EQ(pluralRuleOf("pt", RuleKind::Cardinal), 33);
  // No row exists for "pt-BR", so the lookup cuts it to "pt".
  EXPECT_EQ(pluralRuleOf("pt-BR", RuleKind::Cardinal), 33);
  EXPECT_EQ(pluralRuleOf("en-u-nu-arab", RuleKind::Ordinal), 8);
  EXPECT_EQ(pluralRuleOf("zz", RuleKind::Ordinal), 0);
  // 40 and 25 are the first numbers past the end of the cardinal and ordinal arrays. Adding a rule
  // set makes them valid, and they must then be raised to keep testing the range check.
  EXPECT_EQ(cardinalRule(40, {1, 0, 0, 0, 0, 0}), Plural::Other);
  EXPECT_EQ(ordinalRule(25, {1, 0, 0, 0, 0, 0}), Plural::Other);
  EXPECT_EQ(ordinalRule(-1, {1, 0, 0, 0, 0, 0}), Plural::Other);
}

}  // namespace
}  // namespace ruvi::i18n
