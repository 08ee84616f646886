#include <benchmark/benchmark.h>

#include "ruvi/i18n/msgparse.hpp"

namespace ruvi::i18n {
namespace {

void BM_FormatPlural(benchmark::State& state) {
  auto m = parseMessage("{n, plural, =0 {No files} one {# file} other {# files}} selected");
  const Args args = {{"n", 1234}};
  for (auto _ : state) benchmark::DoNotOptimize(m->Format("en", args));
}
BENCHMARK(BM_FormatPlural);

void BM_ParsePlural(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(parseMessage("{n, plural, =0 {No files} one {# file} other {# files}} selected"));
}
BENCHMARK(BM_ParsePlural);

}  // namespace
}  // namespace ruvi::i18n
