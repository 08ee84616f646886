// Whole frames of a window whose one element plays a timeline of ten tweens that
// never finishes (repeating, alternating), the fake clock moving 8.33 ms a frame.
// Aim: once the handle's lists have grown, a frame allocates nothing.
#include <benchmark/benchmark.h>

#include <chrono>

#define BASE_NEWCOUNT_READER
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/motion/timeline.hpp"
#include "ruvi/ui/bench/frames_bench.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

void BM_TimelineFrame(benchmark::State& s) {
  using namespace std::chrono_literals;
  text::testing::fakeSystem<text::testing::fakeEngine> fs;
  testing::recordingHost h;
  h.sizeValue = {480, 640, 2};
  bool running = false;
  const auto view = [&](Context& ctx) {
    const Element e = Box(ctx).Size(200, 40);
    Timeline& tl = e.Timeline("intro", {.Repeat = RepeatForever, .Alternate = true});
    float sum = 0;
    for (int i = 0; i < 10; i++) sum += tl.Tween({0, 100, 150ms}, i % 2 ? With(50ms) : After(0ms));
    running = !tl.Settled();
    e.Width(100 + sum / 10);
  };
  std::shared_ptr<engine> e = engine::newRuntime(view, &h);
  e->text = &fs.sys;
  timePoint t = timePoint{} + std::chrono::seconds(100);
  e->clock = [&] { return t; };
  bench::steadyFrames(s, *e, t, 130);
  if (!running || !e->animating) s.SkipWithError("the timeline stopped");
}
BENCHMARK(BM_TimelineFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
