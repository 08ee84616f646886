#pragma once
// The test program runs one application for all its tests: main() installs the
// in-memory backend, starts the tests on a worker and runs App on the main thread
// (the harness of ruvi/internal/testing). Cases that need a fresh process run this
// program again as a child.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tempdir.hpp"

#include "ruvi/backend.hpp"
#include "ruvi/internal/platformtest/backend.hpp"
#include "ruvi/internal/testing/harness.hpp"
#include "ruvi/menu.hpp"

namespace ruvi::testing {

// Counts Signal calls, so tests can see what a burst of posts costs.
class CountingBackend : public platformtest::Backend {
 public:
  std::atomic<int> signals{0};
  void Signal() override {
    signals.fetch_add(1);
    platformtest::Backend::Signal();
  }
  // A test may put another clipboard in front of the in-memory one (main thread).
  platform::Clipboard* clipboardInFront = nullptr;
  platform::Clipboard& Clipboard() override {
    return clipboardInFront ? *clipboardInFront : platformtest::Backend::Clipboard();
  }
};

// The running application's backend (null in a child).
CountingBackend* Be();

// Returns once everything the backend's loop held before the call has run, the
// application handler's callbacks included. A bare onMain is not enough: a drain
// of the main-thread queue already waiting in the loop can run its task first.
inline void AfterBackendLoop() {
  std::promise<void> done;
  auto ran = done.get_future();
  Be()->PostApp([&](platform::AppHandler&) { done.set_value(); });
  ran.wait();
}

// What happened before the tests started (ready listeners, WhenReady, posts).
std::vector<std::string> StartLog();
std::thread::id MainThread();

// A temporary folder removed with everything in it at the end of the scope.
struct TempDir : base::TempDir {
  TempDir() : base::TempDir("ruvi-test") {}
};

// Sets (or, with null, unsets) an environment variable for one scope.
struct EnvVar {
  std::string name, old;
  bool had = false;
  EnvVar(const char* n, const char* v) : name(n) {
    if (const char* o = std::getenv(n)) had = true, old = o;
    if (v) ::setenv(n, v, 1);
    else ::unsetenv(n);
  }
  ~EnvVar() {
    if (had) ::setenv(name.c_str(), old.c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
};

// The body of a child scenario that misuses the start order: installs a test
// backend, runs fn on the main thread before App.Run and says so if fn returned.
inline int RunBeforeApp(void (*fn)()) {
  internal::UseBackend(std::make_shared<CountingBackend>());
  fn();
  Say("not stopped");
  return 0;
}

// Runs scenario as a child: success when it stopped (did not exit 0) after printing
// message.
inline ::testing::AssertionResult ChildStops(const std::string& scenario, const std::string& message) {
  auto r = RunChild(scenario);
  if (r.status == 0) return ::testing::AssertionFailure() << scenario << " did not stop:\n" << r.output;
  if (r.output.find(message) == std::string::npos)
    return ::testing::AssertionFailure() << scenario << " stopped without \"" << message << "\":\n" << r.output;
  return ::testing::AssertionSuccess();
}

// A menu item to hand to menus, as options or the default.
inline MenuItemRef item(MenuItem m = {}) { return std::make_shared<MenuItem>(std::move(m)); }

}  // namespace ruvi::testing
