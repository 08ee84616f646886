#pragma once
// Tests: what a thread may still use while the process exits. A worker the quit
// could not join keeps running while the exit handlers destroy static objects, so
// whatever it reads must outlive them.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace base::exittest {

// Starts a thread that calls use over and over, and once it has run exits the
// process with status 0 while that thread goes on. The statement of
// EXPECT_EXIT(..., testing::ExitedWithCode(0), ""): a use of something the exit
// handlers destroyed crashes or, in the sanitizer builds, is reported and changes
// the status.
[[noreturn]] inline void ExitWhileUsing(std::function<void()> use) {
  std::atomic<bool> started{false};
  std::thread([&started, use = std::move(use)] {
    for (;;) {
      use();
      started.store(true);
    }
  }).detach();
  while (!started.load()) std::this_thread::yield();
  std::exit(0);
}

}  // namespace base::exittest
