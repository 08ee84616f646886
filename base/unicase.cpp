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

}  // namespace base
