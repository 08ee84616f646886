// Layout of a steady tree frame after frame, with the text layouts cached by the
// text system: a settings window (about 440 elements, 120 of them texts: sections
// of rows inside a column inside a scroll view) and a column of fixed-size rows at
// two lengths, whose costs should grow linearly. A steady layout allocates nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/hosttest.hpp"

namespace ruvi::ui {
namespace {

const std::vector<std::string>& labels() {
  static const std::vector<std::string> l = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 120; i++) v.push_back("Setting number " + std::to_string(i) + " of the window");
    return v;
  }();
  return l;
}

void settings(context& c) {
  node* scroll = c.newElement(kindBox)->Grow(1)->Padding(16);
  scroll->flags |= flagScrollY;
  scroll->Children([&] {
    node* col = c.newElement(kindBox)->Gap(12);
    col->Children([&] {
      int t = 0;
      for (int s = 0; s < 20; s++) {
        node* section = c.newElement(kindBox)->Gap(6)->Padding(8);
        section->Children([&] {
          c.newElement(kindText)->text = labels()[t++];
          for (int r = 0; r < 5; r++) {
            node* row = c.newElement(kindBox)->Row()->Gap(8);
            row->Children([&] {
              node* label = c.newElement(kindText)->Grow(1);
              label->text = labels()[t++];
              node* control = c.newElement(kindBox)->Row()->Padding(2)->Width(120);
              control->Children([&] { c.newElement(kindBox)->Size(20, 20)->MarginStart(4); });
            });
          }
        });
      }
    });
  });
}

void rows(context& c, int n) {
  node* scroll = c.newElement(kindBox)->Grow(1);
  scroll->flags |= flagScrollY;
  scroll->Children([&] {
    node* col = c.newElement(kindBox);
    col->Children([&] {
      for (int i = 0; i < n; i++) c.newElement(kindBox)->Size(300, 24)->Margin(0, 0, 1, 0);
    });
  });
}

// Forgets the per-pass measure caches, as a new pass's records start without them.
void forgetCaches(context& c) {
  for (int i = 0; i < c.used; i++) {
    node* n = c.rt->nodeAt(static_cast<uint32_t>(i));
    n->nmeasure = 0;
    n->leafOK = false;
  }
}

template <class Build>
void layoutFrames(benchmark::State& s, Build build) {
  text::testing::fakeSystem<> fs;
  testing::testWindow w;
  w.e->text = &fs.sys;
  w.beginFrame();
  w.pass([&](Context&) { build(w.c()); });
  context& c = w.c();
  layoutTree(c.root, c.w, c.h);
  forgetCaches(c);
  layoutTree(c.root, c.w, c.h);
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    forgetCaches(c);
    layoutTree(c.root, c.w, c.h);
    benchmark::DoNotOptimize(c.root->h);
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["elements"] = c.used;
  s.counters["allocs"] = static_cast<double>(allocs);
  w.endFrame();
  if (allocs) s.SkipWithError("a steady layout allocated");
}

void BM_LayoutSettings(benchmark::State& s) { layoutFrames(s, settings); }
BENCHMARK(BM_LayoutSettings)->Unit(benchmark::kMicrosecond);

void BM_LayoutRows(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  layoutFrames(s, [n](context& c) { rows(c, n); });
}
BENCHMARK(BM_LayoutRows)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
