#pragma once
// Test programs that run one application for all their tests: once main() has set the
// application up, the tests run on a worker after readiness and the application on the
// main thread, so that windows are made and driven as in the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "ruvi/app.hpp"

namespace ruvi::testing {

// Runs the application until the tests are done; their result, or 1 when Run fails.
inline int runTestsWhileAppRuns() {
  int rc = 1;
  std::thread tests([&rc] {
    waitReady("tests", "tests");
    rc = RUN_ALL_TESTS();
    App.Quit();
  });
  auto st = App.Run();
  tests.join();
  if (!st) {
    std::fprintf(stderr, "App.Run: %s\n", st.error().Message().c_str());
    return 1;
  }
  return rc;
}

}  // namespace ruvi::testing
