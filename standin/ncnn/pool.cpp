/*
 * Runs a function over the range 0 to n in chunks, which the calling thread and the workers take
 * from a shared counter under mu_. A call publishes its job under that lock, raises generation_ to
 * wake the workers and takes chunks itself. It returns once no chunk is left and no worker is
 * busy, so the function it points to stays valid for as long as it is used.
 */
#include "standin/ncnn/pool.hpp"

#include <algorithm>
#include <utility>

namespace zrnn {

Pool::Pool(int threads) : threads_(std::max(1, threads)) {
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { worker(i); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

// Takes chunks until none are left. Called with mu_ unlocked.
void Pool::work() {
  for (;;) {
    int64_t b;
    {
      std::lock_guard lock(mu_);
      if (next_ >= n_) return;
      b = next_;
      next_ = std::min(n_, next_ + grain_);
    }
    try {
      (*fn_)(b, std::min(n_, b + grain_));
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!error_) error_ = std::current_exception();
      next_ = n_;  // no further chunks
    }
  }
}

void Pool::worker(int) {
  uint64_t seen = 0;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    ++busy_;
    lock.unlock();
    work();
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void Pool::runChunks(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  grain = std::max<int64_t>(1, grain);
  if (threads_ == 1 || n <= grain) {
    for (int64_t b = 0; b < n; b += grain) fn(b, std::min(n, b + grain));
    return;
  }
  // Callers on different threads take turns, as there is room for one job.
  std::lock_guard run(runMu_);
  {
    std::lock_guard lock(mu_);
    fn_ = &fn;
    n_ = n;
    grain_ = grain;
    next_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  work();
  std::unique_lock lock(mu_);
  // Workers that woke late find no chunk left and finish at once.
  done_.wait(lock, [&] { return busy_ == 0 && next_ >= n_; });
  fn_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Pool::run(int64_t n, const std::function<void(int64_t, int64_t)>& fn) {
  // One chunk per thread at most: 10 items on 4 threads give chunks of 3, 3, 3 and 1.
  runChunks(n, (n + threads_ - 1) / threads_, fn);
}

}  // namespace zrnn
