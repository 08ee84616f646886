// NSLocale, NSCalendar and NSDateFormatter: the desktop's languages and region, else the
// environment's; ICU's weekdays and patterns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

using Strings = std::vector<std::string>;

// The test does not link to these functions but finds them at run time. Nothing checks F against
// the real signature, so each use must spell it correctly.
template <typename F>
F Desktop(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

class Locales : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = std::string(ZR_STANDIN_DIR) + "/libFoundation.so";
    // RTLD_GLOBAL is needed: without it the dlsym lookups through RTLD_DEFAULT would not see what
    // this library brings in.
    ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  }
  void SetUp() override {
    // Clears what an earlier case set on the desktop, which would otherwise win over the
    // environment.
    Desktop<void (*)()>("zrd_user_reset")();
    for (const char* v : {"LANGUAGE", "LANG"}) {
      // Only variables that were set are saved. TearDown therefore unsets both before it restores,
      // so one that was absent is absent again.
      if (const char* s = std::getenv(v)) saved_.emplace_back(v, s);
    }
    pool_ = objc_autoreleasePoolPush();
  }
  void TearDown() override {
    objc_autoreleasePoolPop(pool_);
    Desktop<void (*)()>("zrd_user_reset")();
    ::unsetenv("LANGUAGE");
    ::unsetenv("LANG");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Null removes a variable and "" sets it to empty; the table below uses both.
  static void env(const char* language, const char* lang) {
    if (language) ::setenv("LANGUAGE", language, 1);
    else ::unsetenv("LANGUAGE");
    if (lang) ::setenv("LANG", lang, 1);
    else ::unsetenv("LANG");
  }
  static Strings preferred() {
    id list = objc::Send(objc_getClass("NSLocale"), "preferredLanguages");
    Strings out;
    for (unsigned long i = 0, n = objc::Send<unsigned long>(list, "count"); i < n; ++i) {
      out.push_back(cf::Text(objc::Send(list, "objectAtIndex:", i)));
    }
    return out;
  }
  static std::string current() {
    return cf::Text(objc::Send(objc::Send(objc_getClass("NSLocale"), "autoupdatingCurrentLocale"), "localeIdentifier"));
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  void* pool_ = nullptr;
};

TEST_F(Locales, LanguagesFromTheDesktopElseTheEnvironment) {
  struct Case {
    const char* language;
    const char* lang;
    Strings want;
    std::string locale;
  };
  // In the last row "de:de" collapses to one entry and POSIX adds none, so the locale falls back
  // to en_US. In the row before, "C.UTF-8" loses its encoding and is then dropped as C, which
  // leaves the default "en".
  for (const auto& c : std::vector<Case>{
           {"fr:en_GB", "de_DE.UTF-8", {"fr", "en-GB", "de-DE"}, "de_DE"},
           {nullptr, "pt_BR.UTF-8@latin", {"pt-BR"}, "pt_BR"},
           {"", "C.UTF-8", {"en"}, "en_US"},
           {"de:de", "POSIX", {"de"}, "en_US"},
       }) {
    env(c.language, c.lang);
    EXPECT_EQ(preferred(), c.want) << (c.language ? c.language : "-") << " " << c.lang;
    EXPECT_EQ(current(), c.locale) << c.lang;
  }
  // The last row's environment is still in place, so these results show that the desktop's values
  // override it.
  const char* langs[] = {"ja-JP", "en"};
  Desktop<void (*)(const char* const*, size_t)>("zrd_set_languages")(langs, 2);
  Desktop<void (*)(const char*)>("zrd_set_region")("ja_JP");
  EXPECT_EQ(preferred(), (Strings{"ja-JP", "en"}));
  EXPECT_EQ(current(), "ja_JP");
}

TEST_F(Locales, WeekdaysAndHourPatternsComeFromICU) {
  struct Case {
    const char* locale;
    long firstWeekday;
    const char* hourPattern;
  };
  // The expected values come from ICU's locale data, so another ICU release may change them. The
  // English pattern has a narrow no-break space before the day period, not a plain one.
  for (const auto& c : std::vector<Case>{{"en_US", 1, "h\u202Fa"}, {"de_DE", 2, "HH 'Uhr'"}, {"fr_FR", 2, "HH 'h'"}}) {
    // Sets only the region, from which both the calendar and the locale made below take their
    // identifier.
    Desktop<void (*)(const char*)>("zrd_set_region")(c.locale);
    EXPECT_EQ(objc::Send<long>(objc::Send(objc_getClass("NSCalendar"), "autoupdatingCurrentCalendar"), "firstWeekday"),
              c.firstWeekday)
        << c.locale;
    // In an ICU skeleton "j" asks for the hour in the locale's preferred cycle, hence 12 hours for
    // en_US and 24 for the others.
    id tmpl = objc_autorelease(objc::AsId(cf::MakeString("j")));
    id locale = objc::Send(objc_getClass("NSLocale"), "autoupdatingCurrentLocale");
    EXPECT_EQ(cf::Text(objc::Send(objc_getClass("NSDateFormatter"), "dateFormatFromTemplate:options:locale:", tmpl, 0UL,
                                  locale)),
              c.hourPattern)
        << c.locale;
  }
}

}  // namespace
