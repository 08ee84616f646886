/*
 * Splits text into sentences with a scan over code points, and rates how alike two texts are by
 * edit distance. Sentences asks sentenceEnd at each position: a yes carries the exclusive end,
 * from which the scan skips white space to the next sentence, and a no moves it on by one.
 * SentenceAt picks from that list. Offsets count code points of the decoded text, not bytes.
 */
#include "internal/core/sentence.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/utf8.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/unichar.hpp"

namespace zindrel::core {

namespace utf8 = base::utf8;

namespace {

// Never destroyed: a lookup left running past the quit's join still reads it at exit.
const std::unordered_set<std::u32string>& abbreviations() {
  // Entries are lower case and lack the last dot, because sentenceEnd lowers the word before the
  // dot and looks that up.
  static const auto& set = *new const std::unordered_set<std::u32string>{
      U"e.g", U"i.e", U"etc", U"vs", U"mr", U"mrs", U"ms", U"dr", U"prof", U"st",
      U"jr", U"sr", U"no", U"fig", U"approx", U"inc", U"ltd", U"co", U"u.s", U"u.k",
      U"a.m", U"p.m", U"cf", U"al", U"jan", U"feb", U"mar", U"apr", U"jun", U"jul",
      U"aug", U"sep", U"sept", U"oct", U"nov", U"dec", U"vol", U"pp", U"ed", U"est",
  };
  return set;
}

// Character sets of the sentence rules.
constexpr std::u32string_view kCJKTerminators = U"\u3002\uFF01\uFF1F";
// What may follow a CJK terminator in the same sentence.
constexpr std::u32string_view kCJKTrailers = U"\u3002\uFF01\uFF1F!?\u201D\u2019\u300D\u300F\uFF09)\"'";
constexpr std::u32string_view kTerminators = U".!?\u2026";
constexpr std::u32string_view kClosing = U"\"'\u201D\u2019)]\uFF09\u300D\u300F";
constexpr std::u32string_view kOpening = U"\"'\u201C\u2018(\uFF08[\u300C`";

bool in(std::u32string_view set, char32_t r) { return set.find(r) != std::u32string_view::npos; }

}  // namespace

// i must be a valid index, as runes[i] is read unchecked. The End returned is exclusive and takes
// in repeated terminators and closing marks.
SentenceEnd sentenceEnd(std::u32string_view runes, int i) {
  const int n = static_cast<int>(runes.size());
  const char32_t r = runes[i];
  if (in(kCJKTerminators, r)) {
    int j = i + 1;
    while (j < n && in(kCJKTrailers, runes[j])) ++j;
    return {j, true};
  }
  if (!in(kTerminators, r)) return {};
  int j = i + 1;
  while (j < n && in(kTerminators, runes[j])) ++j;
  while (j < n && in(kClosing, runes[j])) ++j;
  if (j == n) return {j, true};
  // Without white space only a wide character starts a new sentence: "End.中文" splits, the dot in
  // "3.14" does not.
  if (!uni::IsSpace(runes[j])) {
    if (isWide(runes[j])) return {j, true};
    return {};
  }
  int k = j;
  while (k < n && uni::IsSpace(runes[k])) ++k;
  if (k == n) return {j, true};
  const char32_t c = runes[k];
  if (!(uni::IsUpper(c) || uni::IsDigit(c) || isWide(c) || in(kOpening, c))) return {};
  // Only a lone dot directly before white space can belong to an abbreviation, so "(No.) Yes"
  // still splits although "no" is in the set.
  if (r == U'.' && j == i + 1) {
    // Dots are walked over too: at the second dot of "U.S. Army" w becomes "U.S", found as "u.s".
    int s = i;
    while (s > 0 && (uni::IsLetter(runes[s - 1]) || runes[s - 1] == U'.')) --s;
    std::u32string w(runes.substr(s, i - s));
    if (w.size() == 1 && uni::IsUpper(w[0])) return {};  // an initial: "J. Smith"
    for (char32_t& ch : w) ch = uni::ToLower(ch);
    if (abbreviations().contains(w)) return {};
  }
  return {j, true};
}

std::vector<Span> Sentences(std::string_view text) {
  const std::u32string runes = utf8::Decode(text);
  const std::u32string_view rv(runes);
  const int n = static_cast<int>(runes.size());
  auto skipSpace = [&](int k) {
    while (k < n && uni::IsSpace(runes[k])) ++k;
    return k;
  };
  std::vector<Span> out;
  int start = skipSpace(0);
  for (int i = start; i < n;) {
    SentenceEnd e = sentenceEnd(rv, i);
    if (!e.Ok) {
      ++i;
      continue;
    }
    // start is never white space here, so the sentence is never blank.
    out.push_back({start, e.End, utf8::Encode(rv.substr(start, e.End - start))});
    start = skipSpace(e.End);
    i = start;
  }
  if (start < n) {
    int end = n;
    while (end > start && uni::IsSpace(runes[end - 1])) --end;
    if (end > start) out.push_back({start, end, utf8::Encode(rv.substr(start, end - start))});
  }
  return out;
}

std::optional<Span> SentenceAt(std::string_view text, int pos) {
  std::vector<Span> sentences = Sentences(text);
  if (sentences.empty()) return std::nullopt;
  for (Span& s : sentences) {
    // End is exclusive, so the gap before a sentence belongs to it: in "One. Two." position 4
    // gives "Two.".
    if (s.End > pos) return std::move(s);
  }
  return std::move(sentences.back());
}

double Similarity(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::u32string out = utf8::Decode(s);
    std::erase_if(out, [](char32_t r) { return uni::IsSpace(r); });
    return out;
  };
  const std::u32string x = strip(a), y = strip(b);
  // Two empty strings would otherwise divide 0 by 0.
  if (x.empty() && y.empty()) return 1;
  // Two rows of the edit-distance table suffice, since each cell needs only the row above and the
  // cell to its left. prev starts as the cost of inserting j code points.
  std::vector<std::size_t> prev(y.size() + 1), cur(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  // After the last swap the finished row is prev. "flaw" and "lawn" are 2 edits apart, so the
  // result is 1 - 2/4 = 0.5.
  const double d = static_cast<double>(prev[y.size()]);
  return 1.0 - d / static_cast<double>(std::max(x.size(), y.size()));
}

}  // namespace zindrel::core
