// A window's frame from the surface's frame event to PresentPixels on the CPU
// renderer: the benchmarks' settings window at 720 × 560 points and scale 2, with
// one text changed before every frame, and the first full frame beside it. The
// statistics' threshold for a slow frame is 8 ms.
#include <benchmark/benchmark.h>

#include <string>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/ui/testing/settingsview.hpp"

namespace ruvi::ui {
namespace {

// A surface that only counts what it is shown.
class benchSurface : public platform::Surface {
 public:
  // Compared at the end of the changed-text benchmark with the number of frames driven, so a
  // skipped present shows up as an error.
  int presented = 0;
  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return {}; }
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                              std::shared_ptr<platform::WindowHandler>) override {
    // Success carrying a null pointer, not an error status.
    return std::shared_ptr<platform::WebView>();
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(const std::uint8_t*, int, int, int) override { presented++; }
  double RefreshRate() override { return 60; }
  void RequestFrame() override {}
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(const platform::TextInputState&) override {}
  Metrics Size() override { return {720, 560, 2}; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(std::shared_ptr<const platform::AccessTree>) override {}
};

// A timer that never fires, so nothing timed can add work between the measured frames.
class idleTimer : public hostTimer {
 public:
  void Reset(std::chrono::nanoseconds) override {}
  void Stop() override {}
};

// Wires content to a surface through a connection whose callbacks do nothing, so work runs only
// when frame() sends an event. The lambdas capture this, so a rig must stay where it was
// constructed.
struct presentRig {
  // Declared first and so destroyed last: the runtime keeps a pointer to fs.sys.
  text::testing::fakeSystem<> fs;
  std::shared_ptr<benchSurface> surface = std::make_shared<benchSurface>();
  std::shared_ptr<surface::Conn> conn = std::make_shared<surface::Conn>();
  std::shared_ptr<Content> content;
  std::string changing = "Value 0";

  presentRig() {
    conn->Surface = surface;
    conn->Invalidate = [] {};
    conn->CancelDataDrag = [] {};
    conn->StartDataDrag = [](transfer::Data, std::any, transfer::DragOptions, double, double) {
      return base::Status{};
    };
    // Drops the posted function without running it.
    conn->Post = [](std::function<void()>) {};
    content = View([this](Context& ctx) {
      Text(ctx, changing);
      bench::settingsView(ctx);
    });
    // Set before AttachContent, so that the fake text system and idle timers are in place for the
    // first frame.
    content->attached = [this](windowHost& h) {
      h.rt->text = &fs.sys;
      h.timers = [](std::function<void()>) { return std::make_unique<idleTimer>(); };
    };
    content->AttachContent(conn);
  }
  void frame() { conn->Event(platform::SurfaceEvent{}); }
};

void BM_PresentSettingsChanged(benchmark::State& st) {
  presentRig r;
  r.frame();
  int i = 0;
  // Counting starts after the first full frame, which leaves its allocations out.
  const int64_t before = base::NewCount();
  for (auto _ : st) {
    // Index 6 is the digit of "Value 0". The increment comes first, so the first pass writes 1 and
    // the tenth wraps to 0; each frame's text differs from the last, at the same length.
    r.changing[6] = static_cast<char>('0' + (++i % 10));
    r.frame();
  }
  st.counters["allocs/frame"] = static_cast<double>(base::NewCount() - before) / static_cast<double>(st.iterations());
  // One frame before the loop plus i inside it: 10 iterations must give 11 presents.
  if (r.surface->presented != i + 1) st.SkipWithError("a frame was not presented");
}
BENCHMARK(BM_PresentSettingsChanged)->Unit(benchmark::kMillisecond);

void BM_PresentSettingsFirst(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto r = std::make_unique<presentRig>();
    st.ResumeTiming();
    r->frame();
    st.PauseTiming();
    // Destroyed while the clock is paused; left to the end of the scope, the teardown would be
    // timed.
    r.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_PresentSettingsFirst)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvi::ui
