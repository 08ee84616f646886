// The manager's lookup of a hit with three dictionaries installed (two into
// Chinese, one into Japanese, the hit in the first), beside a lookup of the same
// word straight in the answering dictionary: the manager's share is one lock, a
// short candidate list and the result's reference to its dictionary.
//
// Both rows run 10 repetitions in the same run and report mean, median, min and
// spread; compare min and median of the two rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntries = 200000;

dictManager& Manager() {
  static std::unique_ptr<dictManager> m = [] {
    auto dir = core::zrdtest::CleanTempPath("dicts_bench");
    fs::create_directories(dir);
    auto make = [](std::size_t i) {
      return core::zrdtest::Record{.word = core::zrdtest::Word(i * 7919 % kEntries),
                                   .pron = "ˈwɜːd",
                                   .senses = "n. 词；单词\\nv. 措辞",
                                   .tags = "cet4 gre",
                                   .rank = std::to_string(i % 5000)};
    };
    for (const char* id : {"a", "b", "c"}) {
      core::DictInfo info{.ID = id, .Source = "en", .Target = std::string(id) == "c" ? "ja" : "zh", .Version = "1"};
      core::zrdtest::WriteFile((dir / (std::string(id) + ".zrd")).string(),
                               core::zrdtest::BuildEach(info, kEntries, make));
    }
    auto m = newDictManager(dir.string());
    if (m->installedList().size() != 3) std::abort();
    return m;
  }();
  return *m;
}

const std::string kHit = core::zrdtest::Word(12345);

void BM_ManagerLookup(benchmark::State& state) {
  auto& m = Manager();
  if (!m.lookup("en", "zh-Hans", kHit).Main) std::abort();
  for (auto _ : state) {
    auto r = m.lookup("en", "zh-Hans", kHit);
    benchmark::DoNotOptimize(r);
  }
}

void BM_DictLookup(benchmark::State& state) {
  auto d = Manager().candidates("en", "zh-Hans").at(0);
  for (auto _ : state) {
    auto r = d->Lookup(kHit);
    benchmark::DoNotOptimize(r);
  }
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_DictLookup)->Repetitions(10)->ComputeStatistics("min", Min);
BENCHMARK(BM_ManagerLookup)->Repetitions(10)->ComputeStatistics("min", Min);

}  // namespace
}  // namespace zindrel
