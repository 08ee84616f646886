// A 40-command path of lines, quadratic and cubic curves flattened at scale 2 (and
// trimmed) draw after draw into one flatPath: the cost per flattening and the heap
// allocations after the first (the global allocator is counted), which must be 0.
#include <benchmark/benchmark.h>

#include <cmath>

#include "base/newcount.hpp"
#include "ruvi/ui/paint/path.hpp"

namespace ruvi::ui {
namespace {

// A closed wavy outline of 38 curves and lines around a 300 × 200 box, then a
// second subpath.
Path wavy() {
  Path p;
  p.MoveTo(10, 10);
  for (int i = 0; i < 36; i++) {
    const float a = static_cast<float>(i) * 0.1745f, x = 160 + 140 * std::cos(a), y = 110 + 90 * std::sin(a);
    switch (i % 3) {
      case 0: p.LineTo(x, y); break;
      case 1: p.QuadTo(x + 12, y - 9, x, y); break;
      default: p.CubeTo(x - 8, y + 14, x + 15, y + 3, x, y); break;
    }
  }
  p.Close();
  p.MoveTo(200, 40);
  p.CubeTo(260, 10, 300, 90, 240, 150);
  return p;
}

void run(benchmark::State& state, bool trimmed) {
  Path p = wavy();
  if (trimmed) p.Trim(0.1f, 0.85f);
  flatPath f;
  p.flatten(f, 2);  // the first run sizes the lists
  const int64_t before = base::NewCount();
  for (auto _ : state) {
    p.flatten(f, 2);
    benchmark::DoNotOptimize(f.pts.data());
  }
  const int64_t allocs = base::NewCount() - before;
  state.counters["commands"] = static_cast<double>(p.cmds.size());
  state.counters["points"] = static_cast<double>(f.pts.size());
  state.counters["allocs"] = static_cast<double>(allocs);
  if (allocs != 0) state.SkipWithError("a steady flattening allocated");
}

void BM_Flatten(benchmark::State& state) { run(state, false); }
void BM_FlattenTrim(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_Flatten);
BENCHMARK(BM_FlattenTrim);

}  // namespace
}  // namespace ruvi::ui
