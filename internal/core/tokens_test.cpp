/*
 * Checks the text functions against literal inputs, mostly as tables of a text and its expected
 * result. The expected offsets count code points, so multi-byte, invalid and supplementary
 * characters appear on purpose to tell them apart from byte or UTF-16 counts. The cases are
 * independent and share no state.
 */
#include "internal/core/tokens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.hpp"

namespace zindrel::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TokensCase {
  std::string text;
  std::vector<Span> want;
};

// "café olé" puts its second token at 5, where a byte count would give 6. "2024" and "3.14" are
// runs of token characters that yield nothing, since no letter remains.
TEST(Tokens, Table) {
  const std::vector<TokensCase> cases = {
      {"Hello, world!", {{0, 5, "Hello"}, {7, 12, "world"}}},
      {"don't", {{0, 5, "don't"}}},
      {"\u2019tis", {{1, 4, "tis"}}},
      {"dogs'", {{0, 4, "dogs"}}},
      {"state-of-the-art", {{0, 16, "state-of-the-art"}}},
      {"word-", {{0, 4, "word"}}},
      {"--verbose", {{0, 9, "--verbose"}}},
      {"e.g.", {{0, 3, "e.g"}}},
      {"...and", {{3, 6, "and"}}},
      {"_private_", {{1, 8, "private"}}},
      {"2024", {}},
      {"3.14", {}},
      {"mp3", {{0, 3, "mp3"}}},
      {"x86_64", {{0, 6, "x86_64"}}},
      {"日本語text", {{3, 7, "text"}}},
      {"日本語です", {}},
      {"ｆｕｌｌ width", {{5, 10, "width"}}},  // full-width letters are CJK
      {"", {}},
      {"  \t\n ", {}},
      {"café olé", {{0, 4, "café"}, {5, 8, "olé"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text), c.want) << c.text;
  }
}

// The literals are split after the hex escapes because c, d, e and f are hex digits and would
// otherwise be read as part of the escape. The text is 9 code points long, each one UTF-16 unit,
// so both conversions leave offsets unchanged.
TEST(Tokens, InvalidBytesCountAsOneCodePointEach) {
  // \xff and the truncated \xe6\x97 are three separators of one code point each.
  const std::string text = "ab\xff" "cd\xe6\x97" "ef";
  EXPECT_THAT(Tokens(text), ElementsAre(Span{0, 2, "ab"}, Span{3, 5, "cd"}, Span{7, 9, "ef"}));
  EXPECT_EQ(RuneToUTF16(text, 100), 9);
  EXPECT_EQ(UTF16ToRune(text, 6), 6);
  EXPECT_EQ(TokenAt(text, 8)->Text, "ef");
  EXPECT_EQ(LineContext(text, 9).Col, 9);
  EXPECT_THAT(SplitParts("\xc3(x\xffY"), ElementsAre("x", "y"));
}

// Offset 3 in "ab, cd" is the space: "ab" ends at 2 and "cd" starts at 4, so neither pass matches.
TEST(TokenAt, CoveringThenEndingToken) {
  EXPECT_EQ(TokenAt("ab cd", 2), (Span{0, 2, "ab"}));
  EXPECT_EQ(TokenAt("ab cd", 3), (Span{3, 5, "cd"}));
  EXPECT_EQ(TokenAt("ab cd", 0), (Span{0, 2, "ab"}));
  EXPECT_EQ(TokenAt("ab cd", 5), (Span{3, 5, "cd"}));
  EXPECT_EQ(TokenAt("ab, cd", 3), std::nullopt);
  EXPECT_EQ(TokenAt("ab cd", -1), std::nullopt);
  EXPECT_EQ(TokenAt("ab cd", 99), std::nullopt);
  EXPECT_EQ(TokenAt("", 0), std::nullopt);
}

// Repeated parts are kept in order, as "go go" shows, and "Ärger" needs a lower-case mapping
// beyond ASCII.
TEST(SplitParts, Table) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"parseXMLDocument", {"parse", "xml", "document"}},
      {"snake_case", {"snake", "case"}},
      {"abc123def", {"abc", "def"}},
      {"iPhone", {"i", "phone"}},
      {"2024", {}},
      {"HTTPServer", {"http", "server"}},
      {"URL", {"url"}},
      {"well-known it's e.g. a b", {"well", "known", "it", "s", "e", "g", "a", "b"}},
      {"Ärger", {"ärger"}},
      {"go go", {"go", "go"}},
      {"", {}},
  };
  for (const auto& [word, want] : cases) {
    EXPECT_EQ(SplitParts(word), want) << word;
  }
}

// In the row with trailing blanks, offset 4 lies in the part that is cut off, so Col is 4 although
// the returned line "  x" has only three characters. The U+00A0 row expects that line to be passed
// over when looking for Next.
TEST(LineContext, Table) {
  struct Case {
    std::string text;
    int pos;
    LineContextResult want;
  };
  const std::vector<Case> cases = {
      {"a\n\nb\nc", 3, {"b", "a", "c", 0}},
      {"ab\ncd", 2, {"ab", "", "cd", 2}},
      {"ab\ncd", 3, {"cd", "ab", "", 0}},
      {"ab\ncd", 5, {"cd", "ab", "", 2}},
      {"ab\ncd", 6, {}},
      {"ab\ncd", -1, {}},
      // Trailing blanks go, indentation stays; col counts the untrimmed line.
      {"  x  \t\r\n   \n  y \r", 4, {"  x", "", "  y", 4}},
      {"top\n \t \nmid\n\u00a0\nbot", 9, {"mid", "top", "bot", 1}},
      // A trailing line feed gives a final empty line.
      {"ab\n", 3, {"", "ab", "", 0}},
      {"", 0, {"", "", "", 0}},
      {"日本\n語", 3, {"語", "日本", "", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineContext(c.text, c.pos), c.want) << base::Quote(c.text) << " at " << c.pos;
  }
}

// The emoji takes two units, so "a😀b" is 3 code points but 4 units.
TEST(UTF16, Conversions) {
  const std::string s = "a😀b";
  EXPECT_EQ(RuneToUTF16(s, 2), 3);
  EXPECT_EQ(RuneToUTF16(s, 0), 0);
  EXPECT_EQ(RuneToUTF16(s, -5), 0);
  EXPECT_EQ(RuneToUTF16(s, 100), 4);
  EXPECT_EQ(UTF16ToRune(s, 1), 1);
  EXPECT_EQ(UTF16ToRune(s, 2), 2);  // inside the pair: behind it
  EXPECT_EQ(UTF16ToRune(s, 3), 2);
  EXPECT_EQ(UTF16ToRune(s, 4), 3);
  EXPECT_EQ(UTF16ToRune(s, 100), 3);
  EXPECT_EQ(UTF16ToRune(s, -1), 0);
  // The two are inverse on code-point boundaries.
  const std::string t = "x😀é中😀";
  // Covers each boundary of the five code points, both ends included; n = 5 goes to 7 units and
  // back.
  for (int n = 0; n <= 5; ++n) EXPECT_EQ(UTF16ToRune(t, RuneToUTF16(t, n)), n);
}

// The rejected characters sit close to accepted ones: U+2018 beside the apostrophe U+2019, and the
// superscript two, which is not a decimal digit, beside the Arabic-Indic three, which is. U+30000
// lies past the last CJK range.
TEST(CharClasses, CJKAndTokenRunes) {
  for (char32_t r : {U'中', U'あ', U'ア', U'한', U'Ａ', U'、', U'\U00020000'}) EXPECT_TRUE(isCJK(r)) << int(r);
  for (char32_t r : {U'a', U'é', U'ж', U'\U00030000'}) EXPECT_FALSE(isCJK(r)) << int(r);
  for (char32_t r : {U'a', U'5', U'\'', U'-', U'.', U'_', U'\u2019', U'ж', U'٣'}) EXPECT_TRUE(isTokenRune(r)) << int(r);
  for (char32_t r : {U' ', U',', U'!', U'\u2018', U'中', U'²', U'\uFFFD'}) EXPECT_FALSE(isTokenRune(r)) << int(r);
}

}  // namespace
}  // namespace zindrel::core
