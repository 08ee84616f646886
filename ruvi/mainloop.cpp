#include "ruvi/mainloop.hpp"

#include <memory>

namespace ruvi {

bool mainLoop::post(std::function<void()> fn) {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(fn));
    n = queue_.size();
  }
  // A queue that already held work has been signalled already.
  if (n == 1) backend().Signal();
  return true;
}

void mainLoop::drain() {
  for (;;) {
    std::function<void()> fn;
    bool more;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      more = !queue_.empty();
    }
    // Signalled before running, so a nested native loop inside fn keeps draining.
    if (more) backend().Signal();
    if (fn) fn();
  }
}

bool mainLoop::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void mainLoop::shutdown() {
  for (;;) {
    drain();
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      stopped_ = true;
      return;
    }
  }
}

mainLoop& mainQueue() {
  static mainLoop* q = new mainLoop;
  return *q;
}

void postMain(std::function<void()> fn) { mainQueue().post(std::move(fn)); }

void onMain(const std::function<void()>& fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  struct done {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto d = std::make_shared<done>();
  auto release = [d] {
    {
      std::lock_guard lock(d->mu);
      d->released = true;
    }
    d->cv.notify_all();
  };
  bool accepted = mainQueue().post([&fn, release] {
    // Released also when fn throws, so the waiting caller is never stranded.
    struct guard {
      decltype(release) r;
      ~guard() { r(); }
    } g{release};
    fn();
  });
  if (!accepted) return;
  std::unique_lock lock(d->mu);
  d->cv.wait(lock, [&] { return d->released; });
}

}  // namespace ruvi
