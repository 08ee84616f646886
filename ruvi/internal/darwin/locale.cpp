// Locale and region of the application controller.
#include "ruvi/internal/darwin/locale.hpp"

#include <mutex>

#include "ruvi/internal/darwin/appcontroller.hpp"

namespace ruvi::darwin {
namespace {

// The preference functions and constants, bound by loadPreferences.
struct Preferences {
  const void* (*copyValue)(const void* key, const void* app, const void* user, const void* host) = nullptr;
  void (*setValue)(const void* key, const void* value, const void* app, const void* user, const void* host) = nullptr;
  unsigned char (*synchronize)(const void* app, const void* user, const void* host) = nullptr;
  objc::ID anyApplication, currentApplication, currentUser, anyHost;
};
// Filled once inside loadPreferences and only read afterwards, so a reader needs no lock once its
// own call to loadPreferences has returned.
Preferences g_prefs;
std::once_flag g_prefsOnce;

constexpr std::string_view kAppleLanguages = "AppleLanguages";

// Reads g_prefs, so loadPreferences must have run first; before that both handles are null.
objc::ID domain(bool own) { return own ? g_prefs.currentApplication : g_prefs.anyApplication; }

const void* ptr(objc::ID obj) { return obj.ptr(); }

}  // namespace

void loadPreferences() {
  std::call_once(g_prefsOnce, [] {
    const base::Library& cf = libCoreFoundation();
    g_prefs.copyValue = mustDlsymAs<decltype(g_prefs.copyValue)>(cf, "CFPreferencesCopyValue");
    g_prefs.setValue = mustDlsymAs<decltype(g_prefs.setValue)>(cf, "CFPreferencesSetValue");
    g_prefs.synchronize = mustDlsymAs<decltype(g_prefs.synchronize)>(cf, "CFPreferencesSynchronize");
    g_prefs.anyApplication = constString(cf, "kCFPreferencesAnyApplication");
    g_prefs.currentApplication = constString(cf, "kCFPreferencesCurrentApplication");
    g_prefs.currentUser = constString(cf, "kCFPreferencesCurrentUser");
    g_prefs.anyHost = constString(cf, "kCFPreferencesAnyHost");
  });
}

std::vector<std::string> appleLanguages(bool own) {
  loadPreferences();
  // The strings are copied into std::string inside the pool, so nothing returned depends on an
  // object that the pool releases.
  return withPool([&] {
    std::vector<std::string> out;
    const objc::ID app = domain(own);
    g_prefs.synchronize(ptr(app), ptr(g_prefs.currentUser), ptr(g_prefs.anyHost));
    const objc::ID value = objc::ID::Of(
        g_prefs.copyValue(ptr(nsString(kAppleLanguages)), ptr(app), ptr(g_prefs.currentUser), ptr(g_prefs.anyHost)));
    // Without the key there is no object to release or inspect, and the caller gets an empty list.
    if (!value) return out;
    // The copy is the caller's: the pool releases it on every way out.
    autorelease(value);
    // A preference may hold any property-list type: a lone string under the key counts as no list,
    // just like a missing key.
    if (!sendBool(value, "isKindOfClass:", class_("NSArray"))) return out;
    const objc::ID stringClass = class_("NSString");
    for (objc::ID item : arrayItems(value).value_or(std::vector<objc::ID>{})) {
      if (sendBool(item, "isKindOfClass:", stringClass)) out.push_back(goString(item));
    }
    return out;
  });
}

// For "'h' HH:mm" the first quote turns quoting on, the h is passed over, the second quote turns
// it off, and the H answers 24.
int hourCycle(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && (c == 'h' || c == 'K')) {
      return 12;
    } else if (!quoted && (c == 'H' || c == 'k')) {
      return 24;
    }
  }
  return 0;
}

std::vector<std::string> appController::PreferredLanguages() {
  // A missing, malformed or empty global list looks the same here, and each leads to the system's
  // own list.
  if (auto global = appleLanguages(false); !global.empty()) return global;
  return withPool([] {
    std::vector<std::string> out;
    for (objc::ID item : arrayItems(send(class_("NSLocale"), "preferredLanguages")).value_or(std::vector<objc::ID>{})) {
      out.push_back(goString(item));
    }
    return out;
  });
}

// The optional is always engaged: an empty string stands for no saved locale. With several
// entries, only the first counts.
std::optional<std::string> appController::SavedLocale() {
  auto own = appleLanguages(true);
  return own.empty() ? std::string() : own.front();
}

bool appController::SaveLocale(const std::string& locale) {
  loadPreferences();
  return withPool([&] {
    const objc::ID app = domain(true);
    // A null value makes CFPreferencesSetValue remove the key, so saving "" clears the choice
    // instead of storing an empty tag.
    const objc::ID value = locale.empty() ? objc::ID{} : nsArray({nsString(locale)});
    // Setting returns nothing, so the synchronisation after it is the only step that can report a
    // failed write.
    g_prefs.setValue(ptr(nsString(kAppleLanguages)), ptr(value), ptr(app), ptr(g_prefs.currentUser),
                     ptr(g_prefs.anyHost));
    // True only once the preference is stored: a write that failed is not a saved locale.
    return g_prefs.synchronize(ptr(app), ptr(g_prefs.currentUser), ptr(g_prefs.anyHost)) != 0;
  });
}

void appController::SetLanguages(const std::vector<std::string>&, bool) {}

platform::Region appController::Region() {
  return withPool([] {
    // -1 and 0 stand for unknown and remain when the checks below find nothing usable.
    platform::Region r{.Locale = "", .FirstWeekday = -1, .HourCycle = 0};
    const objc::ID locale = send(class_("NSLocale"), "autoupdatingCurrentLocale");
    r.Locale = goString(send(locale, "localeIdentifier"));
    const std::int64_t weekday = sendInt(send(class_("NSCalendar"), "autoupdatingCurrentCalendar"), "firstWeekday");
    // NSCalendar counts from 1 for Sunday, the result from 0: Monday arrives as 2 and is stored as
    // 1, while a 9 leaves -1.
    if (weekday >= 1 && weekday <= 7) r.FirstWeekday = static_cast<int>(weekday - 1);
    // The template "j" asks for the locale's preferred hour format. The answer is a pattern such
    // as "h a", from which hourCycle takes 12.
    r.HourCycle = hourCycle(goString(
        send(class_("NSDateFormatter"), "dateFormatFromTemplate:options:locale:", nsString("j"), 0UL, locale)));
    return r;
  });
}

}  // namespace ruvi::darwin
