// Frames of a virtualised list of labelled rows (build, layout, commit and paint
// into the scene) after a 30-point wheel scroll and after a ScrollTo jump, for
// 1,000, 100,000 and 1,000,000 rows: only the rows near the view are built, so
// the cost does not depend on the row count. Beside it, as a point of reference,
// Dear ImGui draws 100,000 labelled rows through its list clipper into its draw
// lists (no backend; it does no flex layout and no shaping). A list with sticky
// section headers costs the same at 1,000 and 1,000,000 rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/bench/imgui_bench.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"
#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {
namespace {

// A 480 × 640 window whose list of n rows fills it; each row a padded label.
struct listBench {
  text::testing::fakeSystem<testing::inkedGlyphs> fs;
  testing::recordingHost h;
  ListState s;
  std::shared_ptr<engine> e;
  node* list = nullptr;
  const platform::SurfaceEvent frame{};

  explicit listBench(int64_t n) {
    h.sizeValue = {480, 640, 2};
    e = engine::newRuntime(
        [this, n](Context& ctx) {
          context& c = *ctx.build();
          c.root->Padding(0);
          const Element l = List(ctx, &s, n, [&c](int64_t i) {
            c.parent->PaddingX(8)->PaddingY(4);
            c.newElement(kindText)->text = "Row number " + std::to_string(i);
          });
          list = l.node()->Grow(1);
        },
        &h);
    e->text = &fs.sys;
    const timePoint t0 = timePoint{} + std::chrono::seconds(100);
    e->clock = [t0] { return t0; };
    for (int i = 0; i < 3; i++) e->event(frame);
  }
};

// Frames that each scroll the list 30 points, down and back up.
void wheelFrames(benchmark::State& st, listBench& b) {
  float d = 30;
  for (auto _ : st) {
    scrollBy(b.list->st, 0, d);
    d = -d;
    b.e->event(b.frame);
    benchmark::DoNotOptimize(b.e->scene.Ops.data());
  }
  st.counters["rows"] = static_cast<double>(b.s.frame.rows.size());
}

void BM_ListWheelFrame(benchmark::State& st) {
  listBench b(st.range(0));
  b.s.ScrollTo(st.range(0) / 2, AlignStart);
  for (int i = 0; i < 3; i++) b.e->event(b.frame);
  wheelFrames(st, b);
}
BENCHMARK(BM_ListWheelFrame)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_ListJumpFrame(benchmark::State& st) {
  listBench b(st.range(0));
  bool middle = true;
  for (auto _ : st) {
    b.s.ScrollTo(middle ? st.range(0) / 2 : 0, AlignStart);
    middle = !middle;
    b.e->event(b.frame);
    benchmark::DoNotOptimize(b.e->scene.Ops.data());
  }
  st.counters["rows"] = static_cast<double>(b.s.frame.rows.size());
}
BENCHMARK(BM_ListJumpFrame)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The wheel frame of a list with a section header every 100,000th row, the header
// above the view pinned: the header cache keeps the frame independent of n.
void BM_ListStickyHeaderFrame(benchmark::State& st) {
  listBench b(st.range(0));
  b.s.Header = [](int64_t i) { return i % 100'000 == 0; };
  b.s.ScrollTo(st.range(0) / 2 + 1, AlignStart);
  for (int i = 0; i < 3; i++) b.e->event(b.frame);
  wheelFrames(st, b);
}
BENCHMARK(BM_ListStickyHeaderFrame)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

#ifdef ZR_HAVE_IMGUI
void BM_ImGuiListFrame(benchmark::State& st) {
  ImGuiIO& io = testing::imguiStart();
  const int rows = static_cast<int>(st.range(0));
  float scroll = 0, target = -1;
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("List");
    if (target >= 0) ImGui::SetScrollY(target);
    ImGuiListClipper clipper;
    clipper.Begin(rows);
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) ImGui::Text("Row number %d", i);
    clipper.End();
    scroll = ImGui::GetScrollY();
    ImGui::End();
    ImGui::Render();
  };
  target = rows * ImGui::GetTextLineHeightWithSpacing() / 2;
  for (int i = 0; i < 3; i++) frame();
  float d = 30;
  for (auto _ : st) {
    target = scroll + d;
    d = -d;
    frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  st.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
  ImGui::DestroyContext();
}
BENCHMARK(BM_ImGuiListFrame)->Arg(100'000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace ruvi::ui
