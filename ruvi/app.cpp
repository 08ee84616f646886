#include "ruvi/app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.hpp"
#include "base/workers.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

#ifndef RUVI_PACKAGED_MARKER
#define RUVI_PACKAGED_MARKER ""
#endif

namespace ruvi {

constinit const base::Sentinel errLoopStopped("ruvi: the event loop has stopped");
constinit const std::string_view packagedMarker = RUVI_PACKAGED_MARKER;
// clang cannot constant-initialise libstdc++ 12's std::string members (the fuzz
// build): there App is initialised dynamically, before main; gcc's builds keep the
// guarantee.
#if defined(__clang__)
Application App;
#else
constinit Application App;
#endif

namespace {

// What the process notes once at start, before anything reads it.
struct startState {
  bool devRun = false;
  bool openedAtLogin = false;
  std::string executable, workingDir;
  std::vector<std::string> args;  // without the program name
};

// The command line as the kernel holds it (NUL-separated).
std::vector<std::string> commandLine() {
  std::vector<std::string> out;
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");  // files: system file
  if (!f) return out;
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  std::fclose(f);
  std::size_t i = 0;
  while (i < all.size()) {
    auto end = all.find('\0', i);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

const startState& start() {
  static const startState* s = [] {
    auto* st = new startState;
    st->devRun = internal::devRunFor(packagedMarker, std::getenv("RUVI_DEV"));
    ::unsetenv("RUVI_DEV");
    std::error_code ec;
    auto wd = std::filesystem::current_path(ec);
    if (!ec) st->workingDir = wd.string();
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      if (exe.is_relative()) exe = std::filesystem::path(st->workingDir) / exe.lexically_normal();
      st->executable = exe.string();
    }
    auto [args, marked] = takeLoginArg(commandLine());
    st->openedAtLogin = marked;
    if (!args.empty()) st->args.assign(args.begin() + 1, args.end());
    return st;
  }();
  return *s;
}

// Runs at process start so RUVI_DEV leaves the environment before the program's
// own code; readers that come earlier still get the same once-computed values.
[[maybe_unused]] const bool started = (start(), true);

// The application handler: the backend calls every callback on the main thread.
class appHandler final : public platform::AppHandler {
 public:
  void Activated(bool hasVisibleWindows) override { fire1(App.onActivate, hasVisibleWindows); }
  void DidBecomeActive() override { fire(App.onDidBecomeActive); }
  void DidResignActive() override { fire(App.onDidResignActive); }
  void Dispatch() override { mainQueue().drain(); }
  void DisplaysChanged() override { displaysChanged(); }
  void HotkeyPressed(std::int64_t id) override { hotkeyPressed(id); }
  // Runs in a later drain, not inside the callback.
  void LocaleChanged() override { postMain(refreshSystemLocale); }
  void MenuItemClicked(std::int64_t id) override { menuItemClicked(id, FocusedWindow()); }
  void NetworkChanged(platform::NetworkStatus status) override { networkChanged(status); }
  void NotificationClicked(const std::string& id) override { notificationClicked(id); }
  void OpenFiles(const std::vector<std::string>& paths) override {
    for (const auto& p : paths) fire1(App.onOpenFile, p);
  }
  void OpenURLs(const std::vector<std::string>& urls) override {
    for (const auto& u : urls) fire1(App.onOpenURL, u);
  }
  void PowerEvent(const std::string& name) override { powerEvent(name); }
  bool QuitRequested() override { return App.prepareQuit(); }
  void Ready() override { App.handleReady(); }
  void Terminating() override { App.finish(); }
  void ThemeChanged() override {
    updateBackgrounds();
    contentThemeChanged();
    themeChanged();
    sendPreferences();
  }
};

// The threads Run starts for the framework itself; joined when the run ends.
base::Workers& runWorkers() {
  static base::Workers group;
  return group;
}

// The quit-on-signal watcher: the first quit signal asks to quit, a second one
// ends the process at once with 128 plus its number. The handler only writes the
// signal number to a pipe; the watcher thread does the rest. A hang-up (the
// terminal closed) is a request to quit like the other two: ending at once would
// lose what the quit protocol saves.
constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

int nextSignal() {
  for (;;) {
    unsigned char b;
    auto n = ::read(signalPipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

void quitOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
      base::Logf("ruvi: cannot watch for quit signals: {}", std::strerror(errno));
      return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);  // the handler never blocks
    for (int sig : quitSignals) {
      struct sigaction old{};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction sa{};
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
    runWorkers().Go("quit on signal", [] {
      if (nextSignal() <= 0) return;
      App.Quit();
      int sig = nextSignal();
      if (sig <= 0) return;
      std::_Exit(128 + sig);
    });
  });
}

// After the run: signals act as they did before it, and the watcher, woken by a
// zero byte (no signal has that number), returns.
void stopWatchingSignals() {
  if (signalPipe[1] < 0) return;
  for (int sig : quitSignals) {
    struct sigaction cur{};
    if (::sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == onSignal) ::signal(sig, SIG_DFL);
  }
  const unsigned char stop = 0;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &stop, 1);
}

}  // namespace

base::Status Application::Run() {
  if (const char* out = std::getenv("RUVI_GENERATE"); out && *out) return writeClient(out);
  if (!isMainThread()) return base::Fail("ruvi: App.Run must be called from the main thread");
  // A program's output whose reader went fails its writes; it does not end the
  // program (a program that logs before its run ignores it first itself). Children
  // started through the framework get every signal back at its default.
  ::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard lock(mu_);
    if (running_) return base::Fail("ruvi: App.Run called twice");
    running_ = true;
  }
  // The framework's workers are joined however the run ends, the backend's refusal
  // included, not left to the group's end at exit, which waits for nothing.
  struct joinWorkers {
    ~joinWorkers() { runWorkers().Stop(std::chrono::seconds(1)); }
  } joinAtEnd;
  runWorkers().Go("update leftovers", cleanUpdateLeftovers);
  auto& be = backend();
  platform::AppOptions opts{Name(), activationPolicy()};
  if (auto st = be.Init(std::make_shared<appHandler>(), opts); !st) return st;
  initialized_ = true;
  themeApply();
  startLocale();
  if (auto m = Dock.Menu()) be.App().SetDockMenu(menuSnapshot(m));
  quitOnSignals();
  // Work posted before the loop existed is drained as soon as it runs.
  be.Signal();
  auto st = be.Run();
  finish();
  stopWatchingSignals();
  return st;
}

void Application::WhenReady(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      whenReady_.push_back(std::move(fn));
      return;
    }
  }
  postMain(std::move(fn));
}

bool Application::IsReady() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void Application::Quit() {
  postMain([this] {
    if (prepareQuit()) backend().Quit();
  });
}

bool Application::isRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::string Application::Name() const {
  std::string set;
  {
    std::lock_guard lock(mu_);
    set = name_;
  }
  if (!set.empty()) return set;
  return internal::nameFor(set, packageInfo(), internal::executableAtStart());
}

void Application::SetName(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

std::string Application::Version() const {
  {
    std::lock_guard lock(mu_);
    if (!version_.empty()) return version_;
  }
  if (auto p = packageInfo()) return p->Version;
  return "";
}

std::shared_ptr<Menu> Application::Menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

void Application::SetActivationPolicy(ActivationPolicy policy) {
  bool running;
  {
    std::lock_guard lock(mu_);
    policy_ = policy;
    running = running_;
  }
  if (running) onMain([&policy] { backend().App().SetActivationPolicy(policy); });
}

std::string Application::activationPolicy() const {
  std::lock_guard lock(mu_);
  return policy_.empty() ? "regular" : policy_;
}

void Application::handleReady() {
  bool chosen;
  {
    std::lock_guard lock(mu_);
    chosen = menuSet_;
  }
  // Built outside the lock: the menu layer takes its own lock first.
  std::shared_ptr<ruvi::Menu> def;
  if (!chosen) def = defaultMenu();
  std::vector<std::function<void()>> fns;
  std::shared_ptr<ruvi::Menu> menu;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    fns.swap(whenReady_);
    if (!menuSet_) menu_ = def;  // a menu the program chose meanwhile wins
    menu = menu_;
  }
  readySignal_.store(true);
  readySignal_.notify_all();
  backend().SetApplicationMenu(menuSnapshot(menu));
  fire(onReady);
  for (auto& f : fns) f();
  postMain(launchArgs);
}

bool Application::prepareQuit() {
  if (quitting_) return false;
  QuitEvent before;
  fire1(onBeforeQuit, before);
  if (before.DefaultPrevented()) return false;
  quitting_ = true;
  for (const auto& w : Windows()) {
    if (!closeWindow(w)) {
      quitting_ = false;
      return false;
    }
  }
  QuitEvent will;
  fire1(onWillQuit, will);
  if (will.DefaultPrevented()) {
    quitting_ = false;
    return false;
  }
  if (auto st = clipboardFlush(); !st) base::Logf("ruvi: clipboard flush at quit: {}", st.error().Message());
  stopCookieRequests();
  return true;
}

void Application::finish() {
  std::call_once(finished_, [this] {
    stopCookieRequests();
    stopFileWatches();
    clipboardClose();
    saveWindowStates();
    fire(onQuit);
    if (relaunch) relaunchNow();
    mainQueue().shutdown();
  });
}

void Application::lastWindowClosed() {
  if (quitting_) return;
  if (onWindowAllClosed.len() > 0) {
    fire(onWindowAllClosed);
    return;
  }
  Quit();
}

void waitReady(std::string_view operation, std::string_view things) {
  if (isMainThread()) {
    if (!App.IsReady())
      base::Fatalf("ruvi: {} called before the application is ready; create {} in App.WhenReady", operation, things);
    return;
  }
  while (!App.readySignal_.load()) App.readySignal_.wait(false);
}

void needsApp(std::string_view operation) {
  if (isMainThread() && !App.initialized())
    base::Fatalf("ruvi: {} called before App.Run; call it once the application is ready (App.WhenReady)", operation);
}

bool IsDev() { return internal::isDevFor(packagedMarker, std::getenv("RUVI_ENV")); }

bool devRun() { return start().devRun; }

namespace internal {

bool appInitialized() { return App.initialized(); }

bool isDevFor(std::string_view marker, const char* ruviEnv) {
  if (marker == "1") return false;
  return !(ruviEnv && std::string_view(ruviEnv) == "production");
}

bool devRunFor(std::string_view marker, const char* ruviDev) {
  return ruviDev && std::string_view(ruviDev) == "1" && marker != "1";
}

std::string nameFor(const std::string& set, const std::optional<platform::PackageInfo>& pkg,
                    const std::string& executable) {
  if (!set.empty()) return set;
  if (pkg && !pkg->Name.empty()) return pkg->Name;
  if (!executable.empty()) {
    std::string base = std::filesystem::path(executable).filename().string();
    if (base.size() > 4 && base.ends_with(".exe")) base.resize(base.size() - 4);
    if (!base.empty()) return base;
  }
  return "Ruvi";
}

const std::string& executableAtStart() { return start().executable; }
const std::string& workingDirAtStart() { return start().workingDir; }
const std::vector<std::string>& argsAtStart() { return start().args; }
bool openedAtLogin() { return start().openedAtLogin; }

}  // namespace internal

}  // namespace ruvi
