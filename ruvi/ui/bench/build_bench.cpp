// Build passes of a steady tree: 2,000 elements six levels deep, boxes with text
// leaves, looks and layout settings, some keyed and moved. A pass that builds what the last one built allocates nothing.
#include <benchmark/benchmark.h>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

// Fan-out per level: 1 + 3 + 9 + 27 + 81 + 243 boxes and texts under them.
void level(context& c, int depth, int& left) {
  for (int i = 0; i < 3 && left > 0; i++) {
    if (i == 1) c.rt->public_->Key(i * 7 + depth);
    left--;
    if (depth == 5) {
      node* t = c.newElement(kindText);
      t->flags |= flagSelectable;
      continue;
    }
    node* b = c.newElement(kindBox);
    b->grow = 1;
    // Looks as a card's boxes set them: the kept shadow list and gradients
    // record take them without allocating.
    b->Background(RGB(250, 250, 250))->Radius(6)->Shadow(0, 1, 4, 0, RGB(0, 0, 0).Alpha(0.2f));
    if (i == 1) b->Translate(1, 0)->BorderLinearGradient({RGB(0, 0, 0), RGB(9, 9, 9), 90, 0, 0, false, {}});
    // Layout settings; the track and divider lists keep their storage.
    b->Row()->Padding(4, 8)->Gap(4)->MarginStart(2);
    if (i == 2) b->Columns(2)->Dividers(1, RGB(0, 0, 0));
    b->Children([&] { level(c, depth + 1, left); });
  }
}

int buildTree(context& c) {
  int left = 1999;  // plus the root
  while (left > 0) {
    node* b = c.newElement(kindBox);
    left--;
    b->Children([&] { level(c, 1, left); });
  }
  return c.used;
}

void BM_BuildPass(benchmark::State& s) {
  testing::testWindow w;
  int elements = 0;
  w.frame([&](Context&) { elements = buildTree(w.c()); });
  w.frame([&](Context&) { buildTree(w.c()); });
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    w.frame([&](Context&) { benchmark::DoNotOptimize(buildTree(w.c())); });
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = elements;
  s.counters["allocs"] = static_cast<double>(allocs);
  // Seconds per element.
  s.counters["per_element"] =
      benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (allocs) s.SkipWithError("a steady build pass allocated");
}
BENCHMARK(BM_BuildPass);

}  // namespace
}  // namespace ruvi::ui
