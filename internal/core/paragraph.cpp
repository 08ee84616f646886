/*
 * Rebuilds flowing paragraphs from text broken into display lines, dropping frames and list
 * markers while remembering where each kept character came from. Text is decoded to code points
 * and split into lines. A rule for adjacent lines, either sameBlock or the stricter sameParagraph,
 * then decides how far a run extends, and joinLines turns that run into one string. Positions
 * count code points of the whole input, so the offset stored with each line must survive every
 * trimming step.
 */
#include "internal/core/paragraph.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

// Takes the first character whose source position is at or after src, so a position inside dropped
// markup lands on the next kept character. Inserted spaces carry -1 and are passed over for any
// non-negative src. Past the end it gives the last index, and 0 when the map is empty.
int Paragraph::Index(int src) const {
  for (std::size_t k = 0; k < Map.size(); ++k) {
    if (Map[k] >= src) return static_cast<int>(k);
  }
  return Map.empty() ? 0 : static_cast<int>(Map.size()) - 1;
}

// The offsets count the removed CR and LF too: "a\r\nb" gives "a" at 0 and "b" at 3. Empty text
// still yields one empty line.
std::vector<textLine> splitLines(std::string_view text) {
  const std::u32string runes = utf8::Decode(text);
  std::vector<textLine> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = runes.find(U'\n', start);
    std::size_t end = lf == std::u32string::npos ? runes.size() : lf;
    std::size_t trimmed = end;
    while (trimmed > start && runes[trimmed - 1] == U'\r') --trimmed;
    lines.push_back({runes.substr(start, trimmed - start), static_cast<int>(start)});
    if (lf == std::u32string::npos) break;
    start = lf + 1;
  }
  return lines;
}

bool isWide(char32_t r) {
  // Tested by range because much CJK punctuation belongs to no single script and would fail the
  // script checks below.
  if ((r >= 0xFF00 && r <= 0xFFEF) || (r >= 0x3000 && r <= 0x303F)) return true;
  return uni::InScript(r, USCRIPT_HAN) || uni::InScript(r, USCRIPT_HIRAGANA) ||
         uni::InScript(r, USCRIPT_KATAKANA) || uni::InScript(r, USCRIPT_HANGUL);
}

namespace {

bool isBorder(char32_t r) { return r == U'|' || (r >= 0x2500 && r <= 0x259F); }

int displayWidth(std::u32string_view s) {
  int w = 0;
  for (char32_t r : s) w += isWide(r) ? 2 : 1;
  return w;
}

// The view points into the line's own storage, so the line must outlive it.
std::u32string_view framed(const textLine& line) {
  FrameRange f = frame(line.runes);
  return std::u32string_view(line.runes).substr(f.lo, f.hi - f.lo);
}

bool endsUnfinished(std::u32string_view s) {
  if (s.empty()) return false;
  switch (s.back()) {
    case U',': case U';': case U'(': case U'/': case U'-':
    case U'\u3001': case U'\uFF08': case U'\uFF0C': case U'\uFF1B':
      return true;
    default:
      return false;
  }
}

bool blank(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t r) { return uni::IsSpace(r); });
}

}  // namespace

// Returns a half-open range: "| abc |" gives 2 to 5. A line of only spaces and borders gives lo
// equal to hi, which callers treat as empty.
FrameRange frame(std::u32string_view runes) {
  auto content = [](char32_t r) { return !uni::IsSpace(r) && !isBorder(r); };
  int lo = 0, hi = static_cast<int>(runes.size());
  while (lo < hi && !content(runes[lo])) ++lo;
  while (hi > lo && !content(runes[hi - 1])) --hi;
  return {lo, hi};
}

bool isGlyph(char32_t r) {
  // These key symbols lie inside the ranges returned at the bottom, so they must be ruled out
  // first.
  switch (r) {
    case 0x2318: case 0x2325: case 0x2303: case 0x21E7: case 0x21EA: case 0x232B:
    case 0x2326: case 0x23CE: case 0x21A9: case 0x21E5: case 0x238B:
      return false;  // key symbols are content
    case 0x2022: case 0x2023: case 0x25E6: case 0x00B7: case 0x203A: case 0x00BB:
      return true;
    default:
      break;
  }
  return (r >= 0x2190 && r <= 0x21FF) || (r >= 0x2300 && r <= 0x23FF) ||
         (r >= 0x25A0 && r <= 0x25FF) || (r >= 0x2700 && r <= 0x27BF);
}

// Skips stacked markers in one pass: in "## - Title" it moves from 0 to 3, then to 5, and stops at
// the T. It returns i unchanged when no marker is found.
int markerEnd(std::u32string_view runes, int i, int end) {
  while (i < end) {
    int len = 0;
    bool ascii = true;
    const char32_t r = runes[i];
    if (r == U'#') {
      while (len < 6 && i + len < end && runes[i + len] == U'#') ++len;
    } else if (r == U'-' || r == U'*' || r == U'+' || r == U'>' || r == U'$' || r == U'%') {
      len = 1;
    } else if (isGlyph(r)) {
      len = 1;
      ascii = false;
    }
    if (len == 0) return i;
    // ASCII markers count only before whitespace, which keeps "-5" and "#tag" as content; glyphs
    // need no space.
    if (ascii && (i + len >= end || !uni::IsSpace(runes[i + len]))) return i;
    i += len;
    while (i < end && (uni::IsSpace(runes[i]) || isBorder(runes[i]))) ++i;
  }
  return end;
}

bool startsPrompt(std::u32string_view s) {
  if (s.size() < 2 || s[1] != U' ') return false;
  return s[0] == U'$' || s[0] == U'%' || s[0] == U'\u276F' || s[0] == U'\u203A';
}

bool startsItem(std::u32string_view s) {
  if (startsPrompt(s)) return true;
  if (s.size() >= 2 && (s[0] == U'\u2013' || s[0] == U'\u2014') && s[1] == U' ') return true;
  if (markerEnd(s, 0, static_cast<int>(s.size())) > 0) return true;
  // At most three digits are read, so "12. x" is an item but "2024. x" is not.
  std::size_t d = 0;
  while (d < 3 && d < s.size() && uni::IsDigit(s[d])) ++d;
  return d > 0 && d + 1 < s.size() && (s[d] == U'.' || s[d] == U')' || s[d] == U'\u3001') &&
         s[d + 1] == U' ';
}

bool sameBlock(const std::vector<textLine>& lines, int i, int j) {
  std::u32string_view a = framed(lines[i]), b = framed(lines[j]);
  // A prompt line also refuses whatever follows it, so a command is not merged with its output.
  return !a.empty() && !b.empty() && !startsItem(b) && !startsPrompt(a);
}

bool sameParagraph(const std::vector<textLine>& lines, int i, int j) {
  if (!sameBlock(lines, i, j)) return false;
  std::u32string_view a = framed(lines[i]);
  if (endsUnfinished(a)) return true;
  const int last = static_cast<int>(lines.size()) - 1;
  int w = 0;
  // The widest line within three lines either side stands in for the wrap width. At 80 columns the
  // threshold is 68, so a 70-column line is taken as wrapped and a 50-column one as ended.
  for (int k = std::max(i - 3, 0); k <= std::min(j + 3, last); ++k) w = std::max(w, displayWidth(framed(lines[k])));
  const int aw = displayWidth(a);
  return aw >= 40 && aw >= w * 85 / 100;
}

bool bold(std::u32string_view runes, int i, int lo, int hi) {
  if (i + 1 >= hi || runes[i] != U'*' || runes[i + 1] != U'*') return false;
  auto word = [&](int k) { return k >= lo && k < hi && (uni::IsLetter(runes[k]) || uni::IsDigit(runes[k])); };
  // Asterisks with word characters on both sides stay, so "2**3" survives.
  return !(word(i - 1) && word(i + 2));
}

// Text and map grow in step, one map entry per code point, not per UTF-8 byte.
Paragraph joinLines(std::span<const textLine> lines) {
  std::u32string out;
  std::vector<int> map;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const textLine& line = lines[k];
    const std::u32string_view runes(line.runes);
    FrameRange f = frame(runes);
    const int hi = f.hi;
    const int lo = markerEnd(runes, f.lo, hi);
    // Besides skipping needless separators, this guards out.back() and runes[lo] against empty
    // ranges.
    if (k > 0 && !out.empty() && lo < hi) {
      const char32_t prev = out.back(), next = runes[lo];
      if (prev == U'-' && out.size() >= 2 && uni::IsLetter(out[out.size() - 2]) && uni::IsLower(next)) {
        out.pop_back();  // a word hyphenated across the break, joined again
        map.pop_back();
      } else if (!(isWide(prev) && isWide(next))) {
        out.push_back(U' ');
        map.push_back(-1);
      }
    }
    for (int i = lo; i < hi; ++i) {
      if (bold(runes, i, lo, hi)) {
        ++i;
        continue;
      }
      out.push_back(runes[i]);
      map.push_back(line.start + i);
    }
  }
  return {utf8::Encode(out), std::move(map)};
}

std::optional<Paragraph> paragraphAt(std::string_view text, int pos, const SameRule& same) {
  const std::vector<textLine> lines = splitLines(text);
  int hold = -1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const long start = lines[k].start;
    // The end is inclusive, so a position just after the last character still belongs to that
    // line.
    if (start <= pos && pos <= start + static_cast<long>(lines[k].runes.size())) {
      hold = static_cast<int>(k);
      break;
    }
  }
  if (hold < 0 || blank(lines[hold].runes)) return std::nullopt;
  int a = hold, b = hold;
  while (a > 0 && same(lines, a - 1, a)) --a;
  while (b < static_cast<int>(lines.size()) - 1 && same(lines, b, b + 1)) ++b;
  Paragraph p = joinLines(std::span(lines).subspan(a, b - a + 1));
  // A line holding only borders passes the blank test but joins to nothing.
  if (p.Text.empty()) return std::nullopt;
  return p;
}

std::optional<Paragraph> ParagraphAt(std::string_view text, int pos) {
  return paragraphAt(text, pos, sameParagraph);
}

std::optional<Paragraph> LaidOutParagraphAt(std::string_view text, int pos) {
  return paragraphAt(text, pos, sameBlock);
}

std::vector<Paragraph> LaidOutParagraphs(std::string_view text) {
  const std::vector<textLine> lines = splitLines(text);
  const int n = static_cast<int>(lines.size());
  std::vector<Paragraph> out;
  // Each line falls in exactly one run; blank lines form runs of their own, whose empty text is
  // dropped.
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n - 1 && sameBlock(lines, j, j + 1)) ++j;
    Paragraph p = joinLines(std::span(lines).subspan(i, j - i + 1));
    if (!p.Text.empty()) out.push_back(std::move(p));
    i = j + 1;
  }
  return out;
}

}  // namespace zindrel::core
