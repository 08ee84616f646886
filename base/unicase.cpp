/*
 * Maps or compares UTF-8 text one decoded rune at a time, so a malformed byte takes part as U+FFFD
 * instead of stopping the loop.
 */
#include "base/unicase.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace base {

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::DecodeRune(s, i);
    utf8::Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune))));
    i += d.width;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = utf8::DecodeRune(a, i), y = utf8::DecodeRune(b, j);
    if (u_foldCase(static_cast<UChar32>(x.rune), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(y.rune), U_FOLD_CASE_DEFAULT))
      return false;
    // Each side moves by its own width: K takes one byte, the Kelvin sign three, yet they match.
    i += x.width;
    j += y.width;
  }
  return i == a.size() && j == b.size();
}

}  // namespace base
