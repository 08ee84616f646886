#pragma once
// The updater's test programs run one application for all their tests: main()
// installs the in-memory backend, runs the tests on a worker and the application
// on the main thread, so that windows are made and driven as in the program.
#include <gtest/gtest.h>

#include <memory>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/window.hpp"

namespace ruvi::updater::testing {

// The test backend's window behind a framework window (none once it is gone).
inline std::shared_ptr<platformtest::Window> nativeOf(const std::shared_ptr<ruvi::Window>& w) {
  return std::static_pointer_cast<platformtest::Window>(onMainValue([&] { return nativeWindow(w); }));
}

inline int runTestsInApp(int argc, char** argv) {
  return ruvi::testing::Main(argc, argv, [] {
    internal::UseBackend(std::make_shared<platformtest::Backend>());
    App.SetName("Foo");
    // Tests close their windows; the application keeps running without any.
    App.OnWindowAllClosed([] {});
  });
}

}  // namespace ruvi::updater::testing
