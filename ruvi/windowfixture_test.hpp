#pragma once
// A fixture for tests of real framework windows: each test starts and ends without
// windows, under a HOME of its own, with a fresh window-state table; a
// window-all-closed listener keeps the shared application running when a test
// closes its last window.
#include <gtest/gtest.h>

#include <memory>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"
#include "ruvi/windowstate.hpp"

namespace ruvi::testing {

// The test backend's window behind a framework window (none once it is gone).
inline std::shared_ptr<platformtest::Window> NativeOf(const std::shared_ptr<Window>& w) {
  return std::static_pointer_cast<platformtest::Window>(onMainValue([&] { return nativeWindow(w); }));
}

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
