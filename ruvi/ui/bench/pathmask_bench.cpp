// Ten small paths (circles, check marks, chevrons of 16 to 24 points) filled or
// stroked every frame at scale 2 once their masks are cached: the cost per path
// and the heap allocations of the steady frames (the global allocator is counted),
// which must be 0. Beside it, the first rasterisation of a 200-pixel stroked
// curve (outline and coverage, without the cache).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {
namespace {

struct benchPainter {
  text::testing::fakeSystem<> fs;
  testing::recordingHost h;
  std::shared_ptr<engine> e = engine::newRuntime(nullptr, &h);
  Painter& q = e->painter;
  benchPainter() {
    e->text = &fs.sys;
    q.rt = e.get();
    q.s = &e->scene;
    q.scale = 2;
  }
};

// A chevron of n points: two arms of a shallow curve.
Path chevron(float x, float y, int n) {
  Path p;
  p.MoveTo(x, y);
  for (int i = 1; i < n; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    p.LineTo(x + 8 * t, y + (t < 0.5f ? 8 * t : 8 * (1 - t)) + 0.3f * std::sin(6 * t));
  }
  return p;
}

std::vector<Path> shapes() {
  std::vector<Path> out;
  for (int i = 0; i < 4; i++) out.push_back(Path().Circle(20 + 30 * i, 20, 3 + 0.5f * i));  // 17 points
  for (int i = 0; i < 3; i++) out.push_back(chevron(20 + 30 * i, 60, 16 + 4 * i));
  for (int i = 0; i < 3; i++) out.push_back(Path().MoveTo(20 + 30 * i, 100).QuadTo(24 + 30 * i, 106, 26 + 30 * i, 104).QuadTo(30 + 30 * i, 98, 34 + 30 * i, 94));
  return out;
}

void frame(benchPainter& b, const std::vector<Path>& ps) {
  b.e->scene.Ops.clear();
  b.e->scene.Glyphs.clear();
  for (std::size_t i = 0; i < ps.size(); i++) {
    if (i < 4) {
      b.q.FillPath(ps[i], RGB(40, 70, 160));
    } else {
      b.q.StrokePath(ps[i], 1.5f, RGB(40, 70, 160));
    }
  }
}

void BM_CachedPaths(benchmark::State& state) {
  benchPainter b;
  const std::vector<Path> ps = shapes();
  for (int f = 0; f < 3; f++) {  // rasterised twice, then held
    b.fs.sys.BeginFrame();
    frame(b, ps);
    b.fs.sys.EndFrame();
  }
  b.fs.sys.BeginFrame();
  const int64_t before = base::NewCount();
  for (auto _ : state) {
    frame(b, ps);
    benchmark::DoNotOptimize(b.e->scene.Glyphs.data());
  }
  const int64_t allocs = base::NewCount() - before;
  if (b.e->scene.Glyphs.size() != ps.size()) state.SkipWithError("a path was not drawn");
  state.counters["points"] = static_cast<double>(b.e->paths.flat.pts.size());
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["per_path"] = benchmark::Counter(static_cast<double>(ps.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  if (allocs != 0) state.SkipWithError("a steady frame allocated");
}
BENCHMARK(BM_CachedPaths);

// A 200-pixel-wide stroked curve: flattening, outline and coverage of one miss.
void BM_FirstRasterization(benchmark::State& state) {
  benchPainter b;
  Path p;
  p.MoveTo(0, 30).CubeTo(30, -20, 60, 80, 100, 30);
  paths& sc = b.e->paths;
  for (auto _ : state) {
    p.flatten(sc.flat, 2);
    pathJob& j = sc.job;
    j.f = &sc.flat;
    j.x0 = -4, j.y0 = 0;
    j.w = 210, j.h = 120;
    j.half = 2;
    const text::maskBitmap m = sc.rasterizePath();
    benchmark::DoNotOptimize(m.pix.data());
  }
}
BENCHMARK(BM_FirstRasterization);

}  // namespace
}  // namespace ruvi::ui
