#pragma once
// The updater plugin's options and the one object behind a plugin value, as far as
// an update session needs it: its options, the frontend's opener and the text set.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"
#include "ruvi/plugins/updater/strings.hpp"
#include "ruvi/plugins/updater/text.hpp"

namespace ruvi::updater {

struct Options {
  // Time between automatic checks; zero or negative means 24 hours.
  std::chrono::nanoseconds Interval{0};
  // Automatic checks default to off (a stored choice of the user overrides it).
  bool DisableAutomaticChecks = false;
  // The image of the update window; empty: "icon.png" in the resources folder.
  std::vector<std::uint8_t> Icon;
  // Language of the texts; empty: the locale the application's UI shows when the
  // texts are first needed.
  std::string Language;
  // Text overrides by language tag, checked when the plugin is set up.
  std::map<std::string, ::ruvi::updater::Strings> Strings;
};

// Installs an update: takes the session's cancellation and a progress callback of
// done and total bytes (called on the installer's threads).
using installFunc = std::function<base::Status(const base::Context&,
                                               const std::function<void(std::int64_t, std::int64_t)>&)>;

// An available update as the plugin sees it.
struct release {
  std::string version;  // the new version
  std::string notes;    // release notes in Markdown
  installFunc install;
};

class updater {
 public:
  updater(Options o, frontend::Open open) : opts(std::move(o)), open(std::move(open)) {}

  const Options opts;
  // Opens the update window for a session.
  const frontend::Open open;

  // The text set, chosen on first use: for opts.Language or else the application's
  // locale at that moment; later locale changes do not change it.
  const text& texts();

 private:
  std::once_flag textOnce_;
  text text_;
};

}  // namespace ruvi::updater
