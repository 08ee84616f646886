#pragma once
// UTF-8 in the way the rest of the system counts text: every invalid byte decodes
// to one U+FFFD of width 1, so code-point offsets stay consistent however broken
// the input is.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  std::size_t width;  // bytes consumed; 1 for an invalid byte, 0 only at the end
};

// The code point starting at byte i of s.
Decoded DecodeRune(std::string_view s, std::size_t i = 0);
// The code point ending just before byte end of s (for walking backwards).
Decoded DecodeLastRune(std::string_view s, std::size_t end);

std::u32string Decode(std::string_view s);
// Invalid code points (surrogates, > U+10FFFF) are written as U+FFFD.
std::string Encode(std::u32string_view runes);
void Append(std::string& out, char32_t r);
std::string FromRune(char32_t r);

std::size_t RuneCount(std::string_view s);
bool Valid(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view s);

// UTF-16 length of one code point (2 above the basic plane).
inline std::size_t UTF16Len(char32_t r) { return r >= 0x10000 && r <= kMaxRune ? 2 : 1; }
std::u16string ToUTF16(std::string_view s);
std::string FromUTF16(std::u16string_view s);

// Byte offset of code point n in s (clamped to s.size()).
std::size_t ByteOffset(std::string_view s, std::size_t n);

// The length of s cut to at most max bytes without leaving a character there
// incomplete: a lead byte (0xC0 and above) that has fewer continuation bytes before
// the cut than it announces is left out with them. Lone continuation bytes stay.
std::size_t WholePrefix(std::string_view s, std::size_t max);

}  // namespace base::utf8
