// The editor's text storage on texts of 1,000 and 100,000 paragraphs, in the plain
// form (arg 0) and the rope form (arg 1): position queries should grow with the
// logarithm of the size (at most twice as slow at 100,000 paragraphs as at 1,000),
// and a rope-form edit that keeps the paragraph count should stay under 20 µs.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ruvi/ui/text/editor_index.hpp"

namespace ruvi::ui {
namespace {

// Paragraphs of about 50 characters; every fourth holds accented letters and every
// tenth a character beyond the basic plane, so some paragraphs are decoded.
std::string benchParagraphs(int count) {
  std::string s;
  for (int i = 0; i < count; i++) {
    s += "The editor keeps paragraph ";
    s += std::to_string(i);
    if (i % 4 == 0) s += " caf\u00e9 na\u00efve";
    if (i % 10 == 0) s += " \U0001F600";
    s += " in its index.";
    if (i + 1 < count) s += '\n';
  }
  return s;
}

void benchFill(buffer& b, benchmark::State& st) {
  const std::string text = benchParagraphs(static_cast<int>(st.range(1)));
  if (st.range(0) == 0)
    b.set(text);
  else
    b.setSnapshot(rope::Build(text));
}

void BM_BufferPositionQueries(benchmark::State& st) {
  buffer b;
  benchFill(b, st);
  std::mt19937 rng(3);
  std::vector<int> at(4096);
  for (int& i : at) i = static_cast<int>(rng() % static_cast<unsigned>(b.n + 1));
  std::size_t k = 0;
  for (auto _ : st) {
    const int i = at[k++ & 4095];
    const int p = b.para(i);
    benchmark::DoNotOptimize(b.start(p));
    benchmark::DoNotOptimize(b.byteOf(i));
    const int u = b.utf16At(i);
    benchmark::DoNotOptimize(b.runeAtUTF16(u));
  }
  st.SetLabel(st.range(0) == 0 ? "plain" : "rope");
}
BENCHMARK(BM_BufferPositionQueries)->ArgsProduct({{0, 1}, {1000, 100000}});

// Replaces one character in the middle by another: the paragraph count stays.
void BM_BufferEditInTheMiddle(benchmark::State& st) {
  buffer b;
  benchFill(b, st);
  const int mid = b.start(static_cast<int>(st.range(1) / 2)) + 4;
  bool flip = false;
  for (auto _ : st) {
    benchmark::DoNotOptimize(b.replace(mid, mid + 1, (flip = !flip) ? "x" : "\u00e9"));
  }
  st.SetLabel(st.range(0) == 0 ? "plain" : "rope");
}
BENCHMARK(BM_BufferEditInTheMiddle)->ArgsProduct({{0, 1}, {1000, 100000}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
