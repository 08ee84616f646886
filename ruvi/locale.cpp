/*
 * Decides which locale and region the application shows and tells the rest of the program when
 * they change. updateLocale combines the user's choice kept by loadLocale with the system's and
 * the application's languages, builds a new immutable state and swaps it into slot, from which any
 * thread reads. startLocale runs this once at start, and refreshSystemLocale repeats it with
 * notification. Application::Locale and Region have the main thread compute a state if there is
 * none yet, so they may wait. The choice is guarded by localeMu, separately from slot.
 */
#include "ruvi/locale.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/files/open.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/i18n/catalog.hpp"
#include "ruvi/i18n/pseudo.hpp"
#include "ruvi/i18n/tags.hpp"
#include "ruvi/internal/l10n/l10n.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/paths.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

namespace {

std::atomic<std::shared_ptr<const shownLocale>> slot;

// The locale configuration.
std::mutex localeMu;
std::string chosen;  // normalised; "" for no choice
bool localeLoaded = false;

// The list is allocated once and never destroyed, so removers, which point into it, stay usable
// until the process ends.
listeners<void(const std::string&)>& localeListeners() {
  static auto* l = new listeners<void(const std::string&)>;
  return *l;
}

listeners<void(const i18n::Region&)>& regionListeners() {
  static auto* l = new listeners<void(const i18n::Region&)>;
  return *l;
}

std::string savedLocale() {
  // A value from the backend is taken as it is, even when it is an empty text; the file is read
  // only when the backend has none.
  if (auto s = backend().App().SavedLocale()) return *s;
  return internal::readLocaleFile();
}

// Reads the choice once, until forgetChosenLocale clears the flag. The lock is not held while the
// backend or the file is read, only around the flag and the final store. A RUVI_LOCALE of nothing
// but spaces counts as unset.
void loadLocale() {
  {
    std::lock_guard lock(localeMu);
    if (localeLoaded) return;
    localeLoaded = true;
  }
  std::string value;
  const char* env = std::getenv("RUVI_LOCALE");
  if (env && !base::TrimSpace(env).empty()) value = env;
  else value = savedLocale();
  auto norm = i18n::Normalize(value);
  std::lock_guard lock(localeMu);
  chosen = std::move(norm);
}

bool regionEqual(const i18n::Region& a, const i18n::Region& b) {
  return a.Locale == b.Locale && a.FirstWeekday == b.FirstWeekday && a.HourCycle == b.HourCycle;
}

// Installs the locale function into the localisation library at process start.
[[maybe_unused]] const bool localeFuncInstalled = (i18n::SetLocaleFunc(currentLocale), true);

}  // namespace

std::shared_ptr<const shownLocale> publishedLocale() { return slot.load(); }

// Never computes or waits, unlike Application::Locale, so framework texts can ask for it at any
// moment.
std::string textLocale() {
  auto s = slot.load();
  return s ? s->locale : std::string();
}

std::shared_ptr<const shownLocale> shownLocaleState() {
  if (auto s = slot.load()) return s;
  return onMainValue([] {
    // Looked up again on the main thread, because another caller's step may have published a state
    // while this one was queued. Once the queue has stopped the step doesn't run and the caller
    // gets null.
    if (auto s = slot.load()) return s;
    updateLocale(false);
    return slot.load();
  });
}

std::string Application::Locale() const {
  auto s = shownLocaleState();
  return s ? s->locale : std::string();
}

i18n::Region Application::Region() const {
  auto s = shownLocaleState();
  return s ? s->region : i18n::Region{};
}

Remover Application::OnLocaleChanged(std::function<void(const std::string&)> fn) {
  return localeListeners().add(std::move(fn));
}

Remover Application::OnRegionChanged(std::function<void(const i18n::Region&)> fn) {
  return regionListeners().add(std::move(fn));
}

void updateLocale(bool notify) {
  loadLocale();
  auto& ctl = backend().App();
  auto preferred = internal::normalizeTags(ctl.PreferredLanguages());
  auto langs = internal::appLanguages();
  std::string loc;
  {
    std::lock_guard lock(localeMu);
    loc = internal::resolveLocale(chosen, preferred, langs);
  }
  auto next = std::make_shared<shownLocale>();
  next->locale = loc;
  next->preferred = std::move(preferred);
  // Uses next->preferred because the local list was moved into it just above.
  next->region = internal::regionOf(ctl.Region(), next->preferred);
  std::shared_ptr<const shownLocale> now = next;
  // The state is swapped in before anyone is told, so a listener that asks for the locale gets the
  // new one. The old state lives on for readers that still hold it.
  auto prev = slot.exchange(now);
  if (!prev || prev->locale != now->locale) platform::SetTexts(platformTexts(now->locale));
  // On the first publication there is nothing to compare with; startLocale sends the languages
  // itself.
  if (!prev) return;
  bool localeChanged = prev->locale != now->locale;
  bool languagesChanged = localeChanged || prev->preferred != now->preferred;
  bool regionChanged = !regionEqual(prev->region, now->region);
  // Happens without notify too. A change in the order of the system's languages is enough, even if
  // the shown locale stays the same, because web content receives the whole list.
  if (languagesChanged && internal::appInitialized()) ctl.SetLanguages(internal::webLanguages(*now), appRightToLeft());
  if (!notify) return;
  if (localeChanged || regionChanged) contentLocaleChanged();
  // Pages and menus are updated before the application's listeners run, so those find the
  // framework already switched.
  if (localeChanged) {
    pagesLocaleChanged(now->locale);
    relabelMenus();
    fire1(localeListeners(), now->locale);
  }
  if (regionChanged) fire1(regionListeners(), now->region);
}

// Forgets the choice first, so that a locale computed before the start doesn't keep an outdated
// RUVI_LOCALE or saved value. The languages are then sent in any case, since updateLocale sends
// them only on a change and once the application is initialised.
void startLocale() {
  internal::forgetChosenLocale();
  updateLocale(false);
  auto s = slot.load();
  backend().App().SetLanguages(internal::webLanguages(*s), appRightToLeft());
  relabelMenus();
  auto langs = internal::appLanguages();
  for (const auto& [lang, matched] :
       internal::missingTranslations(langs, internal::kTranslatedLanguages, l10n::Catalog()->Languages()))
    base::Logf("{}", internal::missingTranslationLine(lang, matched));
}

void refreshSystemLocale() { updateLocale(true); }

std::string currentLocale() {
  if (auto s = slot.load()) return s->locale;
  // The main thread is asked only when the application runs or this is that thread; otherwise the
  // call could wait for a loop that isn't running. Such callers get an answer from RUVI_LOCALE and
  // the application's languages alone, without the saved choice or the system's preferences.
  if (App.isRunning() || isMainThread()) {
    if (auto s = shownLocaleState()) return s->locale;  // none once the main-thread queue has stopped
  }
  const char* env = std::getenv("RUVI_LOCALE");
  return internal::resolveLocale(i18n::Normalize(env ? env : ""), {}, internal::appLanguages());
}

bool appRightToLeft() {
  // Only the exact texts "ltr" and "rtl" override the direction; any other value falls through to
  // the locale.
  const char* dir = std::getenv("RUVI_DIRECTION");
  if (dir && std::string_view(dir) == "ltr") return false;
  if (dir && std::string_view(dir) == "rtl") return true;
  auto s = slot.load();
  return i18n::Direction(s ? s->locale : currentLocale()) == i18n::kRightToLeft;
}

platform::Texts platformTexts(const std::string& locale) {
  const auto& m = l10n::M;
  return platform::Texts{m.Ok(locale),   m.Cancel(locale),       m.Open(locale),
                         m.Save(locale), m.SelectFolder(locale), m.MenuAbout(locale, std::string(1, '\0'))};
}

namespace internal {

const std::vector<std::string> kTranslatedLanguages = {"zh-Hans", "zh-Hant"};

// A pseudo-locale is returned unmatched, as no application lists it among its languages by need.
// Otherwise the choice goes ahead of the system's languages in the matching. If nothing matches,
// the application's first language is used: {"de", "fr"} gives "de".
std::string resolveLocale(const std::string& chosen, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& appLanguages) {
  if (!chosen.empty() && i18n::IsPseudo(chosen)) return chosen;
  std::vector<std::string> wanted;
  if (!chosen.empty()) wanted.push_back(chosen);
  wanted.insert(wanted.end(), preferred.begin(), preferred.end());
  if (auto m = i18n::Match(wanted, appLanguages); !m.empty()) return m;
  return appLanguages.empty() ? std::string("en") : appLanguages.front();
}

// Keeps the order of preference: a tag that can't be normalised is dropped, and of equal ones the
// first keeps its place.
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    auto n = i18n::Normalize(t);
    if (n.empty() || std::find(out.begin(), out.end(), n) != out.end()) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// Puts the shown locale first and adds the system's languages after it, comparing without regard
// to case: "fr" with preferred {"en-US", "FR"} gives {"fr", "en-US"}.
std::vector<std::string> webLanguages(const shownLocale& s) {
  std::vector<std::string> out{s.locale};
  for (const auto& p : s.preferred) {
    auto lower = base::ToLowerASCII(p);
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return base::ToLowerASCII(o) == lower; });
    if (!seen) out.push_back(p);
  }
  return out;
}

// The system's settings win when they are in range, and 0 is a valid weekday. Anything else falls
// back to the habits of the region's locale, or to 1 and 24 when there is no locale at all.
i18n::Region regionOf(const platform::Region& r, const std::vector<std::string>& preferred) {
  i18n::Region out;
  out.Locale = regionLocale(r.Locale);
  if (out.Locale.empty() && !preferred.empty()) out.Locale = preferred.front();
  if (r.FirstWeekday >= 0 && r.FirstWeekday <= 6) out.FirstWeekday = r.FirstWeekday;
  else out.FirstWeekday = out.Locale.empty() ? 1 : i18n::FirstWeekday(out.Locale);
  if (r.HourCycle == 12 || r.HourCycle == 24) out.HourCycle = r.HourCycle;
  else out.HourCycle = out.Locale.empty() ? 24 : i18n::HourCycle(out.Locale);
  return out;
}

// Turns a system identifier into a tag and applies its "rg" keyword, which replaces the region.
// For "en-US@rg=gbzzzz" the base is "en-US", its "-US" is cut off, the first two letters of the
// value become "GB", and the result is "en-GB".
std::string regionLocale(const std::string& identifier) {
  auto at = identifier.find('@');
  if (at == std::string::npos) return i18n::Normalize(identifier);
  std::string override;
  for (const auto& kw : base::Split(std::string_view(identifier).substr(at + 1), ";")) {
    auto eq = kw.find('=');
    if (eq == std::string::npos) continue;
    if (base::ToLowerASCII(kw.substr(0, eq)) == "rg") override = kw.substr(eq + 1);
  }
  auto base = i18n::Normalize(std::string_view(identifier).substr(0, at));
  // A value too short to hold a region code leaves the base tag as it was.
  if (override.size() < 2 || base.empty()) return base;
  std::string tag = base;
  if (auto rc = regionCode(base); !rc.empty() && base.ends_with("-" + rc)) tag.resize(base.size() - rc.size() - 1);
  std::string region = base::ToLowerASCII(override.substr(0, 2));
  std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
  auto out = i18n::Normalize(tag + "-" + region);
  return out.empty() ? base : out;
}

// Skips the language at index 0 and returns the first part that looks like a region: "TW" from
// "zh-Hant-TW", "419" from "es-419". It expects a normalised tag, as a lower-case region is not
// recognised.
std::string regionCode(const std::string& tag) {
  auto parts = base::Split(tag, "-");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.size() == 2 && p[0] >= 'A' && p[0] <= 'Z') return p;
    if (p.size() == 3 && p[0] >= '0' && p[0] <= '9') return p;
  }
  return "";
}

// Reports a language only if it matches one of the translated ones and that catalogue isn't
// present. A language without any match is left out, since there is no catalogue to suggest.
std::vector<std::pair<std::string, std::string>> missingTranslations(const std::vector<std::string>& appLanguages,
                                                                     const std::vector<std::string>& translated,
                                                                     const std::vector<std::string>& present) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& lang : appLanguages) {
    auto m = i18n::Match({lang}, translated);
    if (m.empty() || std::find(present.begin(), present.end(), m) != present.end()) continue;
    out.emplace_back(lang, m);
  }
  return out;
}

std::string missingTranslationLine(const std::string& language, const std::string& matched) {
  return fmt::format(
      "ruvi: the app is written in {}, but Ruvi's own strings are in English there: add the framework's "
      "catalogue for it, {} (ruvi::l10n::Catalog()->Add), as the code ruvi generate writes for an app's catalogs "
      "does, or translate them with keys \"ruvi.<key>\" in the app's catalog",
      language, base::Quote("ruvi/locales/" + matched + ".json"));
}

// Works on its own copy and never returns an empty list.
std::vector<std::string> appLanguages() {
  auto langs = i18n::Languages();
  if (langs.empty()) langs.push_back("en");
  return langs;
}

base::Result<std::string> localeFilePath() {
  auto d = defaultPath("userData");
  if (!d) return base::Fail(d.error());
  return d->path + "/locale";
}

// Each failure gives "", which the caller treats as no choice, so a missing file is not an error.
std::string readLocaleFile() {
  auto path = localeFilePath();
  if (!path) return "";
  // One language tag; anything longer than this is no choice of the framework's.
  auto text = base::ReadRegularFile(*path, 4096);
  if (!text) return "";
  return std::string(base::TrimSpace(*text));
}

// Clears only the flag; the old choice stays in place until the next loadLocale replaces it.
void forgetChosenLocale() {
  std::lock_guard lock(localeMu);
  localeLoaded = false;
}

}  // namespace internal

}  // namespace ruvi
