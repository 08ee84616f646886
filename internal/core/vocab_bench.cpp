// A large vocabulary book (50,000 words with five long lookups each, as a book
// used for years holds: about 102 MB of vocab.json): how long recording a lookup
// waits while the saver keeps writing it, and how long opening it takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/placetest.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/storetest.hpp"
#include "internal/core/vocab.hpp"

namespace zc = zindrel::core;

namespace {

constexpr int kWords = 50'000;

std::string Word(int i) { return fmt::format("word{:05}", i); }

// Five lookups with long sentences per word, as a book used for years holds.
void Fill(zc::Vocab& v, int words) {
  std::int64_t t = 0;
  v.SetNow([&t] { return zc::Time::FromUnix(1'700'000'000 + (t += 120), 0); });
  for (int i = 0; i < words; ++i) {
    for (int k = 0; k < 5; ++k) {
      zc::Lookup l;
      l.Surface = Word(i);
      l.Sentence = fmt::format("{} {} appears in this sentence, which is long enough to be a real one taken "
                               "from a page of a book or an article read in the browser, number {}.",
                               k, Word(i), i);
      l.App = "Safari";
      l.Meaning = "一个相当长的释义，用来填满生词本中的一条记录";
      v.Record("en", Word(i), "/wɜːd/", "词；单词；话语", l);
    }
  }
  v.SetNow(nullptr);
}

struct Book {
  zc::storetest::TempDir dir;
  std::unique_ptr<zc::Vocab> v;
  explicit Book(bool saved) {
    v = zc::OpenVocab(saved ? dir / "vocab.json" : "");
    Fill(*v, kWords);
    v->Flush();
  }
};

Book& Shared() {
  static Book b(true);
  return b;
}

// The same book held in memory only: no saver at all, so its worst wait is what
// the machine itself adds (scheduling, page faults).
Book& MemoryOnly() {
  static Book b(false);
  return b;
}

// How often this thread left its core: slept (on the lock, a fault's I/O) and was preempted.
std::pair<long, long> SwitchesOfThisThread() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return {r.ru_nvcsw, r.ru_nivcsw};
}

// Each iteration records one lookup of a random word; the save it schedules runs
// half a second later, so over the run the saver takes several snapshots and
// writes the whole book each time. The saved book is opened afresh for each
// repetition, as at start-up, so its first save (which encodes every entry, not
// only the changed ones) falls within the run. Reports the worst and typical
// waits, and the worst of the records during which the thread never left its core
// (neither slept on the lock nor was preempted): what Record itself costs, apart
// from what the scheduler of a busy machine adds.
void BM_RecordWhileSaving(benchmark::State& state) {
  std::unique_ptr<zc::Vocab> opened;
  if (state.range(0)) opened = zc::OpenVocab(Shared().dir / "vocab.json");
  zc::Vocab& book = opened ? *opened : *MemoryOnly().v;
  std::vector<double> waits;
  double worstOnCore = 0;
  long slept = 0, preempted = 0;
  std::uint64_t rng = 88172645463325252ull;
  for (auto _ : state) {
    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
    zc::Lookup l;
    l.Sentence = fmt::format("sentence {}", rng % 1000);
    const std::string w = Word(static_cast<int>(rng % kWords));
    const auto before = SwitchesOfThisThread();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(book.Record("en", w, "", "", l));
    auto d = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = SwitchesOfThisThread();
    slept += after.first != before.first;
    preempted += after.second != before.second;
    if (after == before) worstOnCore = std::max(worstOnCore, d);
    state.SetIterationTime(d);
    waits.push_back(d);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::sort(waits.begin(), waits.end());
  state.counters["worst_ms"] = waits.back() * 1e3;
  state.counters["worst_on_core_ms"] = worstOnCore * 1e3;
  state.counters["slept"] = static_cast<double>(slept);
  state.counters["preempted"] = static_cast<double>(preempted);
  state.counters["p99_ms"] = waits[waits.size() * 99 / 100] * 1e3;
  state.counters["median_us"] = waits[waits.size() / 2] * 1e6;
  book.Flush();
  state.counters["saves"] = static_cast<double>(book.writesForTest());
}
BENCHMARK(BM_RecordWhileSaving)
    ->ArgName("saved")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(12'000)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMicrosecond);

// The peer: a deep copy of the whole book, which is what a saver that copies the
// entries would hold the lock for, and so what Record would wait for.
void BM_DeepCopyOfTheBook(benchmark::State& state) {
  Book& b = Shared();
  std::vector<zc::VocabEntry> all = b.v->All();
  for (auto _ : state) {
    std::vector<zc::VocabEntry> copy = all;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_DeepCopyOfTheBook)->Repetitions(3)->Unit(benchmark::kMillisecond);

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Opening the saved book, as at start-up (the file is in the page cache).
void BM_OpenBook(benchmark::State& state) {
  const std::string path = Shared().dir / "vocab.json";
  for (auto _ : state) {
    auto v = zc::OpenVocab(path);
    if (v->Len() != kWords) state.SkipWithError("the book did not open whole");
  }
  int err = 0;
  state.counters["MB"] = static_cast<double>(zc::ReadWholeFile(path, &err, nullptr)->size()) / 1e6;
}
BENCHMARK(BM_OpenBook)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);

// The peer: reading the same file and parsing it into a nlohmann::json tree,
// nothing more (the floor of any decoder that builds the tree first).
void BM_ReadAndParseIntoTree(benchmark::State& state) {
  const std::string path = Shared().dir / "vocab.json";
  for (auto _ : state) {
    int err = 0;
    std::optional<std::string> text = zc::ReadWholeFile(path, &err, nullptr);
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ReadAndParseIntoTree)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);

}  // namespace
