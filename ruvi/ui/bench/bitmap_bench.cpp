// What a tiny file may cost: the smallest file of each format DecodeBitmap takes,
// declaring the largest picture it may, decoded (or refused) and halved down to one
// pixel as a strongly reduced drawing would; and solid lossless pictures of 33
// bytes declaring far more than that, which are refused. Each must end within
// 100 ms (the memory, under 64 MB, is the test's: BitmapDecode.TinyFilesCostLittle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/paint/bitmapfiles_test.hpp"

namespace ruvi::ui {
namespace {

using testing::bytes;

void decode(benchmark::State& state, const bytes& data) {
  bool decoded = false;
  for (auto _ : state) {
    auto b = DecodeBitmap(data);
    decoded = b.has_value();
    if (decoded) benchmark::DoNotOptimize((*b)->smaller(1e9f));
  }
  state.counters["bytes"] = static_cast<double>(data.size());
  state.counters["decoded"] = decoded;
}

const bool registered = [] {
  std::vector<std::pair<std::string, bytes>> files;
  for (const testing::tinyKind& k : testing::tinyKinds()) {
    const auto [w, h] = testing::largestOf(k);
    std::string name = k.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    files.emplace_back(name + "/" + std::to_string(w) + "x" + std::to_string(h), k.make(w, h));
  }
  for (auto [w, h] : {std::pair{16139u, 5304u}, std::pair{16384u, 8192u}})
    files.emplace_back("webp_lossless/" + std::to_string(w) + "x" + std::to_string(h),
                       testing::solidLosslessWebP(w, h));
  // Repeated runs with their minimum beside the mean and median.
  for (const auto& [name, data] : files)
    benchmark::RegisterBenchmark(("BM_DecodeTiny/" + name).c_str(), [data](benchmark::State& s) { decode(s, data); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  return true;
}();

}  // namespace
}  // namespace ruvi::ui
