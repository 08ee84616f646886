#pragma once
// The text set of a process: the updater's texts for one language, with its number
// style and writing direction, and the eight views an update session shows.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"
#include "ruvi/plugins/updater/strings.hpp"

namespace ruvi::updater {

struct release;

// Every field filled.
struct text : Strings {
  std::string lang;    // the matched language key as spelled in its list ("en" for English)
  bool comma = false;  // numbers take a decimal comma
  bool rtl = false;    // written right to left

  // A byte count as the Megabytes text: bytes / 1 000 000 with one decimal, an exact
  // half rounded to the even digit.
  std::string megabytes(std::int64_t bytes) const;
  // A format field filled with text arguments (a faulty placeholder stays as it is).
  std::string fill(const std::string& format, const std::vector<std::string>& args) const;

  // The views of a session; App is the application's name and running its version.
  frontend::View checkingView() const;
  frontend::View upToDateView() const;
  // UnavailableMessage in a release build or with RUVI_ENV "production", else
  // DevelopmentBuild (the same test that decides whether updates are enabled).
  frontend::View unavailableView() const;
  frontend::View unavailableViewFor(bool releaseBuild) const;
  frontend::View errorView(const std::string& message, const base::Error& err) const;
  frontend::View availableView(const release& r, bool automaticDownloads) const;
  frontend::View downloadingView(std::int64_t done, std::int64_t total) const;
  frontend::View installingView() const;
  frontend::View readyView(const release& r) const;
};

// The text set for a language tag: an override whose key matches the tag replaces
// all texts, the built-in translation of the matched key fills what is left, and the
// English defaults the rest.
text newText(std::string_view language, const std::map<std::string, Strings>& overrides);

// The key of keys that best matches a locale tag ("de_DE.UTF-8", "zh-Hant-CN"),
// spelled as in keys; "en" when none does.
std::string matchLanguage(std::string_view tag, const std::vector<std::string>& keys);

// The part of a tag before its first "-", in lower case.
std::string baseLanguage(std::string_view tag);

}  // namespace ruvi::updater
