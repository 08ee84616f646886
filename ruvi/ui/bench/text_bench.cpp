// Painting 40 text elements of 50 glyphs each (2,000 glyphs whose images are
// already in the atlas) into the frame's scene, frame after frame. A steady paint
// allocates nothing.
#include <benchmark/benchmark.h>

#include <string>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/ui/testing/texttest.hpp"

namespace ruvi::ui {
namespace {

void BM_PaintCachedGlyphs(benchmark::State& s) {
  text::testing::fakeSystem<testing::inkEngine> ink;
  testing::testWindow w;
  w.e->text = &ink.sys;
  w.h.sizeValue = {600, 800, 2};
  w.beginFrame();
  w.pass([&](Context&) {
    context& c = w.c();
    for (int i = 0; i < 40; i++) {
      node* t = c.newElement(kindText);
      t->text = std::string(50, static_cast<char>('a' + i % 26));
    }
  });
  context& c = w.c();
  layoutTree(c.root, c.w, c.h);
  const float scale = w.h.sizeValue.scale;
  w.e->paint(c.root, c.w, c.h, scale);
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    w.e->paint(c.root, c.w, c.h, scale);
    benchmark::DoNotOptimize(w.e->scene.Glyphs.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["glyphs"] = static_cast<double>(w.e->scene.Glyphs.size());
  s.counters["ops"] = static_cast<double>(w.e->scene.Ops.size());
  s.counters["allocs"] = static_cast<double>(allocs);
  w.endFrame();
  if (w.e->scene.Glyphs.size() != 2000) s.SkipWithError("not every glyph was painted");
  if (allocs) s.SkipWithError("a steady paint allocated");
}
BENCHMARK(BM_PaintCachedGlyphs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
