/*
 * Pairs the name of each text with its member in one table and walks that table to fill empty
 * fields and to check formats. checkStrings applies the check to a whole set of overrides and
 * gathers the failures. The table has to follow the declaration order of Strings, because check
 * reports the first failure it meets.
 */
#include "ruvi/plugins/updater/strings.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ruvi/plugins/updater/format.hpp"

namespace ruvi::updater {

// Builds name and member pointer from one token, so the two cannot drift apart.
#define RUVI_FIELD(f) stringField{#f, &Strings::f}
const std::array<stringField, 28> stringFields{{
    RUVI_FIELD(Title),        RUVI_FIELD(MenuItem),           RUVI_FIELD(Checking),
    RUVI_FIELD(Cancel),       RUVI_FIELD(OK),                 RUVI_FIELD(UpToDate),
    RUVI_FIELD(UpToDateMessage), RUVI_FIELD(Unavailable),     RUVI_FIELD(UnavailableMessage),
    RUVI_FIELD(DevelopmentBuild), RUVI_FIELD(Error),          RUVI_FIELD(CheckError),
    RUVI_FIELD(InstallError), RUVI_FIELD(Available),          RUVI_FIELD(AvailableMessage),
    RUVI_FIELD(ReleaseNotes), RUVI_FIELD(AutomaticDownloads), RUVI_FIELD(Skip),
    RUVI_FIELD(RemindLater),  RUVI_FIELD(Install),            RUVI_FIELD(Downloading),
    RUVI_FIELD(Progress),     RUVI_FIELD(Megabytes),          RUVI_FIELD(Installing),
    RUVI_FIELD(Ready),        RUVI_FIELD(ReadyMessage),       RUVI_FIELD(Later),
    RUVI_FIELD(Relaunch),
}};
#undef RUVI_FIELD

void Strings::merge(const Strings& other) {
  for (const auto& f : stringFields)
    if ((this->*f.member).empty()) this->*f.member = other.*f.member;
}

namespace {

std::optional<int> argsOf(std::string_view field) {
  for (const auto& [name, n] : formatArgs)
    if (name == field) return n;
  // No value means a plain text, in which a percent sign is ordinary.
  return std::nullopt;
}

}  // namespace

base::Status Strings::check() const {
  for (const auto& f : stringFields) {
    const std::string& text = this->*f.member;
    auto n = argsOf(f.name);
    // An empty field passes because it is filled from another source later.
    if (!n || text.empty()) continue;
    // Distinct arguments, so that nothing depends on which one a placeholder takes.
    std::vector<std::string> args;
    for (int i = 1; i <= *n; i++) args.push_back(fmt::format("a{}", i));
    if (!formatStrings(text, args).ok)
      return base::Fail(base::Errorf("{} {} is not a format of {} strings", f.name, base::Quote(text), *n));
  }
  return {};
}

base::Status checkStrings(const std::map<std::string, Strings>& overrides) {
  std::optional<base::Error> all;
  // The map is walked in key order, so the joined message does not depend on how the overrides
  // were listed.
  for (const auto& [key, s] : overrides) {
    auto st = s.check();
    if (st) continue;
    auto e = base::Wrapf(st.error(), "strings of {}: {}", base::Quote(key), st.error().Message());
    all = all ? base::Error::Join(*all, e) : e;
  }
  if (all) return base::Fail(*all);
  return {};
}

}  // namespace ruvi::updater
