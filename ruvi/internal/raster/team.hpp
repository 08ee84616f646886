#pragma once
// Numbered parts shared by up to 8 members: the calling thread and threads of one
// process-wide pool (at most 7, never stopped), fed through a queue of capacity 8.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ruvi::raster {

inline constexpr int kMaxMembers = 8;

class team;

struct share {
  team* t = nullptr;
  int member = 0;
};

class team {
 public:
  // Called as do_(member, part); set before run.
  std::function<void(int, int)> do_;

  // Calls do_ once for each part 0..parts-1 on min(n, parts, 8) members (at least
  // one; member 0 is the caller) and returns when all are done.
  void run(int n, int parts);
  void work(int member);
  void done();

 private:
  int parts_ = 0;
  std::atomic<int32_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;  // members other than the caller still working
  share shares_[kMaxMembers];
};

// Starts pool threads until there are n.
void hire(int n);
// The number of pool threads started so far.
int hired();

// Logical processors the process may use; SetCPUCount overrides it (0 restores
// the system's answer), for tests.
int cpuCount();
void SetCPUCount(int n);

}  // namespace ruvi::raster
