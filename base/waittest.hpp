#pragma once
// Tests: waiting for a condition with a deadline rather than for a fixed time, so a
// busy machine slows a test down without failing it.

#include <chrono>
#include <functional>
#include <thread>

namespace base::waittest {

// Polls cond until it holds or the deadline passes; whether it held.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace base::waittest
