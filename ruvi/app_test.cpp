/*
 * Prepares the test program's application and defines scenarios that run as separate child
 * processes. The setup function given to testing::Main records the main thread, installs a
 * counting backend, then registers listeners and posts work ahead of the run. Each of these notes
 * a line in a log guarded by a mutex, so the tests can read afterwards what ran and in which
 * order. A table pairs the child scenarios with names; they print what they observe through say
 * and report through their exit status.
 */
#include "ruvi/app.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"

namespace ruvi::testing {
namespace {

// Guards startLog, which the main thread and offMain workers may both write.
std::mutex startMu;
std::vector<std::string> startLog;
// Set as the first step of the setup, before the offMain function that compares against it.
std::thread::id mainThread;

void note(const std::string& s) {
  std::lock_guard lock(startMu);
  startLog.push_back(s);
}

void say(const std::string& s) { Say(s); }

std::shared_ptr<CountingBackend> install() { return InstallCountingBackend(); }

// Child scenarios: each runs in a fresh process, prints what it saw and returns
// its exit status.
int childGenerate() {
  ::setenv("RUVI_GENERATE", "/nonexistent/out", 1);
  // No backend is installed: creating one would stop the program.
  if (auto st = App.Run(); !st) return say("generate failed: " + st.error().Message()), 1;
  say("generate ok");
  ::unsetenv("RUVI_GENERATE");
  // Getting past this line is itself a check: it shows that the generating Run left the backend
  // uncreated.
  auto be = install();  // allowed only while the backend was never created
  App.WhenReady([] { App.Quit(); });
  if (auto st = App.Run(); !st) return say("run failed: " + st.error().Message()), 1;
  say("run ok");
  return 0;
}

// The worker is joined before the main thread calls Run, so the two attempts do not overlap and
// the second shows what the first left behind.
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

// The error is set for the first Run and cleared for the second; the Init count then tells how
// often the backend was asked.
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
  // SIG must be set to a decimal signal number. PREVENT and IGNORE count by being present,
  // whatever their value.
  int sig = std::atoi(std::getenv("SIG"));
  bool prevent = std::getenv("PREVENT") != nullptr;
  bool ignore = std::getenv("IGNORE") != nullptr;
  auto be = install();
  // Set before Run, so that the run starts with the signal already ignored.
  if (ignore) ::signal(sig, SIG_IGN);
  App.OnBeforeQuit([sig, prevent](QuitEvent& e) {
    say("before-quit");
    if (!prevent) return;
    e.PreventDefault();
    ::raise(sig);  // the second signal ends the process
  });
  App.WhenReady([sig, ignore] {
    ::raise(sig);
    // An ignored signal starts no quit, so this branch has to end the run itself.
    if (ignore) {
      // With a null new action, sigaction changes nothing and just reports the current handler.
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

// The log into a pipe whose reader has gone, as under `program | head` once head
// has ended: the run's line is lost and the run goes on to its end.
int childBrokenPipe() {
  auto be = install();
  int ends[2];
  // Status 3 tells a failed setup apart from the scenario's own result.
  if (::pipe(ends) != 0) return 3;
  ::close(ends[0]);
  ::dup2(ends[1], 2);
  App.WhenReady([] {
    base::Logf("a line nobody reads");
    // Reached if the write to the readerless pipe did not end the process.
    say("logged");
    App.Quit();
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
    // Asked just before the termination below, to show how a request under way is answered.
    addCookieRequest([](std::vector<platform::Cookie>, std::optional<base::Error> err) {
      say("cookie: " + (err ? err->Message() : std::string("no error")));
    });
    // The shutdown comes from the backend's side here, through Terminating, and not from App.Quit.
    be->PostApp([&](platform::AppHandler& h) {
      h.Terminating();
      be->Quit();
    });
  });
  auto st = App.Run();
  say(st ? "run ok" : st.error().Message());
  say("quit listeners ran " + std::to_string(quits));
  say(mainQueue().stopped() ? "queue stopped" : "queue open");
  // Both functions below would set this flag; it is read after the join, so the worker's call has
  // returned by then.
  bool ran = false;
  postMain([&] { ran = true; });
  std::thread([&] {
    onMain([&] { ran = true; });
    // The function returns 7, so the printed number tells whether it ran.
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
  // Run was not called; status 0 is reached if this call comes back.
  needsApp("Shell.OpenExternal");
  return 0;
}

int childWaitReady() {
  auto be = install();
  waitReady("NewTray", "trays");
  return 0;
}

int childDevMarker() {
  // devRun is asked first, so the next line shows the variable as that call leaves it.
  say(std::string("devRun ") + (devRun() ? "1" : "0"));
  say(std::string("RUVI_DEV ") + (std::getenv("RUVI_DEV") ? "set" : "removed"));
  return 0;
}

const ChildScenario scenarios[] = {
    {"generate", childGenerate}, {"offmain", childOffMain},     {"initfails", childInitFails},
    {"signal", childSignal},     {"shutdown", childShutdown},   {"needsapp", childNeedsApp},
    {"waitready", childWaitReady}, {"devmarker", childDevMarker}, {"brokenpipe", childBrokenPipe},
};

}  // namespace

// Returns a copy made under the lock, so a caller can walk it while notes still arrive.
std::vector<std::string> StartLog() {
  std::lock_guard lock(startMu);
  return startLog;
}

std::thread::id MainThread() { return mainThread; }

}  // namespace ruvi::testing

int main(int argc, char** argv) {
  using namespace ruvi;
  namespace T = ruvi::testing;
  return T::Main(argc, argv, [] {
    T::mainThread = std::this_thread::get_id();
    T::install();  // the framework keeps the backend
    App.SetActivationPolicy("accessory");
    App.OnReady([] { T::note("ready listener"); });
    // Two numbered callbacks, so that the log shows their order.
    App.WhenReady([] { T::note("when-ready 1"); });
    App.WhenReady([] { T::note("when-ready 2"); });
    postMain([] { T::note("posted before Run"); });
    offMain([] { T::note(std::this_thread::get_id() == T::mainThread ? "offMain before Run: caller" : "offMain before Run: worker"); return 0; });
  });
}
