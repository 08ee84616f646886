/*
 * Finds grapheme-cluster, word and line-break positions as indexes into a list of runes. ICU works
 * on UTF-16, so the runes are first converted, with a map that turns ICU's unit positions back
 * into rune indexes. Cluster offsets are computed once per reset and then searched, while word
 * queries classify runes afresh on each call. The two ICU iterators are opened on first use and
 * share one text buffer, which is rewritten and attached again before each walk.
 */
#include "ruvi/internal/text/boundaries.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "base/log.hpp"

namespace ruvi::text {

// ICU reads the attached text in place, so the buffer must stay unchanged during a walk.
struct Segmenter::State {
  UBreakIterator* grapheme = nullptr;
  UBreakIterator* line = nullptr;
  std::u16string text;
  // For U+1F600, a space and "b" this is {0, 0, 1, 2, 3}.
  std::vector<int> runeOf;  // rune index of every UTF-16 index, then the rune count

  ~State() {
    if (grapheme) ubrk_close(grapheme);
    if (line) ubrk_close(line);
  }
};

Segmenter::Segmenter() : s_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State.
Segmenter::~Segmenter() = default;

void Segmenter::load(std::span<const char32_t> runes) {
  auto& t = s_->text;
  auto& m = s_->runeOf;
  t.clear();
  m.clear();
  for (std::size_t i = 0; i < runes.size(); ++i) {
    char32_t r = runes[i];
    // An unpaired surrogate would otherwise join a neighbouring one into a pair, merging two
    // runes.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
    if (r >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00; both units map to
      // the same rune.
      t.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
      t.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
      m.push_back(static_cast<int>(i));
      m.push_back(static_cast<int>(i));
    } else {
      t.push_back(static_cast<char16_t>(r));
      m.push_back(static_cast<int>(i));
    }
  }
  // ICU reports the end of the text as a boundary, one past the last unit, so that index needs an
  // entry too.
  m.push_back(static_cast<int>(runes.size()));
}

namespace {
UBreakIterator* openIterator(UBreakIteratorType type) {
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(type, "", nullptr, 0, &err);
  if (U_FAILURE(err)) {
    // The caller's pointer stays null, so the next request tries to open the iterator again.
    base::Logf("ruvi: break iterator: {}", u_errorName(err));
    return nullptr;
  }
  return it;
}

// Walks the boundaries of it over text, calling fn with each boundary after 0.
template <class F>
void walk(UBreakIterator* it, const std::u16string& text, F fn) {
  UErrorCode err = U_ZERO_ERROR;
  ubrk_setText(it, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return;
  ubrk_first(it);
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) fn(b);
}
}  // namespace

// Appends to starts without clearing it; Reset empties the list first.
void Segmenter::Graphemes(std::span<const char32_t> runes, std::vector<int>& starts) {
  if (runes.empty()) return;
  load(runes);
  if (!s_->grapheme) s_->grapheme = openIterator(UBRK_CHARACTER);
  starts.push_back(0);
  if (!s_->grapheme) {
    // Without ICU data every rune stands alone.
    for (int i = 1; i < static_cast<int>(runes.size()); ++i) starts.push_back(i);
    return;
  }
  walk(s_->grapheme, s_->text, [&](int32_t b) {
    int r = s_->runeOf[b];
    // Drops the end of the text, which Reset appends itself. The leading 0 makes back() valid.
    if (r < static_cast<int>(runes.size()) && r > starts.back()) starts.push_back(r);
  });
}

// Only turns flags on, so the caller supplies runes.size() + 1 flags already set to false.
void Segmenter::LineBreaks(std::span<const char32_t> runes, std::vector<bool>& flags) {
  if (runes.empty()) return;
  load(runes);
  if (!s_->line) s_->line = openIterator(UBRK_LINE);
  if (!s_->line) {
    flags[runes.size()] = true;
    return;
  }
  walk(s_->line, s_->text, [&](int32_t b) {
    std::size_t r = static_cast<std::size_t>(s_->runeOf[b]);
    if (r <= runes.size()) flags[r] = true;
  });
}

bool isWordRune(char32_t r) {
  if (r == U'_') return true;
  if (r > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0;
}

void Boundaries::Reset(std::span<const char32_t> runes) {
  runes_ = runes;
  graphemes_.clear();
  seg_.Graphemes(runes, graphemes_);
  graphemes_.push_back(static_cast<int>(runes.size()));
}

int Boundaries::NextGrapheme(int i) const {
  for (int g : graphemes_)
    if (g > i) return g;
  return static_cast<int>(runes_.size());
}

// An i past the end gets the closing entry, the rune count: offsets {0, 2, 3} give 2 for i = 3 and
// 3 for i = 9.
int Boundaries::PrevGrapheme(int i) const {
  int p = 0;
  for (int g : graphemes_) {
    if (g >= i) return p;
    p = g;
  }
  return p;
}

namespace {
bool isMark(char32_t r) {
  return r <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_M_MASK) != 0;
}
}  // namespace

// A combining mark (Mn, Mc, Me) belongs to the word of the word rune it follows, through
// any marks between them: vowel signs, viramas and harakat are part of the word they
// are written on, so a word of Devanagari, Thai or vowelled Arabic stays whole.
bool Boundaries::inWord(int i) const {
  if (isWordRune(runes_[static_cast<std::size_t>(i)])) return true;
  // Stops at the first rune that is not a mark, so a mark after a space or at the start of the
  // text is in no word.
  while (i > 0 && isMark(runes_[static_cast<std::size_t>(i)])) {
    --i;
    if (isWordRune(runes_[static_cast<std::size_t>(i)])) return true;
  }
  return false;
}

// Returns the end of the word at or after i: in "  foo_bar1, x", 0 gives 10 and 10 gives 13.
int Boundaries::NextWord(int i) const {
  int n = static_cast<int>(runes_.size());
  i = std::clamp(i, 0, n);
  while (i < n && !inWord(i)) ++i;
  while (i < n && inWord(i)) ++i;
  return i;
}

int Boundaries::PrevWord(int i) const {
  i = std::clamp(i, 0, static_cast<int>(runes_.size()));
  while (i > 0 && !inWord(i - 1)) --i;
  while (i > 0 && inWord(i - 1)) --i;
  return i;
}

// A newline ends the run on either side, and a query on one yields a range ending before it: index
// 2 of "ab\ncd" gives {2, 2}.
std::pair<int, int> Boundaries::WordAt(int i) const {
  int n = static_cast<int>(runes_.size());
  if (n == 0) return {0, 0};
  i = std::clamp(i, 0, n - 1);
  bool kind = inWord(i);
  int start = i;
  while (start > 0 && inWord(start - 1) == kind && runes_[start - 1] != U'\n') --start;
  int end = i;
  while (end < n && inWord(end) == kind && runes_[end] != U'\n') ++end;
  return {start, end};
}

// The assign clears stale flags yet keeps dst's capacity. Empty runes leave a single false flag.
std::vector<bool> lineBreaks(Segmenter& seg, std::vector<bool> dst, std::span<const char32_t> runes) {
  dst.assign(runes.size() + 1, false);
  seg.LineBreaks(runes, dst);
  return dst;
}

}  // namespace ruvi::text
