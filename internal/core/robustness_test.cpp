// Every text function over arbitrary bytes and every offset: nothing crashes and the
// offsets of all results agree with base::utf8's decoding (one U+FFFD per bad byte).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "internal/core/chinese.hpp"
#include "internal/core/columns.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/sentence.hpp"
#include "internal/core/tokens.hpp"

namespace zindrel::core {
namespace {

// Joins 0 to 40 random pieces, so malformed bytes land next to letters, white space, terminators
// and each other.
std::string RandomText(std::mt19937& rng) {
  // Besides valid text the pieces hold truncated UTF-8 sequences, an encoded surrogate and an
  // overlong form. The NUL needs an explicit length, because a "\0" literal would convert to an
  // empty string.
  static const std::vector<std::string> pieces = {
      "a", "Z", "é", "ß", " ", "  ", "\n", "\r\n", "\t", ".", "!", "?", "…", "'", "’", "-",
      "_", "*", "**", "#", "$ ", "- ", "1. ", "3", "中", "漢", "汉", "。", "！", "カ", "ー",
      "한", "ж", "│", "|", "┃", "•", "😀", "“", "”", "(", ")", "\xff", "\xc3", "\xe6\x97",
      "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf", "Mr.", "e.g.", "the", "le", "ç", std::string(1, '\0'),
  };
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  return s;
}

// The three range checks are fatal and return from this helper, so the substr below never gets a
// reversed or outside range.
void CheckSpan(const std::u32string& runes, const Span& s) {
  ASSERT_LT(s.Start, s.End);
  ASSERT_GE(s.Start, 0);
  ASSERT_LE(s.End, static_cast<int>(runes.size()));
  EXPECT_EQ(s.Text, base::utf8::Encode(runes.substr(s.Start, s.End - s.Start)));
}

// map gives, for each code point of text, the index of its source in runes; a negative entry has
// no source and is skipped. The sizes are compared first because the loop indexes got by k.
void CheckMap(const std::u32string& runes, const std::string& text, const std::vector<int>& map) {
  const std::u32string got = base::utf8::Decode(text);
  ASSERT_EQ(got.size(), map.size());
  for (std::size_t k = 0; k < map.size(); ++k) {
    if (map[k] < 0) continue;
    ASSERT_LT(map[k], static_cast<int>(runes.size()));
    EXPECT_EQ(got[k], runes[map[k]]);
  }
}

TEST(Robustness, ArbitraryBytesAndOffsets) {
  // The fixed seed makes a failing round come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomText(rng);
    const std::u32string runes = base::utf8::Decode(text);
    const int n = static_cast<int>(runes.size());
    SCOPED_TRACE(text);

    for (const Span& t : Tokens(text)) CheckSpan(runes, t);
    for (const Span& s : Sentences(text)) CheckSpan(runes, s);
    for (const Paragraph& p : LaidOutParagraphs(text)) CheckMap(runes, p.Text, p.Map);
    SplitParts(text);
    DetectTextLang(text);
    DetectLang(text, text);
    // The conversion must be one code point for one, or offsets into the original would not fit
    // the converted text.
    EXPECT_EQ(base::utf8::RuneCount(ToTraditional(text)), runes.size());
    EXPECT_EQ(UTF16ToRune(text, RuneToUTF16(text, n)), n);

    // Runs from two before the text to two past it, so negative offsets, the end and empty text
    // are covered.
    for (int pos = -2; pos <= n + 2; ++pos) {
      if (auto t = TokenAt(text, pos)) CheckSpan(runes, *t);
      if (auto s = SentenceAt(text, pos)) CheckSpan(runes, *s);
      if (auto w = FallbackWordAt(text, pos, mustLang("ja"))) CheckSpan(runes, *w);
      LineContextResult lc = LineContext(text, pos);
      EXPECT_GE(lc.Col, 0);
      ScriptLang(text, pos);
      for (auto p : {ParagraphAt(text, pos), LaidOutParagraphAt(text, pos)}) {
        if (!p) continue;
        CheckMap(runes, p->Text, p->Map);
        const int idx = p->Index(pos);
        EXPECT_GE(idx, 0);
        EXPECT_LT(idx, static_cast<int>(p->Map.size()));
      }
      Column col = ColumnAt(text, pos);
      if (!col.Map.empty()) {
        CheckMap(runes, col.Text, col.Map);
        ASSERT_LT(col.Pos, static_cast<int>(col.Map.size()));
        // Unlike Index above, which only has to stay inside Map, the column's position must lead
        // back to exactly pos.
        EXPECT_EQ(col.Map[col.Pos], pos);
      }
    }
  }
}

}  // namespace
}  // namespace zindrel::core
