// The vocabulary window over a book of 10,000 words: a build pass of the window
// (frame, sidebar, overview) whose snapshot and rows are cached must not filter or
// sort and stays well under 2 ms; a new search text recomputes the rows of the word
// page in well under 10 ms; a frame of the word page whose list scrolls (build,
// layout of the rows near the view, commit and paint into the scene, on a fake text
// engine whose glyphs are inked boxes) stays under 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "app/style.hpp"
#include "app/vocab_view.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"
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

// Frames of the "all" page at 980 × 640 points (scale 2) while its list scrolls:
// 30 points a frame, down through the rows and back up, with a jump to the middle
// of the book every 64 frames, so rows come into view that were never built.
void BM_WordPageScrollFrame(benchmark::State& state) {
  zindrel::init();
  ruvi::text::testing::fakeSystem<ruvi::ui::testing::inkedGlyphs> fs;
  ruvi::ui::testing::recordingHost h;
  h.sizeValue = {980, 640, 2};
  auto v = book().View();
  v->sel = v->load().rows[1].Key();  // the second row, so the detail pane shows

  ruvi::ui::timePoint t = ruvi::ui::timePoint{} + std::chrono::seconds(100);
  std::shared_ptr<ruvi::ui::engine> e = ruvi::ui::engine::newRuntime([&](ruvi::ui::Context& ctx) { v->view(ctx); }, &h);
  e->text = &fs.sys;
  e->clock = [&] { return t; };
  const ruvi::platform::SurfaceEvent frame{};
  const auto step = [&] {
    t += std::chrono::microseconds(8330);
    e->event(frame);
  };
  for (int i = 0; i < 5; i++) step();
  if (!v->list.frame.e || v->list.frame.rows.empty()) {
    state.SkipWithError("the word page shows no list");
    return;
  }
  const auto* rows = v->data.rows.data();
  float d = 30;
  std::int64_t n = 0, built = 0, lowest = kBenchWords, highest = 0;
  for (auto _ : state) {
    if (++n % 64 == 0) {
      v->list.ScrollTo(n % 128 == 0 ? 0 : kBenchWords / 2, ruvi::ui::AlignStart);
      d = -d;
    } else {
      ruvi::ui::scrollBy(v->list.frame.e->st, 0, d);
    }
    step();
    const auto& shown = v->list.frame.rows;
    built += static_cast<std::int64_t>(shown.size());
    lowest = std::min(lowest, v->list.first), highest = std::max(highest, v->list.first);
    benchmark::DoNotOptimize(e->scene.Ops.data());
  }
  if (v->data.rows.data() != rows) state.SkipWithError("the rows were computed again");
  if (n >= 64 && highest - lowest < kBenchWords / 4) state.SkipWithError("the list did not scroll");
  state.counters["farthest"] = static_cast<double>(highest);
  state.counters["rows"] = n ? static_cast<double>(built) / static_cast<double>(n) : 0;
  state.counters["ops"] = static_cast<double>(e->scene.Ops.size());
}
BENCHMARK(BM_WordPageScrollFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
