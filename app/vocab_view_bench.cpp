// The vocabulary window over a book of 10,000 words: a build pass of the window
// (frame, sidebar, overview) whose snapshot and rows are cached must not filter or
// sort and stays well under 2 ms; a new search text recomputes the rows of the word
// page in well under 10 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/style.hpp"
#include "app/vocab_view.hpp"
#include "ruvi/ui/hosttest.hpp"
#include "internal/core/vocab.hpp"

namespace {

namespace zc = zindrel::core;

constexpr int kBenchWords = 10'000;

struct BenchBook {
  std::int64_t t = 0;
  std::shared_ptr<zc::Vocab> vocab = zc::OpenVocab("");
  BenchBook() {
    vocab->SetNow([this] { return zc::Time::FromUnix(1'700'000'000 + t, 0); });
    for (int i = 0; i < kBenchWords; ++i) {
      for (int k = 0; k < 1 + i % 3; ++k) {
        t += 120;
        zc::Lookup l;
        l.Sentence = fmt::format("sentence {} of word{:05}, long enough to be taken from a page of a book", k, i);
        l.App = "Safari";
        vocab->Record(i % 7 == 0 ? "ja" : "en", fmt::format("word{:05}", i), "", "一个相当长的释义", l);
      }
    }
  }
  std::unique_ptr<zindrel::vocabView> View() {
    auto v = std::make_unique<zindrel::vocabView>();
    v->vocab = vocab;
    v->page = "all";
    v->sortBy = std::string(zindrel::kSortAlpha);
    return v;
  }
};

BenchBook& book() {
  static BenchBook b;
  return b;
}

void BM_CachedLoad(benchmark::State& state) {
  auto v = book().View();
  v->load();
  for (auto _ : state) benchmark::DoNotOptimize(v->load().rows.data());
}
BENCHMARK(BM_CachedLoad)->Unit(benchmark::kMicrosecond);

// Whole build passes of the window on the overview, in a headless engine.
void BM_CachedBuildPass(benchmark::State& state) {
  zindrel::init();
  auto v = book().View();
  v->page = "overview";
  ruvi::ui::testing::testWindow w;
  w.h.sizeValue = {980, 640, 2};
  w.frame([&](ruvi::ui::Context& ctx) { v->view(ctx); });
  const auto* rows = v->data.rows.data();
  for (auto _ : state) w.frame([&](ruvi::ui::Context& ctx) { v->view(ctx); });
  if (v->data.rows.data() != rows) state.SkipWithError("the rows were computed again");
}
BENCHMARK(BM_CachedBuildPass)->Unit(benchmark::kMicrosecond);

void BM_NewSearchText(benchmark::State& state) {
  auto v = book().View();
  v->load();
  int i = 0;
  for (auto _ : state) {
    v->query = (i++ % 2) ? "word0" : "Word1 ";
    benchmark::DoNotOptimize(v->load().rows.size());
  }
}
BENCHMARK(BM_NewSearchText)->Unit(benchmark::kMillisecond);

}  // namespace
