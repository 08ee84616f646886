#pragma once
// The number of logical processors this process may run on: its affinity mask
// where the system has one (taskset, containers, cgroups' cpusets), otherwise every
// processor of the machine. Header-only, so libraries that do not link base (the
// engine stand-ins) size their thread pools the same way.
#include <algorithm>
#include <atomic>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace base {

// Set by SetUsableCPUs; 0 when the system decides.
inline std::atomic<int> usableCPUsOverride{0};

inline int UsableCPUs() {
  if (int n = usableCPUsOverride.load(std::memory_order_relaxed); n > 0) return n;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

// Makes UsableCPUs answer n in this program (tests and benchmarks that size thread
// pools as on another machine); 0 restores the system's answer.
inline void SetUsableCPUs(int n) { usableCPUsOverride.store(std::max(n, 0), std::memory_order_relaxed); }

}  // namespace base
