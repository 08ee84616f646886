// The result cache at its bound in bytes: what storing an answer costs once the file
// is full, and what a lookup waits meanwhile. Only the cache's public calls are used,
// so the same file measures an earlier build of the cache as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/core/cache.hpp"
#include "internal/core/placetest.hpp"
#include "internal/core/storetest.hpp"

namespace zc = zindrel::core;

namespace {

// A file bound of 2 MiB with answers of 4 KiB lines: the shape of the real 128 MiB
// with answers of about 17 KiB, small enough that an earlier build, rewriting the
// whole file for every answer, is measured in seconds.
constexpr std::size_t kBound = std::size_t{2} << 20;
constexpr std::size_t kLine = 4096;
constexpr std::int64_t kLimit = 5000;
const std::string kText(kLine - 48, 'x');  // 48: the line's key, names and marks

// A cache whose file holds answers up to its bound in bytes, the next answer past it.
std::unique_ptr<zc::Cache> FullCache(const std::string& path) {
  auto c = zc::OpenCache(zc::In(path), kLimit, kBound);
  for (std::size_t i = 0; i < kBound / kLine - 1; ++i) c->Put(zc::CacheEntry{.Text = kText}, {fmt::format("fill{}", i)});
  return c;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// One answer stored, over as many answers as half the bound holds: a rewrite that
// leaves room for half the bound is in each repetition once.
void BM_CachePutAtTheBound(benchmark::State& state) {
  zindrel::core::storetest::TempDir dir;
  auto c = FullCache(dir / "explain.jsonl");
  std::size_t i = 0;
  for (auto _ : state) c->Put(zc::CacheEntry{.Text = kText}, {fmt::format("new{}", i++)});
}
BENCHMARK(BM_CachePutAtTheBound)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kBound / 2 / kLine)
    ->Repetitions(5)
    ->ComputeStatistics("min", Min);

// A lookup while another thread stores answers at the bound, as the main thread's
// lookups wait while a worker stores a finished answer.
void BM_CacheGetWhileStoringAtTheBound(benchmark::State& state) {
  zindrel::core::storetest::TempDir dir;
  auto c = FullCache(dir / "explain.jsonl");
  c->Put(zc::CacheEntry{.Text = "looked up"}, {"word"});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t i = 0; !stop.load(); ++i) c->Put(zc::CacheEntry{.Text = kText}, {fmt::format("new{}", i)});
  });
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c->Get({"word"}));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // lookups come now and then
  }
  stop = true;
  writer.join();
}
BENCHMARK(BM_CacheGetWhileStoringAtTheBound)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->ComputeStatistics("min", Min);

}  // namespace
