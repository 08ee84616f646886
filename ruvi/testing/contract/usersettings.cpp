// The user's settings over a backend: preferred languages and the saved locale, the
// region, and opening at login through the framework.
#include <optional>
#include <string>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {

void PreferredLanguagesAndSavedLocale(World& w) {
  FreshHome home;
  w.forgetUserSettings();
  auto& a = w.backend().App();
  w.userLanguages({"fr-FR", "en-US"});
  EXPECT_EQ(a.PreferredLanguages(), (std::vector<std::string>{"fr-FR", "en-US"}));
  w.userLanguages({"de-CH"});
  EXPECT_EQ(a.PreferredLanguages(), std::vector<std::string>{"de-CH"});

  EXPECT_EQ(a.SavedLocale().value_or(""), "");
  EXPECT_TRUE(a.SaveLocale("de"));
  EXPECT_EQ(a.SavedLocale().value_or(""), "de");
  a.SetLanguages({"ja"}, false);  // the web views' languages: no saved locale
  EXPECT_EQ(a.SavedLocale().value_or(""), "de");
  EXPECT_TRUE(a.SaveLocale(""));
  EXPECT_EQ(a.SavedLocale().value_or(""), "");
  w.forgetUserSettings();
}

void RegionFollowsTheUser(World& w) {
  w.forgetUserSettings();
  auto& a = w.backend().App();
  for (const platform::Region& r : {platform::Region{"en_US", 0, 12}, platform::Region{"de_DE", 1, 24}}) {
    w.userRegion(r);
    EXPECT_EQ(a.Region(), r) << r.Locale;
  }
  w.forgetUserSettings();
}

void OpenAtLoginThroughTheFramework(World& w) {
  useForFramework(w);
  FreshHome home;
  w.forgetUserSettings();
  w.installedAs(platform::PackageInfo{"Contract", "1.0", "app.zindrel.contract"});
  EXPECT_FALSE(App.OpenAtLogin());
  ASSERT_TRUE(App.SetOpenAtLogin(true).has_value());
  EXPECT_TRUE(App.OpenAtLogin());
  ASSERT_TRUE(App.SetOpenAtLogin(false).has_value());
  EXPECT_FALSE(App.OpenAtLogin());
  EXPECT_TRUE(App.SetOpenAtLogin(false).has_value());  // off again is no error
  w.installedAs(std::nullopt);
  w.forgetUserSettings();
}

}  // namespace ruvi::contract
