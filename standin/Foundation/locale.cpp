// Foundation stand-in: NSLocale, NSCalendar's first weekday and NSDateFormatter's
// patterns from templates, over ICU. The user's languages and region come from the
// desktop when set there, else from LANGUAGE and LANG.
#include <unicode/ucal.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

// Used by two classes, each through its own slot, so a locale object and a calendar object must be
// read through the matching one.
struct LocaleState {
  std::string identifier;  // "de_DE"
};
objc::Slot<LocaleState> localeState;
objc::Slot<LocaleState> calendarState;  // the calendar's locale

Class g_locale = nullptr, g_calendar = nullptr;

id LocaleString(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }

// A POSIX locale name ("de_DE.UTF-8@euro") without its encoding and modifier; "" for
// the C and POSIX locales.
std::string PosixLocale(std::string name) {
  // Cuts at the first dot or at sign, so "de_DE.UTF-8@euro" gives "de_DE"; a name with neither is
  // kept whole. The cut comes before the comparison so that "C.UTF-8" counts as C.
  name = name.substr(0, name.find_first_of(".@"));
  return name == "C" || name == "POSIX" ? std::string() : name;
}

// Turns a locale identifier into the form of a language tag: "en_GB" becomes "en-GB".
std::string Tag(std::string identifier) {
  for (char& c : identifier) {
    if (c == '_') c = '-';
  }
  return identifier;
}

// An unset variable and an empty one read the same, since a std::string cannot be made from null.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A list set on the desktop replaces the environment completely, even when it is empty. Otherwise
// LANGUAGE comes first, in its order, then LANG, and "en" only when neither gives a name.
std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> out;
  if (zrd_languages_set()) {
    // The list has no count; the first null ends it.
    for (size_t i = 0; const char* l = zrd_language(i); ++i) out.emplace_back(l);
    return out;
  }
  // Compares after the conversion to a tag, so "de_DE.UTF-8" and "de_DE" count as one language, at
  // the place where it first appeared.
  const auto add = [&](const std::string& name) {
    const std::string tag = Tag(PosixLocale(name));
    if (tag.empty()) return;
    for (const auto& o : out) {
      if (o == tag) return;
    }
    out.push_back(tag);
  };
  const std::string languages = Env("LANGUAGE");
  // For "fr:en_GB" the size is 8: the pieces start at 0 and 3, then start becomes 9 and the loop
  // ends. An empty variable or a trailing colon yields one empty piece, which add drops.
  for (std::size_t start = 0; start <= languages.size();) {
    const std::size_t end = std::min(languages.find(':', start), languages.size());
    add(languages.substr(start, end - start));
    start = end + 1;
  }
  add(Env("LANG"));
  if (out.empty()) out.emplace_back("en");
  return out;
}

// Looks at LANG alone, not at LANGUAGE, and keeps the underscore, unlike the tags of
// PreferredLanguages.
std::string CurrentLocale() {
  if (const char* region = zrd_region()) return region;
  std::string name = PosixLocale(Env("LANG"));
  return name.empty() ? "en_US" : name;
}

id NewLocale(const std::string& identifier) {
  id l = class_createInstance(g_locale, 0);
  localeState(l).identifier = identifier;
  return objc_autorelease(l);
}

// ICU's first day of the week for the locale: 1 Sunday … 7 Saturday.
long IcuFirstWeekday(const std::string& locale) {
  // Must begin as a success: ICU functions return without doing anything when handed a failed
  // status.
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* cal = ucal_open(nullptr, 0, locale.c_str(), UCAL_DEFAULT, &status);
  // Falls back to Sunday when ICU cannot open a calendar.
  if (U_FAILURE(status)) return 1;
  const long day = ucal_getAttribute(cal, UCAL_FIRST_DAY_OF_WEEK);
  ucal_close(cal);
  return day;
}

// ICU's best pattern for the skeleton in the locale; "" when it has none.
std::string BestPattern(const std::string& skeleton, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* gen = udatpg_open(locale.c_str(), &status);
  if (U_FAILURE(status)) return {};
  const std::u16string sk = base::utf8::ToUTF16(skeleton);
  // A first guess at the length, meant to spare most patterns a second call.
  std::u16string out(64, u'\0');
  int32_t n = udatpg_getBestPattern(gen, sk.data(), static_cast<int32_t>(sk.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &status);
  // On overflow n holds the length needed, so the second call gets a buffer of exactly that size.
  // It leaves no room for a closing NUL, which ICU reports as a warning and not as a failure; n is
  // what gives the length.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), u'\0');
    n = udatpg_getBestPattern(gen, sk.data(), static_cast<int32_t>(sk.size()), out.data(), n, &status);
  }
  // Closed before the status is checked, so the generator is released on failure too.
  udatpg_close(gen);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(n));
  return base::utf8::FromUTF16(out);
}

id ArrayOf(const std::vector<std::string>& items) {
  id a = objc::Send(objc::Send(objc_getClass("NSMutableArray"), "alloc"), "init");
  for (const auto& s : items) {
    if (id str = LocaleString(s)) objc::Send<void>(a, "addObject:", str);
  }
  return objc_autorelease(a);
}

// The locale is fixed when the calendar is made, for the autoupdating one as well; a later change
// of region shows only in a new calendar.
id CurrentCalendar(Class cls, SEL) {
  id c = class_createInstance(cls, 0);
  calendarState(c).identifier = CurrentLocale();
  return objc_autorelease(c);
}

__attribute__((constructor)) void RegisterLocale() {
  g_locale = objc::ClassDef("NSLocale")
                 .State(localeState)
                 .ClassMethod("preferredLanguages", +[](Class, SEL) { return ArrayOf(PreferredLanguages()); })
                 .ClassMethod("autoupdatingCurrentLocale", +[](Class, SEL) { return NewLocale(CurrentLocale()); })
                 .ClassMethod("currentLocale", +[](Class, SEL) { return NewLocale(CurrentLocale()); })
                 .ClassMethod("localeWithLocaleIdentifier:",
                              +[](Class, SEL, id identifier) {
                                return NewLocale(cf::Text(reinterpret_cast<CFTypeRef>(identifier)));
                              })
                 .Method("localeIdentifier", +[](id self, SEL) { return LocaleString(localeState(self).identifier); })
                 .Register();
  g_calendar = objc::ClassDef("NSCalendar")
                   .State(calendarState)
                   .ClassMethod("autoupdatingCurrentCalendar", CurrentCalendar)
                   .ClassMethod("currentCalendar", CurrentCalendar)
                   .Method("firstWeekday",
                           +[](id self, SEL) -> long {
                             // Zero means the desktop sets no weekday, and ICU decides by the
                             // locale. This is asked on each call, so a change here does reach
                             // existing calendars.
                             if (const int day = zrd_first_weekday()) return day;
                             return IcuFirstWeekday(calendarState(self).identifier);
                           })
                   .Register();
  objc::ClassDef("NSDateFormatter")
      .ClassMethod("dateFormatFromTemplate:options:locale:",
                   +[](Class, SEL, id tmpl, unsigned long, id locale) -> id {
                     // Only an exact NSLocale instance has the slot read below; nil or an object
                     // of another class gives the current locale. From here on the name id is this
                     // string and hides the object type.
                     const std::string id =
                         locale && object_getClass(locale) == g_locale ? localeState(locale).identifier : CurrentLocale();
                     const std::string pattern = BestPattern(cf::Text(reinterpret_cast<CFTypeRef>(tmpl)), id);
                     // An empty pattern, which includes any ICU failure, is answered as nil.
                     return pattern.empty() ? nullptr : LocaleString(pattern);
                   })
      .Register();
}

}  // namespace
