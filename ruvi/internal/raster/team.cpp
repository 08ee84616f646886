#include "ruvi/internal/raster/team.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "base/cpus.hpp"

namespace ruvi::raster {

namespace {

// The pool's hand-off: a blocking ring of kMaxMembers share pointers. Its storage
// is fixed, so handing out bands, lines and rows never allocates.
class shareQueue {
 public:
  void send(share* s) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return n_ < kMaxMembers; });
    items_[(head_ + n_) % kMaxMembers] = s;
    n_++;
    lock.unlock();
    ready_.notify_one();
  }

  share* receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return n_ > 0; });
    share* s = items_[head_];
    head_ = (head_ + 1) % kMaxMembers;
    n_--;
    lock.unlock();
    room_.notify_one();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_, room_;
  share* items_[kMaxMembers] = {};
  int head_ = 0, n_ = 0;
};

// The pool outlives every renderer: the queue is never destroyed, since its
// threads wait on it until the process exits.
shareQueue& queue() {
  static auto* q = new shareQueue;
  return *q;
}

std::atomic<int32_t> hiredCount{0};
std::mutex hireMu;

void help() {
  for (;;) {
    share* s = queue().receive();
    team* t = s->t;
    t->work(s->member);
    t->done();
  }
}

}  // namespace

int hired() { return hiredCount.load(); }

void hire(int n) {
  if (n <= hiredCount.load()) return;
  std::lock_guard lock(hireMu);
  while (hiredCount.load() < n) {
    hiredCount.fetch_add(1);
    // A raw detached thread with no heap-allocated start state: a process that
    // exits while a pool thread is still starting leaves nothing behind.
    pthread_t tid;
    if (pthread_create(&tid, nullptr, [](void*) -> void* { help(); return nullptr; }, nullptr) == 0) {
      pthread_detach(tid);
    } else {
      hiredCount.fetch_sub(1);  // fewer helpers: the caller does more of the parts itself
      return;
    }
  }
}

void team::run(int n, int parts) {
  parts_ = parts;
  next_.store(0);
  n = std::min({n, parts, kMaxMembers});
  if (n <= 0) n = 1;
  hire(n - 1);
  n = std::min(n, hired() + 1);  // only as many members as there are threads to take them
  {
    std::lock_guard lock(mu_);
    pending_ = n - 1;
  }
  for (int m = 1; m < n; m++) {
    shares_[m] = {this, m};
    queue().send(&shares_[m]);
  }
  work(0);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ == 0; });
}

void team::work(int member) {
  for (;;) {
    const int32_t part = next_.fetch_add(1);
    if (part >= parts_) return;
    do_(member, part);
  }
}

void team::done() {
  std::lock_guard lock(mu_);
  if (--pending_ == 0) cv_.notify_all();
}

int cpuCount() { return base::UsableCPUs(); }

void SetCPUCount(int n) { base::SetUsableCPUs(n); }

}  // namespace ruvi::raster
