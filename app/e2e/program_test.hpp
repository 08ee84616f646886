#pragma once
// Running the program build/app/Zindrel as a child process, as scripts/run does: a
// home of its own under the test's temporary folder (settings, the self-test
// dictionary), the virtual desktop and the on-device model of app/program/selftest/
// unless a case names others, its output in a log file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/e2e/e2e_test.hpp"
#include "ruvi/testing/harness/harness.hpp"

extern char** environ;

namespace zindrel::e2etest {

namespace fs = std::filesystem;

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The self-test's scripts (desktop, on-device model).
inline fs::path selftestScripts() { return fs::path(ZR_SOURCE_DIR) / ".." / "program" / "selftest"; }

// The program's user-data folder in root's home.
inline fs::path dataDir(const fs::path& root) {
  return root / "home" / "Library" / "Application Support" / "Zindrel";
}

// A fresh folder for one case under the test's temporary folder, with a home whose
// user-data folder holds settings (when settings is not empty) and the self-test
// dictionary in "dicts" (when dict is set).
inline fs::path programHome(const std::string& tag, const std::string& settings = R"({"api_format": "system"})",
                            bool dict = true) {
  const fs::path root = fs::path(::testing::TempDir()) / ("zindrel-" + tag + "-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path data = dataDir(root);
  fs::create_directories(data / "dicts");
  if (!settings.empty()) std::ofstream(data / "settings.json") << settings;
  if (dict) fs::create_symlink(ZR_SELFTEST_DICT, data / "dicts" / "wordnet-en.zrd");
  return root;
}

// A copy of the program exe laid out as an application bundle under root, its
// resources linking the build's native libraries and, when models is set, its
// recognition models; the copied executable's path.
inline fs::path bundleCopy(const fs::path& root, const fs::path& exe, bool models) {
  const fs::path built = fs::canonical(fs::path(ZR_PROGRAM)).parent_path().parent_path() / "Resources";
  const fs::path contents = root / "Zindrel.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources");
  fs::copy_file(exe, contents / "MacOS" / exe.filename());
  fs::create_directory_symlink(fs::canonical(built / "linux-amd64"), contents / "Resources" / "linux-amd64");
  if (models) fs::create_directory_symlink(fs::canonical(built / "ocr"), contents / "Resources" / "ocr");
  return contents / "MacOS" / exe.filename();
}

// How one child runs: its home and temporary folder under root (the single-instance
// lock's socket too), output in log; selftest and shots are the self-test's variables;
// env adds or replaces variables; exe is the program to run; maxOpenFiles, when not
// 0, the soft limit of open files it starts with (RLIMIT_NOFILE, set by util-linux's
// prlimit, which then becomes the program), the hard limit left as it is;
// closedOutput, output and log into a pipe whose reader has closed (as `Zindrel |
// head` once head has ended) instead of the log file, which is then not written.
struct programLaunch {
  fs::path root, log;
  std::string selftest, shots;
  std::map<std::string, std::string> env;
  std::string exe = ZR_PROGRAM;
  unsigned maxOpenFiles = 0;
  bool closedOutput = false;
};

// The child is spawned, not forked: this process runs the application's threads, and
// a forked copy of it that allocates (setenv, paths, freopen) before its exec can meet
// an allocator lock another thread held at the fork, and never reach the exec. Its
// environment, log and signal state are made ready here and set by posix_spawn.
inline pid_t startProgram(const programLaunch& l) {
  const fs::path scripts = selftestScripts();
  std::map<std::string, std::string> vars = {
      {"HOME", (l.root / "home").string()},
      {"TMPDIR", l.root.string()},
      {"ZR_DESKTOP_SCENARIO", (scripts / "desktop.json").string()},
      {"ZR_ONDEVICE_SCRIPT", (scripts / "ondevice.json").string()},
      {"ZINDREL_SELFTEST", l.selftest},
      {"ZINDREL_SHOTS", l.shots},
      // The dictionary offer's catalogue: a refused port of this machine, never the
      // dictionary service.
      {"ZINDREL_DICT_URL", "http://127.0.0.1:1/"},
  };
  for (const auto& [k, v] : l.env) vars[k] = v;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    const std::string name(v.substr(0, v.find('=')));
    // The lock's socket would go to XDG_RUNTIME_DIR first: the cases running side by
    // side must not meet there.
    if (!vars.contains(name) && name != "XDG_RUNTIME_DIR") envs.emplace_back(v);
  }
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : envs) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = l.exe;
  std::vector<std::string> args = {exe};
  if (l.maxOpenFiles) {
    args = {"/usr/bin/prlimit", "--nofile=" + std::to_string(l.maxOpenFiles) + ":", "--", exe};
    exe = args.front();
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output and log share the file, each line written at its end; or the pipe's
  // writing end, its reading end closed before the program starts.
  int pipeEnds[2] = {-1, -1};
  if (l.closedOutput) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    ::close(pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&fa, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, l.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  }
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The program starts with no signal blocked, caught or ignored, whatever this
  // process or thread has.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  ruvi::testing::DefaultSignals(at);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, argv.data(), envp.data());
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  return rc == 0 ? pid : -1;
}

// The same for the usual case: root's home, the given self-test.
inline pid_t startProgram(const fs::path& root, const fs::path& log, const std::string& selftest,
                          const std::string& shots) {
  return startProgram(programLaunch{.root = root, .log = log, .selftest = selftest, .shots = shots});
}

// Waits until the log (or a state file the program writes, such as the book) holds
// what, or the process ended (status set, true returned in exited), or the deadline
// passed (limit, as much longer as the build runs slower); the file's text then.
inline std::string waitForLine(pid_t pid, const fs::path& log, const std::string& what, int& status, bool& exited,
                               std::chrono::seconds limit = std::chrono::seconds(180)) {
  base::PollUntil(
      [&] {
        if (readAll(log).find(what) != std::string::npos) return true;
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      limit * slowdown, std::chrono::milliseconds(20));
  return readAll(log);
}

// From SIGTERM to the process's end: the workers' stop waits 2 s for what was
// cancelled, and the rest of the quit (the book's save, the tear-down) is quick; as
// much longer as the build runs slower.
constexpr auto kQuitBound = std::chrono::seconds(5) * slowdown;
// Past this, waiting for the child's line or its end, it is taken for hung: the case
// fails (and the child is killed).
constexpr auto kGiveUp = std::chrono::seconds(60) * slowdown;

// Ends a running child with SIGTERM (the framework quits) and waits for it; its status.
inline int endProgram(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace zindrel::e2etest
