#pragma once
// A fixed set of worker threads that run index ranges of one loop at a time; the
// calling thread takes part, so a pool of n threads starts n - 1 workers. The
// destructor stops and joins them. Header-only, so libraries that do not link base
// (the engine stand-ins) share it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

class Pool {
 public:
  explicit Pool(int threads) : threads_(std::max(1, threads)), pid_(::getpid()), s_(new shared) {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker(); });
  }

  ~Pool() {
    if (::getpid() != pid_) {
      // A child forked without exec has none of its parent's workers, yet its copy
      // of their condition variables still counts them as waiting (destroying one
      // would wait for them forever) and a mutex may be held by one: the state is
      // left as it is, listed so that it stays reachable.
      for (auto& t : workers_) t.detach();
      s_->nextAbandoned = abandoned.exchange(s_);
      return;
    }
    {
      std::lock_guard lock(s_->mu);
      s_->stop = true;
    }
    s_->wake.notify_all();
    for (auto& t : workers_) t.join();
    delete s_;
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int threads() const { return threads_; }

  // Calls fn(begin, end) on disjoint chunks covering [0, n), at most one chunk per
  // thread, and returns when all are done. Loops run one after another. The first
  // exception a chunk throws is rethrown here once every thread has stopped.
  void run(int64_t n, const std::function<void(int64_t, int64_t)>& fn) {
    runChunks(n, (n + threads_ - 1) / threads_, fn);
  }

  // Like run but with chunks of `grain` indices handed out one by one, for loops
  // whose iterations differ in cost.
  void runChunks(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
    if (n <= 0) return;
    grain = std::max<int64_t>(1, grain);
    // A child forked without exec has none of the workers: its caller runs alone.
    if (threads_ == 1 || n <= grain || ::getpid() != pid_) {
      for (int64_t b = 0; b < n; b += grain) fn(b, std::min(n, b + grain));
      return;
    }
    std::lock_guard run(s_->runMu);
    {
      std::lock_guard lock(s_->mu);
      s_->fn = &fn;
      s_->n = n;
      s_->grain = grain;
      s_->next = 0;
      s_->error = nullptr;
      ++s_->generation;
    }
    s_->wake.notify_all();
    work();
    std::unique_lock lock(s_->mu);
    // Workers that woke late find no chunk left and finish at once.
    s_->done.wait(lock, [&] { return s_->busy == 0 && s_->next >= s_->n; });
    s_->fn = nullptr;
    if (s_->error) std::rethrow_exception(std::exchange(s_->error, nullptr));
  }

 private:
  // Takes chunks until none are left. Called with s_->mu unlocked.
  void work() {
    for (;;) {
      int64_t b;
      {
        std::lock_guard lock(s_->mu);
        if (s_->next >= s_->n) return;
        b = s_->next;
        s_->next = std::min(s_->n, s_->next + s_->grain);
      }
      try {
        (*s_->fn)(b, std::min(s_->n, b + s_->grain));
      } catch (...) {
        std::lock_guard lock(s_->mu);
        if (!s_->error) s_->error = std::current_exception();
        s_->next = s_->n;  // no further chunks
      }
    }
  }

  void worker() {
    uint64_t seen = 0;
    std::unique_lock lock(s_->mu);
    for (;;) {
      s_->wake.wait(lock, [&] { return s_->stop || s_->generation != seen; });
      if (s_->stop) return;
      seen = s_->generation;
      ++s_->busy;
      lock.unlock();
      work();
      lock.lock();
      if (--s_->busy == 0) s_->done.notify_all();
    }
  }

  struct shared {
    std::mutex runMu;  // one loop at a time
    std::mutex mu;
    std::condition_variable wake, done;
    uint64_t generation = 0;
    bool stop = false;
    int busy = 0;
    const std::function<void(int64_t, int64_t)>* fn = nullptr;
    int64_t n = 0, grain = 1, next = 0;
    std::exception_ptr error;
    shared* nextAbandoned = nullptr;
  };
  static inline std::atomic<shared*> abandoned{nullptr};

  int threads_;
  pid_t pid_;
  shared* s_;
  std::vector<std::thread> workers_;
};

}  // namespace base
