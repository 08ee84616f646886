#pragma once
// Tests: waiting for a condition with a deadline rather than for a fixed time, so a
// busy machine slows a test down without failing it.

#include <chrono>
#include <functional>

#include "base/poll.hpp"
#include "base/sanitizers.hpp"

namespace base::waittest {

// How many times longer a wait may take in this build: the sanitizer builds run the
// same code several times slower (ThreadSanitizer the most), so a deadline that an
// answer must beat, and a wait it is weighed against, scale by this.
#if ZR_UNDER_TSAN
inline constexpr int slowdown = 5;
#elif ZR_UNDER_ASAN
inline constexpr int slowdown = 4;
#else
inline constexpr int slowdown = 1;
#endif

// Polls cond until it holds or the deadline passes; whether it held.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) {
  return PollUntil(cond, deadline);
}

}  // namespace base::waittest
