/*
 * Turns one language's texts into the views an update window shows at the stages of a session.
 * Each builder returns a fresh view and leaves the text set unchanged. Messages that name the
 * application or a version go through fill, and download figures are first rounded and worded by
 * megabytes.
 */
#include <fmt/format.h>

#include "ruvi/app.hpp"
#include "ruvi/plugins/updater/format.hpp"
#include "ruvi/plugins/updater/text.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace ruvi::updater {

namespace F = frontend;

std::string text::megabytes(std::int64_t bytes) const {
  // In tenths of a megabyte, on the magnitude, so that rounding is exact.
  std::uint64_t mag = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  // The unsigned negation above also holds for the smallest int64, whose magnitude does not fit a
  // signed one.
  std::uint64_t tenths = mag / 100000, rest = mag % 100000;
  // 1 250 000 bytes give 12 tenths and rest 50000 and stay at 1.2, since 12 is even; 1 350 000 go
  // from 13 to 14 tenths, 1.4.
  if (rest > 50000 || (rest == 50000 && tenths % 2 == 1)) tenths++;
  // The sign is dropped when the value rounds to zero: -40 000 bytes read 0.0, not -0.0.
  std::string n = fmt::format("{}{}{}{}", bytes < 0 && tenths > 0 ? "-" : "", tenths / 10, comma ? ',' : '.',
                              tenths % 10);
  return fill(Megabytes, {n});
}

std::string text::fill(const std::string& format, const std::vector<std::string>& args) const {
  return formatStrings(format, args).text;
}

namespace {

F::Button okButton(const text& t) {
  return {.Action = F::ActionOK, .Label = t.OK, .Default = true, .Cancel = true};
}
F::Button cancelButton(const text& t, bool disabled = false) {
  return {.Action = F::ActionCancel, .Label = t.Cancel, .Cancel = true, .Disabled = disabled};
}

}  // namespace

F::View text::checkingView() const {
  return {.Title = Checking, .Bar = true, .Progress = -1, .Buttons = {cancelButton(*this)}};
}

F::View text::upToDateView() const {
  return {.Title = UpToDate, .Message = fill(UpToDateMessage, {App.Name(), App.Version()}), .Buttons = {okButton(*this)}};
}

F::View text::unavailableView() const { return unavailableViewFor(!IsDev()); }

F::View text::unavailableViewFor(bool releaseBuild) const {
  // DevelopmentBuild is shown as it stands, so a placeholder in it would not be filled.
  return {.Title = Unavailable,
          .Message = releaseBuild ? fill(UnavailableMessage, {App.Name()}) : DevelopmentBuild,
          .Buttons = {okButton(*this)}};
}

// The message must come ready to show, as it does not pass through fill.
F::View text::errorView(const std::string& message, const base::Error& err) const {
  return {.Title = Error, .Message = message, .Detail = err.Message(), .Buttons = {okButton(*this)}};
}

F::View text::availableView(const release& r, bool automaticDownloads) const {
  std::string app = App.Name();
  F::View v{.Title = fill(Available, {app}),
            .Message = fill(AvailableMessage, {app, r.version, App.Version()}),
            .Notes = markdown::Parse(r.notes),
            .Checkbox = true,
            .Checked = automaticDownloads,
            .Buttons = {{.Action = F::ActionSkip, .Label = Skip, .Aside = true},
                        {.Action = F::ActionLater, .Label = RemindLater, .Cancel = true},
                        {.Action = F::ActionInstall, .Label = Install, .Default = true}}};
  // Decided on the parsed blocks, not the raw notes: notes of blank lines alone parse to none.
  v.Release = !v.Notes.empty();
  return v;
}

F::View text::downloadingView(std::int64_t done, std::int64_t total) const {
  F::View v{.Title = Downloading, .Bar = true, .Progress = -1, .Buttons = {cancelButton(*this)}};
  // Without a positive total there is nothing to divide by, so the message stays empty and
  // Progress stays -1, as in the other views whose progress is unknown.
  if (total > 0) {
    v.Message = fill(Progress, {megabytes(done), megabytes(total)});
    v.Progress = static_cast<double>(done) / static_cast<double>(total);
  }
  return v;
}

F::View text::installingView() const {
  return {.Title = Installing, .Bar = true, .Progress = -1, .Buttons = {cancelButton(*this, true)}};
}

F::View text::readyView(const release& r) const {
  return {.Title = Ready,
          .Message = fill(ReadyMessage, {App.Name(), r.version}),
          .Buttons = {{.Action = F::ActionLater, .Label = Later, .Cancel = true},
                      {.Action = F::ActionRelaunch, .Label = Relaunch, .Default = true}}};
}

}  // namespace ruvi::updater
