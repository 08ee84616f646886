#pragma once
// One-shot timers on one process-wide timer thread. A timer runs its function once,
// on that thread, when the delay of its last Reset has passed; Reset before then
// moves the moment, Stop cancels it. The function should only hand work on (post it
// to the main thread): it holds up every other timer while it runs.
#include <chrono>
#include <functional>
#include <memory>

namespace ruvi {

class Timer {
 public:
  explicit Timer(std::function<void()> fn);
  ~Timer();  // stops the timer
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer to fire once, d from now, replacing any pending moment. Any thread.
  void Reset(std::chrono::nanoseconds d);
  // Cancels a pending firing; true when one was pending. A function already
  // running is not waited for. Any thread.
  bool Stop();

  struct state;

 private:
  std::shared_ptr<state> st_;
};

}  // namespace ruvi
