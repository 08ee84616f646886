#include "ruvi/app.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "ruvi/apprun_test.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"

extern char** environ;

namespace ruvi::testing {

std::map<std::string, int (*)()>& extraScenarios();

namespace {

CountingBackend* running = nullptr;
std::mutex startMu;
std::vector<std::string> startLog;
std::thread::id mainThread;

void note(const std::string& s) {
  std::lock_guard lock(startMu);
  startLog.push_back(s);
}

void say(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<CountingBackend> install() {
  auto be = std::make_shared<CountingBackend>();
  internal::UseBackend(be);
  return be;
}

// Child scenarios: each runs in a fresh process, prints what it saw and returns
// its exit status.
int childGenerate() {
  ::setenv("RUVI_GENERATE", "/nonexistent/out", 1);
  // No backend is installed: creating one would stop the program.
  if (auto st = App.Run(); !st) return say("generate failed: " + st.error().Message()), 1;
  say("generate ok");
  ::unsetenv("RUVI_GENERATE");
  auto be = install();  // allowed only while the backend was never created
  App.WhenReady([] { App.Quit(); });
  if (auto st = App.Run(); !st) return say("run failed: " + st.error().Message()), 1;
  say("run ok");
  return 0;
}

int childOffMain() {
  auto be = install();
  std::thread([] {
    auto st = App.Run();
    say(st ? "worker run ok" : st.error().Message());
  }).join();
  App.WhenReady([] { App.Quit(); });
  auto st = App.Run();
  say(st ? "main run ok" : st.error().Message());
  return 0;
}

int childInitFails() {
  auto be = install();
  be->initError = base::Error("init refused");
  auto st = App.Run();
  say(st ? "first ok" : st.error().Message());
  be->initError.reset();
  st = App.Run();
  say(st ? "second ok" : st.error().Message());
  say("init calls " + std::to_string(be->Count("Init")));
  return 0;
}

int childSignal() {
  int sig = std::atoi(std::getenv("SIG"));
  bool prevent = std::getenv("PREVENT") != nullptr;
  bool ignore = std::getenv("IGNORE") != nullptr;
  auto be = install();
  if (ignore) ::signal(sig, SIG_IGN);
  App.OnBeforeQuit([sig, prevent](QuitEvent& e) {
    say("before-quit");
    if (!prevent) return;
    e.PreventDefault();
    ::raise(sig);  // the second signal ends the process
  });
  App.WhenReady([sig, ignore] {
    ::raise(sig);
    if (ignore) {
      struct sigaction now{};
      ::sigaction(sig, nullptr, &now);
      say(now.sa_handler == SIG_IGN ? "still ignored" : "handler installed");
      App.Quit();
    }
  });
  auto st = App.Run();
  say(st ? "run ended" : st.error().Message());
  return 0;
}

int childShutdown() {
  auto be = install();
  int quits = 0;
  App.OnQuit([&] {
    ++quits;
    say("quit listeners");
    postMain([] { say("final drain"); });  // accepted just before the stop
  });
  App.WhenReady([&] {
    addCookieRequest([](std::vector<platform::Cookie>, std::optional<base::Error> err) {
      say("cookie: " + (err ? err->Message() : std::string("no error")));
    });
    be->PostApp([&](platform::AppHandler& h) {
      h.Terminating();
      be->Quit();
    });
  });
  auto st = App.Run();
  say(st ? "run ok" : st.error().Message());
  say("quit listeners ran " + std::to_string(quits));
  say(mainQueue().stopped() ? "queue stopped" : "queue open");
  bool ran = false;
  postMain([&] { ran = true; });
  std::thread([&] {
    onMain([&] { ran = true; });
    int v = onMainValue([] { return 7; });
    say("worker onMainValue " + std::to_string(v));
  }).join();
  say(ran ? "ran after stop" : "nothing ran after stop");
  auto tid = offMain([] { return std::this_thread::get_id(); });
  say(tid == std::this_thread::get_id() ? "offMain on caller" : "offMain on worker");
  addCookieRequest([](std::vector<platform::Cookie>, std::optional<base::Error> err) {
    say("late cookie: " + (err ? err->Message() : std::string("no error")));
  });
  return 0;
}

int childNeedsApp() {
  auto be = install();
  needsApp("Shell.OpenExternal");
  return 0;
}

int childWaitReady() {
  auto be = install();
  waitReady("NewTray", "trays");
  return 0;
}

int childDevMarker() {
  say(std::string("devRun ") + (devRun() ? "1" : "0"));
  say(std::string("RUVI_DEV ") + (std::getenv("RUVI_DEV") ? "set" : "removed"));
  return 0;
}

int runChildScenario(const std::string& name) {
  static const std::map<std::string, int (*)()> scenarios = {
      {"generate", childGenerate}, {"offmain", childOffMain},     {"initfails", childInitFails},
      {"signal", childSignal},     {"shutdown", childShutdown},   {"needsapp", childNeedsApp},
      {"waitready", childWaitReady}, {"devmarker", childDevMarker},
  };
  auto it = scenarios.find(name);
  if (it != scenarios.end()) return it->second();
  auto extra = extraScenarios().find(name);
  if (extra != extraScenarios().end()) return extra->second();
  return say("no scenario " + name), 2;
}

}  // namespace

CountingBackend* Be() { return running; }

std::vector<std::string> StartLog() {
  std::lock_guard lock(startMu);
  return startLog;
}

std::thread::id MainThread() { return mainThread; }

StartedChild StartChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                        const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    auto eq = v.find('=');
    if (eq != std::string::npos && env.contains(v.substr(0, eq))) continue;  // replaced below
    vars.push_back(std::move(v));
  }
  vars.push_back("RUVI_TEST_CHILD=" + scenario);
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int fds[2];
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
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

ChildResult FinishChild(StartedChild c) {
  ChildResult r;
  if (c.pid < 0) return r;
  char buf[4096];
  for (;;) {
    auto n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(c.fd);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

bool ReadLine(StartedChild& c, const std::string& want, std::string* seen) {
  std::string line;
  char ch;
  for (;;) {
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

ChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const std::string& cwd) {
  return FinishChild(StartChild(scenario, env, args, cwd));
}

std::map<std::string, int (*)()>& extraScenarios() {
  static auto* m = new std::map<std::string, int (*)()>;
  return *m;
}

ChildScenario::ChildScenario(const char* name, int (*fn)()) { extraScenarios()[name] = fn; }

void Say(const std::string& s) { say(s); }

}  // namespace ruvi::testing

int main(int argc, char** argv) {
  using namespace ruvi;
  namespace T = ruvi::testing;
  if (const char* scenario = std::getenv("RUVI_TEST_CHILD")) {
    ::unsetenv("RUVI_TEST_CHILD");
    return T::runChildScenario(scenario);
  }
  ::testing::InitGoogleTest(&argc, argv);
  T::mainThread = std::this_thread::get_id();
  auto be = T::install();
  T::running = be.get();
  App.SetActivationPolicy("accessory");
  App.OnReady([] { T::note("ready listener"); });
  App.WhenReady([] { T::note("when-ready 1"); });
  App.WhenReady([] { T::note("when-ready 2"); });
  postMain([] { T::note("posted before Run"); });
  offMain([] { T::note(std::this_thread::get_id() == T::mainThread ? "offMain before Run: caller" : "offMain before Run: worker"); return 0; });
  return T::runTestsWhileAppRuns();
}
