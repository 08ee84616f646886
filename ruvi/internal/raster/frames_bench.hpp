#pragma once
// What the benchmark programs share: whole frames of one scene drawn again and
// again by one renderer on a given number of workers.
#include <benchmark/benchmark.h>

#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster::bench {

// Draws s as a whole frame per iteration with workers members (0: every
// processor), and reports the members of the last run.
inline void WholeFrames(benchmark::State& state, const scene::Scene& s, int workers) {
  SetCPUCount(workers);
  Renderer r;
  r.Render(s);
  for (auto _ : state) {
    r.Invalidate();  // the same scene again would draw nothing
    r.Render(s);
    benchmark::DoNotOptimize(r.Image.Pix.data());
  }
  state.counters["members"] = r.d().last.members;
  SetCPUCount(0);
}

}  // namespace ruvi::raster::bench
