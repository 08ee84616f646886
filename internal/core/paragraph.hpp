#pragma once
// Paragraphs of multi-line text, joined into one line with a map from every code
// point of the joined text back to its offset in the source.
//
// Plain text (read as characters from an application) may carry hard breaks inside a
// paragraph; its lines join when the upper one is nearly as wide as the widest line
// around it or ends unfinished. Laid-out text (recognised lines) joins all lines of a
// block. Both drop box frames, list markers, prompt characters and bold markers, join
// hyphenated words again and join CJK lines without a space.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zindrel::core {

struct Paragraph {
  std::string Text;
  // One entry per code point of Text: its code-point offset in the source, or -1 for
  // a space inserted between two joined lines. The non-negative entries increase.
  std::vector<int> Map;

  // The position in Text of source offset src: the first entry >= src, else the last
  // position (0 when Map is empty).
  int Index(int src) const;

  bool operator==(const Paragraph&) const = default;
};

// The paragraph of plain text around pos; nothing on a blank line or outside the text.
std::optional<Paragraph> ParagraphAt(std::string_view text, int pos);
// The paragraph of laid-out text around pos.
std::optional<Paragraph> LaidOutParagraphAt(std::string_view text, int pos);
// All paragraphs of a laid-out text, in order.
std::vector<Paragraph> LaidOutParagraphs(std::string_view text);

// --- shared with the sentence and column code ---------------------------------------

// One line of a text split at line feeds.
struct textLine {
  std::u32string runes;  // without trailing carriage returns
  int start = 0;         // code-point offset of the line's first code point
};
// Lines of text; a line's start counts the untrimmed line (carriage returns included).
std::vector<textLine> splitLines(std::string_view text);
// Takes two display cells: Han, Hiragana, Katakana, Hangul, U+FF00-U+FFEF and
// U+3000-U+303F.
bool isWide(char32_t r);

// --- internal pieces ---------------------------------------------------------------

using SameRule = std::function<bool(const std::vector<textLine>&, int i, int j)>;
std::optional<Paragraph> paragraphAt(std::string_view text, int pos, const SameRule& same);
// Neighbouring lines i above j belong to one block.
bool sameBlock(const std::vector<textLine>& lines, int i, int j);
// Neighbouring lines i above j of plain text belong to one paragraph.
bool sameParagraph(const std::vector<textLine>& lines, int i, int j);

struct FrameRange {
  int lo = 0;
  int hi = 0;
};
// The content range of a line: without white space and border characters (| and
// U+2500-U+259F) at either end.
FrameRange frame(std::u32string_view runes);
// Index of the first content code point at or after i: list markers, headings,
// quote and prompt marks and bullet glyphs skipped.
int markerEnd(std::u32string_view runes, int i, int end);
bool isGlyph(char32_t r);
bool startsPrompt(std::u32string_view s);
bool startsItem(std::u32string_view s);
Paragraph joinLines(std::span<const textLine> lines);
// The asterisks at i and i + 1 are a Markdown bold marker.
bool bold(std::u32string_view runes, int i, int lo, int hi);

}  // namespace zindrel::core
