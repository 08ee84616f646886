// darwin::send by selector name beside a direct objc_msgSend with a registered
// selector, on the same method: the difference is the bridge's selector lookup (one
// shared-lock cache read) and its argument packing. Every allocation is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "ruvi/internal/darwin/objc.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// The replacements pair malloc with free; g++ cannot see that they are a pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using ruvi::objc::ID;
using ruvi::objc::SEL;
namespace darwin = ruvi::darwin;

__attribute__((noinline)) long Add(ID, SEL, long a) {
  benchmark::ClobberMemory();
  return a + 1;
}

ID Adder() {
  darwin::load();
  static ID obj = [] {
    darwin::classDef("RuviBenchAdder", "NSObject", {}, {{darwin::sel("add:"), &Add}});
    return darwin::alloc("RuviBenchAdder");
  }();
  return obj;
}

void Report(benchmark::State& state, long before) {
  state.counters["allocs/send"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_DirectMsgSend(benchmark::State& state) {
  const ID o = Adder();
  const SEL sel = darwin::sel("add:");
  auto send = reinterpret_cast<long (*)(ID, SEL, long)>(darwin::objcMsgSend);
  long v = send(o, sel, 0);
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(v = send(o, sel, v));
  Report(state, before);
}
BENCHMARK(BM_DirectMsgSend)->Repetitions(10)->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
});

void BM_DarwinSend(benchmark::State& state) {
  const ID o = Adder();
  long v = static_cast<long>(darwin::send(o, "add:", 0L).word);
  const long before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(v = static_cast<long>(darwin::send(o, "add:", v).word));
  Report(state, before);
}
BENCHMARK(BM_DarwinSend)->Repetitions(10)->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
});

// The bridge's share of a send: the selector's cache lookup alone.
void BM_SelectorLookup(benchmark::State& state) {
  Adder();
  for (auto _ : state) benchmark::DoNotOptimize(darwin::sel("add:"));
}
BENCHMARK(BM_SelectorLookup)->Repetitions(10)->ReportAggregatesOnly(true)->ComputeStatistics("min", [](const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
});

}  // namespace
