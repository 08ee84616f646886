// A frame of 30 cached Lucide icons at 24 device pixels and one cached SVG picture:
// the cost per icon and the heap allocations of the steady frames (the global
// allocator is counted), which must be 0. Beside it, one icon mask rasterised
// without the cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {
namespace {

std::vector<std::shared_ptr<SVG>> lucideIcons() {
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(std::string(ZR_SOURCE_DIR) + "/../internal/svg/testdata/lucide"))
    if (f.path().extension() == ".svg") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  std::vector<std::shared_ptr<SVG>> out;
  for (const auto& p : files) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    out.push_back(MustParseSVG(s.str()));
  }
  return out;
}

struct iconPainter {
  text::testing::fakeSystem<> fs;
  testing::recordingHost h;
  std::shared_ptr<engine> e = engine::newRuntime(nullptr, &h);
  Painter& q = e->painter;
  iconPainter() {
    e->text = &fs.sys;
    q.rt = e.get();
    q.s = &e->scene;
    q.scale = 2;
    q.clip = {0, 0, 1000, 1000};
  }
};

void iconFrame(iconPainter& b, const std::vector<std::shared_ptr<SVG>>& icons, const std::shared_ptr<SVG>& pic) {
  b.e->scene.Ops.clear();
  b.e->scene.Glyphs.clear();
  for (std::size_t i = 0; i < icons.size(); i++)
    b.q.Icon(icons[i], {static_cast<float>(16 * (i % 10)), static_cast<float>(16 * (i / 10)), 12, 12},
             RGB(40, 70, 160));
  b.q.drawSVG(pic, {0, 60, 64, 64}, 0, false, {}, RGB(40, 70, 160));
}

void BM_CachedIcons(benchmark::State& state) {
  iconPainter b;
  const auto icons = lucideIcons();
  const auto pic = icons.front();
  for (int f = 0; f < 3; f++) {  // rasterised twice, then held
    b.fs.sys.BeginFrame();
    iconFrame(b, icons, pic);
    b.fs.sys.EndFrame();
  }
  b.fs.sys.BeginFrame();
  const int64_t before = base::NewCount();
  for (auto _ : state) {
    iconFrame(b, icons, pic);
    benchmark::DoNotOptimize(b.e->scene.Glyphs.data());
  }
  const int64_t allocs = base::NewCount() - before;
  if (b.e->scene.Glyphs.size() != icons.size()) state.SkipWithError("an icon was not drawn");
  state.counters["icons"] = static_cast<double>(icons.size());
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["per_icon"] = benchmark::Counter(static_cast<double>(icons.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  if (allocs != 0) state.SkipWithError("a steady frame allocated");
}
BENCHMARK(BM_CachedIcons);

// One 24-pixel icon mask drawn by the SVG renderer (the work of a miss).
void BM_IconMask(benchmark::State& state) {
  iconPainter b;
  const auto icons = lucideIcons();
  svgs& sc = b.e->svgs;
  for (auto _ : state) {
    sc.job = {icons[0].get(), 24, 24, 24, 24, 0, nullptr};
    const text::maskBitmap m = sc.rasterizeIcon();
    benchmark::DoNotOptimize(m.pix.data());
  }
}
BENCHMARK(BM_IconMask);

}  // namespace
}  // namespace ruvi::ui
