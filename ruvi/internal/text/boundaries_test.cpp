/*
 * Checks cluster, word and line-break positions against small texts whose expected rune indexes
 * are written out by hand. Tables drive the cluster and word checks through one finder that is
 * reset for each row, so state left over from an earlier text would show up as a failure. The
 * texts live in named variables or table rows because the finder keeps a view of the runes, not a
 * copy. Line breaks are checked as whole flag lists, including reuse of the caller's storage.
 */
#include "ruvi/internal/text/boundaries.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace ruvi::text {
namespace {

TEST(Boundaries, Graphemes) {
  // A finder never reset has no offsets at all, whereas one reset on empty text has the single
  // offset 0.
  Boundaries never;
  EXPECT_TRUE(never.GraphemeOffsets().empty());

  struct Case {
    const char* name;
    std::u32string runes;
    // Cluster starts followed by the rune count: "a\r\nb" starts clusters at 0, 1 and 3, and the 4
    // is its length.
    std::vector<int> want;
  } cases[] = {
      {"combining acute", U"a\u0301b", {0, 2, 3}},
      {"empty", U"", {0}},
      {"CRLF is one cluster", U"a\r\nb", {0, 1, 3, 4}},
      {"flags pair up", U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {0, 2, 4}},
      {"ZWJ emoji sequence", U"x\U0001F469\u200D\U0001F467y", {0, 1, 4, 5}},
      {"Hangul jamo", U"\u1100\u1161\u11A8!", {0, 3, 4}},
      {"lone surrogate stands alone", std::u32string{U'a', char32_t(0xD800), U'b'}, {0, 1, 2, 3}},
  };
  Boundaries b;  // one finder reset again and again
  for (const auto& c : cases) {
    b.Reset(c.runes);
    EXPECT_EQ(b.GraphemeOffsets(), c.want) << c.name;
  }

  std::u32string t = U"a\u0301b";
  b.Reset(t);
  EXPECT_EQ(b.NextGrapheme(0), 2);
  EXPECT_EQ(b.NextGrapheme(3), 3);
  // The offsets are {0, 2, 3}, and 0 is the first one above -5.
  EXPECT_EQ(b.NextGrapheme(-5), 0);
  EXPECT_EQ(b.PrevGrapheme(3), 2);
  EXPECT_EQ(b.PrevGrapheme(2), 0);
  EXPECT_EQ(b.PrevGrapheme(0), 0);
  // No offset reaches 9, so the last one, the rune count, comes back.
  EXPECT_EQ(b.PrevGrapheme(9), 3);
  std::u32string empty;
  b.Reset(empty);
  // The only offset, 0, is not above 0, so the answer falls back to the text's size.
  EXPECT_EQ(b.NextGrapheme(0), 0);
}

struct WordCase {
  const char* name;
  std::u32string text;
  char op;  // n: NextWord, p: PrevWord, w: WordAt
  int at;
  // wantEnd is compared for WordAt alone; rows for the other queries leave it 0.
  int want, wantEnd;
};

void checkWords(std::span<const WordCase> cases) {
  Boundaries b;
  for (const auto& c : cases) {
    b.Reset(c.text);
    switch (c.op) {
      case 'n': EXPECT_EQ(b.NextWord(c.at), c.want) << c.name; break;
      case 'p': EXPECT_EQ(b.PrevWord(c.at), c.want) << c.name; break;
      // Any letter but n and p lands here, so a mistyped op would run as WordAt.
      default: EXPECT_EQ(b.WordAt(c.at), std::pair(c.want, c.wantEnd)) << c.name;
    }
  }
}

// Positions outside the text are clamped: 7 in "ab" becomes 2, and WordAt at 8 in "foo, bar"
// becomes 7, the last rune, giving {5, 8}.
TEST(Boundaries, Words) {
  const WordCase cases[] = {
      {"next skips spaces", U"  foo_bar1, x", 'n', 0, 10, 0},
      {"next after comma", U"  foo_bar1, x", 'n', 10, 13, 0},
      {"next at end", U"ab", 'n', 7, 2, 0},
      {"prev from end", U"foo bar", 'p', 7, 4, 0},
      {"prev from word start", U"foo bar", 'p', 4, 0, 0},
      {"word on letter", U"foo, bar", 'w', 1, 0, 3},
      {"comma and space together", U"foo, bar", 'w', 3, 3, 5},
      {"past the end is the last rune", U"foo, bar", 'w', 8, 5, 8},
      {"newline after word", U"ab\ncd", 'w', 2, 2, 2},
      {"word after newline", U"ab\ncd", 'w', 3, 3, 5},
      {"newline after punctuation", U"a ,\nb", 'w', 3, 1, 3},
      {"cyrillic", U"привет, мир", 'w', 2, 0, 6},
      {"CJK letters", U"中文字 x", 'w', 1, 0, 3},
      {"digits count", U"a 123 b", 'w', 3, 2, 5},
      {"empty", U"", 'w', 0, 0, 0},
  };
  checkWords(cases);
  EXPECT_TRUE(isWordRune(U'_'));
  EXPECT_FALSE(isWordRune(U'\u0301'));  // a mark is no word rune by itself
  EXPECT_FALSE(isWordRune(U'\u2163'));  // nor other numbers
  // One past the last code point, turned away before the ICU property lookup.
  EXPECT_FALSE(isWordRune(0x110000));
}

// Combining marks after a word rune belong to that word, in every query: a double
// click on a Hindi, Thai or vowelled Arabic word selects all of it.
TEST(Boundaries, MarksBelongToTheirWord) {
  // Indexes count runes, marks included: the first Devanagari word has six runes, the space is at
  // 6 and the second word spans 7 to 13. Position 10 there is a vowel sign, so the query must look
  // back to the letter at 9.
  const WordCase cases[] = {
      {"devanagari virama and vowel signs", U"नमस्ते दुनिया",
       'w', 0, 0, 6},
      {"devanagari at a spacing mark", U"नमस्ते दुनिया",
       'w', 10, 7, 13},
      {"devanagari next", U"नमस्ते दुनिया", 'n', 0, 6, 0},
      {"thai", U"สวัสดี ครับ", 'w', 3, 0, 6},
      {"thai prev from the end", U"สวัสดี ครับ", 'p', 11, 7, 0},
      {"separate acute keeps the accent", U"café noir", 'w', 1, 0, 5},
      {"on the accent itself", U"café noir", 'w', 4, 0, 5},
      {"next word ends after the accent", U"café noir", 'n', 0, 5, 0},
      {"prev word from after the accent", U"café", 'p', 5, 0, 0},
      {"arabic with harakat",
       U"مَرْحَبًا بِكُمْ", 'w', 2, 0, 9},
      {"arabic last word ends in a mark",
       U"مَرْحَبًا بِكُمْ", 'n', 9, 16, 0},
      {"hebrew with points", U"שָׁלוֹם עוֹלָם", 'w',
       1, 0, 7},
      {"hebrew prev", U"שָׁלוֹם עוֹלָם", 'p', 7, 0,
       0},
      // A mark after a space is no word of its own; the spaces and it stay one run.
      {"mark after a space", U"a ́ b", 'w', 2, 1, 4},
      {"mark after punctuation is skipped", U", ́b", 'n', 0, 4, 0},
  };
  checkWords(cases);
}

TEST(Boundaries, LineBreaks) {
  Segmenter seg;
  std::u32string t = U"ab cd";
  auto flags = lineBreaks(seg, {}, t);
  // A break is allowed before "c" at 3 and at the end, 5. Flag 0 stays false because the walk
  // reports boundaries after 0.
  EXPECT_EQ(flags, (std::vector<bool>{false, false, false, true, false, true}));

  // Starts with 100 true flags, so any left uncleared would fail the comparison; the unchanged
  // capacity shows that the storage was reused.
  std::vector<bool> big(100, true);
  auto cap = big.capacity();
  flags = lineBreaks(seg, std::move(big), t);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, false, true, false, true}));
  EXPECT_EQ(flags.capacity(), cap);

  // With no runes even the end of the text is not flagged.
  EXPECT_EQ(lineBreaks(seg, {}, std::u32string_view()), std::vector<bool>{false});
  // A break after an astral rune lands on the rune index, not the UTF-16 one.
  std::u32string astral = U"\U0001F600 b";
  // The emoji takes two UTF-16 units, so ICU's break at unit 3 must become rune 2, and the end at
  // unit 4 rune 3.
  EXPECT_EQ(lineBreaks(seg, {}, astral), (std::vector<bool>{false, false, true, true}));
}

}  // namespace
}  // namespace ruvi::text
