#pragma once
// Word tokens of a text, the token and the line at an offset, compound splitting and
// conversions between code-point and UTF-16 offsets.
//
// Every offset here counts code points of UTF-8 text, never bytes; an invalid byte is
// one code point (U+FFFD), so all functions agree on offsets however broken the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zindrel::core {

// A span of text: code points Start up to (not including) End, and their text.
// Spans made by this package have Start < End; the empty span stands for none.
struct Span {
  int Start = 0;
  int End = 0;
  std::string Text;

  bool operator==(const Span&) const = default;
};

// Every word token of text, in order. A token is a run of letters, digits and the
// characters ' - . _ ’ outside CJK, trimmed of leading . ' ’ _ and trailing
// . ' ’ - _, holding at least one letter.
std::vector<Span> Tokens(std::string_view text);

// The token covering pos, else the token ending at pos (the pointer just behind a
// word), else nothing.
std::optional<Span> TokenAt(std::string_view text, int pos);

// The lower-case parts of a compound word or identifier: split at non-alphanumerics,
// lower-to-upper changes, the last capital of an acronym and letter/digit changes;
// parts without a letter are dropped ("parseXMLDocument" -> parse, xml, document).
std::vector<std::string> SplitParts(std::string_view word);

// The line holding an offset with its nearest non-blank neighbours.
struct LineContextResult {
  std::string Line;  // the holding line, trailing " \t\r" removed
  std::string Prev;  // nearest non-blank line above (trailing " \t\r" removed), or empty
  std::string Next;  // nearest non-blank line below, likewise
  int Col = 0;       // pos - the line's start; may exceed Line's length

  bool operator==(const LineContextResult&) const = default;
};

// Lines are split at line feeds; an offset on a line feed or just behind a line's last
// code point belongs to that line. An offset outside the text gives all empty / zero.
LineContextResult LineContext(std::string_view text, int pos);

// UTF-16 length of the first runes code points of text.
int RuneToUTF16(std::string_view text, int runes);
// Number of code points that the first units UTF-16 units of text cover; an offset
// inside a surrogate pair maps behind the pair, one beyond the text to its length.
int UTF16ToRune(std::string_view text, int units);

// Internal pieces, exposed for the other text functions of the package.

// A letter or digit outside CJK, or one of ' - . _ U+2019.
bool isTokenRune(char32_t r);
// CJK blocks (radicals to unified ideographs, Hangul syllables, compatibility
// ideographs, half-width and full-width forms, supplementary ideographs).
bool isCJK(char32_t r);

struct TrimmedSpan {
  int Start = 0;
  int End = 0;
  bool Ok = false;
};
// runs[start, end) without leading . ' ’ _ and trailing . ' ’ - _; Ok when a letter
// remains.
TrimmedSpan trimSpan(std::u32string_view runes, int start, int end);

}  // namespace zindrel::core
