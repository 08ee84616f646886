#pragma once
// Cancellation as the on-device stand-ins see it: a flag any thread may raise and
// waits that end early when it is raised.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace standin {

class Cancellation {
 public:
  void Cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }

  bool Cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  // Waits ms milliseconds; false when cancelled before or during the wait.
  bool Sleep(int ms) {
    std::unique_lock lock(mu_);
    if (ms > 0) cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelled_; });
    return !cancelled_;
  }

  void WaitCancelled() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cancelled_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

}  // namespace standin
