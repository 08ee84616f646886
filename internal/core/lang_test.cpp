/*
 * Checks the language table, script matching, detection and the fallback word window on short
 * literal texts. Each test stands alone, without fixtures. Many expectations sit right on a
 * threshold or a tie, so a change to a stop-word list, a letter hint or the candidates' order in
 * the detection can turn them. The cases that tell the Chinese variants apart also depend on the
 * conversion tables looksTraditional reads.
 */
#include "internal/core/lang.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zindrel::core {
namespace {

using ::testing::ElementsAre;

TEST(Languages, TableAndLookups) {
  ASSERT_EQ(Languages().size(), 11u);
  auto [ja, found] = LookupLang("ja");
  EXPECT_TRUE(found);
  EXPECT_EQ(ja.Name, "日语");
  EXPECT_EQ(ja.Script, ScriptJapanese);
  EXPECT_FALSE(ja.Spaced);
  auto [unknown, ok] = LookupLang("EN");  // case-sensitive
  EXPECT_FALSE(ok);
  EXPECT_EQ(unknown.Code, "en");
  EXPECT_EQ(LangByName("繁体中文")->Code, "zh-Hant");
  // The lookup goes by the Chinese display name; "English" is the entry's EnglishName and finds
  // nothing.
  EXPECT_EQ(LangByName("English"), std::nullopt);
  EXPECT_THAT(LangNames({"ja", "xx"}), ElementsAre("日语", "英语"));
  EXPECT_EQ(SpeechLocale("zh-Hant"), "zh-TW");
  EXPECT_EQ(SpeechLocale("zh-Hans"), "zh-CN");
  EXPECT_EQ(SpeechLocale("pt"), "pt-BR");
  EXPECT_EQ(SpeechLocale("xx"), "en-US");
  EXPECT_EQ(DictLangKey("zh-Hant"), "zh");
  EXPECT_EQ(DictLangKey("zh-Hans"), "zh");
  EXPECT_EQ(DictLangKey("fr"), "fr");
}

TEST(Languages, Scripts) {
  const Language ja = mustLang("ja");
  EXPECT_TRUE(ja.Matches("カタカナ"));
  EXPECT_TRUE(ja.Matches("漢字"));
  EXPECT_TRUE(ja.Matches("ー"));
  EXPECT_FALSE(ja.Matches("abc"));
  // One matching code point is enough, even behind a foreign letter.
  EXPECT_TRUE(mustLang("ko").Matches("x한"));
  EXPECT_FALSE(mustLang("ko").Matches("漢"));
  EXPECT_TRUE(mustLang("ru").Matches("мир"));
  EXPECT_TRUE(mustLang("zh-Hans").Matches("中"));
  EXPECT_FALSE(mustLang("zh-Hans").Matches("かな"));
  EXPECT_TRUE(mustLang("de").Matches("groß"));
  // Digits, a space and a malformed byte must not pass for Latin.
  EXPECT_FALSE(mustLang("en").Matches("123 \xff"));
  Language odd = mustLang("en");
  odd.Script = static_cast<Script>(42);  // unknown values behave as Latin
  EXPECT_TRUE(odd.Matches("abc"));
  EXPECT_FALSE(odd.Matches("中"));
  EXPECT_TRUE(isKana(U'ー'));
  EXPECT_FALSE(isKana(U'中'));
  EXPECT_TRUE(hasKana("東京タワー"));
  EXPECT_FALSE(hasKana("東京"));
}

TEST(DetectTextLang, Table) {
  // "Hello 世界" is Chinese because 2 Han reach 5 / 5 = 1. The German sentence collects four votes:
  // der, ist, nicht, hier. Empty and malformed texts score nothing and fall to English.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"これは本です", "ja"},
      {"中文", "zh-Hans"},
      {"漢語", "zh-Hant"},
      {"한국어", "ko"},
      {"Привет мир", "ru"},
      {"Hello 世界", "zh-Hans"},
      {"Hello world 世", "en"},  // 1 Han < 10 Latin / 5
      {"The cat is on the table", "en"},
      {"Der Hund ist nicht hier", "de"},
      {"", "en"},
      {"\xff\xfe", "en"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DetectTextLang(text), want) << text;
}

TEST(LatinLang, Votes) {
  // "the cat" has a score of only 1 and is English by fallback, not by winning. In the Italian
  // sentence è is both a stop word and a hint: Italian gets 4 + 2 = 6, French 1 + 2 = 3 from il
  // and è.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the cat", "en"},
      {"le chat et le chien", "fr"},
      {"¿Dónde está?", "es"},
      {"ç", "fr"},  // fr and pt tie at 2; fr comes first
      {"l'homme", "en"},  // one word, not "le"
      {"LE CHAT ET LE CHIEN", "fr"},
      {"o gato é muito bonito", "pt"},
      {"questo è il gatto della casa", "it"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(latinLang(text), want) << text;
}

TEST(DetectLang, WordInContext) {
  struct Case {
    std::string word, context, want;
  };
  // The same 東京 is Japanese or Traditional Chinese depending on kana in its context. "Haus" gets
  // das, ist and 2 for ß, 4 in all, while Portuguese gets 1 for das. "123" has no letter, so it
  // goes to the vote and ends as English.
  const std::vector<Case> cases = {
      {"東京", "ここは東京です", "ja"},
      {"北京", "北京是首都", "zh-Hans"},
      {"東京", "東京是首都", "zh-Hant"},
      {"Haus", "das Haus ist groß", "de"},
      {"123", "", "en"},
      {"한국", "", "ko"},
      {"слово", "", "ru"},
      {"...カナ", "", "ja"},  // the first letter decides, not the first code point
      {"chat", "le chat et le chien", "fr"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectLang(c.word, c.context), c.want) << c.word;
}

TEST(ScriptLang, NearestLetter) {
  EXPECT_EQ(ScriptLang("한국 사람", 2).Code, "ko");    // the space between two words
  EXPECT_EQ(ScriptLang("le chat et le chien", 4).Code, "en");  // Latin is English
  EXPECT_EQ(ScriptLang("ab カナ", 2).Code, "en");  // pos - 1 comes before pos + 1
  EXPECT_EQ(ScriptLang("ab カナ", 3).Code, "ja");
  EXPECT_EQ(ScriptLang("1234567", 3).Code, "en");
  // The text has two code points. From 5 the lowest probe is 3, still past the end; from 3, pos -
  // 2 reaches the last character.
  EXPECT_EQ(ScriptLang("漢語", 5).Code, "en");  // nothing within reach
  EXPECT_EQ(ScriptLang("漢語", 3).Code, "zh-Hant");
}

TEST(TranslateLangs, AvoidsSameLanguage) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(TranslateLangs("This is the book", "en"), (P{"en", "zh-Hans"}));
  // The variants differ, yet share the key "zh", so the target switches to English.
  EXPECT_EQ(TranslateLangs("这是一本书", "zh-Hant"), (P{"zh-Hans", "en"}));
  EXPECT_EQ(TranslateLangs("le chat et le chien", "en"), (P{"fr", "en"}));
  EXPECT_EQ(TranslateLangs("le chat et le chien", "fr"), (P{"fr", "en"}));
  EXPECT_EQ(TranslateLangs("This is the book", "ja"), (P{"en", "ja"}));
}

TEST(FallbackWordAt, WindowOfSix) {
  const std::string text = "我们今天去北京看长城";
  const Language zh = mustLang("zh-Hans");
  struct Case {
    int pos, start, end;
  };
  // The run covers all ten code points. Position 10 steps back to 9 and gives the same window as
  // 9; positions 0 and 3 are held at the run's start.
  for (const Case& c : std::vector<Case>{{5, 2, 8}, {0, 0, 6}, {9, 4, 10}, {10, 4, 10}, {3, 0, 6}}) {
    auto w = FallbackWordAt(text, c.pos, zh);
    ASSERT_TRUE(w) << c.pos;
    EXPECT_EQ(w->Start, c.start) << c.pos;
    EXPECT_EQ(w->End, c.end) << c.pos;
  }
  EXPECT_EQ(FallbackWordAt(text, 5, zh)->Text, "今天去北京看");
  EXPECT_EQ(FallbackWordAt("abc中文", 1, zh), std::nullopt);
  // Only a position equal to the length is taken as behind the last character; 3 is one beyond
  // that.
  EXPECT_EQ(FallbackWordAt("中文", 3, zh), std::nullopt);
  EXPECT_EQ(FallbackWordAt("中文", -1, zh), std::nullopt);
  EXPECT_EQ(FallbackWordAt("", 0, zh), std::nullopt);
  EXPECT_EQ(FallbackWordAt("ab 中文。", 4, zh), (Span{3, 5, "中文"}));
  // A malformed byte takes up one code point, so the word starts at 1, and it ends the run like
  // any foreign character.
  EXPECT_EQ(FallbackWordAt("\xff中文\xff", 2, zh), (Span{1, 3, "中文"}));
}

}  // namespace
}  // namespace zindrel::core
