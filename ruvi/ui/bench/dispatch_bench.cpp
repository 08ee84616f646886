// Pointer moves over a committed window of 1,000 elements: a row of 100 stacks of
// ten nested boxes, so the hover chain under the pointer is ten elements deep
// (eleven with the root); the innermost boxes read hover. The pointer sweeps back
// and forth across the row, changing the chain at every stack it crosses. A steady
// move allocates nothing; the target is under 20 µs a move.
#include <benchmark/benchmark.h>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

constexpr int inputStacks = 100, inputDepth = 10;

void inputStackRow(context& c) {
  c.root->Row();
  for (int i = 0; i < inputStacks; i++) {
    node* n = c.newElement(kindBox)->Size(10, 200);
    for (int d = 1; d < inputDepth; d++) {
      node* parent = n;
      c.children(parent, [&] { n = c.newElement(kindBox)->Fill(); });
    }
    n->flags |= flagHover;
  }
}

void BM_PointerMove(benchmark::State& s) {
  testing::frameRig rig;
  rig.h.sizeValue = {1000, 200, 1};
  rig.body = [](context& c) { inputStackRow(c); };
  rig.frame();
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::PointerMove;
  ev.Y = 100;
  float x = 0.5f, step = 7;
  const auto move = [&] {
    x += step;
    if (x > 999 || x < 1) step = -step;
    ev.X = x;
    rig.e->event(ev);
  };
  for (int i = 0; i < 1000; i++) move();  // warm: the chain lists reach their size
  size_t chainDepth = rig.e->hover.size();
  const int64_t before = base::NewCount();
  for (auto _ : s) move();
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = static_cast<double>(rig.e->hits.size());
  s.counters["chain"] = static_cast<double>(chainDepth);
  s.counters["allocs"] = static_cast<double>(allocs);
  if (allocs) s.SkipWithError("a steady pointer move allocated");
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace
}  // namespace ruvi::ui
