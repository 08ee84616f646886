// A fixed set of worker threads that run index ranges of one loop at a time; the
// calling thread takes part, so a pool of n threads starts n - 1 workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zrnn {

class Pool {
 public:
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int threads() const { return threads_; }

  // Calls fn(begin, end) on disjoint chunks covering [0, n), at most one chunk per
  // thread, and returns when all are done. Loops run one after another. The first
  // exception a chunk throws is rethrown here once every thread has stopped.
  void run(int64_t n, const std::function<void(int64_t, int64_t)>& fn);
  // Like run but with chunks of `grain` indices handed out one by one, for loops
  // whose iterations differ in cost.
  void runChunks(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

 private:
  void worker(int index);
  void work();

  int threads_;
  std::vector<std::thread> workers_;
  std::mutex runMu_;  // one loop at a time
  std::mutex mu_;
  std::condition_variable wake_, done_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  int busy_ = 0;
  const std::function<void(int64_t, int64_t)>* fn_ = nullptr;
  int64_t n_ = 0, grain_ = 1, next_ = 0;
  std::exception_ptr error_;
};

}  // namespace zrnn
