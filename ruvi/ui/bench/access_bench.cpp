// The accessibility snapshot of the benchmarks' settings window (bench/
// settingsview.hpp), built as the frame loop builds it at the end of every full
// frame while assistive technology looks at the window.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/settingsview.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

void BM_AccessSnapshotSettingsView(benchmark::State& s) {
  text::testing::fakeSystem<> fs;
  testing::recordingHost h;
  h.sizeValue = {480, 640, 2};
  std::shared_ptr<engine> e = engine::newRuntime([](Context& ctx) { bench::settingsView(ctx); }, &h);
  e->text = &fs.sys;
  const timePoint t0 = timePoint{} + std::chrono::seconds(100);
  e->clock = [&] { return t0; };
  e->access = true;
  const platform::SurfaceEvent frame{};
  for (int i = 0; i < 3; i++) e->event(frame);
  size_t nodes = 0;
  for (auto _ : s) {
    platform::AccessTree t = e->accessTree();
    nodes = t.Nodes.size();
    benchmark::DoNotOptimize(t.Nodes.data());
  }
  s.counters["nodes"] = static_cast<double>(nodes);
  s.counters["elements"] = e->c.used;
}
BENCHMARK(BM_AccessSnapshotSettingsView)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
