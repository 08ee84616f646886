#pragma once
// The processors this process may run on: how many (its affinity mask where the
// system has one (taskset, containers, cgroups' cpusets), otherwise every
// processor of the machine), and whether code built for AVX2 may run. Header-only,
// so libraries that do not link base (the engine stand-ins) size their thread
// pools and choose their loops the same way.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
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

// Whether the program is held to the paths every x86-64 processor takes: the
// environment variable ZR_CPU_BASELINE set to anything but "" or "0", read once.
// Every choice of code built for newer processors (AVX2, AVX-512) asks this
// first, so the same tests run again with ZR_CPU_BASELINE=1 test the paths of a
// processor without them on any machine.
inline bool CPUBaseline() {
  static const bool on = [] {
    const char* v = std::getenv("ZR_CPU_BASELINE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

// Whether code built for AVX2 may run here: the processor has it and the program
// is not held to the baseline.
inline bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has && !CPUBaseline();
#else
  return false;
#endif
}

}  // namespace base
