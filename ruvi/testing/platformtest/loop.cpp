/*
 * Runs queued functions one at a time on the thread that built the loop, while other threads may
 * add to the queue. The mutex guards the queue and the flags but is released before an event runs,
 * so an event can itself post, signal or quit. Run, Step and Turn take entries from the front and
 * hand them to handle. Start has to come first for Signal and Wake to have an effect; Post works
 * without it.
 */
#include "ruvi/testing/platformtest/loop.hpp"

#include "base/log.hpp"

namespace ruvi::platformtest {

Loop::Loop() : main_(std::this_thread::get_id()) {}

void Loop::mustBeMain(const char* op) const {
  if (!IsMainThread()) base::Fatalf("platformtest: {} called off the main thread; call it on the thread that made the backend", op);
}

void Loop::Start(Event dispatch) {
  std::lock_guard lock(mu_);
  dispatch_ = std::move(dispatch);
  started_ = true;
}

bool Loop::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

void Loop::Post(Event e) {
  {
    std::lock_guard lock(mu_);
    q_.push_back({false, std::move(e)});
  }
  cv_.notify_all();
}

void Loop::Signal() {
  {
    std::lock_guard lock(mu_);
    if (!started_ || dispatchQueued_) return;
    dispatchQueued_ = true;
    q_.push_back({true, {}});
  }
  cv_.notify_all();
}

void Loop::Wake() {
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    woken_ = true;
  }
  cv_.notify_all();
}

void Loop::Quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

void Loop::handle(Entry e) {
  if (e.dispatch) {
    Event d;
    {
      std::lock_guard lock(mu_);
      // Cleared before the call, so a Signal during Dispatch queues another one.
      dispatchQueued_ = false;
      // Copied under the lock and called outside it, because dispatch code that calls Signal or
      // Post would otherwise deadlock on the mutex.
      d = dispatch_;
    }
    if (d) d();
    return;
  }
  if (e.fn) e.fn();
}

void Loop::Run(Event first) {
  mustBeMain("Run");
  {
    std::lock_guard lock(mu_);
    running_ = true;
    if (first) q_.push_front({false, std::move(first)});
  }
  for (;;) {
    Entry e;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !q_.empty(); });
      // Quit wins over queued events, which stay for a later Run or Turn. A Quit made before Run
      // ends that Run at once, with first still queued.
      if (quit_) break;
      e = std::move(q_.front());
      q_.pop_front();
    }
    handle(std::move(e));
  }
  std::lock_guard lock(mu_);
  quit_ = false;
  running_ = false;
}

bool Loop::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Loop::Step() {
  mustBeMain("Step");
  Entry e;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, stepLimit_, [&] { return woken_ || !q_.empty(); })) return;
    // A wake is checked before the queue and leaves the events in place. The flag persists, so a
    // Wake sent before Step makes that Step return immediately.
    if (woken_) {
      woken_ = false;
      return;
    }
    e = std::move(q_.front());
    q_.pop_front();
  }
  handle(std::move(e));
}

void Loop::SetStepLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mu_);
  stepLimit_ = limit;
}

int Loop::Turn() {
  mustBeMain("Turn");
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    n = q_.size();
  }
  int ran = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Entry e;
    {
      std::lock_guard lock(mu_);
      // An event may run a nested Step or Turn and use up entries counted in n, so the queue can
      // be empty early.
      if (q_.empty()) break;
      e = std::move(q_.front());
      q_.pop_front();
    }
    handle(std::move(e));
    ++ran;
  }
  return ran;
}

int Loop::Drain(int maxTurns) {
  int total = 0;
  for (int i = 0; i < maxTurns; ++i) {
    int n = Turn();
    if (n == 0) break;
    total += n;
  }
  return total;
}

int Loop::Pending() const {
  std::lock_guard lock(mu_);
  return int(q_.size());
}

}  // namespace ruvi::platformtest
