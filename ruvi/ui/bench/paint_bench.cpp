// Painting the laid-out settings window (backgrounds, rounded borders and shadows
// on its sections and controls, the scroll view hovered so its bar shows) into
// the frame's scene, frame after frame, in a window 600 points high (most sections
// culled) and in one tall enough to show them all. A steady paint allocates nothing.
#include <benchmark/benchmark.h>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/bench/settings_bench.hpp"

namespace ruvi::ui {
namespace {

void BM_PaintSettings(benchmark::State& s) {
  text::testing::fakeSystem<> fs;
  testing::testWindow w;
  w.e->text = &fs.sys;
  w.h.sizeValue = {800, static_cast<float>(s.range(0)), 2};
  w.beginFrame();
  node* scroll = nullptr;
  w.pass([&](Context&) { scroll = settingsTree(w.c(), true); });
  context& c = w.c();
  layoutTree(c.root, c.w, c.h);
  w.e->hover = {scroll->id};
  const float scale = w.h.sizeValue.scale;
  w.e->paint(c.root, c.w, c.h, scale);
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    w.e->paint(c.root, c.w, c.h, scale);
    benchmark::DoNotOptimize(w.e->scene.Ops.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = c.used;
  s.counters["ops"] = static_cast<double>(w.e->scene.Ops.size());
  s.counters["allocs"] = static_cast<double>(allocs);
  w.endFrame();
  if (allocs) s.SkipWithError("a steady paint allocated");
}
BENCHMARK(BM_PaintSettings)->Arg(600)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
