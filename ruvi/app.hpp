#pragma once
// The application object: one per process (ruvi::App). It owns the start of the
// native loop, readiness, the quit protocol and the end of the run.
//
//   ruvi::App.SetName("Tool");
//   ruvi::App.WhenReady([] { ... create windows and trays ... });
//   if (auto st = ruvi::App.Run(); !st) ...  // on the main thread; blocks
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/files/root.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/listeners.hpp"
#include "ruvi/modules.hpp"

namespace ruvi {

class Menu;
class Window;

// "regular" (the default), "accessory" or "prohibited"; handed to the backend as is.
using ActivationPolicy = std::string;

// The name of a well-known folder for Application::Path ("userData", "temp", ...).
using PathName = std::string;

// A second instance's hand-over: its arguments (without the program name) and its
// working directory.
using SecondInstanceListener = std::function<void(const std::vector<std::string>&, const std::string&)>;

// A quit stage's event: a listener cancels the quit with PreventDefault.
struct QuitEvent : Preventable {};

// Returned by operations that need the main-thread queue after it stopped.
extern const base::Sentinel errLoopStopped;  // "ruvi: the event loop has stopped"

class Dock {
 public:
  std::shared_ptr<ruvi::Menu> Menu() const {
    std::lock_guard lock(mu_);
    return menu_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ruvi::Menu> menu_;
};

class Application {
 public:
  constexpr Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Starts and runs the application on the main thread; returns when the native
  // loop ended and the shutdown sequence ran. Succeeds once per process.
  base::Status Run();
  // Runs fn on the main thread once ready (after the ready listeners).
  void WhenReady(std::function<void()> fn);
  bool IsReady() const;
  // Asks to quit: the quit protocol runs on the main thread and may be prevented.
  void Quit();
  std::string Name() const;
  void SetName(std::string name);
  std::string Version() const;
  std::shared_ptr<ruvi::Menu> Menu() const;
  void SetActivationPolicy(ActivationPolicy policy);

  Remover OnReady(std::function<void()> fn) { return onReady.add(std::move(fn)); }
  Remover OnWindowAllClosed(std::function<void()> fn) { return onWindowAllClosed.add(std::move(fn)); }
  Remover OnBeforeQuit(std::function<void(QuitEvent&)> fn) { return onBeforeQuit.add(std::move(fn)); }
  Remover OnWillQuit(std::function<void(QuitEvent&)> fn) { return onWillQuit.add(std::move(fn)); }
  Remover OnQuit(std::function<void()> fn) { return onQuit.add(std::move(fn)); }
  Remover OnActivate(std::function<void(bool)> fn) { return onActivate.add(std::move(fn)); }

  // The path of the folder of that name for this user and application; nothing is
  // made or opened (the folders the application writes come from Folder). Any thread.
  base::Result<std::string> Path(const PathName& name) const;
  // The folder of that name that the application writes in ("userData", "cache",
  // "logs"), reached from the home held from start-up one level at a time, by name,
  // and held (see base/root.hpp): its writers are handed it and work in it by name.
  // Made at its first use when it is not there. Any thread.
  base::Result<std::shared_ptr<base::Level>> Folder(const PathName& name) const;

  // Opening at login; any thread (the backend is asked on the main thread).
  base::Status SetOpenAtLogin(bool enable);
  bool OpenAtLogin();
  // Quits (unless a before-quit listener prevents it) and starts the program again
  // with the same arguments in the same working directory.
  void Relaunch();

  // True when this process continues as the only instance; false when the running
  // instance took this process's command line (the caller then exits).
  bool RequestSingleInstanceLock();
  // Whether this process holds that lock: only then is it the one instance, free to
  // clear what an earlier run left behind in files every instance shares.
  bool HoldsSingleInstanceLock();
  // Listeners run on the main thread with the other process's arguments and
  // working directory.
  Remover OnSecondInstance(SecondInstanceListener fn) { return onSecondInstance.add(std::move(fn)); }

  // The UI locale shown and its region; computed on the main thread on first use.
  std::string Locale() const;
  i18n::Region Region() const;
  // Listeners run on the main thread after the shown locale or the region changed.
  Remover OnLocaleChanged(std::function<void(const std::string&)> fn);
  Remover OnRegionChanged(std::function<void(const i18n::Region&)> fn);

  // The recently opened documents whose files still exist, in stored order. Any thread.
  std::vector<std::string> RecentDocuments() const;
  // Empties the list, writes its file and clears the platform's list.
  base::Status ClearRecentDocuments();

  ruvi::Dock Dock;

  // Internal: the application handler, the window layer and the relaunch use these.
  void handleReady();
  bool prepareQuit();  // main thread; whether the quit may proceed
  void finish();       // the shutdown sequence, at most once
  void lastWindowClosed();
  std::string activationPolicy() const;
  bool initialized() const { return initialized_; }
  bool isRunning() const;  // Run has passed its guards; any thread
  bool relaunch = false;  // main thread only

  listeners<void()> onReady, onWindowAllClosed, onQuit, onDidBecomeActive, onDidResignActive;
  listeners<void(QuitEvent&)> onBeforeQuit, onWillQuit;
  listeners<void(bool)> onActivate;
  listeners<void(const std::string&)> onOpenURL, onOpenFile, onNotificationClick;
  listeners<void(const std::shared_ptr<Window>&)> onWindowCreated;
  listeners<void(const std::vector<std::string>&, const std::string&)> onSecondInstance;

 private:
  friend void waitReady(std::string_view, std::string_view);
  mutable std::mutex mu_;  // guards the fields up to menuSet_
  std::string name_, version_;
  ActivationPolicy policy_;
  bool running_ = false;
  bool ready_ = false;
  std::vector<std::function<void()>> whenReady_;
  std::shared_ptr<ruvi::Menu> menu_;
  bool menuSet_ = false;
  std::vector<std::pair<PathName, std::string>> pathOverrides_;  // none set in this system
  struct heldFolder {
    PathName name;
    std::shared_ptr<base::Level> home, level;  // the home it was reached from
  };
  mutable std::vector<heldFolder> folders_;  // the folders Folder gave, held

  std::atomic<bool> readySignal_{false};  // released once at readiness
  std::once_flag finished_;
  bool quitting_ = false;      // main thread only
  bool initialized_ = false;  // main thread only
};

// The application (constant-initialised: usable from any start-up code).
#if defined(__clang__)  // see app.cpp
extern Application App;
#else
extern constinit Application App;
#endif

// Readiness guards. On the main thread before readiness waitReady stops the
// program ("create <things> in App.WhenReady"); elsewhere it waits for readiness.
void waitReady(std::string_view operation, std::string_view things);
// On the main thread before the backend is initialized the program stops; off it
// nothing happens (the operation's own hand-over waits for the loop).
void needsApp(std::string_view operation);

// Whether development features are on: off in a packaged build, else unless
// RUVI_ENV is exactly "production".
bool IsDev();
// Whether this is a development run (RUVI_DEV was "1" in a non-packaged build).
bool devRun();

// The build-time marker of a packaged build ("1").
extern const std::string_view packagedMarker;

namespace internal {
// The rules behind IsDev and devRun, for a given marker and environment value
// (null: not set).
bool isDevFor(std::string_view marker, const char* ruviEnv);
bool devRunFor(std::string_view marker, const char* ruviDev);
// The name shown when the program set none.
std::string nameFor(const std::string& set, const std::optional<platform::PackageInfo>& pkg,
                    const std::string& executable);
// The absolute path of the executable and the working directory at process start.
const std::string& executableAtStart();
const std::string& workingDirAtStart();
// The process's arguments without the program name and without the login marker,
// and whether the marker was there (the launch came from the login item).
const std::vector<std::string>& argsAtStart();
bool openedAtLogin();
}  // namespace internal

}  // namespace ruvi
