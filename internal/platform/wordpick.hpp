#pragma once
// The word under the pointer with its context: picked from recognised lines at a
// screen point, or from plain text at a code-point offset.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "internal/core/capture.hpp"
#include "internal/core/tokens.hpp"
#include "internal/platform/ocrlines.hpp"

namespace zindrel::platform {

// No word was found under the pointer.
extern const base::Sentinel errNoWord;  // "光标处没有识别到可以查的词"

// The word holding pos: spaced languages by the core's tokens, the others by the
// platform's segmenter with the core's fallback.
std::optional<core::Span> wordAt(std::string_view text, int pos);

struct Picked {
  core::Capture Capture;
  int Index = -1;  // the chosen line in the lines as reordered
};

// The word under (x, y) in the recognised lines. The lines are sorted in place, top
// first, and Index refers to that order. Fails only with errNoWord.
base::Result<Picked> pickWordAt(std::vector<OCRLine>& lines, double x, double y);

// Whether the paragraph holding the chosen line may run on beyond frame, the
// recognised area: one of its lines lies close to an edge.
bool paragraphClipped(const std::vector<OCRLine>& lines, int index, std::string_view paragraph,
                      const core::Rect& frame);

// The box under or nearest to x (a horizontal gap below 12) among n boxes, or -1.
int nearestBox(int n, double x, const std::function<core::Rect(int)>& box);

struct FromText {
  core::Capture Capture;
  int Start = 0;  // the word's offsets in the given text
  int End = 0;
};

// The word at pos of plain text with its lines, sentence and paragraph.
std::optional<FromText> fromText(std::string_view text, int pos, std::string_view method);

struct SentencePara {
  std::string Sentence;
  std::string Paragraph;
};

// The sentence and paragraph holding pos; laidOut when the text is made of recognised
// screen lines.
SentencePara sentenceAndParagraph(std::string_view text, int pos, bool laidOut);

struct Excerpt {
  std::string Text;
  int Pos = 0;
};

// At most max code points of text around pos, without cut-off words at its edges.
Excerpt clipAround(std::string_view text, int pos, int max);

// runes without the words cut off at a cut edge (a cut-off "key = value" or
// "label: value" pair goes whole); the word under at is always kept.
Excerpt trimEdges(std::u32string_view runes, bool cutStart, bool cutEnd, int at);

// The text's word when the text is exactly one word.
std::optional<std::string> singleToken(std::string_view text);

}  // namespace zindrel::platform
