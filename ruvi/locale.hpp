#pragma once
// The UI locale and region: one shown-locale state computed from a forced or saved
// choice, the system's preferred languages and the application's languages,
// published on the main thread and read from any thread without a lock.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/internal/platform/backend.hpp"

namespace ruvi {

// Immutable once published; replaced whole.
struct shownLocale {
  std::string locale;                  // the UI locale (canonical BCP 47)
  std::vector<std::string> preferred;  // the system's preferred languages, normalised
  i18n::Region region;
};

// The published state, or null before the first computation. One atomic read.
std::shared_ptr<const shownLocale> publishedLocale();
// The shown locale for framework texts: "" before a state is published.
std::string textLocale();
// The published state, computed on the main thread (waiting for it) when none is.
std::shared_ptr<const shownLocale> shownLocaleState();
// Recomputes and publishes the state; tells the backend, windows, menus and
// listeners what changed when notify is set. Main thread only.
void updateLocale(bool notify);
// The locale function installed into the localisation library. Any thread.
std::string currentLocale();
// Whether the UI is laid out right to left (RUVI_DIRECTION, else the locale).
bool appRightToLeft();

// The panel texts of the backend for a locale; About holds one NUL where the
// application's name goes.
platform::Texts platformTexts(const std::string& locale);

namespace internal {
// The languages for which the framework ships translations of its own strings.
extern const std::vector<std::string> kTranslatedLanguages;

std::string resolveLocale(const std::string& chosen, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& appLanguages);
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags);
std::vector<std::string> webLanguages(const shownLocale& s);
i18n::Region regionOf(const platform::Region& r, const std::vector<std::string>& preferred);
std::string regionLocale(const std::string& identifier);
std::string regionCode(const std::string& tag);
// Application languages whose framework translation is missing: (language, the
// translated language it matched).
std::vector<std::pair<std::string, std::string>> missingTranslations(
    const std::vector<std::string>& appLanguages, const std::vector<std::string>& translated,
    const std::vector<std::string>& present);
// The warning logged at start for one missing translation.
std::string missingTranslationLine(const std::string& language, const std::string& matched);
// The application's languages: the declared catalogue languages, else "en".
std::vector<std::string> appLanguages();
// The chosen locale's file (not created) and its trimmed content ("" when unreadable).
base::Result<std::string> localeFilePath();
std::string readLocaleFile();
// Makes the next update read RUVI_LOCALE and the saved choice again.
void forgetChosenLocale();
}  // namespace internal

}  // namespace ruvi
