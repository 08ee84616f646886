// Lookups on a generated English dictionary of 1,000,000 entries: random words that
// are there (hits), random inflected words that are not, nor are their deinflection
// candidates (misses), and a compound split into parts.
//
// Beside them, in the same run: the floor (MappedFloor*), a plain binary search over a
// read-only mapping of the same file with no check of any kind, searching the same
// keys (a miss also its deinflection candidates) and finding the same record bytes
// (MappedFloorCopyHit: and copying them out, as a lookup must);
// and the peer (Sdcv*), the command-line StarDict reader sdcv (Debian package sdcv;
// the rows are skipped with a message when it is not installed) on a StarDict
// dictionary (.ifo/.idx/.dict) of the same entries, written here, given the same
// words as arguments. A peer iteration runs sdcv once with one word and once with all
// of them; the difference divided by the words is its time per word, start-up left
// out (counter cpu_per_word: the same from its CPU time). sdcv runs with -e (exact
// matches only): it does no deinflection then, and without -e a miss ends in a fuzzy
// search of the whole index.
//
// Opening: the same dictionary (BM_OpenDict), and a million entries out of order,
// which the opening refuses (BM_OpenOutOfOrder).
//
// Hostile shapes (BM_HostileShape): small files that make one key cost much (many
// entries of a key on one record, short or huge; forms of one headword; one huge
// meaning), at two sizes each: the time of one get and the memory it took.
//
// The two roads (BM_Road): the lookup of a word of 16 parts whose keys lead to many
// records, in a dictionary that is mapped and in the same file opened once
// kMaxMapped dictionaries are (read by path), at two sizes, the records side by side
// or 8 KiB apart; counters: the opens, reads and mappings of one lookup. And what one entry brings (BM_EntryShape): a compound of 16
// parts each answering with one record of a read's bytes, its tags (or senses) one
// letter each, against the same bytes as one tag (or sense).
//
// Every row runs 5 repetitions and reports their mean, median, min and spread; the
// machine's load shows as wall time above CPU time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "internal/core/deinflect.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/dict_testing.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel::core {
namespace {

constexpr std::size_t kEntries = 1000000;

using zrdtest::Word;

zrdtest::Record Entry(std::size_t i) {
  return zrdtest::Record{.word = Word(i * 7919 % kEntries),
                         .pron = "ˈwɜːd",
                         .senses = "n. 词；单词\\nv. 措辞",
                         .tags = "cet4 gre",
                         .rank = std::to_string(i % 5000)};
}

// The file, mapped for the floor; the open dictionary keeps its own descriptor. The
// file is removed when the benchmark ends.
struct Bench {
  std::string path;
  std::unique_ptr<Dict> dict;
  const char* map = nullptr;
  std::size_t size = 0;
  ~Bench() {
    if (!path.empty()) std::filesystem::remove(path);
  }
};

Bench& Shared() {
  static Bench bench;
  if (bench.dict) return bench;
  bench.path = (std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_bench_{}.zrd", ::getpid())).string();
  zrdtest::WriteFile(bench.path,
                     zrdtest::BuildEach({.ID = "bench", .Source = "en", .Target = "zh-Hans"}, kEntries, Entry));
  auto d = OpenDict(bench.path);
  if (!d) std::abort();
  bench.dict = std::move(*d);
  int fd = ::open(bench.path.c_str(), O_RDONLY | O_CLOEXEC);
  bench.size = std::filesystem::file_size(bench.path);
  void* m = ::mmap(nullptr, bench.size, PROT_READ, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) std::abort();
  ::close(fd);
  bench.map = static_cast<const char*>(m);
  return bench;
}

std::uint32_t ReadLE32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian machines only, as the benchmark runs
}

// The floor: the record bytes under the word's key, or under the first of its
// deinflection candidates that has one, by a binary search over the mapped file.
bool FloorLookup(const Bench& b, const std::string& word, bool copy = false) {
  const char* m = b.map;
  const std::uint32_t h = ReadLE32(m + 6), n = ReadLE32(m + 10 + h);
  const char* index = m + 14 + h;
  const std::uint32_t keyLen = ReadLE32(index + 8 * std::size_t(n));
  const char* keys = index + 8 * std::size_t(n) + 4;
  const char* recs = keys + keyLen;
  auto key = [&](std::uint32_t i) {
    std::uint32_t start = ReadLE32(index + 8 * std::size_t(i)), end = i + 1 < n ? ReadLE32(index + 8 * std::size_t(i) + 8) : keyLen;
    return std::string_view(keys + start, end - start);
  };
  auto find = [&](const std::string& w) {
    const std::string k = dictKey(w);
    std::uint32_t lo = 0, hi = n;
    while (lo < hi) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      if (key(mid) < k) lo = mid + 1;
      else hi = mid;
    }
    bool found = false;
    for (; lo < n && key(lo) == k; ++lo) {
      const char* rec = recs + (ReadLE32(index + 8 * std::size_t(lo) + 4) & 0x7FFFFFFFu);
      const void* end = std::memchr(rec, 0x1E, static_cast<std::size_t>(m + b.size - rec));
      std::string_view bytes(rec, end ? static_cast<const char*>(end) - rec : m + b.size - rec);
      if (copy) {
        std::string copied(bytes);
        benchmark::DoNotOptimize(copied);
      }
      benchmark::DoNotOptimize(bytes);
      found = true;
    }
    return found;
  };
  if (find(word)) return true;
  for (const auto& c : deinflect("en", word))
    if (find(c)) return true;
  return false;
}

// Random words of the dictionary, and random inflected words that neither it nor
// (through their deinflection candidates) any of its words answers.
const std::vector<std::string>& Words(bool hits) {
  static const std::vector<std::string> hit = [] {
    std::mt19937_64 rng(1);
    std::vector<std::string> w;
    for (int i = 0; i < 4000; ++i) w.push_back(Word(rng() % kEntries));
    return w;
  }();
  static const std::vector<std::string> miss = [] {
    std::mt19937_64 rng(2);
    const char* endings[] = {"ed", "ing", "s", "es", "er", "est", "ies"};
    std::vector<std::string> w;
    while (w.size() < 4000) {
      std::string x = Word(kEntries + rng() % (9 * kEntries)) + endings[rng() % std::size(endings)];
      auto r = Shared().dict->Lookup(x);
      if (r && !r->Found()) w.push_back(std::move(x));
    }
    return w;
  }();
  return hits ? hit : miss;
}

void PutBE32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The same entries as a StarDict dictionary in dir: words in byte order (all lower
// case, so also in StarDict's case-insensitive order), one plain-text article each.
void WriteStarDict(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    zrdtest::Record r = Entry(i);
    entries.emplace_back(r.word, r.pron + "\n" + r.senses + "\n" + r.tags);
  }
  std::sort(entries.begin(), entries.end());
  std::string idx, dict;
  for (const auto& [word, article] : entries) {
    idx += word;
    idx += '\0';
    PutBE32(idx, static_cast<std::uint32_t>(dict.size()));
    PutBE32(idx, static_cast<std::uint32_t>(article.size()));
    dict += article;
  }
  std::filesystem::create_directories(dir);
  zrdtest::WriteFile((dir / "bench.idx").string(), idx);
  zrdtest::WriteFile((dir / "bench.dict").string(), dict);
  std::ostringstream ifo;
  ifo << "StarDict's dict ifo file\nversion=2.4.2\nbookname=bench\nwordcount=" << kEntries
      << "\nidxfilesize=" << idx.size() << "\nsametypesequence=m\n";
  zrdtest::WriteFile((dir / "bench.ifo").string(), ifo.str());
}

// sdcv on the PATH, or empty.
std::string FindSdcv() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string p = dir + "/sdcv";
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// sdcv on a StarDict copy of the dictionary, given words as arguments.
class Sdcv {
 public:
  static Sdcv* Shared() {
    static std::unique_ptr<Sdcv> peer = Make();
    return peer.get();
  }
  ~Sdcv() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  struct Run {
    double wall = 0, cpu = 0;  // seconds
    bool ok = false;
  };
  // One run of sdcv looking the words up, its output written to out.
  Run Ask(const std::vector<std::string>& words, const std::string& out = "/dev/null") const {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string dicDir = (dir_ / "dic").string();
    std::vector<std::string> args = {exe_, "-n", "-j", "-e", "-x", "-2", dicDir};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // HOME keeps sdcv's settings, history and index caches inside the temporary folder.
    std::string home = "HOME=" + dir_.string(), pathVar = "PATH=/usr/bin:/bin", lang = "LANG=C.UTF-8";
    for (std::string* e : {&home, &pathVar, &lang}) envp.push_back(e->data());
    envp.push_back(nullptr);
    Run run;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, exe_.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return run;
    int status = 0;
    struct rusage use{};
    if (::wait4(pid, &status, 0, &use) != pid) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpu = secs(use.ru_utime) + secs(use.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
  }

  // The answer lines sdcv gives to the words: "[]" for each word it does not have.
  std::vector<std::string> Answers(const std::vector<std::string>& words) const {
    const std::string out = (dir_ / "answers").string();
    std::vector<std::string> lines;
    if (!Ask(words, out).ok) return lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::unique_ptr<Sdcv> Make() {
    auto peer = std::unique_ptr<Sdcv>(new Sdcv);
    peer->exe_ = FindSdcv();
    if (peer->exe_.empty()) return nullptr;
    peer->dir_ = std::filesystem::temp_directory_path() / ("zindrel_sdcv_bench_" + std::to_string(::getpid()));
    WriteStarDict(peer->dir_ / "dic");
    return peer;
  }
  Sdcv() = default;

  std::string exe_;
  std::filesystem::path dir_;
};

void LookupRandom(benchmark::State& state, bool hits) {
  Dict& d = *Shared().dict;
  const auto& words = Words(hits);
  for (const auto& w : words) {
    auto r = d.Lookup(w);
    if (!r || r->Found() != hits) {
      state.SkipWithError(("unexpected answer for " + w).c_str());
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = d.Lookup(words[i]);
    benchmark::DoNotOptimize(r);
    if (++i == words.size()) i = 0;
  }
}

void FloorRandom(benchmark::State& state, bool hits, bool copy = false) {
  const Bench& b = Shared();
  const auto& words = Words(hits);
  for (const auto& w : words)
    if (FloorLookup(b, w) != hits) {
      state.SkipWithError(("unexpected answer for " + w).c_str());
      return;
    }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FloorLookup(b, words[i], copy));
    if (++i == words.size()) i = 0;
  }
}

void SdcvRandom(benchmark::State& state, bool hits) {
  const Sdcv* peer = Sdcv::Shared();
  if (!peer) {
    state.SkipWithError("sdcv is not installed (apt-get install sdcv): no peer row");
    return;
  }
  const auto& words = Words(hits);
  const auto answers = peer->Answers(words);
  if (answers.size() != words.size() ||
      std::any_of(answers.begin(), answers.end(), [&](const std::string& a) { return (a != "[]") != hits; })) {
    state.SkipWithError("unexpected answers from sdcv");
    return;
  }
  const std::vector<std::string> one = {words.front()};
  double cpu = 0;
  for (auto _ : state) {
    Sdcv::Run first = peer->Ask(one), all = peer->Ask(words);
    if (!first.ok || !all.ok) {
      state.SkipWithError("sdcv failed");
      return;
    }
    const double n = static_cast<double>(words.size() - 1);
    state.SetIterationTime(std::max(0.0, all.wall - first.wall) / n);
    cpu += (all.cpu - first.cpu) / n;
  }
  state.counters["cpu_per_word"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void Compound(benchmark::State& state) {
  Dict& d = *Shared().dict;
  const std::string word = Word(4242) + "-" + Word(777777);  // missing as a whole; both parts are found
  auto check = d.Lookup(word);
  if (!check || !check->Found()) state.SkipWithError("unexpected answer");
  for (auto _ : state) {
    auto r = d.Lookup(word);
    benchmark::DoNotOptimize(r);
  }
}

// Opening the dictionary: the header, the index and the keys read and checked, the
// keys' hash table built and the file mapped (its pages in the page cache).
void BM_OpenDict(benchmark::State& state) {
  const std::string& path = Shared().path;
  for (auto _ : state) {
    auto d = OpenDict(path);
    if (!d) {
      state.SkipWithError("the dictionary does not open");
      return;
    }
    benchmark::DoNotOptimize(d);
  }
}

// Opening a file of a million entries whose keys alternate "a", "b", "a", ...
// (out of order from the third entry on): refused, without filling a table.
void BM_OpenOutOfOrder(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_bench_unsorted_{}.zrd", ::getpid())).string();
  std::vector<zrdtest::IndexEntry> index;
  index.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) index.push_back({i % 2 ? "b" : "a", 0});
  zrdtest::WriteFile(path, zrdtest::BuildIndex({.ID = "unsorted", .Source = "en"}, index, "a\x1f" "x\x1e"));
  for (auto _ : state) {
    auto d = OpenDict(path);
    if (d || !d.error().Is(ErrDictIndex)) {
      state.SkipWithError("the file was not refused for its order");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  std::filesystem::remove(path);
}

// The shapes a file may take to make one key cost much, each a small file of its
// own: a get of the key in a child process, which reports the memory it took above
// what it had (counter peak_MB) beside the time of one get.
enum Shape { kOneRecord, kHugeRecord, kLargeRecord, kForms, kLongMeaning };

std::string ShapeFile(Shape shape, std::size_t n) {
  std::vector<zrdtest::IndexEntry> index;
  std::string records;
  auto one = [&](std::size_t entries, std::size_t meaning) {
    for (std::size_t i = 0; i < entries; ++i) index.push_back({"x", 0});
    records = "x\x1f\x1f" + std::string(meaning, 'a') + "\x1e";
  };
  switch (shape) {
    case kOneRecord: one(n, 20); break;                 // n entries of one key on one short record
    case kHugeRecord: one(n, 1 << 20); break;           // n entries on one 1 MB record
    case kLargeRecord: one(64, n << 20); break;         // 64 entries on one record of n MB
    case kLongMeaning: one(1, n << 20); break;          // one entry, a meaning of n MB
    case kForms:                                        // n forms of one headword
      for (std::size_t i = 0; i < n; ++i) {
        index.push_back({"a", static_cast<std::uint32_t>(records.size()) | 0x80000000u});
        records += fmt::format("head\x1f\x1f{:06}\x1e", i);
      }
      for (std::size_t i = 0; i < n; ++i) index.push_back({"head", index[i].ref & 0x7FFFFFFFu});
      break;
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_shape_{}_{}_{}.zrd", ::getpid(), int(shape), n))
          .string();
  zrdtest::WriteFile(path, zrdtest::BuildIndex({.ID = "shape", .Source = "en"}, index, records));
  return path;
}

std::uint64_t StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}

void BM_HostileShape(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string path = ShapeFile(shape, static_cast<std::size_t>(state.range(1)));
  const std::string key = shape == kForms ? "a" : "x";
  auto d = OpenDict(path);
  if (!d) {
    state.SkipWithError("the file does not open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize((*d)->Get(key));
  d->reset();
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::uint64_t before = StatusKB("VmRSS:");
    auto c = OpenDict(path);
    if (c) benchmark::DoNotOptimize((*c)->Get(key));
    const std::uint64_t peak = StatusKB("VmHWM:") - before;
    (void)!::write(fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  std::uint64_t peak = 0;
  (void)!::read(fds[0], &peak, sizeof peak);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
  std::filesystem::remove(path);
}

// The files of the two roads: a word of 16 parts whose keys lead to n entries each.
enum RoadShape { kByteFurther, kOwnRecords, kScattered };

std::string RoadFile(RoadShape shape, std::size_t n) {
  std::vector<zrdtest::IndexEntry> index;
  std::string records;
  if (shape == kByteFurther) {  // one key, its entries each a byte further into one long record
    records = "x\x1f\x1f" + std::string(Dict::kMaxRecordBytes + n, 'a');
    for (std::size_t i = 0; i < n; ++i) index.push_back({"x", static_cast<std::uint32_t>(i)});
  } else {  // 16 keys, each over n records of its own; scattered: each record 8 KiB after the one before
    constexpr std::size_t kApart = 8 << 10;
    for (std::size_t p = 0; p < Dict::kMaxParts; ++p)
      for (std::size_t i = 0; i < n; ++i) {
        index.push_back({Word(p), static_cast<std::uint32_t>(records.size())});
        records += Word(p) + "\x1f\x1f" + fmt::format("{:0100}", i) + "\x1e";
        if (shape == kScattered) records += "pad\x1f\x1f" + std::string(kApart - records.size() % kApart, 'p') + "\x1e";
      }
  }
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_road_{}_{}_{}.zrd", ::getpid(), int(shape), n))
          .string();
  zrdtest::WriteFile(path, zrdtest::BuildIndex({.ID = "road", .Source = "en"}, index, records));
  return path;
}

std::string RoadQuery(RoadShape shape) {
  std::string q;
  for (std::size_t p = 0; p < Dict::kMaxParts; ++p) q += (p ? "-" : "") + (shape == kByteFurther ? "x" : Word(p));
  return q;
}

// Small dictionaries opened until one is no longer mapped: those opened after
// them, while they are open, are read by path, as past kMaxMapped in the application.
std::vector<std::unique_ptr<Dict>> TakeMappings() {
  std::vector<std::unique_ptr<Dict>> taken;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_fillers_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string bytes = zrdtest::Build({.ID = "filler", .Source = "en"}, {{.word = "a", .senses = "b"}});
  for (std::size_t i = 0;; ++i) {
    const std::string path = (dir / fmt::format("{}.zrd", i)).string();
    zrdtest::WriteFile(path, bytes);
    auto d = OpenDict(path);
    std::filesystem::remove(path);
    if (!d) std::abort();
    const bool mapped = DictTestAccess::Mapped(**d);
    taken.push_back(std::move(*d));
    if (!mapped) break;
  }
  std::filesystem::remove_all(dir);
  return taken;
}

void BM_Road(benchmark::State& state) {
  const auto shape = static_cast<RoadShape>(state.range(0));
  const bool byPath = state.range(2) != 0;
  const std::string path = RoadFile(shape, static_cast<std::size_t>(state.range(1)));
  std::vector<std::unique_ptr<Dict>> taken;
  if (byPath) taken = TakeMappings();
  auto d = OpenDict(path);
  if (!d || DictTestAccess::Mapped(**d) == byPath) {
    state.SkipWithError("the file does not open on the road asked for");
    std::filesystem::remove(path);
    return;
  }
  const std::string query = RoadQuery(shape);
  auto check = (*d)->Lookup(query);
  if (!check || check->Parts.size() != Dict::kMaxParts) state.SkipWithError("unexpected answer");
  LookupWork work;
  for (auto _ : state) {
    lookupWork() = {};
    benchmark::DoNotOptimize((*d)->Lookup(query));
    work = lookupWork();
  }
  state.counters["opens"] = static_cast<double>(work.opens);
  state.counters["reads"] = static_cast<double>(work.reads);
  state.counters["maps"] = static_cast<double>(work.maps);
  std::filesystem::remove(path);
}

// A compound of 16 parts, each of whose keys points at one record of about size
// bytes whose tags or senses are one letter each, or are one of that length.
enum EntryShape { kManyTags, kOneTag, kManySenses, kOneSense };

void BM_EntryShape(benchmark::State& state) {
  const auto shape = static_cast<EntryShape>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  std::string text;
  while (text.size() + 2 <= size) text += shape == kManyTags ? "t " : shape == kManySenses ? "s\n" : "tt";
  const bool tags = shape == kManyTags || shape == kOneTag;
  std::string records = "x\x1f\x1f" + (tags ? std::string("s") : text) + "\x1f" + (tags ? text : std::string()) + "\x1e";
  std::vector<zrdtest::IndexEntry> index;
  for (std::size_t p = 0; p < Dict::kMaxParts; ++p) index.push_back({Word(p), 0});
  std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  const std::string path =
      (std::filesystem::temp_directory_path() / fmt::format("zindrel_dict_entry_{}_{}_{}.zrd", ::getpid(), int(shape), size))
          .string();
  zrdtest::WriteFile(path, zrdtest::BuildIndex({.ID = "entry", .Source = "en"}, index, records));
  auto d = OpenDict(path);
  if (!d) {
    state.SkipWithError("the file does not open");
    return;
  }
  std::string query;
  for (std::size_t p = 0; p < Dict::kMaxParts; ++p) query += (p ? "-" : "") + Word(p);
  auto check = (*d)->Lookup(query);
  if (!check || check->Parts.size() != Dict::kMaxParts || !check->Parts[0].Entry) state.SkipWithError("unexpected answer");
  for (auto _ : state) benchmark::DoNotOptimize((*d)->Lookup(query));
  std::filesystem::remove(path);
}

void BM_LookupRandomHit(benchmark::State& state) { LookupRandom(state, true); }
void BM_LookupRandomMiss(benchmark::State& state) { LookupRandom(state, false); }
void BM_MappedFloorHit(benchmark::State& state) { FloorRandom(state, true); }
void BM_MappedFloorCopyHit(benchmark::State& state) { FloorRandom(state, true, true); }
void BM_MappedFloorMiss(benchmark::State& state) { FloorRandom(state, false); }
void BM_SdcvRandomHit(benchmark::State& state) { SdcvRandom(state, true); }
void BM_SdcvRandomMiss(benchmark::State& state) { SdcvRandom(state, false); }
void BM_LookupCompound(benchmark::State& state) { Compound(state); }

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void Rows(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics("min", Min)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_LookupRandomHit)->Apply(Rows);
BENCHMARK(BM_MappedFloorHit)->Apply(Rows);
BENCHMARK(BM_MappedFloorCopyHit)->Apply(Rows);
BENCHMARK(BM_SdcvRandomHit)->Apply(Rows)->UseManualTime()->Iterations(2);
BENCHMARK(BM_LookupRandomMiss)->Apply(Rows);
BENCHMARK(BM_MappedFloorMiss)->Apply(Rows);
BENCHMARK(BM_SdcvRandomMiss)->Apply(Rows)->UseManualTime()->Iterations(2);
BENCHMARK(BM_LookupCompound)->Apply(Rows);
BENCHMARK(BM_OpenDict)->Apply(Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOutOfOrder)->Apply(Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileShape)
    ->ArgNames({"shape", "n"})
    ->Args({kOneRecord, 100000})
    ->Args({kOneRecord, 400000})
    ->Args({kHugeRecord, 250})
    ->Args({kHugeRecord, 500})
    ->Args({kLargeRecord, 2})
    ->Args({kLargeRecord, 8})
    ->Args({kForms, 5000})
    ->Args({kForms, 20000})
    ->Args({kLongMeaning, 8})
    ->Args({kLongMeaning, 32})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)
    ->ArgNames({"shape", "n", "by_path"})
    ->ArgsProduct({{kByteFurther, kOwnRecords, kScattered}, {256, 1024}, {0, 1}})
    ->Apply(Rows)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntryShape)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{kManyTags, kOneTag, kManySenses, kOneSense}, {16 << 10, 64 << 10}})
    ->Apply(Rows)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zindrel::core
