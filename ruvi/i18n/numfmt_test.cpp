/*
 * Checks number formatting at three levels: finished text per locale and option set, the parsed
 * form of a pattern, and the digit-string helpers that split, shift and round. The remaining tests
 * cover the formatter cache, by comparing addresses and entry counts, and use from several
 * threads. The cache outlives a single test, so the test that depends on its size first drives it
 * to a known count.
 */
#include "ruvi/i18n/numfmt.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace ruvi::i18n {
namespace {

NumberOptions percent() { return {.Percent = true}; }
NumberOptions integer(bool halfEven = false) { return {.Integer = true, .HalfEven = halfEven}; }
// A max of 0 does not mean "no fraction": fraction(-4, 0) still formats 1.5 as "1.5" below.
// Dropping the fraction takes the Integer option instead.
NumberOptions fraction(int min, int max) {
  return {.MinFractionDigits = min, .MaxFractionDigits = max};
}

TEST(NumberFormat, Examples) {
  struct Case {
    std::string_view locale;
    NumberOptions o;
    std::string_view in, want;
  };
  // Results are compared byte for byte, so the kind of space matters: "fr" groups with U+202F,
  // while "pl" and "de-AT" group with U+00A0.
  const Case cases[] = {
      {"en", {}, "1234.5", "1,234.5"},
      {"en", {}, "1234.5678", "1,234.568"},
      {"en", {}, "0.0004", "0"},
      {"en", {}, "-1234", "-1,234"},
      {"en", {}, "+5", "5"},
      {"en", {}, "0001234.500", "1,234.5"},
      {"en", {}, "999.9996", "1,000"},
      {"de", {}, "1234.5", "1.234,5"},
      {"fr", {}, "1234567", "1\u202f234\u202f567"},
      {"de-CH", {}, "1234567.25", "1'234'567.25"},
      {"de-AT", {}, "1234567.25", "1\u00a0234\u00a0567,25"},
      // Minimum grouping 2.
      {"es", {}, "1234", "1234"},
      {"es", {}, "12345", "12.345"},
      {"es-419", {}, "1234", "1,234"},
      {"pl", {}, "1234", "1234"},
      {"pl", {}, "12345", "12\u00a0345"},
      // Indian grouping.
      {"hi", {}, "1234567", "12,34,567"},
      {"en-IN", {}, "1234567", "12,34,567"},
      {"en-IN", {}, "123456789.5", "12,34,56,789.5"},
      {"en-IN", {}, "123", "123"},
      // Native digits.
      {"ar-EG", {}, "1234.5", "١٬٢٣٤٫٥"},
      {"ar-EG-u-nu-latn", {}, "1234.5", "1,234.5"},
      {"fa", {}, "-12", "\u200e\u2212۱۲"},
      {"mr", {}, "1234567", "१२,३४,५६७"},
      // Signs.
      {"sv", {}, "-5", "\u22125"},
      {"ar", {}, "-5", "\u200e-5"},
      // Percent.
      {"en", percent(), "0.256", "26%"},
      {"en", percent(), "-0.5", "-50%"},
      {"en", percent(), "12.3", "1,230%"},
      {"de", percent(), "0.5", "50\u00a0%"},
      {"tr", percent(), "0.5", "%50"},
      {"eu", percent(), "0.5", "%\u00a050"},
      // Rounding to no fraction digits.
      {"en", integer(), "2.5", "3"},
      {"en", integer(), "-2.5", "-3"},
      {"en", integer(true), "2.5", "2"},
      {"en", integer(true), "3.5", "4"},
      {"en", integer(true), "2.51", "3"},
      {"en", integer(true), "-2.5", "-2"},
      {"en", integer(), "2.4999", "2"},
      {"en", fraction(0, 1), "9.99", "10"},
      {"en", {.MaxFractionDigits = 2, .HalfEven = true}, "0.125", "0.12"},
      {"en", {.MaxFractionDigits = 2, .HalfEven = true}, "0.135", "0.14"},
      {"en", {.MaxFractionDigits = 2, .HalfEven = true}, "0.1250001", "0.13"},
      // Fraction digits.
      {"en", fraction(2, 0), "1", "1.00"},
      {"en", fraction(2, 0), "1.5", "1.50"},
      {"en", fraction(3, 1), "1.23456", "1.235"},
      {"en", fraction(3, 1), "1", "1.000"},
      {"en", fraction(-4, 0), "1.5", "1.5"},
      {"en", fraction(0, 6), "3.14159265", "3.141593"},
      // Integer digits and grouping.
      {"en", {.MinIntegerDigits = 3}, "5", "005"},
      {"en", {.MinIntegerDigits = 5}, "5", "00,005"},
      {"en", {.NoGrouping = true}, "1234567", "1234567"},
      // The sign comes from the text.
      {"en", fraction(0, 2), "-0.001", "-0"},
      {"en", {}, "-0", "-0"},
      // Pseudo-locales and unknown locales format like English.
      {"en-XA", {}, "1234.5", "1,234.5"},
      {"tlh", {}, "1234.5", "1,234.5"},
      {"not a locale!", {}, "1234.5", "1,234.5"},
  };
  for (const Case& c : cases) {
    // The trace names locale and input but not the options, so the two "en 2.5" cases can be told
    // apart only by the expected text, "3" or "2".
    SCOPED_TRACE(std::string(c.locale) + " " + std::string(c.in));
    EXPECT_EQ(NewNumberFormatter(c.locale, c.o)->formatDecimal(c.in), c.want);
  }
}

TEST(NumberFormat, Patterns) {
  numberSystem sys;
  // The minus and percent symbols differ from the ASCII characters used in patterns, so an
  // expected value shows that the symbol was substituted rather than copied from the pattern.
  sys.minus = "\u2212";
  sys.plus = "+";
  sys.percentSign = "٪";
  struct Case {
    std::string_view pattern;
    int primary, secondary, minInt, minFrac, maxFrac;
    std::string_view prefix, suffix, negPrefix, negSuffix;
  };
  // In "#,##,##0.###" the three places after the last comma give primary 3 and the two between the
  // commas give secondary 2. Without a second subpattern the negative prefix is the minus sign
  // plus the positive prefix; with one, as in "(#", the subpattern's own text is used and no minus
  // is added.
  const Case cases[] = {
      {"#,##0.###", 3, 3, 1, 0, 3, "", "", "\u2212", ""},
      {"#,##,##0.###", 3, 2, 1, 0, 3, "", "", "\u2212", ""},
      {"#,##0%", 3, 3, 1, 0, 0, "", "٪", "\u2212", "٪"},
      {"#0.00", 0, 0, 1, 2, 2, "", "", "\u2212", ""},
      {"'#'#,##0;('#'#,##0)", 3, 3, 1, 0, 0, "#", "", "(#", ")"},
      {"'It''s' 0 %", 0, 0, 1, 0, 0, "It's ", " ٪", "\u2212It's ", " ٪"},
      {"text only", 0, 0, 0, 0, 0, "text only", "", "\u2212text only", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    numberPattern p = parseNumberPattern(c.pattern, sys);
    EXPECT_EQ(p.primary, c.primary);
    EXPECT_EQ(p.secondary, c.secondary);
    EXPECT_EQ(p.minInt, c.minInt);
    EXPECT_EQ(p.minFrac, c.minFrac);
    EXPECT_EQ(p.maxFrac, c.maxFrac);
    EXPECT_EQ(p.prefix, c.prefix);
    EXPECT_EQ(p.suffix, c.suffix);
    EXPECT_EQ(p.negPrefix, c.negPrefix);
    EXPECT_EQ(p.negSuffix, c.negSuffix);
  }
}

TEST(NumberFormat, DecimalHelpers) {
  // Leading zeros of the integer go, trailing zeros of the fraction stay, and a missing integer
  // part becomes "0".
  splitNumber s = splitDecimal("-007.250");
  EXPECT_TRUE(s.negative);
  EXPECT_EQ(s.integer, "7");
  EXPECT_EQ(s.fraction, "250");
  s = splitDecimal(".5");
  EXPECT_FALSE(s.negative);
  EXPECT_EQ(s.integer, "0");
  EXPECT_EQ(s.fraction, "5");

  using P = std::pair<std::string, std::string>;
  // The point moves right by the given number of digits: 0.256 becomes 25.6, and 1.5 is padded
  // with a zero to 150. Zeros that remain in the fraction are kept, so 0.0004 gives "04".
  EXPECT_EQ(shiftLeft("0", "256", 2), (P{"25", "6"}));
  EXPECT_EQ(shiftLeft("1", "5", 2), (P{"150", ""}));
  EXPECT_EQ(shiftLeft("0", "", 2), (P{"0", ""}));
  EXPECT_EQ(shiftLeft("0", "0004", 2), (P{"0", "04"}));

  // The carry runs through both parts: 99.95 to one digit becomes 100.0, and the fraction keeps
  // its "0".
  EXPECT_EQ(roundDigits("99", "95", 1, false), (P{"100", "0"}));
  // 1.25 is an exact tie. Half-even stays at the even 2, and the other mode goes up to 3.
  EXPECT_EQ(roundDigits("1", "25", 1, true), (P{"1", "2"}));
  EXPECT_EQ(roundDigits("1", "25", 1, false), (P{"1", "3"}));
  // Rounding never pads: asked for three digits, 1.2 keeps its one.
  EXPECT_EQ(roundDigits("1", "2", 3, true), (P{"1", "2"}));
  EXPECT_EQ(roundDigits("0", "5", 0, true), (P{"0", ""}));
  // Any length stays exact.
  EXPECT_EQ(roundDigits("12345678901234567890", "5", 0, false), (P{"12345678901234567891", ""}));
}

TEST(NumberFormat, FormatterIsShared) {
  auto a = NewNumberFormatter("de", {.MinFractionDigits = 1});
  auto b = NewNumberFormatter("de", {.MinFractionDigits = 1});
  // Compares addresses, since two separate formatters could still produce equal text.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), NewNumberFormatter("de", {.MinFractionDigits = 2}).get());
  // The locale text is the key as passed, not its canonical form.
  EXPECT_NE(a.get(), NewNumberFormatter("de-DE", {.MinFractionDigits = 1}).get());
  // Setting only the minimum brings the maximum to the same value, 1 here, instead of the three
  // digits that "en" allows with empty options.
  EXPECT_EQ(a->minFraction(), 1);
  EXPECT_EQ(a->maxFraction(), 1);
  // A minimum above the maximum wins and raises it.
  auto c = NewNumberFormatter("en", {.MinFractionDigits = 3, .MaxFractionDigits = 1});
  EXPECT_EQ(c->maxFraction(), 3);
}

TEST(NumberFormat, CacheIsEmptiedPastItsLimit) {
  // Each n makes a different option set, and the offset keeps these keys away from the small digit
  // counts used by the other tests.
  auto opts = [](int n) { return NumberOptions{.MaxFractionDigits = 1000 + n}; };
  // Fill with new pairs until the cache holds 513; a reset on the way (the
  // cache may hold formatters of other tests) only starts the count again.
  int n = 0;
  while (numberCacheSize() < 513) NewNumberFormatter("de", opts(n++));
  EXPECT_EQ(numberCacheSize(), 513u);
  auto kept = NewNumberFormatter("de", opts(n - 1));  // a hit stores nothing
  EXPECT_EQ(numberCacheSize(), 513u);
  NewNumberFormatter("de", opts(n++));  // the 514th pair
  EXPECT_EQ(numberCacheSize(), 1u);
  // n has moved on by one since kept was fetched, so n - 2 names the same options. A different
  // address shows that the entry was dropped and made anew; kept still owns the old object, so its
  // address cannot have been reused.
  auto again = NewNumberFormatter("de", opts(n - 2));
  EXPECT_NE(again.get(), kept.get());
  EXPECT_EQ(numberCacheSize(), 2u);
  // Formatters handed out before stay valid.
  EXPECT_EQ(kept->formatDecimal("1234.25"), "1.234,25");
}

TEST(NumberFormat, TextOutsideTheDecimalFormStaysInBounds) {
  // Callers promise decimal text; anything else must not index past the digits.
  EXPECT_EQ(NewNumberFormatter("ar-EG", {})->formatDecimal("1e5"), "١e٥");
}

TEST(NumberFormat, ConcurrentMakers) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is not resized, so no lock is needed;
  // the strings are read after the joins.
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 50; ++j) {
        // The two remainders give six locale and option pairs, so the eight threads compete for
        // the same few cache entries. The last round, j = 49, picks "hi" with 49 % 3 + 1 = 2
        // fraction digits, which is the text checked below.
        got[i] = NewNumberFormatter(j % 2 ? "hi" : "fr", {.MaxFractionDigits = j % 3 + 1})
                     ->formatDecimal("1234567.891");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : got) EXPECT_EQ(s, "12,34,567.89");
}

}  // namespace
}  // namespace ruvi::i18n
