/*
 * Measures how long whole 2880 × 1800 frames take. A synthetic window is built as one ordered list
 * of operations, where later entries paint over earlier ones and a pushed clip holds until its
 * pop. The finished scene is then handed, unchanged, to the shared frame loop with each benchmark
 * argument in turn.
 */
#include <benchmark/benchmark.h>

#include "ruvi/internal/raster/frames_bench.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace {

using namespace ruvi;

// A 1440 × 900 point window at scale 2: a sidebar, a toolbar, a grid of cards
// with rounded and continuous corners, borders and gradients, some clipped.
scene::Scene Window() {
  scene::Scene s;
  s.Reset(2880, 1800, {246, 244, 240, 255});
  s.Scale = 2;
  s.Stops = {{{255, 59, 48, 255}, 0}, {{255, 204, 0, 255}, 0.5f}, {{0, 122, 255, 255}, 1}};
  // The returned reference points into s.Ops, so the next push_back may invalidate it: finish
  // setting up one operation before adding another.
  auto fill = [&](scene::Rect r, scene::Color c, float radius, bool cont) -> scene::Op& {
    scene::Op op;
    op.Rect = r;
    op.Color = c;
    op.Radii = {radius, radius, radius, radius};
    op.Continuous = cont;
    s.Ops.push_back(op);
    return s.Ops.back();
  };
  fill({0, 0, 480, 1800}, {232, 230, 226, 255}, 0, false);
  fill({480, 0, 2400, 104}, {250, 250, 250, 255}, 0, false);
  for (int i = 0; i < 24; i++) fill({24, 140 + 60.0f * i, 432, 48}, {0, 0, 0, 20}, 12, true);
  for (int i = 0; i < 12; i++) fill({520 + 110.0f * i, 28, 96, 48}, {0, 122, 255, 255}, 24, false);
  int n = 0;
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 6; col++, n++) {
      const float x = 520 + 390.0f * col, y = 140 + 205.0f * row;
      // This test must match the one before the pop below, or a clip would leak into later cards.
      if (n % 4 == 0) {
        scene::Op clip;
        clip.Kind = scene::KindPushClip;
        clip.Rect = {x, y, 360, 180};
        clip.Radii = {20, 20, 20, 20};
        clip.Continuous = true;
        s.Ops.push_back(clip);
      }
      scene::Op& card = fill({x, y, 360, 180}, {255, 255, 255, 255}, 20, n % 2 == 0);
      card.Border = {2, 2, 2, 2};
      card.BorderColor = {0, 0, 0, 30};
      scene::Op& head = fill({x + 16, y + 16, 328, 60}, {255, 45, 85, 255}, 12, false);
      // Cycles through paint values 1 to 7; value 0 is never chosen.
      head.Paint = static_cast<scene::Paint>(1 + n % 7);
      head.Color2 = {0, 122, 255, 255};
      head.Gradient = {x + 16, y + 16, x + 344, y + 76};
      head.Stops = {0, 3};
      // These paints don't take two end points, so the corner-to-corner line set above is
      // replaced. The conic centre is the head's middle: 16 + 328 / 2 = 180.
      if (head.Paint == scene::PaintStripes) head.Gradient = {1, 0, 6, 16};
      if (head.Paint >= scene::PaintConic) head.Gradient = {x + 180, y + 46, 0, 0};
      for (int k = 0; k < 3; k++) fill({x + 16, y + 92 + 26.0f * k, 300 - 60.0f * k, 16}, {60, 60, 67, 60}, 8, false);
      scene::Op& chip = fill({x + 280, y + 130, 64, 32}, {0, 0, 0, 0}, 16, false);
      chip.Border = {2, 2, 2, 2};
      chip.BorderColor = {0, 122, 255, 255};
      chip.Dashed = n % 3 == 0;
      if (n % 4 == 0) {
        scene::Op pop;
        pop.Kind = scene::KindPopClip;
        s.Ops.push_back(pop);
      }
    }
  return s;
}

void BM_WindowFrame(benchmark::State& state) {
  const scene::Scene s = Window();
  raster::bench::WholeFrames(state, s, static_cast<int>(state.range(0)));
  state.counters["ops"] = static_cast<double>(s.Ops.size());
}
// Wall-clock time, because CPU time would by default count only the main thread.
BENCHMARK(BM_WindowFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
