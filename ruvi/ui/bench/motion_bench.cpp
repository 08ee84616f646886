// Whole frames (build, layout, commit, paint into the scene) of a window whose 20
// elements each run a spring AnimateTo and an AnimateColor, the fake clock moving
// 8.33 ms a frame (120 Hz), beside the same tree at rest. The targets turn every
// 60 frames, before the springs settle, so every measured frame moves. Aims: no
// allocation in a steady frame, at most 1.5 times the resting frame, under 2 ms
// (a quarter of a 120 Hz frame).
#include <benchmark/benchmark.h>

#include <chrono>

#define BASE_NEWCOUNT_READER
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/bench/frames_bench.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

void BM_MotionFrame(benchmark::State& s) {
  const bool moving = s.range(0) != 0;
  text::testing::fakeSystem<text::testing::fakeEngine> fs;
  testing::recordingHost h;
  h.sizeValue = {480, 640, 2};
  int frames = 0;
  const auto view = [&](Context& ctx) {
    const bool flip = moving && (frames / 60) % 2 == 1;
    Column(ctx).Gap(4).Padding(8).Children([&] {
      for (int i = 0; i < 20; i++) {
        const Element e = Box(ctx).Height(24).Radius(4);
        const float w = e.AnimateTo("w", flip ? 400.0f : 100.0f + 5.0f * static_cast<float>(i));
        const Color c = e.AnimateColor("bg", flip ? RGB(40, 120, 220) : RGB(230, 80, 40));
        e.Width(w).Background(c);
      }
    });
  };
  std::shared_ptr<engine> e = engine::newRuntime(view, &h);
  e->text = &fs.sys;
  timePoint t = timePoint{} + std::chrono::seconds(100);
  e->clock = [&] { return t; };
  // Past the first turn of the targets, so that every table and list has grown.
  bench::steadyFrames(s, *e, t, 130, [&] { frames++; });
  s.counters["animating"] = e->animating;
  if (moving != e->animating) s.SkipWithError(moving ? "the springs came to rest" : "the resting tree moved");
}
BENCHMARK(BM_MotionFrame)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
