#pragma once
// What the test programs that run one application over the in-memory backend
// share: the counting backend (Be()), helpers for the environment and temporary
// folders, and the fixture of tests that open real framework windows.
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/tempdir.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowstate.hpp"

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

// Installs a new counting backend as the framework's and as Be()'s answer.
std::shared_ptr<CountingBackend> InstallCountingBackend();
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

// The test backend's window behind a framework window (none once it is gone).
inline std::shared_ptr<platformtest::Window> NativeOf(const std::shared_ptr<Window>& w) {
  return std::static_pointer_cast<platformtest::Window>(onMainValue([&] { return nativeWindow(w); }));
}

// A fixture for tests of real framework windows: each test starts and ends without
// windows, under a HOME of its own, with a fresh window-state table; a
// window-all-closed listener keeps the shared application running when a test
// closes its last window.
class WindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Windows().empty());
    keepRunning_ = App.OnWindowAllClosed([] {});
    onMain([] {
      internal::setWindowStateStore(nullptr);
      internal::resetWindowStates();
    });
  }
  void TearDown() override {
    onMain([] {
      for (const auto& w : Windows()) w->destroy();
      internal::resetWindowStates();
    });
    keepRunning_();
  }
  TempDir home_;
  EnvVar homeVar_{"HOME", home_.path.c_str()};
  Remover keepRunning_;
};

}  // namespace ruvi::testing
