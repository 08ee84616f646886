#pragma once
// Waiting for a condition that nothing announces (a frame on the screen, a state
// another thread moves on) by looking at it now and then, up to a deadline.
#include <chrono>
#include <functional>
#include <thread>

namespace base {

// Checks cond every interval until it holds or the deadline has passed; whether it
// held.
inline bool PollUntil(const std::function<bool()>& cond, std::chrono::steady_clock::duration deadline,
                      std::chrono::steady_clock::duration interval = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace base
