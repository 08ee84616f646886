#pragma once
// Value helpers of message formatting: every numeric argument becomes
// decimal text first, which the number formatter and the plural rules take.
#include <optional>
#include <string>
#include <string_view>

#include "ruvi/i18n/msgparse.hpp"
#include "ruvi/i18n/value.hpp"

namespace ruvi::i18n {

// A numeric value as decimal text; exact when its written fraction digits
// count (text and operands), not for integers and floating point.
struct decimalValue {
  std::string digits;
  bool exact = false;
};

// The decimal text of a numeric value; nullopt for every other value.
std::optional<decimalValue> toNumber(const Value& v);
// An optional "-", ASCII digits, optionally "." and more digits.
bool isDecimal(std::string_view s);
// The text of a value as a simple argument shows it.
std::string valueString(std::string_view locale, const Value& v);
// The key a select argument compares with its cases.
std::string selectKey(const Value& v);
// Decimal text written by the locale's number formatter after a style
// ("integer", "percent", or a "::" skeleton).
std::string formatNumber(std::string_view locale, std::string_view digits, bool exact,
                         std::string_view style);
// RFC 3339 in the value's own time zone, without fractional seconds.
std::string formatTime(const Time& t);
// Decimal text minus an integer offset, computed exactly on the digits.
std::string minusOffset(std::string_view digits, std::int64_t offset);

}  // namespace ruvi::i18n
