// PresentPixels of a 2880 × 1800 frame (a 1440 × 900 window at scale 2) beside plain
// copies of the same bytes: into a buffer made for the frame (what presentation has to
// do at the least, since the caller may reuse its buffer at once) and into one buffer
// kept across frames. Presentation copies once and wraps the copy in an image. Each
// runs ten times and reports its minimum beside the mean and median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace {

namespace darwin = ruvi::darwin;

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr int kWidth = 2880, kHeight = 1800, kStride = kWidth * 4;

std::vector<std::uint8_t> frame() {
  std::vector<std::uint8_t> px(std::size_t(kStride) * kHeight);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31);
  return px;
}

void BM_PresentPixels(benchmark::State& state) {
  darwin::load();
  const auto px = frame();
  darwin::withPool([&] {
    darwin::window w;  // a record with no native window: scale 1
    darwin::surface s;
    s.w = &w;
    s.view = darwin::alloc("NSView");
    darwin::send(s.view, "setWantsLayer:", true);
    for (auto _ : state) {
      s.PresentPixels(px.data(), kWidth, kHeight, kStride);
      benchmark::DoNotOptimize(darwin::send(darwin::send(s.view, "layer"), "contents"));
    }
    darwin::release(s.view);
  });
  state.SetBytesProcessed(state.iterations() * std::int64_t(px.size()));
}
BENCHMARK(BM_PresentPixels)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

void BM_CopyIntoNewBuffer(benchmark::State& state) {
  const auto px = frame();
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[px.size()]);
    std::memcpy(copy.get(), px.data(), px.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(px.size()));
}
BENCHMARK(BM_CopyIntoNewBuffer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

void BM_CopyIntoKeptBuffer(benchmark::State& state) {
  const auto px = frame();
  std::vector<std::uint8_t> copy(px.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), px.data(), px.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(px.size()));
}
BENCHMARK(BM_CopyIntoKeptBuffer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly(true);

}  // namespace
