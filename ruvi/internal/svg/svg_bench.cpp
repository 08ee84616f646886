#include <benchmark/benchmark.h>

#include "ruvi/internal/svg/flatten.hpp"
#include "ruvi/internal/svg/path.hpp"
#include "ruvi/internal/svg/stroker.hpp"

namespace {

using namespace ruvi::svg;

// An icon-sized outline with arcs, smooth curves and straight runs.
constexpr const char* kIcon =
    "M12 2a10 10 0 1 0 10 10A10 10 0 0 0 12 2zm0 18a8 8 0 1 1 8-8 8 8 0 0 1-8 8z"
    "M11 7h2v6h-2zm0 8h2v2h-2z M3 3 C5 1 9 1 11 3 S17 5 19 3 Q21 1 23 3 T27 3";

void BM_ParsePath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parsePath(kIcon));
}
BENCHMARK(BM_ParsePath);

// Flattening at 4 device pixels per unit into a reused list.
void BM_Flatten(benchmark::State& state) {
  const path p = parsePath(kIcon);
  const matrix m{4, 0, 0, 4, 0, 0};
  polys out;
  for (auto _ : state) {
    out.reset();
    p.flatten(m, true, out);
    benchmark::DoNotOptimize(out.pts.data());
  }
}
BENCHMARK(BM_Flatten);

// Dashing and stroking with round joins and caps, the renderer's steady state.
void BM_DashAndStroke(benchmark::State& state) {
  const path p = parsePath(kIcon);
  const matrix m{4, 0, 0, 4, 0, 0};
  polys flat, dashed, outline;
  p.flatten(m, false, flat);
  const double pattern[] = {1.5, 0.75};
  stroker s{0.75, joinRound, capRound, 4, 0.025, &outline, {}};
  for (auto _ : state) {
    dashed.reset();
    outline.reset();
    dash(flat, pattern, 0.3, dashed, kDashBudget);
    s.stroke(dashed);
    benchmark::DoNotOptimize(outline.pts.data());
  }
}
BENCHMARK(BM_DashAndStroke);

}  // namespace
