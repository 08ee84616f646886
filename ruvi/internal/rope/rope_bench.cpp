// The rope against a flat string on a 10 MB document of mixed ASCII and CJK lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ruvi/internal/rope/rope.hpp"

namespace ruvi::rope {
namespace {

const std::string& document() {
  static const std::string doc = [] {
    std::mt19937 rng(7);
    const char* cjk[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97", "\xE8\xAF\x8D", "\xE5\x85\xB8"};
    const char* words[] = {"the ", "rope ", "holds ", "text ", "of ", "documents ", "being ", "edited "};
    std::string s;
    s.reserve(10 << 20);
    while (s.size() < (10u << 20)) {
      int n = std::uniform_int_distribution<int>(5, 30)(rng);
      for (int i = 0; i < n; ++i) {
        int k = std::uniform_int_distribution<int>(0, 9)(rng);
        if (k < 5)
          s += words[k + (rng() % 4)];
        else if (k < 9)
          s += cjk[rng() % 5];
        else if (rng() % 16 == 0)
          s += "\xF0\x9F\x98\x80";  // now and then a rune beyond the basic plane
      }
      s += '\n';
    }
    return s;
  }();
  return doc;
}

const Ref& root() {
  static const Ref r = Build(document());
  return r;
}

std::vector<int> randomOffsets(int max, std::size_t n) {
  std::mt19937 rng(11);
  std::vector<int> v(n);
  for (auto& x : v) x = std::uniform_int_distribution<int>(0, max)(rng);
  return v;
}

void withStats(benchmark::internal::Benchmark* b) {
  b->Repetitions(9)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

void BM_Build(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(Build(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Apply(withStats);

// One rune inserted at a random rune offset; every edit starts from the same root,
// as a buffer keeping its snapshots does.
void BM_RopeReplace(benchmark::State& state) {
  const Ref& r = root();
  auto at = randomOffsets(Sum(r).Runes - 1, 4096);
  std::size_t i = 0;
  for (auto _ : state) {
    int p = at[i++ & 4095];
    benchmark::DoNotOptimize(Replace(r, p, p + 1, "\xE5\xAD\x97"));
  }
}
BENCHMARK(BM_RopeReplace)->Unit(benchmark::kMicrosecond)->Apply(withStats);

// The same edits on a flat string (the byte offsets found beforehand).
void BM_StringReplace(benchmark::State& state) {
  const Ref& r = root();
  auto at = randomOffsets(Sum(r).Runes - 1, 4096);
  std::vector<std::pair<int, int>> bytes;
  for (int p : at) bytes.emplace_back(ByteOfRune(r, p), ByteOfRune(r, p + 1));
  std::string s = document();
  std::size_t i = 0;
  for (auto _ : state) {
    auto [b, e] = bytes[i++ & 4095];
    s.replace(b, e - b, "\xE5\xAD\x97");
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringReplace)->Unit(benchmark::kMicrosecond)->Apply(withStats);

// One position conversion at random offsets up to the root's count in field.
void BM_Query(benchmark::State& state, int (*query)(const Ref&, int), int Summary::*field) {
  const Ref& r = root();
  auto at = randomOffsets(Sum(r).*field, 4096);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(query(r, at[i++ & 4095]));
}
BENCHMARK_CAPTURE(BM_Query, ByteOfRune, &ByteOfRune, &Summary::Runes)
    ->Unit(benchmark::kMicrosecond)->Apply(withStats);
BENCHMARK_CAPTURE(BM_Query, RuneOfUnit, &RuneOfUnit, &Summary::Units)
    ->Unit(benchmark::kMicrosecond)->Apply(withStats);
BENCHMARK_CAPTURE(BM_Query, LineStart, &LineStart, &Summary::Lines)
    ->Unit(benchmark::kMicrosecond)->Apply(withStats);

}  // namespace
}  // namespace ruvi::rope
