#pragma once
// The application controller's locale and region services: the user's "AppleLanguages"
// through CoreFoundation's preferences (global and this application's own domain), the
// current locale, calendar and hour format through Foundation.
#include <string>
#include <string_view>
#include <vector>

namespace ruvi::darwin {

// Binds the preference functions and reads their constants, once per process (any
// thread); a missing function stops the program.
void loadPreferences();
// The string entries of "AppleLanguages", in order: this application's domain (own) or
// the global one. Pooled; other processes' writes are seen (the domain is synchronised).
std::vector<std::string> appleLanguages(bool own);
// The hour cycle of a date-format pattern: 12 for the first unquoted h or K, 24 for H or
// k, 0 without one ('…' is quoted text; a doubled quote toggles twice).
int hourCycle(std::string_view pattern);

}  // namespace ruvi::darwin
