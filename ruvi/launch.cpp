/*
 * Works out the program's identity, sorts command-line arguments into URLs and files for the open
 * listeners, and starts the program again. Build macros fill one settings object behind a mutex;
 * packageInfo prefers the backend's answer to it, and appID and the login item calls build on
 * that. The arguments and folder recorded at start feed both the first delivery to the listeners
 * and a relaunch. A relaunch must first get past prepareQuit, and the process itself is replaced
 * through relaunchFor.
 */
#include "ruvi/launch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/transfer/url.hpp"

#ifndef RUVI_APP_NAME
#define RUVI_APP_NAME ""
#endif
#ifndef RUVI_APP_VERSION
#define RUVI_APP_VERSION ""
#endif
#ifndef RUVI_APP_ID
#define RUVI_APP_ID ""
#endif
#ifndef RUVI_URL_SCHEMES
#define RUVI_URL_SCHEMES ""
#endif
#ifndef RUVI_DOC_EXTENSIONS
#define RUVI_DOC_EXTENSIONS ""
#endif
#ifndef RUVI_UPDATE_FEED
#define RUVI_UPDATE_FEED ""
#endif
#ifndef RUVI_UPDATE_PUBLIC_KEY
#define RUVI_UPDATE_PUBLIC_KEY ""
#endif

// Passed to posix_spawn, so variables set while running reach the relaunched process too.
extern char** environ;

namespace ruvi {
namespace {

struct settingsState {
  std::mutex mu;
  // The values follow the field order of BuildSettings. All are strings, so a swapped pair would
  // still compile.
  internal::BuildSettings value{RUVI_APP_NAME,       RUVI_APP_VERSION, RUVI_APP_ID,           RUVI_URL_SCHEMES,
                                RUVI_DOC_EXTENSIONS, RUVI_UPDATE_FEED, RUVI_UPDATE_PUBLIC_KEY};
};

settingsState& settings() {
  // Created on first use and never freed, so it stays usable while other static objects are
  // destroyed at exit.
  static settingsState* s = new settingsState;
  return *s;
}

// Schemes registered while running, lower case. Nothing registers one yet.
struct schemeTable {
  std::mutex mu;
  std::set<std::string> schemes;
};

schemeTable& schemes() {
  static schemeTable* t = new schemeTable;
  return *t;
}

// A letter, then letters, digits, '+', '-' or '.': "my-app" passes, "1app" and an empty name do
// not.
bool isSchemeName(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The run's relaunch step, on the main thread.
void relaunchStep() {
  // Raised before prepareQuit runs and lowered again on a refusal, so that a later ordinary quit
  // does not turn into a relaunch.
  App.relaunch = true;
  if (!App.prepareQuit()) {
    App.relaunch = false;
    return;
  }
  backend().Quit();
}

}  // namespace

std::optional<platform::PackageInfo> packageInfo() {
  // The backend is asked once; its answer, whatever it was, holds for the process.
  static const std::optional<platform::PackageInfo> fromBackend = [] { return backend().App().Package(); }();
  // A backend package wins even when its identifier is empty. The settings are read anew on each
  // call, so only the fallback follows setBuildSettings.
  if (fromBackend) return fromBackend;
  auto s = internal::buildSettings();
  if (!s.Identifier.empty()) return platform::PackageInfo{s.Name, s.Version, s.Identifier};
  return std::nullopt;
}

std::string appID() {
  if (auto p = packageInfo(); p && !p->Identifier.empty()) return p->Identifier;
  return App.Name();
}

bool handlesScheme(std::string_view scheme) {
  auto lower = base::ToLowerASCII(scheme);
  for (const auto& e : base::Split(internal::buildSettings().Schemes, ",")) {
    // Skipping empty entries, as in "a,,b", keeps an empty scheme from matching.
    if (!e.empty() && base::ToLowerASCII(e) == lower) return true;
  }
  auto& t = schemes();
  std::lock_guard lock(t.mu);
  return t.schemes.contains(lower);
}

std::vector<std::string> urlArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto colon = a.find(':');
    if (colon == std::string::npos || colon < 2) continue;  // a drive letter is no scheme
    auto scheme = std::string_view(a).substr(0, colon);
    // In "MyApp:go" the colon is at 5, so the scheme is "MyApp". Only the comparison ignores case;
    // the argument is passed on as written.
    if (isSchemeName(scheme) && handlesScheme(scheme)) out.push_back(a);
  }
  return out;
}

std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  auto exts = base::Split(internal::buildSettings().Extensions, ",");
  if (internal::buildSettings().Extensions.empty()) return out;
  for (const auto& a : args) {
    std::string p = a;
    if (auto u = transfer::ParseURL(a); u && u->scheme == "file") {
      auto path = transfer::FileURLPath(a);
      // A file URL without a usable path is dropped, not tried as a file name.
      if (!path) continue;
      p = *path;
    }
    auto name = fs::path(p).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    // Only the last dot counts: "a.tar.gz" has the extension "gz", and ".md" has "md". The list is
    // compared as it stands, so its entries must be lower case.
    auto ext = base::ToLowerASCII(std::string_view(name).substr(dot + 1));
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
    fs::path full(p);
    if (full.is_relative()) full = fs::path(workingDir) / full;
    struct stat st{};
    // lstat does not follow links, so a symbolic link to a document is left out, as are folders
    // and missing files.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(full.string());
  }
  return out;
}

void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  for (const auto& u : urlArgs(args)) fire1(App.onOpenURL, u);
  // This list is made after the URL listeners have run, so it reflects the files as they are by
  // then.
  for (const auto& f : fileArgs(args, workingDir)) fire1(App.onOpenFile, f);
}

void launchArgs() { deliverArgs(internal::argsAtStart(), internal::workingDirAtStart()); }

std::pair<std::vector<std::string>, bool> takeLoginArg(std::vector<std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kLoginArg) continue;
    if (i == 0) break;  // the program name is never the marker
    // Returning straight after the erase leaves any second marker in place.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    return {std::move(args), true};
  }
  return {std::move(args), false};
}

base::Status Application::SetOpenAtLogin(bool enable) {
  auto id = appID();
  auto name = Name();
  base::Status st;
  // The lambda writes st by reference, so onMain has to finish it before returning.
  onMain([&] { st = backend().App().SetOpenAtLogin(enable, id, name, std::string(kLoginArg)); });
  return st;
}

bool Application::OpenAtLogin() {
  auto id = appID();
  auto name = Name();
  // Asks with the same identifier, name and marker that SetOpenAtLogin passes, so both mean the
  // same login item.
  return onMainValue([&] { return backend().App().OpenAtLogin(id, name, std::string(kLoginArg)); });
}

// The step is posted, so the caller does not learn of a refusal.
void Application::Relaunch() { postMain(relaunchStep); }

void relaunchNow() {
  internal::relaunchFor(devRun(), internal::executableAtStart(), internal::argsAtStart(),
                        internal::workingDirAtStart());
}

namespace internal {

BuildSettings buildSettings() {
  auto& s = settings();
  std::lock_guard lock(s.mu);
  // A copy made under the lock; two calls in a row may see different settings.
  return s.value;
}

void setBuildSettings(BuildSettings v) {
  auto& s = settings();
  std::lock_guard lock(s.mu);
  s.value = std::move(v);
}

void relaunchFor(bool dev, const std::string& exe, const std::vector<std::string>& args, const std::string& workingDir) {
  if (dev) {
    // The development tool chain restarts the program when it sees this status.
    std::fflush(nullptr);
    // _Exit runs no exit handlers or destructors and need not flush stdio, hence the flush of all
    // streams before it.
    std::_Exit(75);
  }
  // A failure to start is not reported: this process finishes its shutdown either way.
  spawnDetached(exe, args, workingDir);
}

bool spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::string& workingDir) {
  if (exe.empty()) return false;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  // These pointers lead into the strings of argv, so argv must have its final size first; growing
  // it could move them.
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return false;
  // Changes the folder in the new process only, before the executable is loaded, so a relative exe
  // is looked up from workingDir.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The new process starts with default signal handling, not this one's.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  // Ignored signals and the blocked mask both survive an exec, so both are reset. The flags below
  // are what make the two sets take effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // Returns an error number instead of setting errno. There is no PATH search, and the child is
  // not waited for.
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, ptrs.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0;
}

}  // namespace internal

}  // namespace ruvi
