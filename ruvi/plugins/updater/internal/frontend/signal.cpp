/*
 * An event that fires once and stays fired, and a wait on two of them. WaitChange registers one
 * shared waiter with both signals and sleeps until either wakes it; Fire takes the waiter list
 * under its lock and wakes the waiters after releasing it.
 */
#include <algorithm>

#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"

namespace ruvi::updater::frontend {

void Signal::waiter::wake() {
  {
    std::lock_guard lock(mu);
    woken = true;
  }
  cv.notify_all();
}

void Signal::Fire() {
  std::vector<std::shared_ptr<waiter>> ws;
  {
    std::lock_guard lock(mu_);
    if (fired_) return;
    fired_ = true;
    ws.swap(waiters_);
  }
  cv_.notify_all();
  for (const auto& w : ws) w->wake();
}

bool Signal::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_; });
}

bool Signal::watch(const std::shared_ptr<waiter>& w) const {
  std::lock_guard lock(mu_);
  // Tested under the lock Fire sets it in: a waiter is either listed in time for Fire to take it
  // or refused here, so no wake-up is lost.
  if (fired_) return false;
  waiters_.push_back(w);
  return true;
}

void Signal::unwatch(const std::shared_ptr<waiter>& w) const {
  std::lock_guard lock(mu_);
  std::erase(waiters_, w);
}

bool WaitChange(const Signal& changed, const Signal& done) {
  auto w = std::make_shared<Signal::waiter>();
  if (changed.watch(w)) {
    if (done.watch(w)) {
      std::unique_lock lock(w->mu);
      w->cv.wait(lock, [&] { return w->woken; });
    }
    changed.unwatch(w);
    done.unwatch(w);
  }
  return changed.Fired();
}

}  // namespace ruvi::updater::frontend
