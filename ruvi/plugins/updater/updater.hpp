#pragma once
// The updater plugin: its options, the one object behind a plugin value (options,
// the frontend's opener, the text set, the persisted state, the automatic-check
// timer and the current session) and the public functions the application calls.
//
//   ruvi::Use({native::New({.Language = "zh-Hans"})});
//   tray->Append(ruvi::updater::MenuItem());
//
// Locks: mu_ guards the state and the fields after it; it is never held while a
// session, window, network operation or wait runs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <memory>
#include <optional>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/files/root.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/plugin.hpp"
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

// The most bytes of "updater.json", read or written: a few fields, so a file far
// longer is not the updater's.
inline constexpr std::size_t kMaxStateFile = 1 << 20;

// The choices kept in "updater.json" in the user-data folder.
struct state {
  std::optional<bool> AutomaticChecks;  // absent: never chosen
  bool AutomaticDownloads = false;
  std::string SkippedVersion;
  std::chrono::system_clock::time_point LastCheck{};  // the zero time: never checked
  bool operator==(const state&) const = default;
};

// One compact object, keys in order, absent, false, empty and zero fields left out
// ("{}" when fresh); LastCheck in RFC 3339 with the local offset.
std::string encodeState(const state& s);
// The state a file holds; keys matched exactly, others ignored. Fails on a malformed
// file (the caller keeps its defaults).
base::Result<state> decodeState(std::string_view text);

// The time of the next automatic check: one interval after the last successful check
// (after now when the clock was set back), but not before an hour after a failure
// (or the interval, when shorter).
std::chrono::system_clock::time_point nextCheck(std::chrono::system_clock::time_point last,
                                                std::chrono::system_clock::time_point failed,
                                                std::chrono::nanoseconds interval,
                                                std::chrono::system_clock::time_point now);

// What the updater asks of the system; tests replace parts of it.
struct environment {
  std::function<std::chrono::system_clock::time_point()> now;
  // Arms a one-shot timer running fn after d; the result stops it.
  std::function<std::function<void()>(std::chrono::nanoseconds d, std::function<void()> fn)> after;
  // Runs fn on a new worker.
  std::function<void(std::function<void()>)> go;
  std::function<bool()> enabled;  // the updater module may update this installation
  std::function<base::Result<std::optional<release>>(const base::Context&)> check;
  std::function<void(std::function<void()>)> onResume;  // registers a wake-from-sleep listener
  std::function<void()> relaunch;
  // The user-data folder, held (App.Folder): the state file is read and saved in
  // the folder its Use gives, by name.
  std::function<base::Result<std::shared_ptr<base::Level>>()> userData;
  // Runs fn once the application is ready.
  std::function<void(std::function<void()>)> whenReady;
};
// The framework's: the system clock, ruvi::Timer, the updater module, the power
// module and the application.
environment systemEnvironment();

// The framework's check: the feed's update as a release, none when current.
base::Result<std::optional<release>> checkRelease(const base::Context& ctx);

class session;

class updater : public std::enable_shared_from_this<updater> {
 public:
  updater(Options o, frontend::Open open, environment env = systemEnvironment());

  const Options opts;  // Interval filled in
  // Opens the update window for a session.
  const frontend::Open open;
  const environment env;

  // The text set, chosen on first use: for opts.Language or else the application's
  // locale at that moment; later locale changes do not change it.
  const text& texts();

  // The state file is read once, on first use, by whichever operation comes first.
  void load();
  // Applies change to the state and writes it (every change, even one that changes
  // nothing).
  void update(const std::function<void(state&)>& change);
  state current();
  bool automaticChecks();
  // Records a completed check: success persists LastCheck = now, a failure only
  // delays the next automatic check.
  void checked(const std::optional<base::Error>& err);
  // Arms the automatic-check timer when checks are due to run, else stops it.
  void schedule();
  // Once the application is ready, on a worker: scheduling starts when this
  // installation can update itself.
  void start();
  // Starts a session, or joins the running one (a user's check promotes it), and
  // runs it on this worker.
  void begin(bool user);
  // The state file's path (for messages and tests); empty when nothing is written.
  std::string file();
  // The running session, or none.
  std::shared_ptr<session> running();
  // The window's image: the option's bytes, else "icon.png" in the resources
  // folder, read again at every call; empty when there is none.
  std::vector<std::uint8_t> icon();
  // The image as a data address; empty when there is none.
  std::string iconURL();

 private:
  bool automaticChecksLocked() const;
  void save();  // mu_ held
  // Takes the user-data folder the framework holds now (mu_ held), once one was
  // given at the load.
  void takeFolder();
  void stopTimerLocked();
  void run(const std::shared_ptr<session>& s);
  void install(const std::shared_ptr<session>& s, const release& r);
  void offerRelaunch(const std::shared_ptr<session>& s, const release& r);
  void end(const std::shared_ptr<session>& s);

  std::once_flag textOnce_;
  text text_;
  std::once_flag loadOnce_;

  std::mutex mu_;
  std::string file_;
  std::shared_ptr<base::Level> folder_;  // the user-data folder, held; none: nothing is written
  state state_;
  bool running_ = false;
  std::function<void()> timer_;  // stops the armed timer; empty when none
  std::chrono::system_clock::time_point failed_{};
  std::shared_ptr<session> session_;
  std::optional<release> installed_;
};

// A plugin whose update window opens through open; options must be an Options
// (anything else stops the program).
ruvi::Plugin newPlugin(const std::any& options, frontend::Open open);
// The web-page update window's plugin.
ruvi::Plugin New(Options o);
// New with the default options, made when the package is initialised.
extern const ruvi::Plugin Plugin;

// The public functions: each stops the program when no updater plugin is used.
void CheckForUpdates();
std::shared_ptr<ruvi::MenuItem> MenuItem();
bool AutomaticChecks();
void SetAutomaticChecks(bool on);
bool AutomaticDownloads();
void SetAutomaticDownloads(bool on);
std::chrono::system_clock::time_point LastCheck();

// The updater in use, or none.
std::shared_ptr<updater> active();
// Makes u the updater in use, none by default (tests only).
void resetActiveForTest(std::shared_ptr<updater> u = nullptr);

}  // namespace ruvi::updater
