/*
 * Times the formatter lookup apart from the formatting itself: one benchmark requests the same
 * locale and options over and over, the other two make a formatter before the loop and time only
 * formatDecimal.
 */
#include <benchmark/benchmark.h>

#include "ruvi/i18n/numfmt.hpp"

namespace {

using ruvi::i18n::NewNumberFormatter;

void BM_FormatterCacheHit(benchmark::State& state) {
  // Fills the cache first, so the timed loop sees only hits.
  NewNumberFormatter("de-CH", {});
  for (auto _ : state) benchmark::DoNotOptimize(NewNumberFormatter("de-CH", {}));
}
BENCHMARK(BM_FormatterCacheHit);

void BM_FormatDecimalLatin(benchmark::State& state) {
  auto f = NewNumberFormatter("en-IN", {.MaxFractionDigits = 2});
  for (auto _ : state) benchmark::DoNotOptimize(f->formatDecimal("-123456789.125"));
}
BENCHMARK(BM_FormatDecimalLatin);

void BM_FormatDecimalArabic(benchmark::State& state) {
  auto f = NewNumberFormatter("ar-EG", {.Percent = true});
  for (auto _ : state) benchmark::DoNotOptimize(f->formatDecimal("1234.5678"));
}
BENCHMARK(BM_FormatDecimalArabic);

}  // namespace
