#pragma once
// The test program runs one application for all its tests: main() installs the
// in-memory backend, starts the tests on a worker and runs App on the main thread
// (the harness in ruvi/testing/harness). Cases that need a fresh process run this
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
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/menu.hpp"

namespace ruvi::testing {

// What happened before the tests started (ready listeners, WhenReady, posts).
std::vector<std::string> StartLog();
std::thread::id MainThread();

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
