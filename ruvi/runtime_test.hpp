#pragma once
// The test program runs one application for all its tests: main() installs the
// in-memory backend, starts the tests on a worker and runs App on the main thread.
// Cases that need a fresh process run this program again as a child.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/internal/platformtest/backend.hpp"

namespace ruvi::testing {

// Counts Signal calls, so tests can see what a burst of posts costs.
class CountingBackend : public platformtest::Backend {
 public:
  std::atomic<int> signals{0};
  void Signal() override {
    signals.fetch_add(1);
    platformtest::Backend::Signal();
  }
};

// The running application's backend (null in a child).
CountingBackend* Be();

// What happened before the tests started (ready listeners, WhenReady, posts).
std::vector<std::string> StartLog();
std::thread::id MainThread();

struct ChildResult {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output and standard error
};
// Runs this program again with RUVI_TEST_CHILD=scenario and the extra environment.
ChildResult RunChild(const std::string& scenario, const std::map<std::string, std::string>& env = {});

}  // namespace ruvi::testing
