#pragma once
// Text helpers whose output messages and log lines depend on.
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base {

// A double-quoted literal the way Go's %q writes one: printable runes as they are,
// \a \b \f \n \r \t \v \\ \" escapes, \xNN for invalid bytes, \uNNNN / \UNNNNNNNN
// for other non-printable runes.
std::string Quote(std::string_view s);

// Leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::string ToLowerASCII(std::string_view s);

// The value 0 to 15 of an ASCII hexadecimal digit (either case), -1 for any other byte.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case hexadecimal of bytes (digests, identifiers).
std::string HexLower(std::span<const unsigned char> bytes);

// Slash-separated path cleaned lexically: repeated slashes, "." elements and ".."
// elements with the element before them removed (a ".." at the start of a relative
// path stays, one at the root goes); "" becomes ".".
std::string CleanPath(std::string_view p);

// s with every "%XX" replaced by its byte; "invalid URL escape %q" for a malformed
// escape. "+" stays "+" (a path, not a form).
Result<std::string> PercentDecode(std::string_view s);
// s percent-encoded as one URL path segment: letters, digits and "-_.~$&+:=@"
// stay, every other byte becomes "%XX" (upper-case hexadecimal).
std::string PathSegmentEscape(std::string_view s);

// Unicode white space as Go's unicode.IsSpace defines it.
bool IsSpace(char32_t r);

// An RFC 3339 date-time ("2024-05-01T12:00:00Z", "…T12:00:00.5+02:00"); the
// years 1678 to 2261, which the clock holds whole. Otherwise the error
// "cannot parse \"<s>\" as an RFC 3339 time".
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);
// t in RFC 3339 at the local offset of that moment, with up to nine fractional
// digits and no trailing zeros ("2024-05-01T14:00:00.5+02:00").
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);

}  // namespace base
