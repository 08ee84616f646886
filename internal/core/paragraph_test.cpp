/*
 * Runs the plain-text and the laid-out paragraph functions on small texts whose joined result is
 * written out by hand. The joining tests compare the text first and then pass each paragraph to
 * CheckMap, which compares its map with the source code point by code point. The later tests look
 * up offsets at the edges of lines, turn source offsets back into positions with Index, and call
 * the marker, prompt, item and width helpers directly.
 */
#include "internal/core/paragraph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace zindrel::core {
namespace {

using ::testing::ElementsAre;

// Every paragraph keeps its invariant: one map entry per code point, the
// non-negative entries strictly increasing and pointing at the same code point of
// the source.
void CheckMap(std::string_view source, const Paragraph& p) {
  // Both sides are decoded because Map counts code points; byte offsets would differ as soon as a
  // text holds CJK characters.
  const std::u32string src = base::utf8::Decode(source);
  const std::u32string text = base::utf8::Decode(p.Text);
  // The loop indexes Map by positions of text, so a size mismatch has to end the check here.
  ASSERT_EQ(text.size(), p.Map.size()) << p.Text;
  // Starts at -1 so that source offset 0 passes as the first entry. Inserted spaces leave it
  // alone, so the order is also checked across a join.
  int last = -1;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int m = p.Map[k];
    if (m < 0) {
      EXPECT_EQ(m, -1);
      EXPECT_EQ(text[k], U' ');
      continue;
    }
    EXPECT_GT(m, last);
    last = m;
    // An assertion, not an expectation, because the next line indexes src with m.
    ASSERT_LT(m, static_cast<int>(src.size()));
    EXPECT_EQ(text[k], src[m]) << p.Text << " at " << k;
  }
}

std::vector<std::string> Texts(const std::vector<Paragraph>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Text);
  return out;
}

TEST(ParagraphAt, WideLinesJoinShortLineEnds) {
  const std::string l1 = "The quick brown fox jumps over the lazy dog and then it runs";
  const std::string l2 = "away into the forest where nobody can find it anymore at all.";
  const std::string text = l1 + "\n" + l2 + "\nShort line.\nNext para starts here and it is also quite long as we see it.";
  auto p = ParagraphAt(text, 5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Text, l1 + " " + l2 + " Short line.");
  CheckMap(text, *p);
  // The lines are ASCII, so byte sizes equal code-point counts: n1 is 60 and n2 is 61, which puts
  // the inserted spaces at positions 60 and 122.
  const int n1 = static_cast<int>(l1.size()), n2 = static_cast<int>(l2.size());
  EXPECT_EQ(p->Map[n1], -1);
  EXPECT_EQ(p->Map[n1 + 1 + n2], -1);
  EXPECT_EQ(std::count(p->Map.begin(), p->Map.end(), -1), 2);
  // The short line ends the paragraph: the fourth line stands alone.
  EXPECT_EQ(ParagraphAt(text, static_cast<int>(text.size()) - 3)->Text,
            "Next para starts here and it is also quite long as we see it.");
}

// In the first case both lines are equally wide and still stay apart, so for lines this short
// equal width is not enough to join them; the end of the upper line decides.
TEST(ParagraphAt, ShortLinesJoinOnlyAtUnfinishedEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one\ntwo", "one"},
      {"one,\ntwo", "one, two"},
      {"one;\ntwo", "one; two"},
      {"call(\nx)", "call( x)"},
      {"a/\nb", "a/ b"},
      {"top-\nBottom", "top- Bottom"},   // capital next: the hyphen stays
      {"top-\nbottom", "topbottom"},     // hyphenated word joined again
      {"中文、\n继续", "中文、继续"},
      {"中文（\n继续", "中文（继续"},
      {"中文，\n继续", "中文，继续"},
      {"中文；\n继续", "中文；继续"},
      {"中文\n继续", "中文"},
  };
  for (const auto& [text, want] : cases) {
    auto p = ParagraphAt(text, 0);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->Text, want) << text;
    CheckMap(text, *p);
  }
}

TEST(LaidOut, ItemsContinuationAndMarkers) {
  const std::string text = "- item one\n  continues here\n- item two";
  auto ps = LaidOutParagraphs(text);
  ASSERT_THAT(Texts(ps), ElementsAre("item one continues here", "item two"));
  // The marker and its space take source offsets 0 and 1, so the text starts at 2.
  EXPECT_EQ(ps[0].Map.front(), 2);
  for (const auto& p : ps) CheckMap(text, p);
  // The second line starts at offset 11, so 12 is in its indentation; that still finds the whole
  // item. Offset 30 is the first letter behind the last marker.
  EXPECT_EQ(LaidOutParagraphAt(text, 12)->Text, "item one continues here");
  EXPECT_EQ(LaidOutParagraphAt(text, 30)->Text, "item two");
}

// Bullets and prompts are dropped while item numbers stay in the text. A four-digit number starts
// no item, so "1234. no" joins the item above, and "-5", "#tag" and "$HOME" are plain words
// because no space follows the sign.
TEST(LaidOut, Table) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"> quoted **bold** text", {"quoted bold text"}},
      {"2**8", {"2**8"}},
      {"**start** and end**", {"start and end"}},
      {"exam-\nple and 中文\n继续", {"example and 中文继续"}},
      {"│ box text │\n│ more text │", {"box text more text"}},
      {"┃ 框 ┃\n┃ 文字 ┃", {"框文字"}},
      {"$ ls -la\nfile1\nfile2", {"ls -la", "file1 file2"}},
      {"❯ git status\nclean", {"git status", "clean"}},
      {"1. first\n2) second\n3、 third\n1234. no", {"1. first", "2) second", "3、 third 1234. no"}},
      // Any decimal digit numbers an item, full-width ones included.
      {"intro\n１. first\n２、 second", {"intro", "１. first", "２、 second"}},
      {"para one\n\n\npara two", {"para one", "para two"}},
      {"### Heading\n* star\n+ plus\n• dot\n– dash\n— em", {"Heading", "star", "plus", "dot", "– dash", "— em"}},
      {"-5 degrees\n#tag here\n$HOME dir", {"-5 degrees #tag here $HOME dir"}},
      {"⌘ key stays", {"⌘ key stays"}},
      {"→arrow", {"arrow"}},
      {"line one\r\nline two\r\n", {"line one line two"}},
      {"│    │\n│    │", {}},
      {"", {}},
      {"a\xff-\nb", {"a\uFFFD- b"}},
  };
  for (const auto& [text, want] : cases) {
    auto ps = LaidOutParagraphs(text);
    EXPECT_EQ(Texts(ps), want) << base::Quote(text);
    for (const auto& p : ps) CheckMap(text, p);
  }
}

TEST(ParagraphAt, PlainAndLaidOutDiffer) {
  const std::string text = "exam-\nple and 中文\n继续";
  // The hyphen joins the first two lines under both rules; only the laid-out rule also joins the
  // last one.
  EXPECT_EQ(ParagraphAt(text, 0)->Text, "example and 中文");
  EXPECT_EQ(LaidOutParagraphAt(text, 0)->Text, "example and 中文继续");
}

// The first line covers offsets 0 to 9, the blank line is 11, "second" covers 12 to 17 and "third"
// 20 to 24, so 25 is one past the last code point.
TEST(ParagraphAt, Offsets) {
  const std::string text = "first line\n\nsecond\r\nthird";
  EXPECT_EQ(LaidOutParagraphAt(text, 11), std::nullopt);  // blank line
  EXPECT_EQ(LaidOutParagraphAt(text, 10)->Text, "first line");  // its line feed
  EXPECT_EQ(LaidOutParagraphAt(text, 18)->Text, "second third");  // the carriage return
  EXPECT_EQ(LaidOutParagraphAt(text, 19), std::nullopt);  // the line feed after it
  EXPECT_EQ(LaidOutParagraphAt(text, -1), std::nullopt);
  EXPECT_EQ(LaidOutParagraphAt(text, 99), std::nullopt);
  EXPECT_EQ(LaidOutParagraphAt(text, 25)->Text, "second third");  // the very end
  // A line of spaces counts as blank even though offset 1 is on a character.
  EXPECT_EQ(ParagraphAt("   \n", 1), std::nullopt);
  EXPECT_EQ(ParagraphAt("", 0), std::nullopt);
}

// The map is 2 to 9 for "item one", -1 for the inserted space at position 8, then 13 onwards.
// Source offset 7 is therefore position 5, and 10 to 13 all give position 9.
TEST(Paragraph, Index) {
  auto p = LaidOutParagraphAt("- item one\n  continues here", 5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Index(0), 0);   // on the dropped marker: the first code point behind it
  EXPECT_EQ(p->Index(2), 0);
  EXPECT_EQ(p->Index(7), 5);
  EXPECT_EQ(p->Index(10), 9);  // the line feed: the first code point of the next line
  EXPECT_EQ(p->Index(13), 9);
  EXPECT_EQ(p->Index(100), static_cast<int>(p->Map.size()) - 1);
  EXPECT_EQ(Paragraph{}.Index(3), 0);
}

TEST(Helpers, MarkersPromptsItemsWidth) {
  auto end = [](std::u32string_view s) { return markerEnd(s, 0, static_cast<int>(s.size())); };
  // Bullets such as "-" need a space behind them to count, a glyph such as "•" does not, and
  // markers in a row are skipped together.
  EXPECT_EQ(end(U"- x"), 2);
  EXPECT_EQ(end(U"> > x"), 4);
  EXPECT_EQ(end(U"####### x"), 0);  // seven: the sixth is followed by '#'
  EXPECT_EQ(end(U"###### x"), 7);
  EXPECT_EQ(end(U"•x"), 1);
  EXPECT_EQ(end(U"-"), 0);
  EXPECT_EQ(end(U"- │ x"), 4);
  EXPECT_EQ(end(U"- "), 2);
  EXPECT_TRUE(startsPrompt(U"% make"));
  EXPECT_FALSE(startsPrompt(U"%make"));
  EXPECT_TRUE(startsItem(U"12. twelve"));
  EXPECT_FALSE(startsItem(U"12.twelve"));
  EXPECT_FALSE(startsItem(U"1."));
  EXPECT_TRUE(isWide(U'中'));
  EXPECT_TRUE(isWide(U'、'));
  EXPECT_TRUE(isWide(U'Ａ'));
  EXPECT_FALSE(isWide(U'a'));
}

}  // namespace
}  // namespace zindrel::core
