// Release notes of many unclosed openers parsed, against the inline parser that
// searched from every opener to the end of its paragraph (the reference), in the
// same run. The reference takes seconds at 100 KB and is not run at 1 MB, where it
// takes minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/plugins/updater/internal/markdown/reference_test.hpp"
#include "ruvi/plugins/updater/internal/markdown/shapes_test.hpp"

namespace {

using namespace ruvi::updater::markdown;

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_Notes(benchmark::State& state) {
  const shapes::Shape& shape = shapes::kShapes[state.range(0)];
  const std::string doc = shapes::notes(shape, static_cast<std::size_t>(state.range(1)) << 10);
  state.SetLabel(shape.name);
  for (auto _ : state) benchmark::DoNotOptimize(Parse(doc));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_Notes)
    ->ArgsProduct({{0, 1, 2}, {100, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", Min);

// The notes are one paragraph, so the reference's inline parser gets the same text.
void BM_NotesReference(benchmark::State& state) {
  const shapes::Shape& shape = shapes::kShapes[state.range(0)];
  std::string doc = shapes::notes(shape, static_cast<std::size_t>(state.range(1)) << 10);
  doc.pop_back();
  state.SetLabel(shape.name);
  for (auto _ : state) benchmark::DoNotOptimize(reference::parseInline(doc, 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_NotesReference)
    ->ArgsProduct({{0, 1, 2}, {100}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Min);

}  // namespace

