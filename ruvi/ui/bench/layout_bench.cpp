// Layout of a steady tree frame after frame, with the text layouts cached by the
// text system: a settings window (about 440 elements, 120 of them texts: sections
// of rows inside a column inside a scroll view) and a column of fixed-size rows at
// two lengths, whose costs should grow linearly; a grid of 400 cards. A steady layout allocates nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/bench/settings_bench.hpp"

namespace ruvi::ui {
namespace {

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

// A grid of n cards in eight columns of every track kind; every seventh card
// spans two columns. With labels each card holds a text, else its content is a
// box of a size that varies from card to card.
void gridCards(context& c, int n, bool labels) {
  static const Track tracks[] = {Track{},     Track{trackFixed, 80}, Fr(1), Track{}, Fr(2),
                                 Track{trackFixed, 60}, Track{},     Fr(1)};
  node* scroll = c.newElement(kindBox)->Grow(1);
  scroll->flags |= flagScrollY;
  scroll->Children([&] {
    node* g = c.newElement(kindBox)->Grid()->ColumnTracks(tracks)->Gap(6);
    g->Children([&] {
      for (int i = 0; i < n; i++) {
        node* card = c.newElement(kindBox)->Padding(4);
        if (i % 7 == 3) card->ColumnSpan(2);
        card->Children([&] {
          if (labels)
            c.newElement(kindText)->text = i % 2 ? "Card" : "Grid card";
          else
            c.newElement(kindBox)->Size(static_cast<float>(20 + i % 5 * 10), static_cast<float>(16 + i % 3 * 4));
        });
      }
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

void BM_LayoutSettings(benchmark::State& s) {
  layoutFrames(s, [](context& c) { settingsTree(c, false); });
}
BENCHMARK(BM_LayoutSettings)->Unit(benchmark::kMicrosecond);

void BM_LayoutRows(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  layoutFrames(s, [n](context& c) { rows(c, n); });
}
BENCHMARK(BM_LayoutRows)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_LayoutGrid(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  layoutFrames(s, [n](context& c) { gridCards(c, n, false); });
}
BENCHMARK(BM_LayoutGrid)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_LayoutGridLabels(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  layoutFrames(s, [n](context& c) { gridCards(c, n, true); });
}
BENCHMARK(BM_LayoutGridLabels)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
