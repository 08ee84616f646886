/*
 * Checks prompts in two ways: whole chats are compared with stored golden files, and single rules
 * are checked with short inline texts. The inline tests cover the language fallbacks, which parts
 * a user prompt leaves out, where a clipped context begins and ends, and how answer lines are
 * labelled. For the streaming reader, ParseExplanation is the reference: after every step both
 * must give the same lines.
 */
#include "internal/core/prompts.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "internal/core/storetest.hpp"

namespace zindrel::core {
namespace {

// A chat as one text: system prompt, user prompt and token limit, between rules.
std::string render(const Chat& c) {
  // The token limit is part of the text, so a changed limit shows up as a golden difference too.
  return c.System + "\n-----\n" + c.User + "\n-----\n" + std::to_string(c.MaxTokens) + "\n";
}

// Compares got with testdata/<name>; ZR_UPDATE_GOLDEN=1 rewrites the file instead.
void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name;
  // A variable that is set but empty counts as unset; any other value, even "0", rewrites the
  // file.
  if (const char* u = std::getenv("ZR_UPDATE_GOLDEN"); u && *u) {
    std::ofstream(path, std::ios::binary) << got;
    // A rewriting run compares nothing, so it passes whatever the prompts contain; only a later
    // run without the variable checks them.
    return;
  }
  // If nothing can be read, the text is compared with an empty one and the test fails with the
  // path in its message.
  EXPECT_EQ(got, storetest::ReadFile(path).value_or("")) << "golden file " << path;
}

TEST(Prompts, Golden) {
  // The sentence has spaces around it to be trimmed, and the paragraph adds text before and after
  // it, so it is sent as well. Line is filled in but must not appear, because a sentence takes its
  // place.
  ExplainRequest withSentence{
      .Word = "flag",
      .Line = "use the --force flag",
      .App = "Terminal",
      .Sentence = "  Use the --force flag with care.  ",
      .Paragraph = "Be careful. Use the --force flag with care. password=hunter2",
      .SourceLang = "en",
      .TargetLang = "zh-Hans",
  };
  expectGolden("explain_sentence.txt", render(explainChat(withSentence)));

  // A sentence of spaces counts as missing, so the lines are used and the paragraph is ignored.
  // The empty next line is left out, and equal languages ask for a paraphrase.
  ExplainRequest lines{
      .Word = "token",
      .Line = "export TOKEN=ghp_abcdefghijklmnopqrstuvwx",
      .PrevLine = "# set up",
      .NextLine = "",
      .Sentence = "  ",
      .Paragraph = "ignored without a sentence",
      .SourceLang = "en",
      .TargetLang = "en",
  };
  expectGolden("explain_lines.txt", render(explainChat(lines)));

  // The text keeps its outer spaces and its blank line, while the context is trimmed.
  TranslateRequest tr{
      .Text = "  Le chat dort.\n\nIl fait beau.  ",
      .Context = " Dans la maison. ",
      .SourceLang = "fr",
      .TargetLang = "zh-Hant",
  };
  expectGolden("translate_context.txt", render(translateChat(tr)));

  // The paragraph equals the sentence and is therefore not repeated. The empty codes stand for
  // English and Simplified Chinese, and the two exchanges must appear in the order given.
  FollowUpRequest fu{
      .Word = "run",
      .Sentence = "They run every day.",
      .Paragraph = "They run every day.",
      .Explanation = "  MEANING: 跑\nEXPLAIN: 跑步  ",
      .History = {{"Q1?", "A1."}, {"Q2?", "A2."}},
      .Question = "Other meanings?",
      .SourceLang = "",
      .TargetLang = "",
  };
  expectGolden("followup.txt", render(followUpChat(fu)));

  // The prompt does not end in a line feed, so one is added to match the golden file.
  expectGolden("polish_ja.txt", PolishPrompt("ja") + "\n");
}

TEST(Prompts, LanguagePairFallbacks) {
  auto [s, t] = langPair("", "");
  EXPECT_EQ(s.Code, "en");
  EXPECT_EQ(t.Code, "zh-Hans");
  std::tie(s, t) = langPair("xx", "yy");
  EXPECT_EQ(s.Code, "en");
  EXPECT_EQ(t.Code, "zh-Hans");
  std::tie(s, t) = langPair("ja", "de");
  EXPECT_EQ(s.Code, "ja");
  EXPECT_EQ(t.Code, "de");

  const std::string translate = "a natural Simplified Chinese translation of the sentence the word is in";
  const std::string paraphrase = "a plain paraphrase of that sentence in English";
  std::string p = SystemPrompt("en", "zh-Hans");
  // The task for the SENTENCE label closes the system prompt, so comparing its end shows which of
  // the two wordings was chosen.
  EXPECT_EQ(p.substr(p.size() - translate.size()), translate);
  p = SystemPrompt("en", "en");
  EXPECT_EQ(p.substr(p.size() - paraphrase.size()), paraphrase);
  EXPECT_NE(PolishPrompt("").find("Rewrite it in English so"), std::string::npos);
}

TEST(Prompts, ExplainUserPrompt) {
  // Without a sentence the line is always there, even when empty.
  EXPECT_EQ(explainChat({.Word = "w"}).User, "Word: w\nLine: \n");
  // A paragraph equal to the sentence after trimming is left out.
  auto c = explainChat({.Word = "w", .Line = "l", .Sentence = "s.", .Paragraph = " s. "});
  EXPECT_EQ(c.User, "Word: w\nSentence: s.\n");
  EXPECT_EQ(c.MaxTokens, 400);
  // Context equal to the text or blank is not sent.
  EXPECT_EQ(translateChat({.Text = " hi ", .Context = "hi"}).User, " hi ");
  EXPECT_EQ(translateChat({.Text = "hi", .Context = " \n "}).User, "hi");
}

// n code points: "x" repeated, with marker at code point at.
std::string filler(std::size_t n, std::size_t at, const std::string& marker) {
  std::string s;
  for (std::size_t i = 0; i < n;) {
    // The marker counts with its own length, so the total stays n as long as the marker fits: for
    // 3000, 1500 and "FOCUS" there are 1500 fill characters, the 5 of the marker and 1495 more.
    if (i == at && !marker.empty()) {
      s += marker;
      i += base::utf8::RuneCount(marker);
    } else {
      // The fill character takes three bytes in UTF-8, so a clip that mixed up bytes and code
      // points would fail the test.
      s += "字";
      ++i;
    }
  }
  return s;
}

TEST(Prompts, ClipContext) {
  const std::string focus = "FOCUS";
  const std::string text = filler(3000, 1500, focus);
  std::string got = ClipContext(text, focus, 1200);
  // The focus's centre (1502) sits in the middle of the window [902, 2102).
  EXPECT_EQ(got, "…" + text.substr(base::utf8::ByteOffset(text, 902),
                                   base::utf8::ByteOffset(text, 2102) -
                                       base::utf8::ByteOffset(text, 902)) +
                     "…");
  // The window of 1200 plus one ellipsis at each end.
  EXPECT_EQ(base::utf8::RuneCount(got), 1202u);

  auto prefix = [](const std::string& s, std::size_t n) {
    return s.substr(0, base::utf8::ByteOffset(s, n));
  };
  // The centre is 592, less than half of 1200, so the window starts at 0 and only the end is cut.
  const std::string early = filler(3000, 590, focus);
  EXPECT_EQ(ClipContext(early, focus, 1200), prefix(early, 1200) + "…");
  EXPECT_EQ(ClipContext(text, "absent", 1200), prefix(text, 1200) + "…");
  EXPECT_EQ(ClipContext(text, "", 1200), prefix(text, 1200) + "…");
  // Exactly at the limit: nothing is cut and no ellipsis is added.
  const std::string exact = filler(1200, 0, "");
  EXPECT_EQ(ClipContext(exact, "x", 1200), exact);
  // The centre is 2992, which would start the window at 2392 and run past the end; it moves back
  // to 1800 and keeps its full length, with no ellipsis at the end.
  const std::string tail = filler(3000, 2990, focus);
  std::string tailClip = ClipContext(tail, focus, 1200);
  EXPECT_EQ(tailClip, "…" + tail.substr(base::utf8::ByteOffset(tail, 1800)));
}

TEST(Prompts, ParseExplanation) {
  using L = ExplainLine;
  struct Case {
    std::string in;
    std::vector<L> want;
  };
  // Labels match in any case, with an ASCII or a full-width colon and with spaces before it. A
  // repeated label gives a line each time; nothing is merged.
  const Case cases[] = {
      {"MEANING: 跑\nEXPLAIN:  跑步的意思 \nSENTENCE: 他们每天跑步。",
       {{ExplainMeaning, "跑"}, {ExplainExplanation, "跑步的意思"}, {ExplainSentence, "他们每天跑步。"}}},
      {"meaning：跑\nExplanation : a word\n语境义：奔跑\n解释: x\n整句：y",
       {{ExplainMeaning, "跑"},
        {ExplainExplanation, "a word"},
        {ExplainMeaning, "奔跑"},
        {ExplainExplanation, "x"},
        {ExplainSentence, "y"}}},
      // Labels still arriving, labels without a colon or without text.
      {"MEAN", {}},
      {"e", {}},
      {"语", {}},
      {"MEANING", {}},
      {"MEANING:", {}},
      {"MEANING: a\nEXPL", {{ExplainMeaning, "a"}}},
      // Not labels.
      {"Note: see above", {{ExplainText, "Note: see above"}}},
      {"SENTENCES: many", {{ExplainText, "SENTENCES: many"}}},
      {"MEANINGFUL words", {{ExplainText, "MEANINGFUL words"}}},
      {"\n  \nplain text\n", {{ExplainText, "plain text"}}},
      {"MEANING: a\nMEANING: b", {{ExplainMeaning, "a"}, {ExplainMeaning, "b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseExplanation(c.in), c.want) << c.in;
  }
}

// Read piece by piece as it streams, an answer gives at every step the lines the
// whole parse of what arrived gives; an answer that does not extend the one read
// before (replaced, shortened, changed in a finished line) is read afresh.
TEST(Prompts, ExplanationReaderFollowsTheWholeParse) {
  const std::string answers[] = {
      "MEANING: 跑\nEXPLAIN:  跑步的意思 \nSENTENCE: 他们每天跑步。",
      "meaning：跑\r\nExplanation : a word\n\n语境义：奔跑\n解释: x\n整句：y\n",
      "MEANING: a\nMEANING: b\nplain\n  \nSENTENCES: many",
  };
  for (const std::string& a : answers) {
    // The pieces are counted in bytes, so the small ones also stop inside a multi-byte character,
    // as a stream may.
    for (std::size_t piece : {1, 2, 5, 64}) {
      SCOPED_TRACE(::testing::Message() << a << " in pieces of " << piece);
      ExplanationReader r;
      // Starts with an empty answer, and the minimum makes the last step end exactly at the full
      // answer, which the break below relies on.
      for (std::size_t n = 0;; n = std::min(a.size(), n + piece)) {
        const std::string_view got = std::string_view(a).substr(0, n);
        EXPECT_EQ(r.Read(got), ParseExplanation(got)) << n;
        // An unchanged answer takes the early return in Read, which must give the same lines
        // again.
        EXPECT_EQ(r.Read(got), ParseExplanation(got)) << "read twice at " << n;
        if (n == a.size()) break;
      }
    }
  }
  ExplanationReader r;
  // The second step is as long as the first and differs only in a finished line, so comparing
  // lengths alone would miss it. The third is a shortened answer, and "EXPLAIN: c" extends the
  // empty one before it.
  const std::string steps[] = {"MEANING: a\nEXPLAIN: b\nSENT", "MEANING: x\nEXPLAIN: b\nSENT", "MEANING: x\n",
                               "", "EXPLAIN: c", "MEANING: x\nEXPLAIN: b\nSENTENCE: y"};
  for (const std::string& s : steps) EXPECT_EQ(r.Read(s), ParseExplanation(s)) << s;
}

}  // namespace
}  // namespace zindrel::core
