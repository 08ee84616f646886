/*
 * Checks which key a language tag resolves to and what newText builds from that key: number style,
 * direction, texts and megabyte counts. The built-in cases take their keys from translations(),
 * while the script and region cases pass a list of their own and so do not depend on which
 * languages are built in. The override tests follow the order in which texts are filled: override,
 * built-in language, English.
 */
#include <gtest/gtest.h>

#include "ruvi/plugins/updater/text.hpp"

namespace ruvi::updater {
namespace {

TEST(UpdaterLanguage, MatchesTheBuiltInKeys) {
  struct Case {
    const char *tag, *want;
  };
  // zh-Latn must not reach zh-Hans through the shared base language, and ar ends at en because it
  // has no built-in texts. Repeated or trailing separators and unknown parts are passed over.
  for (auto c : {Case{"zh", "zh-Hans"},        Case{"zh-CN", "zh-Hans"},     Case{"zh_SG", "zh-Hans"},
                 Case{"zh-Hans-CN", "zh-Hans"}, Case{"zh-TW", "zh-Hant"},     Case{"zh_HK", "zh-Hant"},
                 Case{"zh-MO", "zh-Hant"},     Case{"zh-Hant-CN", "zh-Hant"}, Case{"zh-Latn", "en"},
                 Case{"pt", "pt-BR"},          Case{"pt-PT", "pt-BR"},       Case{"pt_BR", "pt-BR"},
                 Case{"en-GB", "en"},          Case{"en", "en"},             Case{"de_DE.UTF-8", "de"},
                 Case{"de-AT", "de"},          Case{"", "en"},               Case{"--", "en"},
                 Case{"ar", "en"},             Case{"sr_RS@latin", "en"},    Case{"FR_ca", "fr"},
                 Case{"es-419", "es"},         Case{"ja-JP-u-ca-japanese", "ja"}}) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : translations()) keys.push_back(k);
    EXPECT_EQ(matchLanguage(c.tag, keys), c.want) << c.tag;
    // With no overrides newText gathers the same keys, so both ways must agree.
    EXPECT_EQ(newText(c.tag, {}).lang, c.want) << c.tag;
  }
}

TEST(UpdaterLanguage, ScriptsAndRegionsAsTheyAreWritten) {
  // A numeric region, a region replacing an earlier one, an exact script-region key.
  std::vector<std::string> keys{"es-419", "sr-Latn", "sr-Latn-ME", "de-CH"};
  EXPECT_EQ(matchLanguage("es_419", keys), "es-419");
  EXPECT_EQ(matchLanguage("sr-latn", keys), "sr-Latn");
  // The parts become sr, Latn and ME whatever their case, and the longest candidate is tried
  // before sr-Latn.
  EXPECT_EQ(matchLanguage("SR_LATN_me", keys), "sr-Latn-ME");
  EXPECT_EQ(matchLanguage("de-AT-CH", keys), "de-CH");
  EXPECT_EQ(matchLanguage("de", keys), "de-CH");  // through the base language
  EXPECT_EQ(baseLanguage("pt-BR"), "pt");
  EXPECT_EQ(baseLanguage("DE"), "de");
}

TEST(UpdaterLanguage, NumberStyleAndDirection) {
  struct Case {
    const char* lang;
    bool comma, rtl;
  };
  // Without an override ar resolves to en, so it is neither comma style nor right to left here.
  for (auto c : {Case{"de", true, false}, Case{"pt", true, false}, Case{"ja", false, false},
                 Case{"ko", false, false}, Case{"zh-Hans", false, false}, Case{"zh-Hant", false, false},
                 Case{"en", false, false}, Case{"ar", false, false}}) {
    auto t = newText(c.lang, {});
    EXPECT_EQ(t.comma, c.comma) << c.lang;
    EXPECT_EQ(t.rtl, c.rtl) << c.lang;
  }
}

// Apart from its title, an Arabic override is filled from English. Putting the English title back
// makes the two comparable as a whole.
TEST(UpdaterLanguage, AnOverrideOfItsOwnLanguage) {
  auto t = newText("ar", {{"ar", {.Title = "تحديث البرامج"}}});
  EXPECT_EQ(t.lang, "ar");
  EXPECT_EQ(t.Title, "تحديث البرامج");
  Strings rest = t;
  rest.Title = english().Title;
  EXPECT_EQ(rest, english());
  EXPECT_TRUE(t.rtl);
  EXPECT_FALSE(t.comma);
}

// Both "DE" and "de" are keys here and the capitals sort first. The comma style is looked up by
// exact spelling too, so it stays off.
TEST(UpdaterLanguage, AnOverrideSpelledDifferentlyIsMatchedFirst) {
  auto t = newText("de", {{"DE", {.Title = "Aktualisierung"}}});
  EXPECT_EQ(t.lang, "DE");
  EXPECT_EQ(t.Title, "Aktualisierung");
  EXPECT_EQ(t.MenuItem, english().MenuItem);  // not the built-in German
  EXPECT_FALSE(t.comma);
}

TEST(UpdaterLanguage, AnOverrideReplacesTheBuiltInTextsAsAWhole) {
  auto t = newText("fr-FR", {{"fr", {.Title = "Mises à jour", .Skip = "Passer"}}});
  EXPECT_EQ(t.lang, "fr");
  EXPECT_EQ(t.Title, "Mises à jour");
  EXPECT_EQ(t.Skip, "Passer");
  EXPECT_EQ(t.Cancel, "Annuler");  // the built-in French fills the rest
  EXPECT_TRUE(t.comma);
  auto other = newText("it", {{"fr", {.Title = "Mises à jour"}}});
  EXPECT_EQ(other.Title, "Aggiornamento software");
}

TEST(UpdaterLanguage, Megabytes) {
  struct Case {
    const char* lang;
    std::int64_t bytes;
    std::string want;
  };
  // Exact halves go to the even tenth: 1.25 gives 1.2, 1.35 gives 1.4 and 0.05 gives 0.0, while
  // one byte more than 1.25 gives 1.3. French and Russian put a no-break space before the unit.
  for (const auto& c : {Case{"en", 12'345'678, "12.3 MB"}, Case{"de", 12'345'678, "12,3 MB"},
                        Case{"fr", 12'345'678, "12,3\u00a0Mo"}, Case{"en", 1'250'000, "1.2 MB"},
                        Case{"en", 1'350'000, "1.4 MB"}, Case{"en", 1'250'001, "1.3 MB"},
                        Case{"en", 0, "0.0 MB"}, Case{"en", 49'999, "0.0 MB"}, Case{"en", 50'000, "0.0 MB"},
                        Case{"en", 150'000, "0.2 MB"}, Case{"ru", 5'000'000, "5,0\u00a0МБ"},
                        Case{"en", INT64_MAX, "9223372036854.8 MB"}, Case{"en", -1'500'000, "-1.5 MB"}}) {
    EXPECT_EQ(newText(c.lang, {}).megabytes(c.bytes), c.want) << c.lang << " " << c.bytes;
  }
}

}  // namespace
}  // namespace ruvi::updater
