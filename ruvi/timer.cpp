#include "ruvi/timer.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ruvi {

struct Timer::state {
  std::function<void()> fn;
  std::uint64_t gen = 0;  // bumped by every Reset and Stop; guarded by the scheduler's lock
  bool armed = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// The timer thread and its queue of due moments. An entry whose generation no longer
// matches its timer's was replaced or cancelled and is dropped when it comes due.
class scheduler {
 public:
  void arm(const std::shared_ptr<Timer::state>& st, std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      ++st->gen;
      st->armed = true;
      due_.emplace(Clock::now() + d, std::make_pair(st, st->gen));
    }
    cv_.notify_one();
  }

  bool stop(const std::shared_ptr<Timer::state>& st) {
    std::lock_guard lock(mu_);
    bool was = st->armed;
    ++st->gen;
    st->armed = false;
    return was;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = due_.begin();
      if (it->first > Clock::now()) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto [st, gen] = std::move(it->second);
      due_.erase(it);
      if (st->gen != gen || !st->armed) continue;
      st->armed = false;
      auto fn = st->fn;
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::pair<std::shared_ptr<Timer::state>, std::uint64_t>> due_;
  bool started_ = false;
};

scheduler& timers() {
  static scheduler* s = new scheduler;  // lives as long as its detached thread
  return *s;
}

}  // namespace

Timer::Timer(std::function<void()> fn) : st_(std::make_shared<state>()) { st_->fn = std::move(fn); }

Timer::~Timer() { Stop(); }

void Timer::Reset(std::chrono::nanoseconds d) { timers().arm(st_, d); }

bool Timer::Stop() { return timers().stop(st_); }

}  // namespace ruvi
