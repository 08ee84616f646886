#pragma once
// Unicode character classes shared by the text functions of this package. Every
// function here takes one code point as base::utf8 decodes it (an invalid byte is
// U+FFFD, which belongs to none of the classes below).
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "base/text.hpp"

namespace zindrel::core::uni {

// General category L (Lu, Ll, Lt, Lm, Lo).
inline bool IsLetter(char32_t r) { return u_isalpha(static_cast<UChar32>(r)); }
// General category Nd.
inline bool IsDigit(char32_t r) { return u_isdigit(static_cast<UChar32>(r)); }
// General category Lu.
inline bool IsUpper(char32_t r) { return u_charType(static_cast<UChar32>(r)) == U_UPPERCASE_LETTER; }
// General category Ll.
inline bool IsLower(char32_t r) { return u_charType(static_cast<UChar32>(r)) == U_LOWERCASE_LETTER; }
// The White_Space property.
inline bool IsSpace(char32_t r) { return base::IsSpace(r); }
// Simple (one-to-one) lower-case mapping.
inline char32_t ToLower(char32_t r) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))); }

// The Script property (not Script_Extensions) of r is script.
inline bool InScript(char32_t r, UScriptCode script) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(r), &err) == script && U_SUCCESS(err);
}

}  // namespace zindrel::core::uni
