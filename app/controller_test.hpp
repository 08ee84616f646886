#pragma once
// What the controller's tests share: a fresh controller in a temporary HOME beside
// the framework running on the in-memory backend (harness_test.cpp), and ways to
// run code on the main thread and to wait for a condition.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "internal/core/placetest.hpp"
#include "app/main.hpp"
#include "base/waittest.hpp"
#include "base/workers.hpp"
#include "internal/core/settings.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace zindrel::testing {

// Runs fn on the main thread and waits for it; its result, if any.
template <typename F>
auto OnMain(F&& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    ruvi::onMain(std::function<void()>(std::forward<F>(fn)));
  } else {
    return ruvi::onMainValue(std::forward<F>(fn));
  }
}

using base::waittest::WaitUntil;

// Waits until the controller's workers have all returned, then for a turn of the
// main queue, so that whatever they posted before returning has run; whether they
// returned.
inline bool WorkersDone() {
  if (!WaitUntil([] { return workers().Running() == 0; })) return false;
  OnMain([] {});
  return true;
}

// The in-memory backend's window behind a framework window.
inline std::shared_ptr<ruvi::platformtest::Window> nativeOf(const std::shared_ptr<ruvi::Window>& w) {
  return std::static_pointer_cast<ruvi::platformtest::Window>(ruvi::nativeWindow(w));
}

// How many open windows carry the title.
inline int windowsTitled(std::string_view title) {
  return OnMain([&] {
    int n = 0;
    for (const auto& w : ruvi::Windows()) n += w->Title() == title;
    return n;
  });
}

// Each test gets the controller as it is at load, in a HOME of its own, with the
// settings loaded from (usually missing) dataDir()/"settings.json" over the defaults
// as start-up loads them; the keys are not loaded.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OnMain([this] {
      resetAppForTest();
      app().settingsFile = core::In((dataDir() / "settings.json").string());
      app().settings = core::LoadSettings(app().settingsFile, defaultSettings());
    });
  }
  void TearDown() override {
    OnMain([] { resetAppForTest(); });
  }

  std::filesystem::path dataDir() const { return home_.path / "Zindrel"; }

  ruvi::testing::TempDir home_;
  ruvi::testing::EnvVar homeVar_{"HOME", home_.path.c_str()};
};

}  // namespace zindrel::testing
