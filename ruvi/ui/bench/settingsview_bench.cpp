// Whole frames of the settings view (testing/settingsview.hpp) through build,
// layout, commit and paint into the scene, on a recording host with a fake text
// engine (inked glyphs): the frame loop a window runs when something changed. A steady frame
// allocates nothing. Beside it, as a point of reference, Dear ImGui builds 30 rows
// of a label, a checkbox and a button from NewFrame to Render (no backend; it does
// no flex layout and no shaping).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/settingsview.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/bench/imgui_bench.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace ruvi::ui {
namespace {

void BM_SettingsViewFrame(benchmark::State& s) {
  text::testing::fakeSystem<testing::inkedGlyphs> fs;
  testing::recordingHost h;
  h.sizeValue = {480, 640, 2};
  std::shared_ptr<engine> e = engine::newRuntime([](Context& ctx) { bench::settingsView(ctx); }, &h);
  e->text = &fs.sys;
  const timePoint t0 = timePoint{} + std::chrono::seconds(100);
  e->clock = [&] { return t0; };
  const platform::SurfaceEvent frame{};
  for (int i = 0; i < 3; i++) e->event(frame);
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    e->event(frame);
    benchmark::DoNotOptimize(e->scene.Ops.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = e->c.used;
  s.counters["ops"] = static_cast<double>(e->scene.Ops.size());
  s.counters["allocs"] = static_cast<double>(allocs);
  if (allocs) s.SkipWithError("a steady frame allocated");
}
BENCHMARK(BM_SettingsViewFrame)->Unit(benchmark::kMicrosecond);

#ifdef ZR_HAVE_IMGUI
// ImGui allocates with malloc: counted through its allocator hooks.
int64_t imguiAllocs = 0;
void* imguiAlloc(size_t n, void*) {
  imguiAllocs++;
  return std::malloc(n);
}
void imguiFree(void* p, void*) { std::free(p); }

void BM_ImGuiSettingsFrame(benchmark::State& s) {
  ImGui::SetAllocatorFunctions(imguiAlloc, imguiFree);
  ImGuiIO& io = testing::imguiStart();
  std::array<std::string, 30> labels;
  std::array<bool, 30> checks{};
  for (size_t i = 0; i < labels.size(); i++) labels[i] = "Setting number " + std::to_string(i + 1);
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Settings");
    for (size_t i = 0; i < labels.size(); i++) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::TextUnformatted(labels[i].c_str());
      ImGui::SameLine(240);
      ImGui::Checkbox("##on", &checks[i]);
      ImGui::SameLine();
      ImGui::Button("Edit");
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 3; i++) frame();
  const int64_t before = imguiAllocs;
  for (auto _ : s) {
    frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  s.counters["allocs"] = static_cast<double>(imguiAllocs - before);
  s.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
  ImGui::DestroyContext();
}
BENCHMARK(BM_ImGuiSettingsFrame)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace ruvi::ui
