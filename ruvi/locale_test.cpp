/*
 * Checks how the shown locale, the region, Ruvi's own texts and the language list given to the
 * backend are worked out and kept up to date. The first cases call helpers in internal with fixed
 * input. The later ones drive the running application: they change the fake system or the
 * environment, ask for an update, then compare App, the backend's record and what listeners were
 * told. That application is shared between cases, so cases that change the system put it back, and
 * backend calls are counted from a starting value. Only declared languages need a fresh
 * application, which a child process supplies.
 */
#include "ruvi/locale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/hostilefiletest.hpp"
#include "base/text.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/i18n/catalog.hpp"
#include "ruvi/i18n/tags.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

// The application of the test program declares no catalogue languages, so it shows
// "en" unless a pseudo-locale is chosen; cases with declared languages run in children.
namespace ruvi {
namespace {

using testing::Be;
using testing::EnvVar;
using testing::RunChild;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Fixes the order of precedence: the explicit choice, then the preferred languages in the user's
// order, then the first application language. In the fourth row ja matches nothing, and de-AT
// falls back to the declared de.
TEST(LocaleTest, Resolution) {
  struct tc {
    std::string chosen;
    Strings preferred, app;
    std::string want;
  };
  const tc cases[] = {
      {"en-XA", {"de"}, {"en", "de"}, "en-XA"},  // a pseudo-locale is shown although no catalogue has it
      {"", {"ja", "fr"}, {"en"}, "en"},
      {"", {"ja"}, {"en", "de"}, "en"},  // nothing matches: the first application language
      {"", {"ja", "de-AT"}, {"en", "de"}, "de"},
      {"fr", {"de"}, {"en", "de", "fr"}, "fr"},  // the choice comes first
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::resolveLocale(c.chosen, c.preferred, c.app), c.want) << c.chosen << " " << c.want;
  // Two of the six tags survive: en_US is rewritten as en-US, the empty one and "!!" are dropped,
  // and en-US and en-us count as repeats of the first.
  EXPECT_EQ(internal::normalizeTags({"en_US", "", "en-US", "!!", "de", "en-us"}), (Strings{"en-US", "de"}));
  // The shown locale leads and the preferred languages follow. Repeats are found without regard to
  // case, so both EN-gb and en-GB vanish from the preferred list.
  shownLocale s{"en-GB", {"EN-gb", "de", "en-GB", "fr"}, {}};
  EXPECT_EQ(internal::webLanguages(s), (Strings{"en-GB", "de", "fr"}));
}

TEST(LocaleTest, RegionLocaleTakesTheRegionOverride) {
  // The first two letters of the rg value become the region in upper case and the script is kept,
  // so zh_Hans_CN with twzzzz gives zh-Hans-TW. Keys match in either case, other keywords are
  // ignored, and an identifier without a language gives an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"en_US@rg=gbzzzz", "en-GB"},
      {"zh_Hans_CN@rg=twzzzz", "zh-Hans-TW"},
      {"en_US@calendar=japanese", "en-US"},
      {"en_US", "en-US"},
      {"en@rg=gbzzzz", "en-GB"},
      {"en_US@RG=dezzzz", "en-DE"},
      {"en_US@rg=gbzzzz;calendar=gregorian;rg=frzzzz", "en-FR"},  // the last one counts
      {"en_US@rg=g", "en-US"},                                    // too short
      {"@rg=gbzzzz", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(internal::regionLocale(id), want) << id;
  // A region may be three digits, and a script subtag such as Hans must not be taken for one.
  EXPECT_EQ(internal::regionCode("es-419"), "419");
  EXPECT_EQ(internal::regionCode("zh-Hans-CN"), "CN");
  EXPECT_EQ(internal::regionCode("en"), "");
}

// A system value in range wins over the locale's convention. Here -1 and 7 are rejected as
// weekdays, and 0 and 13 as hour cycles.
TEST(LocaleTest, RegionValuesOutOfRangeComeFromTheRegionLocale) {
  auto r = internal::regionOf({"en_US", 3, 24}, {});
  EXPECT_EQ(r.Locale, "en-US");
  EXPECT_EQ(r.FirstWeekday, 3);
  EXPECT_EQ(r.HourCycle, 24);
  r = internal::regionOf({"de_DE", -1, 0}, {});
  EXPECT_EQ(r.FirstWeekday, i18n::FirstWeekday("de-DE"));
  EXPECT_EQ(r.HourCycle, i18n::HourCycle("de-DE"));
  r = internal::regionOf({"", 7, 13}, {"en-US"});  // no identifier: the first preferred language
  EXPECT_EQ(r.Locale, "en-US");
  EXPECT_EQ(r.FirstWeekday, 0);
  EXPECT_EQ(r.HourCycle, 12);
  // With neither an identifier nor a preferred language, the fixed fallback is weekday 1 and a
  // 24-hour clock.
  r = internal::regionOf({"", -1, 0}, {});
  EXPECT_EQ(r.Locale, "");
  EXPECT_EQ(r.FirstWeekday, 1);
  EXPECT_EQ(r.HourCycle, 24);
}

TEST(LocaleTest, MissingTranslationsOneLinePerLanguage) {
  const Strings translated{"zh-Hans", "zh-Hant"};
  // Two of the four languages are reported. en and fr give no entry, while zh-Hant-HK is matched
  // to the translation zh-Hant, which is the second half of its pair.
  auto missing = internal::missingTranslations({"en", "zh-Hans", "zh-Hant-HK", "fr"}, translated, {"en"});
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], (std::pair<std::string, std::string>{"zh-Hans", "zh-Hans"}));
  EXPECT_EQ(missing[1].second, "zh-Hant");
  // A language in the third list already has its strings, so it is left out.
  EXPECT_EQ(internal::missingTranslations({"zh-Hans"}, translated, {"en", "zh-Hans"}).size(), 0u);
  auto line = internal::missingTranslationLine("zh-Hans", "zh-Hans");
  EXPECT_TRUE(line.starts_with("ruvi: the app is written in zh-Hans, but Ruvi's own strings are in English there: "))
      << line;
  EXPECT_TRUE(line.ends_with(", as the code ruvi generate writes for an app's catalogs does, or translate them with "
                             "keys \"ruvi.<key>\" in the app's catalog"))
      << line;
  // The message has to stay on one line, since the child-process case below counts warnings by
  // line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(LocaleTest, StartPublishesTheLocaleTheTextsAndTheLanguages) {
  EXPECT_EQ(App.Locale(), "en");
  EXPECT_EQ(App.Region().Locale, "en-US");
  EXPECT_EQ(currentLocale(), "en");
  auto fn = i18n::localeFunc();
  ASSERT_TRUE(fn);
  EXPECT_EQ((*fn)(), "en");
  auto t = platform::CurrentTexts();
  EXPECT_EQ(t.OK, "OK");
  EXPECT_EQ(t.Cancel, "Cancel");
  EXPECT_EQ(t.Open, "Open");
  EXPECT_EQ(t.Save, "Save");
  EXPECT_EQ(t.SelectFolder, "Select Folder");
  // The explicit length 7 keeps the NUL after the six characters of "About "; built from the
  // literal alone, the string would end before it.
  EXPECT_EQ(t.About, std::string("About \0", 7));
  EXPECT_EQ(std::count(t.About.begin(), t.About.end(), '\0'), 1);
  // The shown locale comes first, followed by the system's preferred languages.
  EXPECT_EQ(onMainValue([] { return Be()->app().languages; }), (Strings{"en", "en-US"}));
}

// Records what one system locale change tells.
struct told {
  Strings locales;
  std::vector<i18n::Region> regions;
  Remover a, b;
  told() {
    // Both listeners capture this, so the object has to stay where it was built while they are
    // registered.
    a = App.OnLocaleChanged([this](const std::string& l) { locales.push_back(l); });
    b = App.OnRegionChanged([this](const i18n::Region& r) { regions.push_back(r); });
  }
  // Unregisters before the vectors go away; a later change would otherwise write into a destroyed
  // object.
  ~told() {
    a();
    b();
  }
};

void systemChange(const std::function<void(platformtest::App&)>& script) {
  // The script and the refresh share one main-thread function, so no other queued work runs
  // between them. onMain waits for it, which lets the assertions that follow read the result
  // directly.
  onMain([&] {
    script(Be()->app());
    refreshSystemLocale();
  });
}

TEST(LocaleTest, SystemChangeOfPreferredLanguagesOnlyReachesTheBackend) {
  told seen;
  // Earlier cases have already caused calls on the shared backend, so only the difference from
  // this count means anything.
  int before = Be()->app().Count("SetLanguages");
  systemChange([](platformtest::App& a) { a.preferredLanguages = {"fr_FR", "en-US"}; });
  EXPECT_EQ(Be()->app().Count("SetLanguages"), before + 1);
  // fr_FR arrives normalised as fr-FR. The shown locale stays en, as the application declares no
  // French, so no listener hears of the change.
  EXPECT_EQ(onMainValue([] { return Be()->app().languages; }), (Strings{"en", "fr-FR", "en-US"}));
  EXPECT_TRUE(seen.locales.empty());
  EXPECT_TRUE(seen.regions.empty());
  systemChange([](platformtest::App&) {});  // nothing changed: nobody is told
  EXPECT_EQ(Be()->app().Count("SetLanguages"), before + 1);
  // Puts the starting list back for later cases, which is itself a change and costs one more call.
  systemChange([](platformtest::App& a) { a.preferredLanguages = {"en-US"}; });
  EXPECT_EQ(Be()->app().Count("SetLanguages"), before + 2);
}

TEST(LocaleTest, SystemChangeOfRegionOnlyFiresTheRegionList) {
  told seen;
  int before = Be()->app().Count("SetLanguages");
  systemChange([](platformtest::App& a) { a.region = {"en_US@rg=gbzzzz", 1, 24}; });
  ASSERT_EQ(seen.regions.size(), 1u);
  EXPECT_EQ(seen.regions[0].Locale, "en-GB");
  EXPECT_EQ(seen.regions[0].FirstWeekday, 1);
  EXPECT_EQ(seen.regions[0].HourCycle, 24);
  EXPECT_EQ(App.Region().Locale, "en-GB");
  EXPECT_TRUE(seen.locales.empty());
  EXPECT_EQ(Be()->app().Count("SetLanguages"), before);
  // Returning to the original region is a second change, hence two entries in all.
  systemChange([](platformtest::App& a) { a.region = {"en_US", 0, 12}; });
  EXPECT_EQ(seen.regions.size(), 2u);
}

// Reads the choice again (environment, saved choice, locale file) and updates with
// notification, as a system change would.
void rechoose() {
  // The remembered choice must be forgotten first, or the update would go on using it.
  onMain([] {
    internal::forgetChosenLocale();
    updateLocale(true);
  });
}

TEST(LocaleTest, ChoiceFromEnvironmentSavedChoiceOrLocaleFile) {
  told seen;
  {
    EnvVar env("RUVI_LOCALE", "en-XA");
    rechoose();
    EXPECT_EQ(App.Locale(), "en-XA");
    EXPECT_EQ(seen.locales, Strings{"en-XA"});
    EXPECT_NE(platform::CurrentTexts().OK, "OK");  // pseudo-localised
    EXPECT_EQ(onMainValue([] { return Be()->app().languages; }).front(), "en-XA");
  }
  {
    EnvVar env("RUVI_LOCALE", "   ");  // only spaces: the saved choice counts
    // Takes effect because the variable holds nothing but spaces; ar-XB is a right-to-left
    // pseudo-locale.
    onMain([] { Be()->app().savedLocale = "ar-XB"; });
    rechoose();
    EXPECT_EQ(App.Locale(), "ar-XB");
    EXPECT_TRUE(appRightToLeft());
    EXPECT_TRUE(onMainValue([] { return Be()->app().rightToLeft; }));
    {
      EnvVar dir("RUVI_DIRECTION", "RTL");  // not a direction: the locale decides
      EXPECT_TRUE(appRightToLeft());
    }
    {
      // An explicit direction beats the locale, and is seen without another rechoose().
      EnvVar dir("RUVI_DIRECTION", "ltr");
      EXPECT_FALSE(appRightToLeft());
    }
    // Cleared so that the next block tests the locale file alone.
    onMain([] { Be()->app().savedLocale.reset(); });
  }
  {
    TempDir home;
    // localeFilePath() follows HOME, so the file lands in the temporary directory.
    EnvVar h("HOME", home.path.c_str());
    auto file = internal::localeFilePath();
    ASSERT_TRUE(file.has_value());
    std::filesystem::create_directories(std::filesystem::path(*file).parent_path());
    // The spaces and the line break around the tag must be trimmed. The temporary stream closes at
    // the end of the statement, so the text is on disk before rechoose() reads it.
    std::ofstream(*file) << " en-XA \n";
    rechoose();
    EXPECT_EQ(App.Locale(), "en-XA");
    std::ofstream(*file, std::ios::trunc).close();  // empty: no choice
    rechoose();
    EXPECT_EQ(App.Locale(), "en");
  }
  rechoose();
  EXPECT_EQ(App.Locale(), "en");
  EXPECT_FALSE(appRightToLeft());
  {
    EnvVar dir("RUVI_DIRECTION", "rtl");
    EXPECT_TRUE(appRightToLeft());
  }
  // One entry per real change: environment, saved choice, file, then the emptied file. The last
  // rechoose() found en again and added nothing.
  EXPECT_EQ(seen.locales, (Strings{"en-XA", "ar-XB", "en-XA", "en"}));
  EXPECT_EQ(platform::CurrentTexts().OK, "OK");
}

// A locale file that is no regular file is no choice, found at once.
TEST(LocaleTest, ALocaleFileThatIsNoRegularFileIsNoChoice) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    TempDir home;
    EnvVar h("HOME", home.path.c_str());
    auto file = internal::localeFilePath();
    ASSERT_TRUE(file.has_value());
    // Only the last path component is made by hf::Make, so its directory must exist.
    std::filesystem::create_directories(std::filesystem::path(*file).parent_path());
    hf::Make(kind, *file);
    // rechoose() reads the file on the main thread, where a read that waits would stall the whole
    // application; so the time is tested as well as the result.
    ASSERT_TRUE(hf::EndsPromptly([] { rechoose(); }, {*file}));
    EXPECT_EQ(App.Locale(), "en");
  }
}

// A fresh application written in en, de, zh-Hans and zh-Hant on a system that
// prefers ja; then, with fr added, the locale file under LOCALE_HOME chooses again.
int childLocale() {
  auto be = std::make_shared<platformtest::Backend>();
  internal::UseBackend(be);
  i18n::declare("en", {"de", "zh-Hans", "zh-Hant"});
  be->app().preferredLanguages = {"ja"};
  // Registered before Run, which does not return until Quit is called in here.
  App.WhenReady([] {
    testing::Say("locale " + App.Locale());
    ::setenv("HOME", std::getenv("LOCALE_HOME"), 1);
    i18n::declare("en", {"fr"});
    // Same order as in rechoose(), but without notification, as this child has no listeners.
    internal::forgetChosenLocale();
    updateLocale(false);
    testing::Say("locale " + App.Locale());
    App.Quit();
  });
  auto st = App.Run();
  return st ? 0 : 1;
}
// Ties the name "locale", which RunChild asks for, to the function above.
testing::ChildScenario localeScenario("locale", childLocale);

TEST(LocaleTest, DeclaredLanguagesInAFreshApplication) {
  TempDir home;
  // Spelled out instead of taken from localeFilePath(), so that a change of the place on disk
  // makes the test fail.
  auto dir = home.path / "Library" / "Application Support" / "Zindrel";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "locale") << " fr \n";
  auto r = RunChild("locale", {{"LOCALE_HOME", home.path.string()}});
  // Nothing matches ja: the first application language; then the file's choice.
  EXPECT_NE(r.output.find("locale en\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("locale fr\n"), std::string::npos) << r.output;
  // Counted over the child's whole output, so a warning repeated after the second declaration
  // would push the number above 2.
  int warnings = 0;
  for (auto& line : base::Split(r.output, "\n"))
    if (line.find("ruvi: the app is written in ") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2) << r.output;  // one line per language without its translation
}

}  // namespace
}  // namespace ruvi
