// One frame of the Settings window on the General tab at 600 × 560 points (scale 2):
// the view pass (settings copy, tab list, toolbar, the tab's sections), layout,
// commit and paint into the scene, on a recording host with a fake text engine
// whose glyphs are inked boxes. The permission reading is kept fresh, as it is
// between the once-a-second readings. The aim is well under 2 ms a frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace zindrel {
namespace {

void BM_SettingsGeneralFrame(benchmark::State& state) {
  init();
  ruvi::text::testing::fakeSystem<ruvi::ui::testing::inkedGlyphs> fs;
  ruvi::ui::testing::recordingHost h;
  h.sizeValue = {600, 560, 2};

  settingsView v;
  v.a = &app();
  v.loadFormat(app().snapshot().first, providerOf(app().snapshot().first));
  ui::timePoint t = ui::timePoint{} + std::chrono::seconds(100);
  v.permsAt = t;  // read: both permissions needed, so all seven tabs

  std::shared_ptr<ui::engine> e = ui::engine::newRuntime([&](ui::Context& ctx) { v.view(ctx); }, &h);
  e->text = &fs.sys;
  e->clock = [&] { return t; };
  const ruvi::platform::SurfaceEvent frame{};
  auto step = [&] {
    t += std::chrono::microseconds(8330);
    v.permsAt = t;
    e->event(frame);
  };
  for (int i = 0; i < 5; i++) step();
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(e->scene.Ops.data());
  }
  state.counters["elements"] = e->c.used;
  state.counters["ops"] = static_cast<double>(e->scene.Ops.size());
}
BENCHMARK(BM_SettingsGeneralFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zindrel
