// Layout cache hits for a short label and misses for a paragraph, on the fallback engine.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {
namespace {

void BM_LayoutHit(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  Params p{.Text = "Open the dictionary manager to add words", .Style = {.Size = 13}, .Width = 200,
           .MaxLines = 1};
  for (int i = 0; i < 100; ++i) sys.Layout(Params{.Text = "other " + std::to_string(i)});
  sys.Layout(p);
  for (auto _ : state) benchmark::DoNotOptimize(sys.Layout(p));
}
BENCHMARK(BM_LayoutHit);

void BM_LayoutMissParagraph(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(1000);
  Params p{.Text = text, .Width = 400};
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A different request every time: the cache misses, inserts and, once full, evicts.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(n++ % 100000000));
    p.Text.replace(0, 8, digits);
    benchmark::DoNotOptimize(sys.Layout(p));
  }
}
BENCHMARK(BM_LayoutMissParagraph);

}  // namespace
}  // namespace ruvi::text
