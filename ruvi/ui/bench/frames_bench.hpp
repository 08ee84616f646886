#pragma once
// Steady frames of a benchmark's engine under a fake clock that moves on 8.33 ms
// (120 Hz) before each frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/newcount.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui::bench {

// Runs `warm` frames, then one per iteration, each after `each` (when given); t is the
// engine clock's time. The "allocs" counter holds what the timed frames allocated,
// and any allocation fails the benchmark.
inline void steadyFrames(benchmark::State& s, engine& e, timePoint& t, int warm,
                         const std::function<void()>& each = {}) {
  const platform::SurfaceEvent frame{};
  const auto step = [&] {
    t += std::chrono::microseconds(8330);
    if (each) each();
    e.event(frame);
  };
  for (int i = 0; i < warm; i++) step();
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    step();
    benchmark::DoNotOptimize(e.scene.Ops.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["allocs"] = static_cast<double>(allocs);
  if (allocs) s.SkipWithError("a steady frame allocated");
}

}  // namespace ruvi::ui::bench
