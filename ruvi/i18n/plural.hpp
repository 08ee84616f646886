#pragma once
// CLDR plural rules: a number's plural operands, and the cardinal and ordinal
// rule sets of each language that map them to one of six categories.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ruvi::i18n {

// The CLDR plural operands of a number's absolute value. Digit strings of
// more than 18 digits count as 10^18 plus the value of their last 18 digits,
// so modulo tests stay exact and equality with small numbers fails.
struct Operands {
  std::uint64_t I = 0;  // integer digits (i)
  int V = 0;            // visible fraction digits, trailing zeros included (v)
  int W = 0;            // visible fraction digits without trailing zeros (w)
  std::uint64_t F = 0;  // fraction digits as an integer (f)
  std::uint64_t T = 0;  // fraction digits without trailing zeros (t)
  int C = 0;            // compact-decimal exponent, 0..100 (c, e)
  // The absolute value as decimal text (exponent applied) when an integer or
  // fraction part has more than 18 digits, which the fields above cannot
  // hold; empty otherwise. Turning operands back into a number uses it.
  std::string Digits;

  bool operator==(const Operands&) const = default;
};

// A plural category.
enum class Plural : std::uint8_t { Zero = 0, One = 1, Two = 2, Few = 3, Many = 4, Other = 5 };

// "zero" .. "other"; any value from 6 up is "other".
std::string_view String(Plural p);
// One of the six keywords, exactly; nullopt for any other text.
std::optional<Plural> ParsePlural(std::string_view keyword);

// The operands of decimal text such as "1.50", "-3", ".5" or "1.5c3"; the
// error "i18n: %q is not a decimal number" otherwise.
base::Result<Operands> parseOperands(std::string_view text);

// The cardinal category of a number in a locale.
Plural PluralCategory(std::string_view locale, const Operands& ops);
// The ordinal category of a number in a locale.
Plural OrdinalCategory(std::string_view locale, const Operands& ops);

enum class RuleKind : std::uint8_t { Cardinal, Ordinal };
// The rule-set number of a locale (its language, with fallback by cutting
// subtags); 0 when nothing matches.
int pluralRuleOf(std::string_view locale, RuleKind kind);
// The category a rule set gives; a set number out of range gives Other.
Plural cardinalRule(int set, const Operands& ops);
Plural ordinalRule(int set, const Operands& ops);

}  // namespace ruvi::i18n
