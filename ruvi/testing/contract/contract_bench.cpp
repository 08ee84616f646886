// A function posted from a worker runs on the main thread and reports back, over the
// macOS backend and over the in-memory one: the main thread waits with Step, the
// function wakes it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "ruvi/testing/contract/contract.hpp"

namespace {

void roundTrip(benchmark::State& state, ruvi::contract::World& w) {
  std::atomic<int> requested{0}, done{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    int seen = 0;
    while (!stop.load()) {
      if (requested.load() == seen) {
        std::this_thread::yield();
        continue;
      }
      ++seen;
      w.handler().enqueue(w.backend(), [&w, &done] {
        done.fetch_add(1);
        w.backend().Wake();
      });
    }
  });
  int n = 0;
  for (auto _ : state) {
    requested.store(++n);
    while (done.load() != n) w.backend().Step();
  }
  stop = true;
  worker.join();
}

void BM_PostedRoundTripDarwin(benchmark::State& state) { roundTrip(state, ruvi::contract::darwinWorld()); }
void BM_PostedRoundTripMemory(benchmark::State& state) { roundTrip(state, ruvi::contract::memoryWorld()); }

}  // namespace

BENCHMARK(BM_PostedRoundTripDarwin)->UseRealTime();
BENCHMARK(BM_PostedRoundTripMemory)->UseRealTime();
