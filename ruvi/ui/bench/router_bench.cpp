// Whole frames (build, layout, commit, paint into the scene, prune) of a window
// showing a router whose pages hold about 200 elements: at rest, during a fade
// (only the new page is built) and during a slide (both pages are built). The
// change is given a length that never ends while measured, so every measured
// frame is a frame of the change. All three show a page after /a, whose state
// is kept (the slide builds it as its leaving page). Aims: a fade about one resting frame; a slide
// at most about 2.2 times a resting frame and under 2 ms.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/widgets/router.hpp"

namespace ruvi::ui {
namespace {

constexpr int pageRows = 40;  // five elements a row

void BM_RouterFrame(benchmark::State& s) {
  const int64_t mode = s.range(0);  // 0 at rest, 1 fade, 2 slide
  testing::frameRig rig;
  rig.h.sizeValue = {480, 640, 2};
  std::array<std::string, pageRows> labels;
  for (int i = 0; i < pageRows; i++) labels[static_cast<size_t>(i)] = "Setting " + std::to_string(i);
  Router router;
  router.Animation = std::make_shared<Animation>();
  router.Animation->Duration = std::chrono::hours(1);
  router.Animation->Ease = Linear;
  router.Push("/a");
  rig.body = [&](context& c) {
    Context& ctx = *c.rt->public_;
    router.View(ctx, [&](Route& r) {
      const Color accent = r.Path() == "/a" ? RGB(66, 110, 220) : RGB(40, 160, 110);
      r.Page().Padding(8).Gap(2);
      for (const std::string& label : labels) {
        Row(ctx).Gap(6).Padding(2, 4).Children([&] {
          Text(ctx, label).Grow(1);
          Box(ctx).Size(40, 14).Radius(3).Background(accent);
          Box(ctx).Size(14, 14).Radius(7).Background(RGB(200, 200, 205));
          Box(ctx).Size(24, 14).Radius(3).Border(1, accent);
        });
      }
    });
  };
  const auto step = [&] {
    rig.t += std::chrono::microseconds(8330);
    rig.frame();
  };
  // Every case has the same history behind it: /a shown, then another page,
  // so the resting frame also keeps /a's state alive as a neighbour.
  for (int i = 0; i < 10; i++) step();
  if (mode == 0) router.Transition = TransitionNone;
  router.Push(mode == 2 ? "/a/b" : "/b");
  for (int i = 0; i < 10; i++) step();
  const int64_t before = base::NewCount();
  int64_t frames = 0;
  for (auto _ : s) {
    step();
    frames++;
    benchmark::DoNotOptimize(rig.e->scene.Ops.data());
  }
  s.counters["allocs/frame"] = frames ? static_cast<double>(base::NewCount() - before) / static_cast<double>(frames) : 0;
  s.counters["elements"] = rig.e->c.used;
  const bool changing = router.view.leaving != nullptr;
  if (changing != (mode != 0)) s.SkipWithError(changing ? "the resting router changed page" : "the change ended");
  if (mode != 0 && router.view.dir != (mode == 2 ? 1 : 0)) s.SkipWithError("the change is not the one measured");
}
BENCHMARK(BM_RouterFrame)->ArgName("change")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
