// One Lookup on a generated English dictionary of 1,000,000 entries: a plain hit,
// a miss that tries every deinflection candidate, and a compound split into parts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "internal/core/dict.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel::core {
namespace {

constexpr std::size_t kEntries = 1000000;

// Distinct lower-case words: i in base 26, at least four letters.
std::string Word(std::size_t i) {
  std::string w;
  do {
    w += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0 || w.size() < 4);
  return w;
}

Dict& Shared() {
  static std::unique_ptr<Dict> dict = [] {
    auto path = (std::filesystem::temp_directory_path() / "zindrel_dict_bench.zrd").string();
    zrdtest::WriteFile(path, zrdtest::BuildEach({.ID = "bench", .Source = "en", .Target = "zh-Hans"}, kEntries,
                                                [](std::size_t i) {
                                                  return zrdtest::Record{.word = Word(i * 7919 % kEntries),
                                                                         .pron = "ˈwɜːd",
                                                                         .senses = "n. 词；单词\\nv. 措辞",
                                                                         .tags = "cet4 gre",
                                                                         .rank = std::to_string(i % 5000)};
                                                }));
    auto d = OpenDict(path);
    if (!d) std::abort();
    std::filesystem::remove(path);  // the open descriptor keeps it readable
    return std::move(*d);
  }();
  return *dict;
}

void Lookup(benchmark::State& state, const std::string& word, bool found) {
  Dict& d = Shared();
  auto check = d.Lookup(word);
  if (!check || check->Found() != found) state.SkipWithError("unexpected answer");
  for (auto _ : state) {
    auto r = d.Lookup(word);
    benchmark::DoNotOptimize(r);
  }
}

void BM_LookupHit(benchmark::State& state) { Lookup(state, Word(123457), true); }
// Missing, and so are its three deinflection candidates.
void BM_LookupMissDeinflected(benchmark::State& state) { Lookup(state, "zzzzzzstopped", false); }
// Missing as a whole; both parts are found.
void BM_LookupCompound(benchmark::State& state) { Lookup(state, Word(4242) + "-" + Word(777777), true); }

BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupMissDeinflected);
BENCHMARK(BM_LookupCompound);

}  // namespace
}  // namespace zindrel::core
