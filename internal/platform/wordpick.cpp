/*
 * Finds the word to look up and gathers its line, neighbouring lines, sentence and paragraph.
 * pickWordAt starts from recognised screen lines and a point, fromText from plain text and a
 * position; both take the context from sentenceAndParagraph. The index in Picked refers to the
 * lines as pickWordAt sorted them, so paragraphClipped needs the vector in that same order.
 * clipAround cuts a long text to a window and leaves its edges to trimEdges. Positions in text
 * count code points, not bytes.
 */
#include "internal/platform/wordpick.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/columns.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/sentence.hpp"
#include "internal/core/unichar.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/segment.hpp"

namespace zindrel::platform {

constinit const base::Sentinel errNoWord("光标处没有识别到可以查的词");

namespace {

constexpr double kLineSlack = 4;   // a line is hit this far outside its box
constexpr double kBoxSlack = 2;    // a box is hit this far beside it
constexpr double kBoxReach = 12;   // the nearest box counts below this gap
constexpr double kClipRows = 1.5;  // clipped: within this many own heights of top or bottom
constexpr double kClipSide = 4;    // clipped: within this of the left or right
constexpr int kMaxUnspacedWord = 8;

// Horizontal extents overlap (strictly).
bool overlapsH(const core::Rect& a, const core::Rect& b) {
  return a.X < b.X + b.W && a.X + a.W > b.X;
}

int runeCount(std::string_view s) { return static_cast<int>(base::utf8::RuneCount(s)); }

// Code points of s before the first occurrence of sub, 0 when it does not occur.
int runesBefore(std::string_view s, std::string_view sub) {
  // find gives a byte offset, and counting the prefix turns it into code points: in 你好吗 the last
  // character is at byte 6 and position 2.
  const std::size_t at = s.find(sub);
  return at == std::string_view::npos ? 0 : runeCount(s.substr(0, at));
}

}  // namespace

std::optional<core::Span> wordAt(std::string_view text, int pos) {
  const core::Language lang = core::ScriptLang(text, pos);
  if (lang.Spaced) return core::TokenAt(text, pos);
  // The segmenter's word is taken if it fits the language at the position; no word, or one that
  // does not match, leads to the fallback.
  if (auto seg = segmentWordAt(text, pos, lang); seg && lang.Matches(seg->Text)) return seg;
  return core::FallbackWordAt(text, pos, lang);
}

// A box that holds x within 2 wins at once, the first in order if there are several. Otherwise the
// smallest gap below 12 decides: with boxes at 0-10 and 30-40, x = 18 gives the first, x = 22 the
// second and x = 55 gives -1. Boxes without width are passed over.
int nearestBox(int n, double x, const std::function<core::Rect(int)>& box) {
  for (int i = 0; i < n; ++i) {
    const core::Rect r = box(i);
    if (r.W > 0 && r.X - kBoxSlack <= x && x <= r.X + r.W + kBoxSlack) return i;
  }
  int best = -1;
  double bestGap = kBoxReach;
  for (int i = 0; i < n; ++i) {
    const core::Rect r = box(i);
    if (r.W <= 0) continue;
    const double g = x <= r.X ? r.X - x : x - (r.X + r.W);
    if (g < bestGap) {
      best = i;
      bestGap = g;
    }
  }
  return best;
}

base::Result<Picked> pickWordAt(std::vector<OCRLine>& lines, double x, double y) {
  // Reorders the caller's vector from top to bottom. The searches for the previous and next line
  // below rely on this order, and lines with equal Y keep their places.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const OCRLine& a, const OCRLine& b) { return a.Rect.Y < b.Rect.Y; });
  int idx = -1;
  double bestDist = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].Rect.Contains(x, y, kLineSlack)) continue;
    // With the slack of 4, neighbouring lines can both contain the point; the one whose centre is
    // nearer to y wins, the earlier one on a tie.
    const double dist = std::abs(center(lines[i].Rect) - y);
    if (idx < 0 || dist < bestDist) {
      idx = static_cast<int>(i);
      bestDist = dist;
    }
  }
  if (idx < 0) return base::Fail(errNoWord);
  const OCRLine& line = lines[idx];

  core::Capture c;
  const int ri = nearestBox(static_cast<int>(line.Runes.size()), x,
                            [&](int i) { return line.Runes[i]; });
  // Spaced scripts use the recogniser's word boxes. So does a point with no character box near it,
  // as there is no position to segment at.
  if (ri < 0 || core::ScriptLang(line.Text, ri).Spaced) {
    const int wi = nearestBox(static_cast<int>(line.Words.size()), x,
                              [&](int i) { return line.Words[i].Rect; });
    if (wi < 0) return base::Fail(errNoWord);
    c.Token = line.Words[wi].Text;
    c.WordRect = line.Words[wi].Rect;
  } else {
    const std::optional<core::Span> w = wordAt(line.Text, ri);
    if (!w) return base::Fail(errNoWord);
    c.Token = w->Text;
    // The span counts characters of the text, and there may be fewer boxes than characters, so the
    // end is held within Runes.
    const int end = std::min(w->End, static_cast<int>(line.Runes.size()));
    for (int i = w->Start; i < end; ++i) {
      // The first box starts the union; joining it to the empty default rectangle could stretch
      // the result towards the origin.
      c.WordRect = i == w->Start ? line.Runes[i] : c.WordRect.Union(line.Runes[i]);
    }
  }
  c.Line = line.Text;
  c.Method = "OCR";

  const ColumnText col = ocrText(lines, idx);
  const int at = col.Starts[idx] + runesBefore(line.Text, c.Token);
  SentencePara sp = sentenceAndParagraph(col.Text, at, true);
  c.Sentence = std::move(sp.Sentence);
  c.Paragraph = std::move(sp.Paragraph);

  // The nearest line above that shares some horizontal extent, so a line from a column beside this
  // one is passed over.
  for (int i = idx - 1; i >= 0; --i) {
    if (overlapsH(lines[i].Rect, line.Rect)) {
      c.PrevLine = lines[i].Text;
      break;
    }
  }
  for (int i = idx + 1; i < static_cast<int>(lines.size()); ++i) {
    if (overlapsH(lines[i].Rect, line.Rect)) {
      c.NextLine = lines[i].Text;
      break;
    }
  }
  return Picked{std::move(c), idx};
}

// Tells whether the paragraph may run on beyond the frame. A line counts as part of it when its
// trimmed text occurs in the paragraph and it overlaps the chosen line horizontally; one such line
// close to an edge is enough.
bool paragraphClipped(const std::vector<OCRLine>& lines, int index, std::string_view paragraph,
                      const core::Rect& frame) {
  if (paragraph.empty() || index < 0 || index >= static_cast<int>(lines.size())) return false;
  const core::Rect& chosen = lines[index].Rect;
  for (const OCRLine& l : lines) {
    const std::string_view t = base::TrimSpace(l.Text);
    if (t.empty() || !overlapsH(l.Rect, chosen) || paragraph.find(t) == std::string_view::npos) {
      continue;
    }
    const core::Rect& r = l.Rect;
    if (r.Y - frame.Y < kClipRows * r.H || (frame.Y + frame.H) - (r.Y + r.H) < kClipRows * r.H ||
        r.X - frame.X < kClipSide || (frame.X + frame.W) - (r.X + r.W) < kClipSide) {
      return true;
    }
  }
  return false;
}

std::optional<FromText> fromText(std::string_view text, int pos, std::string_view method) {
  const core::Column col = core::ColumnAt(text, pos);
  const core::LineContextResult lc = core::LineContext(col.Text, col.Pos);
  const std::optional<core::Span> w = wordAt(lc.Line, lc.Col);
  if (!w) return std::nullopt;

  FromText out;
  out.Capture.Token = w->Text;
  out.Capture.Line = lc.Line;
  out.Capture.PrevLine = lc.Prev;
  out.Capture.NextLine = lc.Next;
  out.Capture.Method = std::string(method);
  // Takes the column back out of the position: with Pos 25 and Col 5 the line starts at 20, and a
  // word at 3 to 8 in it spans 23 to 28.
  const int lineStart = col.Pos - lc.Col;
  const int start = lineStart + w->Start;
  const int end = lineStart + w->End;
  SentencePara sp = sentenceAndParagraph(col.Text, start, false);
  out.Capture.Sentence = std::move(sp.Sentence);
  out.Capture.Paragraph = std::move(sp.Paragraph);
  out.Start = start;
  out.End = end;
  // Map leads from positions in the column's text back to the given text; when it is empty the
  // positions stand as they are.
  if (!col.Map.empty()) {
    const int n = static_cast<int>(col.Map.size());
    if (start < 0 || end < 1 || start >= n || end > n) return std::nullopt;
    out.Start = col.Map[start];
    // End is exclusive, so the last character is mapped and 1 added. Mapping end itself would read
    // past Map when the word closes the text.
    out.End = col.Map[end - 1] + 1;
  }
  return out;
}

// laidOut picks the paragraph rule for text joined from screen lines. The sentence is sought
// inside the paragraph, so pos is first converted by Index. Without a paragraph both results are
// empty; without a sentence the paragraph is still returned.
SentencePara sentenceAndParagraph(std::string_view text, int pos, bool laidOut) {
  const std::optional<core::Paragraph> p =
      laidOut ? core::LaidOutParagraphAt(text, pos) : core::ParagraphAt(text, pos);
  if (!p) return {};
  const std::optional<core::Span> s = core::SentenceAt(p->Text, p->Index(pos));
  return {s ? s->Text : std::string(), p->Text};
}

Excerpt clipAround(std::string_view text, int pos, int max) {
  const std::u32string runes = base::utf8::Decode(text);
  const int n = static_cast<int>(runes.size());
  max = std::max(max, 0);
  if (n <= max) return {std::string(text), pos};
  // Centres the window, then shifts it into the text. With n = 100 and max = 20, pos 50 gives 40
  // to 60, pos 95 gives 80 to 100 with at = 15, and pos 3 gives 0 to 20.
  int start = pos - max / 2;
  if (start + max > n) start = n - max;
  start = std::max(start, 0);
  const int end = start + max;
  const int at = std::clamp(pos - start, 0, max);
  return trimEdges(std::u32string_view(runes).substr(start, max), start > 0, end < n, at);
}

// A cut side may begin or end in the middle of a word, so that word is dropped, but never the one
// around at. The returned position is relative to the new start.
Excerpt trimEdges(std::u32string_view runes, bool cutStart, bool cutEnd, int at) {
  const int n = static_cast<int>(runes.size());
  at = std::clamp(at, 0, n);
  auto space = [&](int i) { return core::uni::IsSpace(runes[i]); };
  auto pairMark = [&](int i) { return runes[i] == U'=' || runes[i] == U':'; };
  int start = 0, end = n;
  auto skipWord = [&] {
    while (start < n && !space(start)) ++start;
    while (start < n && space(start)) ++start;
  };
  if (cutStart) {
    while (start < n && space(start)) ++start;
    skipWord();
    // The excerpt must not open on a pair mark or on the value behind one whose key is gone: "ize
    // = 10 next" loses "ize", then "=", then "10", and starts at "next".
    while (start < n) {
      int j = start - 1;
      while (j >= 0 && space(j)) --j;
      if (pairMark(start) || (j >= 0 && pairMark(j))) {
        skipWord();
      } else {
        break;
      }
    }
  }
  if (cutEnd) {
    while (end > start && !space(end - 1)) --end;
  }
  // Trimming went past the position, so start returns to the beginning of the word there. In a
  // window without spaces the trim removes everything, and this step or the next one brings it
  // back around a position inside it.
  if (at < start) {
    start = at;
    while (start > 0 && !space(start - 1)) --start;
  }
  if (at >= end) {
    end = at;
    while (end < n && !space(end)) ++end;
  }
  return {base::utf8::Encode(runes.substr(start, end - start)), at - start};
}

std::optional<std::string> singleToken(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  const core::Language lang = core::ScriptLang(trimmed, 0);
  if (lang.Spaced) {
    // Tokens decide for spaced scripts: exactly one must be found, and that token is returned
    // rather than the whole text.
    std::vector<core::Span> toks = core::Tokens(text);
    if (toks.size() == 1) return std::move(toks[0].Text);
    return std::nullopt;
  }
  const std::u32string runes = base::utf8::Decode(trimmed);
  // Unspaced scripts have no gaps to count, so length and script decide: up to 8 characters, all
  // matching the language of the first.
  if (runes.empty() || static_cast<int>(runes.size()) > kMaxUnspacedWord) return std::nullopt;
  for (char32_t r : runes) {
    if (!lang.matchesRune(r)) return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace zindrel::platform
