/*
 * Runs a test binary in one of two roles: as the test program, with GoogleTest on a worker thread
 * beside the application, or as a child process that runs one registered scenario. StartChild
 * executes the same binary again with the scenario's name in the environment and sends both of its
 * output streams into one pipe. ReadLine and FinishChild consume that same pipe, so what ReadLine
 * has taken is absent from the final result. FinishChild closes the pipe and reaps the process, so
 * it comes last and once per child.
 */
#include "ruvi/testing/harness/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "ruvi/app.hpp"

extern char** environ;

namespace ruvi::testing {
namespace {

// Built on first use, so static ChildScenario objects in other source files can register before
// main, whatever the order of static initialisation. The map is never destroyed.
std::map<std::string, int (*)()>& scenarios() {
  static auto* m = new std::map<std::string, int (*)()>;
  return *m;
}

}  // namespace

int Main(int argc, char** argv, const std::function<void()>& setUp) {
  if (const char* scenario = std::getenv("RUVI_TEST_CHILD")) {
    // Copied before the variable is removed, because getenv's pointer refers to the environment
    // itself. With the variable gone, a process that the scenario starts does not take itself for
    // a child.
    const std::string name = scenario;
    ::unsetenv("RUVI_TEST_CHILD");
    auto it = scenarios().find(name);
    if (it == scenarios().end()) return Say("no scenario " + name), 2;
    return it->second();
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (setUp) setUp();
  return runTestsWhileAppRuns();
}

int runTestsWhileAppRuns() {
  int rc = 1;
  std::thread tests([&rc] {
    waitReady("tests", "tests");
    rc = RUN_ALL_TESTS();
    App.Quit();
  });
  auto st = App.Run();
  // The worker writes rc without a lock, so it may be read only after the join.
  tests.join();
  if (!st) {
    std::fprintf(stderr, "App.Run: %s\n", st.error().Message().c_str());
    return 1;
  }
  return rc;
}

void DefaultSignals(posix_spawnattr_t& at) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

StartedChild StartChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                        const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    auto eq = v.find('=');
    // An inherited variable that env also names is dropped, so the child sees one value: with HOME
    // in env, the old HOME entry is skipped and the new one appended.
    if (eq != std::string::npos && env.contains(v.substr(0, eq))) continue;  // replaced below
    vars.push_back(std::move(v));
  }
  vars.push_back("RUVI_TEST_CHILD=" + scenario);
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // These pointers refer into the strings of vars, which must not grow or change until the spawn
  // is done.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps the write end out of other processes spawned meanwhile, which would hold
  // the pipe open after this child ends. The copies made by dup2 do not carry the flag, so the
  // child keeps its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> argvs{"/proc/self/exe"};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  DefaultSignals(at);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &at, argv.data(), envp.data());
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The write end is closed by now on both paths; while this process held it, reading would never
  // reach the end.
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

namespace {

using clock = std::chrono::steady_clock;

// Waits until fd has something to read (or its end), until the moment given; false
// once that has passed.
bool readable(int fd, std::optional<clock::time_point> until) {
  // Without a bound the caller's read does the blocking.
  if (!until) return true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - clock::now());
    pollfd p{fd, POLLIN, 0};
    // The cast cuts off fractions, so one millisecond is added: with 2.7 ms left, poll waits 3
    // rather than giving up at 2. A poll error other than EINTR counts as readable, which leaves
    // it to read to report.
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count()) + 1) : 0;
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

std::optional<clock::time_point> after(std::optional<clock::duration> bound) {
  if (!bound) return std::nullopt;
  return clock::now() + *bound;
}

long long seconds(clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Reads the child's output to its end and waits for it; with a bound, gives up once it
// has passed (see FinishChild).
ChildResult finish(StartedChild c, std::optional<clock::duration> bound) {
  ChildResult r;
  if (c.pid < 0) return r;
  // The moment is fixed once, so a child that keeps printing does not extend its time.
  const auto until = after(bound);
  char buf[4096];
  for (;;) {
    if (!readable(c.fd, until)) {
      r.timedOut = true;
      ::kill(c.pid, SIGKILL);
      ADD_FAILURE() << "the child " << c.pid << " did not end within " << seconds(*bound)
                    << " s; killed it. Its output so far:\n"
                    << r.output;
      break;
    }
    const auto n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(c.fd);
  int status = 0;
  // Also reached after a kill, so a killed child is reaped too and its signal lands in the result.
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Reads a byte at a time so that nothing after the wanted line is consumed; the rest stays in the
// pipe for the next ReadLine or FinishChild. A last line without a newline does not match.
bool readLine(StartedChild& c, const std::string& want, std::string* seen, std::optional<clock::duration> bound) {
  const auto until = after(bound);
  std::string line;
  char ch;
  for (;;) {
    if (!readable(c.fd, until)) {
      ADD_FAILURE() << "no line \"" << want << "\" from the child " << c.pid << " within " << seconds(*bound)
                    << " s";
      return false;
    }
    auto n = ::read(c.fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (seen) seen->push_back(ch);
    if (ch != '\n') {
      line.push_back(ch);
      continue;
    }
    if (line == want) return true;
    line.clear();
  }
}

}  // namespace

ChildResult FinishChild(StartedChild c) { return finish(c, std::nullopt); }

ChildResult FinishChild(StartedChild c, clock::duration bound) { return finish(c, bound); }

bool ReadLine(StartedChild& c, const std::string& want, std::string* seen) {
  return readLine(c, want, seen, std::nullopt);
}

bool ReadLine(StartedChild& c, const std::string& want, std::string* seen, clock::duration bound) {
  return readLine(c, want, seen, bound);
}

ChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const std::string& cwd) {
  return FinishChild(StartChild(scenario, env, args, cwd));
}

// A later scenario of the same name replaces the earlier one.
ChildScenario::ChildScenario(const char* name, int (*fn)()) { scenarios()[name] = fn; }

void Say(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  // Standard output is fully buffered on a pipe, so without the flush a parent waiting in ReadLine
  // would not see the line yet.
  std::fflush(stdout);
}

}  // namespace ruvi::testing
