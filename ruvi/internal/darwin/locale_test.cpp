// Locale and region over the stand-ins: preferences files under a fresh home, the
// desktop's languages and region.
#include "ruvi/internal/darwin/locale.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/usersettings_test.hpp"

namespace ruvi::darwin {
namespace {

using usertest::UserSettings;
using Strings = std::vector<std::string>;

// Serves both as the bundle's identifier and as the file name of its preferences domain, so the
// two must stay equal.
constexpr const char* kIdentifier = "app.zindrel.localetest";

class Locale : public UserSettings {
 protected:
  // The bundle needs an identifier, because the application's own preferences domain is stored
  // under that name.
  void SetUp() override {
    UserSettings::SetUp();
    installBundle("Locale.app", std::string("<key>CFBundleIdentifier</key><string>") + kIdentifier + "</string>");
  }
  // Writes a domain's preferences file as another process would: the dictionary's body.
  void writeDomain(const std::string& domain, const std::string& body) {
    const auto dir = home() / "Library" / "Preferences";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the next read.
    std::ofstream(dir / (domain + ".plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body << "</dict></plist>\n";
  }
  static void desktopLanguages(const std::vector<const char*>& langs) { ZR_DESKTOP(set_languages)(langs.data(), langs.size()); }
};

TEST_F(Locale, PreferredLanguagesComeFromTheGlobalListElseTheSystem) {
  // These tags differ from those in the files, so a result shows which source answered.
  desktopLanguages({"de-CH", "en"});
  struct Case {
    const char* what;
    std::string body;  // of the global domain; "" writes no file
    Strings want;
  };
  for (const auto& c : std::vector<Case>{
           {"two tags in order", "<key>AppleLanguages</key><array><string>fr-FR</string><string>en-US</string></array>",
            {"fr-FR", "en-US"}},
           {"a number skipped",
            "<key>AppleLanguages</key><array><string>fr-FR</string><integer>7</integer><string>en-US</string></array>",
            {"fr-FR", "en-US"}},
           {"missing key", "<key>Other</key><string>x</string>", {"de-CH", "en"}},
           {"empty list", "<key>AppleLanguages</key><array/>", {"de-CH", "en"}},
           {"not a list", "<key>AppleLanguages</key><string>fr-FR</string>", {"de-CH", "en"}},
       }) {
    // Each round overwrites the same file while the same controller keeps running, so a stale read
    // would return the previous case's list.
    writeDomain(".GlobalPreferences", c.body);
    EXPECT_EQ(app().PreferredLanguages(), c.want) << c.what;
  }
}

TEST_F(Locale, SavedLocaleRoundTripsAndSeesOtherWriters) {
  // Nothing saved gives an engaged optional holding "", not an empty optional.
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));
  EXPECT_TRUE(app().SaveLocale("de"));
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>("de"));
  // Stored in the application's own domain, not the global one.
  EXPECT_TRUE(std::filesystem::exists(home() / "Library" / "Preferences" / (std::string(kIdentifier) + ".plist")));
  // The global list stays empty, so PreferredLanguages is not changed by a saved locale.
  EXPECT_EQ(appleLanguages(false), Strings{});

  // Two tags are written past the application: SavedLocale must notice the change and return only
  // the first, "ja".
  writeDomain(kIdentifier, "<key>AppleLanguages</key><array><string>ja</string><string>en</string></array>");
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>("ja"));

  // Saving "" removes the key, so the list itself is empty afterwards, not a list with one empty
  // string.
  EXPECT_TRUE(app().SaveLocale(""));
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));
  EXPECT_EQ(appleLanguages(true), Strings{});
}

TEST_F(Locale, SaveLocaleIsFalseWhenThePreferenceCannotBeWritten) {
  // A file where the preferences folder belongs.
  std::filesystem::create_directories(home() / "Library");
  // With a regular file at that path no property list can be created below it, so the
  // synchronisation fails and SaveLocale passes that on.
  std::ofstream(home() / "Library" / "Preferences") << "not a folder";
  EXPECT_FALSE(app().SaveLocale("de"));
}

TEST_F(Locale, SetLanguagesChangesNothing) {
  desktopLanguages({"en-GB"});
  app().SetLanguages({"ja", "fr"}, true);
  EXPECT_EQ(app().PreferredLanguages(), Strings{"en-GB"});
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));
  // A fresh home has no Library folder, so its absence shows that no preference was written at
  // all.
  EXPECT_FALSE(std::filesystem::exists(home() / "Library"));
}

TEST_F(Locale, RegionReadsLocaleCalendarAndHourFormat) {
  struct Case {
    const char* locale;
    int weekday;  // the desktop's override; 0: the locale's
    platform::Region want;
  };
  // In en_US the week starts on Sunday, 1 shifted to 0; in de_DE on Monday, 2 shifted to 1. An
  // override of 2 also gives 1, while 9 and -3 lie outside 1 to 7 and leave -1. The hour cycle
  // follows the locale whatever the weekday is.
  for (const auto& c : std::vector<Case>{
           {"en_US", 0, {"en_US", 0, 12}},
           {"de_DE", 0, {"de_DE", 1, 24}},
           {"en_US", 2, {"en_US", 1, 12}},
           {"en_US", 9, {"en_US", -1, 12}},
           {"de_DE", -3, {"de_DE", -1, 24}},
       }) {
    ZR_DESKTOP(set_region)(c.locale);
    ZR_DESKTOP(set_first_weekday)(c.weekday);
    EXPECT_EQ(app().Region(), c.want) << c.locale << " " << c.weekday;
  }
}

TEST(HourCycle, ScansTheFirstUnquotedHourLetter) {
  struct Case {
    const char* pattern;
    int want;
  };
  // In "'o''clock h' HH" the four quotes toggle on, off, on, off, so the h is still quoted and the
  // first H decides. In "'h''H' mm" both hour letters are quoted, and m is no hour letter, which
  // leaves 0.
  for (const auto& c : std::vector<Case>{{"h:mm a", 12},
                                         {"HH:mm", 24},
                                         {"K:mm a", 12},
                                         {"k:mm", 24},
                                         {"'h' HH:mm", 24},
                                         {"'o''clock h' HH", 24},
                                         {"'h''H' mm", 0},
                                         {"mm:ss", 0},
                                         {"", 0}}) {
    EXPECT_EQ(hourCycle(c.pattern), c.want) << c.pattern;
  }
}

}  // namespace
}  // namespace ruvi::darwin
