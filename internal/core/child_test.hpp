#pragma once
// Tests: running a piece of a test in a child process, for what may end the process
// (a fault, a signal, memory running out) or must run under its own limits.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "base/waittest.hpp"

namespace zindrel::core {

// How a child process ended: within its deadline or not, its wait status and what
// it wrote to its standard output and error.
struct ChildEnd {
  bool ended = false;
  int status = 0;
  std::string output;
};

inline std::string Describe(const ChildEnd& e) {
  if (!e.ended) return "still running at its deadline (killed)";
  std::string how = WIFSIGNALED(e.status) ? fmt::format("ended by signal {}", WTERMSIG(e.status))
                                          : fmt::format("exited with {}", WEXITSTATUS(e.status));
  return how + ", wrote: " + e.output;
}

// Runs body in a child process, which exits 0 after it, its output into a file of
// dir; a child still running after the deadline is killed, so a fault that makes it
// spin fails the test in seconds.
inline ChildEnd InChild(const std::filesystem::path& dir, const std::function<void()>& body,
                        std::chrono::seconds deadline = std::chrono::seconds(10)) {
  const std::string out = (dir / "child.out").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    try {
      body();
    } catch (const std::exception& e) {  // ends here, not in the test runner's copy
      std::printf("uncaught: %s", e.what());
      std::fflush(nullptr);
      ::_exit(98);
    }
    std::fflush(nullptr);
    ::_exit(0);
  }
  ChildEnd end;
  if (pid < 0) return end;
  end.ended = base::waittest::WaitUntil([&] { return ::waitpid(pid, &end.status, WNOHANG) == pid; },
                                        deadline * base::waittest::slowdown);
  if (!end.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &end.status, 0);
  }
  std::ifstream in(out, std::ios::binary);
  end.output.assign(std::istreambuf_iterator<char>(in), {});
  return end;
}

}  // namespace zindrel::core
