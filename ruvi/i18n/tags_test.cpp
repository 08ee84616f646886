/*
 * Checks the locale tag functions against tables of literal inputs and exact expected strings, so
 * the expectations pin letter case, separators and subtag order too. Names that yield no language
 * must come back as an empty string, an empty list or left-to-right, depending on the function.
 * Expected scripts, parents and close languages rest on the CLDR data that ICU carries. The
 * declared-language test also depends on process-wide state.
 */
#include "ruvi/i18n/tags.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::i18n {
namespace {

// A POSIX name loses its codeset, and its modifier survives only as a script: in sr_RS@latin the
// modifier becomes Latn and lands between language and region, giving sr-Latn-RS, while
// de_DE.UTF-8@euro keeps nothing of euro.
TEST(Normalize, Names) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"de_DE.UTF-8@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
      {"sr_RS@Latin", "sr-Latn-RS"},
      {"en_US.UTF-8", "en-US"},
      {"  en_US.UTF-8 \n", "en-US"},
      {"C", ""},
      {"POSIX", ""},
      {"C.UTF-8", ""},
      {"", ""},
      {"   ", ""},
      {"und", ""},
      {"iw", "he"},
      {"in-ID", "id-ID"},
      {"EN-us", "en-US"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"de-DE-u-co-phonebk", "de-DE-u-co-phonebk"},
      {"en-XA", "en-XA"},
      {"!!!", ""},
      {"en--US", ""},
      {"en_US@", "en-US"},
      {"@latin", ""},
      {"xx_YY_ZZ_WW", ""},
      // Bibliographic, legacy and deprecated codes take their preferred form;
      // a replacement's script or region fills in only what the tag lacks.
      {"fre", "fr"},
      {"ger-CH", "de-CH"},
      {"chi", "zh"},
      {"sh", "sr-Latn"},
      {"sh_RS", "sr-Latn-RS"},
      {"sh-Cyrl", "sr-Cyrl"},
      {"tl", "fil"},
      {"scc", "sr"},
      {"sr-Qaai", "sr-Zinh"},
      {"und-Qaai", "und-Zinh"},
      {"en-UK", "en-GB"},
      {"de-DD", "de-DE"},
      {"hy-SU", "hy-AM"},  // a split region: where the language is spoken
      {"ru-SU", "ru-RU"},
      // Macro-language codes and the bare no stay as written.
      {"cmn", "cmn"},
      {"cmn-Hans-CN", "cmn-Hans-CN"},
      {"no", "no"},
      {"nb", "nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST(Normalize, HostileInputNeverCrashes) {
  EXPECT_EQ(Normalize(std::string(100000, 'a')), "");
  std::string many = "en";
  // Each pass adds a six-character piece such as -x0abc, and i % 10 makes the pieces repeat after
  // ten, so the name grows to about 30,000 characters full of duplicate subtags. The result is
  // discarded: returning at all is the check.
  for (int i = 0; i < 5000; i++) many += "-x" + std::to_string(i % 10) + "abc";
  (void)Normalize(many);
  // The explicit length 5 keeps the NUL and the letters after it; without it the string would end
  // after two bytes.
  EXPECT_EQ(Normalize(std::string("\xff\xfe\0de", 5)), "");
  EXPECT_EQ(Direction(std::string(4096, '-')), kLeftToRight);
  EXPECT_TRUE(chain(std::string(4096, '_')).empty());
}

TEST(Tag, SubtagsAndConfidence) {
  auto [t, ok] = parse("zh-TW");
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.Language().code, "zh");
  EXPECT_EQ(t.Language().confidence, Confidence::Exact);
  // The tag has no script, so Hant is inferred from zh with TW and rated High, while the language
  // and region written in it are Exact.
  EXPECT_EQ(t.Script().code, "Hant");
  EXPECT_EQ(t.Script().confidence, Confidence::High);
  EXPECT_EQ(t.Region().code, "TW");
  EXPECT_EQ(t.Region().confidence, Confidence::Exact);

  auto [u, uok] = parse("en-XA-u-nu-latn-x-priv");
  ASSERT_TRUE(uok);
  EXPECT_EQ(u.Extension('u'), "u-nu-latn");
  EXPECT_EQ(u.Extension('x'), "x-priv");
  EXPECT_EQ(u.Extension('t'), "");

  auto [none, nok] = parse("qaa");
  ASSERT_TRUE(nok);
  EXPECT_EQ(none.Script().confidence, Confidence::No);
  EXPECT_EQ(none.Script().code, "Zzzz");
}

TEST(Match, ConfidenceRule) {
  using V = std::vector<std::string>;
  struct Case {
    V preferred, available;
    std::string want;
  } cases[] = {
      {{"fr-CA"}, {"en", "fr"}, "fr"},
      {{"ja"}, {"en", "fr"}, ""},
      {{"de-AT"}, {"en", "de_DE"}, "de_DE"},
      {{"ja", "fr"}, {"en", "fr"}, "fr"},
      {{"fr"}, {"C", "!!", ""}, ""},
      {{"C", "", "???"}, {"en", "fr"}, ""},
      {{}, {"en"}, ""},
      {{"en"}, {}, ""},
      {{"zh-TW"}, {"en", "zh-Hans", "zh-Hant"}, "zh-Hant"},
      // Close languages count, merely related ones and other scripts do not.
      {{"no"}, {"en", "nb"}, "nb"},
      {{"gsw"}, {"en", "de"}, "de"},
      {{"uk"}, {"en", "ru"}, ""},
      {{"ca"}, {"en", "es"}, ""},
      {{"sr-Latn"}, {"en", "sr"}, ""},
      {{"zh-Hant"}, {"en", "zh"}, ""},
      // A weak match of the first language does not hide a good one of the next.
      {{"sr-Latn", "en"}, {"sr", "en"}, "en"},
      {{"uk", "en-GB"}, {"ru", "en"}, "en"},
  };
  for (const auto& c : cases) {
    // The result must be the available entry as written: de-AT yields de_DE with its underscore,
    // not the normalised de-DE.
    EXPECT_EQ(Match(c.preferred, c.available), c.want)
        << ::testing::PrintToString(c.preferred) << " in " << ::testing::PrintToString(c.available);
  }
}

TEST(Direction, Scripts) {
  for (const char* rtl : {"ar", "he", "fa", "ur", "ar-XB", "az-Arab", "iw"})
    EXPECT_EQ(Direction(rtl), kRightToLeft) << rtl;
  for (const char* ltr : {"en", "zh-Hans", "en-XA", "", "nonsense!", "qaa", "az"})
    EXPECT_EQ(Direction(ltr), kLeftToRight) << ltr;
}

// A parent is not always the tag cut by one subtag: pt-AO goes to pt-PT, and zh-Hant goes to the
// root, because plain zh would mean another script.
TEST(Parent, Rules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"en-GB", "en-001"},   {"en-001", "en"},         {"en", ""},
      {"es-MX", "es-419"},   {"es-419", "es"},         {"pt-AO", "pt-PT"},
      {"nb", "no"},          {"zh-Hant", ""},          {"zh-Hant-TW", "zh-Hant"},
      {"zh-Hant-MO", "zh-Hant-HK"}, {"sr-Latn", ""},   {"sr-Cyrl", "sr"},
      {"de-DE-u-co-phonebk", "de"}, {"en_GB.UTF-8", "en-001"}, {"", ""},
      {"und", ""},           {"ru-Latn", ""},          {"de-CH-1996", "de-CH"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parent(c.in), c.want) << c.in;
}

// Each entry is the parent of the one before it, ending ahead of the root. The long tag has a
// language, a region and eight variants, so cutting one subtag at a time would give ten entries
// without the cap.
TEST(Chain, FallbackLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(chain("en-GB"), (V{"en-GB", "en-001", "en"}));
  EXPECT_EQ(chain("zh-Hant-MO"), (V{"zh-Hant-MO", "zh-Hant-HK", "zh-Hant"}));
  EXPECT_EQ(chain("sr-Cyrl"), (V{"sr-Cyrl", "sr"}));
  EXPECT_EQ(chain("en-GB-u-nu-latn"), (V{"en-GB", "en-001", "en"}));
  EXPECT_TRUE(chain("").empty());
  EXPECT_TRUE(chain("C").empty());
  // A long variant list shortens one subtag at a time, capped at 8 entries.
  EXPECT_EQ(chain("de-DE-1901-1996-abcde-bcdef-cdefg-defgh-efghi-fghij").size(), 8u);
}

// The first check needs a process in which nothing has been declared yet, so a second run within
// the same process fails there.
TEST(Languages, DeclareOnlyGrows) {
  EXPECT_TRUE(Languages().empty());
  declare("en", {"de", "", "en"});
  declare("", {"de"});
  EXPECT_EQ(Languages(), (std::vector<std::string>{"en", "de"}));
}

}  // namespace
}  // namespace ruvi::i18n
