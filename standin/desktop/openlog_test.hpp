#pragma once
// Tests: a test program started again in a process group of its own, to be ended the
// way a terminal or a command ends a program with whatever it started (a signal to
// the whole group), and the names left in its temporary folder afterwards.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zrdtest {

// This test program started again in a process group of its own, with tmp as its
// temporary folder and no open log handed down (so it makes its own as it loads the
// desktop), running the cases filter names; once they have run it waits, its report
// going to a FIFO no one reads, until it is ended. Ended and waited for when it goes.
class GroupOfItsOwn {
 public:
  GroupOfItsOwn(const std::string& tmp, const std::string& filter) {
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::string report = tmp + "/report";
    if (self.empty() || ::mkfifo(report.c_str(), 0600) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("TMPDIR=") && !v.starts_with("ZRD_OPEN_LOG=") && !v.starts_with("ZRD_OPEN_LOG_ID="))
        env.emplace_back(v);
    }
    env.push_back("TMPDIR=" + tmp);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = self, cases = "--gtest_filter=" + filter, output = "--gtest_output=json:" + report;
    char* argv[] = {program.data(), cases.data(), output.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, program.c_str(), nullptr, &attr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~GroupOfItsOwn() { End(SIGKILL); }
  GroupOfItsOwn(const GroupOfItsOwn&) = delete;
  GroupOfItsOwn& operator=(const GroupOfItsOwn&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Sends sig to the whole group and waits for the program; whether sig ended it.
  bool End(int sig) {
    if (pid_ <= 0) return false;
    ::kill(-pid_, sig);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
  }

 private:
  pid_t pid_ = -1;
};

// This process's children now other than but, of every thread (a process whose
// parent ended comes to this one while it is a subreaper, PR_SET_CHILD_SUBREAPER).
inline std::vector<pid_t> ChildrenBut(pid_t but) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;)
      if (pid != but) out.push_back(pid);
  }
  return out;
}

// The names in folder beginning with prefix, each followed by a space.
inline std::string NamesStartingWith(const std::filesystem::path& folder, std::string_view prefix) {
  std::string names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(prefix)) names += e.path().filename().string() + " ";
  return names;
}

}  // namespace zrdtest
