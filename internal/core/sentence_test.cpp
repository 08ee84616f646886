/*
 * Checks the splitter, the lookup by position and the similarity measure, largely through tables
 * of inputs and expected results. The split table compares only the texts; separate cases fix the
 * offsets, which count code points and exclude the end. Similarity is run in both argument orders.
 */
#include "internal/core/sentence.hpp"

#include <gtest/gtest.h>

namespace zindrel::core {
namespace {

std::vector<std::string> Texts(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.Text);
  return out;
}

TEST(Sentences, Table) {
  // Several cases are near pairs: "e.g." before a capital and "Fig." before a digit must not
  // split, while "dollars. 10" must. The \xff byte comes back as U+FFFD because the texts are
  // encoded again from decoded code points.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Dr. Smith went home. He slept.", {"Dr. Smith went home.", "He slept."}},
      {"Mr. and Mrs. Smith. Fine.", {"Mr. and Mrs. Smith.", "Fine."}},
      {"See e.g. The book.", {"See e.g. The book."}},
      {"See Fig. 3 here.", {"See Fig. 3 here."}},
      {"J. Smith is here. Yes!", {"J. Smith is here.", "Yes!"}},
      {"Pi is 3.14 today. OK", {"Pi is 3.14 today.", "OK"}},
      {"Wait... then run. Wait... Then run.", {"Wait... then run.", "Wait...", "Then run."}},
      {"Hi!! What?! (No.) Yes.", {"Hi!!", "What?!", "(No.)", "Yes."}},
      {"Is it? yes it is.", {"Is it? yes it is."}},
      {"你好。世界！很好", {"你好。", "世界！", "很好"}},
      {"他说：“走！”然后走了。", {"他说：“走！”", "然后走了。"}},
      {"End.中文", {"End.", "中文"}},
      {"It costs 5 dollars. 10 more.", {"It costs 5 dollars.", "10 more."}},
      {"U.S. Army won. Then?", {"U.S. Army won.", "Then?"}},
      {"Open file.txt now. Done", {"Open file.txt now.", "Done"}},
      {"Really… Yes.", {"Really…", "Yes."}},
      {"The end.\n\n“Next” one.", {"The end.", "“Next” one."}},
      {"no terminator at all  ", {"no terminator at all"}},
      {"", {}},
      {" \n\t ", {}},
      {"Bad \xff byte. Next.", {"Bad \uFFFD byte.", "Next."}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Texts(Sentences(text)), want) << text;
}

TEST(Sentences, Offsets) {
  EXPECT_EQ(Sentences("Hello world. This is a test."),
            (std::vector<Span>{{0, 12, "Hello world."}, {13, 28, "This is a test."}}));
  // The curly quotes take three bytes each in UTF-8 but count as one, so the closing quote at 14
  // gives the end 15.
  EXPECT_EQ(Sentences("He said “Stop.” Then left.").front(), (Span{0, 15, "He said “Stop.”"}));
  EXPECT_EQ(Sentences("  lead. "), (std::vector<Span>{{2, 7, "lead."}}));
  EXPECT_EQ(Sentences("中文。 Next"), (std::vector<Span>{{0, 3, "中文。"}, {4, 8, "Next"}}));
}

TEST(SentenceAt, Positions) {
  // Position 4 is the space after "One.", whose end 4 is not above 4, so the next sentence is
  // chosen.
  EXPECT_EQ(SentenceAt("One. Two. Three.", 4), (Span{5, 9, "Two."}));
  EXPECT_EQ(SentenceAt("One. Two. Three.", 0), (Span{0, 4, "One."}));
  EXPECT_EQ(SentenceAt("One. Two.", 100), (Span{5, 9, "Two."}));
  EXPECT_EQ(SentenceAt("One. Two.", 9), (Span{5, 9, "Two."}));
  EXPECT_EQ(SentenceAt("One. Two.", -3), (Span{0, 4, "One."}));
  EXPECT_EQ(SentenceAt("", 0), std::nullopt);
  EXPECT_EQ(SentenceAt("   ", 1), std::nullopt);
}

TEST(Similarity, Table) {
  struct Case {
    std::string a, b;
    double want;
  };
  // "kitten" to "sitting" takes 3 edits over a length of 7. In the last pair each bad byte decodes
  // to one U+FFFD, so both sides are equal.
  const std::vector<Case> cases = {
      {"abc", "abd", 2.0 / 3},
      {"a b", "ab", 1},
      {"", "", 1},
      {" \n", "\t", 1},
      {"flaw", "lawn", 0.5},
      {"abc", "", 0},
      {"kitten", "sitting", 1 - 3.0 / 7},
      {"中文字", "中文", 1 - 1.0 / 3},
      {"\xff\xfe", "\uFFFD\uFFFD", 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Similarity(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(Similarity(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace zindrel::core
