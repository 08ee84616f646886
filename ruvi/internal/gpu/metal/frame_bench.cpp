// The card window of the CPU renderer's benchmarks (1440 × 900 points at scale 2)
// drawn through the Metal renderer on the stand-ins' software GPU,
// BM_CardFrameSoftwareGPU/<workers>, and by the CPU renderer with as many workers in
// the same run, BM_CardFrameCPU/<workers>. A GPU frame counts from Render to its
// command buffer's completion; its specialised pipelines are ready before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ruvi/internal/gpu/metal/bridge.hpp"
#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/raster/cards_bench.hpp"
#include "ruvi/internal/raster/frames_bench.hpp"
#include "standin/Metal/Metal.h"
#include "standin/objc/runtime.hpp"

namespace {

using namespace ruvi;

void BM_CardFrameSoftwareGPU(benchmark::State& state) {
  zrmtl_set_workers(static_cast<int>(state.range(0)));
  const scene::Scene s = raster::bench::CardWindow(true);
  if (auto st = metal::load(); !st) {  // the stand-ins, QuartzCore's layers among them
    state.SkipWithError(st.error().Message().c_str());
    return;
  }
  id host = objc::Send(objc::Send(objc_getClass("CALayer"), "alloc"), "init");
  objc::Send<void>(host, "setBounds:", metal::cgRect{0, 0, 1440, 900});
  {
    auto r = metal::New(reinterpret_cast<metal::Handle>(host));
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      objc_release(host);
      return;
    }
    for (int i = 0; i < 200; i++) {
      if (!(*r)->Render(s)) break;
      zrmtl_wait_idle();
      if ((*r)->FrameInfo().find("awaiting") == std::string::npos) break;
    }
    for (auto _ : state) {
      if (auto st = (*r)->Render(s); !st) {
        state.SkipWithError(st.error().Message().c_str());
        break;
      }
      zrmtl_wait_idle();
    }
    (*r)->Release();
  }
  objc_release(host);
  zrmtl_set_workers(0);
}

void BM_CardFrameCPU(benchmark::State& state) {
  raster::bench::WholeFrames(state, raster::bench::CardWindow(true), static_cast<int>(state.range(0)));
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_CardFrameSoftwareGPU)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_CardFrameCPU)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);

}  // namespace
