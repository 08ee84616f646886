/*
 * Measures the text functions of the core library on generated input. The texts are built before
 * the timed loops, so only the calls are measured, and DoNotOptimize keeps their results from
 * being dropped. Benchmarks that set the bytes processed also report throughput.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "internal/core/chinese.hpp"
#include "internal/core/columns.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/paragraph.hpp"
#include "internal/core/sentence.hpp"
#include "internal/core/tokens.hpp"

namespace zc = zindrel::core;

namespace {

// The abbreviations, the decimal number and the line break inside each paragraph contain stops and
// breaks that need not end a sentence.
std::string Prose(int paragraphs) {
  std::string s;
  for (int i = 0; i < paragraphs; ++i) {
    s += "The quick brown fox jumps over the lazy dog, e.g. in Dr. Smith's garden at 3.14 p.m.\n"
         "It runs away into the forest where nobody can find it anymore at all. Then?\n\n";
  }
  return s;
}

void BM_ParseCharTables(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zc::readCharTable("zhconv/STCharacters.txt"));
    benchmark::DoNotOptimize(zc::readCharTable("zhconv/TSCharacters.txt"));
  }
}
BENCHMARK(BM_ParseCharTables);

void BM_ToTraditional(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "汉语书是我们今天去北京看长城的时候买的。";
  for (auto _ : state) benchmark::DoNotOptimize(zc::ToTraditional(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ToTraditional);

void BM_Tokens(benchmark::State& state) {
  const std::string text = Prose(20);
  for (auto _ : state) benchmark::DoNotOptimize(zc::Tokens(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Tokens);

void BM_DetectTextLang(benchmark::State& state) {
  const std::string text = Prose(20);
  for (auto _ : state) benchmark::DoNotOptimize(zc::DetectTextLang(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DetectTextLang);

void BM_ParagraphAndSentence(benchmark::State& state) {
  const std::string text = Prose(20);
  for (auto _ : state) {
    // Each paragraph has 162 characters, so offset 1000 is 28 characters into the seventh. It must
    // lie inside a paragraph because the result is dereferenced unchecked.
    auto p = zc::ParagraphAt(text, 1000);
    benchmark::DoNotOptimize(zc::SentenceAt(p->Text, p->Index(1000)));
  }
}
BENCHMARK(BM_ParagraphAndSentence);

void BM_ColumnAt(benchmark::State& state) {
  std::string text;
  // Offset 1200 falls in the left pane of row 26, counted from 0. The blanks before the border
  // already form a gutter there.
  for (int i = 0; i < 50; ++i) text += "left pane text " + std::to_string(i) + "      │ right pane text here\n";
  for (auto _ : state) benchmark::DoNotOptimize(zc::ColumnAt(text, 1200));
}
BENCHMARK(BM_ColumnAt);

void BM_Similarity(benchmark::State& state) {
  const std::string a = Prose(2), b = Prose(2) + "x";
  for (auto _ : state) benchmark::DoNotOptimize(zc::Similarity(a, b));
}
BENCHMARK(BM_Similarity);

}  // namespace
