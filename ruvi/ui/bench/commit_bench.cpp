// Commit and prune of a steady 2,000-element tree frame after frame: twenty
// columns of a hundred boxes, every tenth clipping its children, every
// twenty-fifth absolutely placed, every tenth focusable (with two of the columns, 200). A steady frame's
// commit and prune allocate nothing.
#include <benchmark/benchmark.h>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

void tree(context& c, int columns, int rows) {
  int k = 0;
  c.root->Row();
  for (int i = 0; i < columns; i++) {
    node* col = c.newElement(kindBox)->Grow(1);
    if (i % 10 == 0) col->flags |= flagFocusable;
    col->Children([&] {
      for (int j = 0; j < rows - 1; j++, k++) {
        node* b = c.newElement(kindBox)->Size(30, 5);
        if (k % 10 == 0) b->flags |= flagClipX | flagClipY;
        if (k % 10 == 5) b->flags |= flagFocusable;
        if (k % 25 == 3) b->Absolute()->Top(2.0f * j)->Left(1);
        if (k % 50 == 7) b->Translate(1, 1);
      }
    });
  }
}

void BM_CommitAndPrune(benchmark::State& s) {
  text::testing::fakeSystem<> fs;
  testing::testWindow w;
  w.e->text = &fs.sys;
  w.beginFrame();
  w.pass([&](Context&) { tree(w.c(), 20, 100); });
  context& c = w.c();
  engine& e = *w.e;
  layoutTree(c.root, c.w, c.h);
  e.commit(c.root, c.w, c.h);
  e.prune();
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    e.commit(c.root, c.w, c.h);
    e.prune();
    benchmark::DoNotOptimize(e.hits.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = c.used;
  s.counters["focusable"] = static_cast<double>(e.focusOrder.size());
  s.counters["allocs"] = static_cast<double>(allocs);
  w.endFrame();
  if (allocs) s.SkipWithError("a steady commit and prune allocated");
}
BENCHMARK(BM_CommitAndPrune)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace
}  // namespace ruvi::ui
