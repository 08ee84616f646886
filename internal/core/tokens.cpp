/*
 * Decodes UTF-8 into code points, then finds words, lines and offsets by index in that decoded
 * string. Tokens collects maximal runs of token characters and has trimSpan strip and judge each
 * one; TokenAt searches its result. SplitParts cuts a word by its own rules, and LineContext works
 * on views of whole lines. The two UTF-16 conversions walk the bytes one code point at a time
 * instead of decoding the whole text. No state is kept between calls.
 */
#include "internal/core/tokens.hpp"

#include "base/utf8.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

// The first range is unbroken, so kana and CJK punctuation such as U+3001 count too, not only
// ideographs.
bool isCJK(char32_t r) {
  return (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFF00 && r <= 0xFFEF) ||
         (r >= 0x20000 && r <= 0x2FA1F);
}

bool isTokenRune(char32_t r) {
  switch (r) {
    case U'\'': case U'-': case U'.': case U'_': case U'\u2019':
      return true;
    default:
      break;
  }
  // Ideographs and kana are letters by category, so without the CJK test "日本語text" would be one
  // token instead of "text" at 3 to 7.
  return (uni::IsLetter(r) || uni::IsDigit(r)) && !isCJK(r);
}

TrimmedSpan trimSpan(std::u32string_view runes, int start, int end) {
  // A leading hyphen stays, so "--verbose" survives whole, while "word-" loses its last character.
  auto leading = [](char32_t r) { return r == U'.' || r == U'\'' || r == U'\u2019' || r == U'_'; };
  auto trailing = [&](char32_t r) { return leading(r) || r == U'-'; };
  while (start < end && leading(runes[start])) ++start;
  while (end > start && trailing(runes[end - 1])) --end;
  for (int k = start; k < end; ++k) {
    if (uni::IsLetter(runes[k])) return {start, end, true};
  }
  return {start, end, false};
}

std::vector<Span> Tokens(std::string_view text) {
  const std::u32string runes = utf8::Decode(text);
  const int n = static_cast<int>(runes.size());
  std::vector<Span> out;
  for (int i = 0; i < n;) {
    if (!isTokenRune(runes[i])) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && isTokenRune(runes[j])) ++j;
    TrimmedSpan t = trimSpan(runes, i, j);
    if (t.Ok) {
      out.push_back({t.Start, t.End, utf8::Encode(std::u32string_view(runes).substr(t.Start, t.End - t.Start))});
    }
    // Resumes at the end of the untrimmed run, which lies past i because runes[i] was a token
    // character, so the loop always advances.
    i = j;
  }
  return out;
}

std::optional<Span> TokenAt(std::string_view text, int pos) {
  std::vector<Span> tokens = Tokens(text);
  for (auto& t : tokens) {
    if (t.Start <= pos && pos < t.End) return std::move(t);
  }
  // Runs are at least one separator apart, so no token starts where another ends and the two
  // passes cannot compete for pos.
  for (auto& t : tokens) {
    if (t.End == pos) return std::move(t);
  }
  return std::nullopt;
}

std::vector<std::string> SplitParts(std::string_view word) {
  const std::u32string runes = utf8::Decode(word);
  std::vector<std::string> out;
  auto close = [&](std::u32string& part) {
    if (part.empty()) return;
    bool letter = false;
    for (char32_t& r : part) {
      letter = letter || uni::IsLetter(r);
      r = uni::ToLower(r);
    }
    // A part without a letter is dropped but still cleared below, so the digits of "abc123def" do
    // not leak into "def".
    if (letter) out.push_back(utf8::Encode(part));
    part.clear();
  };
  auto alnum = [](char32_t r) { return uni::IsLetter(r) || uni::IsDigit(r); };

  const std::size_t n = runes.size();
  for (std::size_t f = 0; f < n;) {
    if (!alnum(runes[f])) {
      ++f;
      continue;
    }
    std::size_t e = f;
    while (e < n && alnum(runes[e])) ++e;
    // One field runes[f, e): cut it at case and letter/digit changes.
    std::u32string part;
    for (std::size_t i = f; i < e; ++i) {
      const char32_t c = runes[i];
      if (i > f) {
        const char32_t p = runes[i - 1];
        // In "parseXMLDocument" the first rule cuts before X; the second cuts before D, because L
        // and D are capitals and a lower-case o follows. The i + 1 < e test keeps that look-ahead
        // inside the field.
        const bool boundary =
            (uni::IsLower(p) && uni::IsUpper(c)) ||
            (uni::IsUpper(p) && uni::IsUpper(c) && i + 1 < e && uni::IsLower(runes[i + 1])) ||
            (uni::IsDigit(p) != uni::IsDigit(c));
        if (boundary) close(part);
      }
      part.push_back(c);
    }
    close(part);
    f = e;
  }
  return out;
}

namespace {

std::string trimRightBlanks(std::u32string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == U' ' || line[end - 1] == U'\t' || line[end - 1] == U'\r')) --end;
  return utf8::Encode(line.substr(0, end));
}

// Wider than what trimRightBlanks strips: a line holding only U+00A0 is blank here and is skipped
// as a neighbour.
bool blankLine(std::u32string_view line) {
  for (char32_t r : line) {
    if (!uni::IsSpace(r)) return false;
  }
  return true;
}

}  // namespace

LineContextResult LineContext(std::string_view text, int pos) {
  // A negative offset lies before the text: no line holds it (a negative column
  // would send callers indexing outside the line).
  if (pos < 0) return {};
  const std::u32string runes = utf8::Decode(text);
  // The views point into runes, which must stay alive and unchanged while they are used.
  std::vector<std::u32string_view> lines;
  std::u32string_view rest(runes);
  for (;;) {
    std::size_t lf = rest.find(U'\n');
    if (lf == std::u32string_view::npos) {
      // The remainder is pushed even when empty, so "ab\n" has a second, empty line and an empty
      // text has one line.
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  long start = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const long len = static_cast<long>(lines[k].size());
    // The comparison includes the line feed's own offset: in "ab\ncd", 2 belongs to "ab", while 3
    // fails 3 <= 2 and becomes column 0 of "cd".
    if (pos <= start + len) {
      LineContextResult res;
      res.Line = trimRightBlanks(lines[k]);
      res.Col = static_cast<int>(pos - start);
      for (std::size_t a = k; a-- > 0;) {
        if (!blankLine(lines[a])) {
          res.Prev = trimRightBlanks(lines[a]);
          break;
        }
      }
      for (std::size_t b = k + 1; b < lines.size(); ++b) {
        if (!blankLine(lines[b])) {
          res.Next = trimRightBlanks(lines[b]);
          break;
        }
      }
      return res;
    }
    start += len + 1;
  }
  return {};
}

int RuneToUTF16(std::string_view text, int runes) {
  int units = 0;
  // A count of zero or less never enters the loop and gives 0; a count past the end stops at the
  // text's full length.
  for (std::size_t i = 0; runes > 0 && i < text.size(); --runes) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    units += static_cast<int>(utf8::UTF16Len(d.rune));
    i += d.width;
  }
  return units;
}

int UTF16ToRune(std::string_view text, int units) {
  int taken = 0;
  int runes = 0;
  // taken may overshoot units: in "a😀b" with 2 units it goes from 1 to 3, giving 2 code points.
  for (std::size_t i = 0; i < text.size() && taken < units; ++runes) {
    utf8::Decoded d = utf8::DecodeRune(text, i);
    taken += static_cast<int>(utf8::UTF16Len(d.rune));
    i += d.width;
  }
  return runes;
}

}  // namespace zindrel::core
