#pragma once
// Number formatting per locale on decimal text (an optional sign, ASCII
// digits, at most one "."), never through floating point: the locale's
// digits, separators, signs, grouping and decimal or percent pattern, with
// rounding to a number of fraction digits.
#include <array>
#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace ruvi::i18n {

struct NumberOptions {
  bool Percent = false;        // value times 100 with the percent pattern
  bool Integer = false;        // no fraction digits at all
  int MinFractionDigits = 0;   // negative counts as 0
  int MaxFractionDigits = 0;   // 0 or less: the pattern's maximum
  int MinIntegerDigits = 0;    // pad the integer part with leading zeros
  bool NoGrouping = false;
  bool HalfEven = false;       // half-even rounding instead of half away from zero

  auto operator<=>(const NumberOptions&) const = default;
};

// A parsed CLDR number pattern.
struct numberPattern {
  std::string prefix, suffix;        // around a positive number
  std::string negPrefix, negSuffix;  // around a negative number
  int primary = 0;    // size of the rightmost digit group (0 = no grouping)
  int secondary = 0;  // size of the other groups
  int minInt = 0;
  int minFrac = 0, maxFrac = 0;
};

// A numbering system of a locale record: digits, symbols and patterns.
struct numberSystem {
  std::array<std::string, 10> digits;
  bool latin = false;  // digits are exactly 0123456789
  std::string decimalSep, group, minus, plus, percentSign;
  std::string exponential, infinity, nan;
  int minGrouping = 1;
  numberPattern decimal, percent;

  // Appends ASCII digits, in this system's digits.
  void writeDigits(std::string& out, std::string_view ascii) const;
  // Appends integer digits padded to the minimum integer digits and grouped
  // after the pattern unless grouping is off.
  void writeInteger(std::string& out, std::string_view ascii, const numberPattern& pat,
                    bool grouping, int minInt) const;
};

numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys);
// Splits a subpattern into prefix, number part and suffix (affixes through affix).
void splitAffixes(std::string_view sub, const numberSystem& sys, std::string& prefix,
                  std::string& number, std::string& suffix);
// Affix text with quotes removed and %, -, + replaced by the system's symbols.
std::string affix(std::string_view text, const numberSystem& sys);

struct splitNumber {
  bool negative = false;
  std::string integer;   // no leading zeros; "0" when empty
  std::string fraction;  // as written
};
// Digits without their leading zeros; "0" when nothing is left.
std::string trimLeadingZeros(std::string_view digits);
// Splits decimal text into sign, integer digits and fraction digits.
splitNumber splitDecimal(std::string_view text);
// The digits of the value times 10^n: returns the new integer and fraction digits.
std::pair<std::string, std::string> shiftLeft(std::string_view integer, std::string_view fraction,
                                              int n);
// Rounds to n fraction digits (half away from zero, or half to even).
std::pair<std::string, std::string> roundDigits(std::string_view integer,
                                                std::string_view fraction, int n, bool halfEven);

// A formatter for one locale and set of options; shared and immutable.
class NumberFormatter {
 public:
  NumberFormatter(const numberSystem& sys, NumberOptions o);

  // Formats decimal text (such as -1234.5).
  std::string formatDecimal(std::string_view text) const;

  const NumberOptions& options() const { return o_; }
  int minFraction() const { return min_; }
  int maxFraction() const { return max_; }

 private:
  const numberSystem* sys_;
  const numberPattern* pat_;
  NumberOptions o_;
  int min_ = 0, max_ = 0;
};

// The shared formatter for a locale name (as passed) and options; never fails.
std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale,
                                                          const NumberOptions& o);
// Decimal text formatted by the shared formatter for locale and options,
// without taking a share of it: what message formatting uses.
std::string formatDecimalIn(std::string_view locale, const NumberOptions& o,
                            std::string_view text);
// How many formatters the process-wide cache holds (for tests).
std::size_t numberCacheSize();

}  // namespace ruvi::i18n
