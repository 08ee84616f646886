#pragma once
// Screenshot helpers for the tests of this package.
#include <chrono>
#include <thread>

#include "standin/desktop/desktop.h"

namespace zindrel::platform::testing {

// Waits until every screenshot handler the stand-in started has been called and
// released (their threads outlive the screenshot call); false after 5 s.
inline bool waitForScreenshots() {
  for (int i = 0; i < 500; ++i) {
    int finished = 0;
    if (zrd_captures(&finished) == finished) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zindrel::platform::testing
