// One Lookup on a generated English dictionary of 1,000,000 entries: a plain hit,
// a miss that tries every deinflection candidate, and a compound split into parts.
//
// The peer rows (Sdcv*) look the same words up with the command-line StarDict reader
// sdcv (Debian package sdcv; the rows are skipped with a message when it is not
// installed) in a StarDict dictionary (.ifo/.idx/.dict) of the same 1,000,000 entries,
// written here. sdcv runs as one process answering words on its standard input, so a
// row's time is one round trip through two pipes; its counter peer_cpu is the CPU time
// sdcv itself spent per word. sdcv runs with -e (exact matches only): it does no
// deinflection then, and without -e a miss ends in a fuzzy search of the whole index.
//
// Every row runs 5 repetitions and reports their mean, median, min and spread; the
// machine's load shows as wall time above CPU time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "internal/core/dict.hpp"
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

Dict& Shared() {
  static std::unique_ptr<Dict> dict = [] {
    auto path = (std::filesystem::temp_directory_path() / "zindrel_dict_bench.zrd").string();
    zrdtest::WriteFile(path, zrdtest::BuildEach({.ID = "bench", .Source = "en", .Target = "zh-Hans"}, kEntries, Entry));
    auto d = OpenDict(path);
    if (!d) std::abort();
    std::filesystem::remove(path);  // the open descriptor keeps it readable
    return std::move(*d);
  }();
  return *dict;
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

// One sdcv process answering words from a pipe with one line of JSON each.
class Sdcv {
 public:
  static Sdcv* Shared() {
    static std::unique_ptr<Sdcv> peer = Start();
    return peer.get();
  }
  ~Sdcv() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The answer line to word ("[]" when nothing is found), or empty when sdcv is gone.
  std::string Ask(const std::string& word) {
    std::string line = word + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    // The answer follows a prompt that echoes the word; words are letters only, so
    // the first "]\n" ends the answer.
    std::size_t end;
    while ((end = buf_.find("]\n")) == std::string::npos) {
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t nl = buf_.rfind('\n', end);
    std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string answer = buf_.substr(start, end + 1 - start);
    buf_.erase(0, end + 2);
    return answer;
  }

  // CPU time sdcv has used so far, in nanoseconds.
  double CPUNanos() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
      if (i >= 14) ticks += std::stod(f);  // utime, stime
    return ticks * 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  static std::unique_ptr<Sdcv> Start() {
    const std::string exe = FindSdcv();
    if (exe.empty()) return nullptr;
    ::signal(SIGPIPE, SIG_IGN);  // a peer that died shows as a failed write
    auto peer = std::unique_ptr<Sdcv>(new Sdcv);
    peer->dir_ = std::filesystem::temp_directory_path() / ("zindrel_sdcv_bench_" + std::to_string(::getpid()));
    WriteStarDict(peer->dir_ / "dic");
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string dicDir = (peer->dir_ / "dic").string();
    // HOME keeps sdcv's settings and index caches inside the temporary folder.
    const std::string home = "HOME=" + peer->dir_.string();
    std::vector<std::string> args = {exe, "-j", "-e", "-x", "-2", dicDir};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string homeVar = home, pathVar = "PATH=/usr/bin:/bin", lang = "LANG=C.UTF-8";
    for (std::string* e : {&homeVar, &pathVar, &lang}) envp.push_back(e->data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    peer->in_ = to[1];
    peer->out_ = from[0];
    if (rc != 0) return nullptr;  // the destructor closes and removes what was made
    peer->pid_ = pid;
    return peer;
  }
  Sdcv() = default;

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::filesystem::path dir_;
  std::string buf_;
};

void Lookup(benchmark::State& state, const std::string& word, bool found) {
  Dict& d = Shared();
  auto check = d.Lookup(word);
  if (!check || check->Found() != found) state.SkipWithError("unexpected answer");
  for (auto _ : state) {
    auto r = d.Lookup(word);
    benchmark::DoNotOptimize(r);
  }
}

void PeerLookup(benchmark::State& state, const std::string& word, bool found) {
  Sdcv* peer = Sdcv::Shared();
  if (!peer) {
    state.SkipWithError("sdcv is not installed (apt-get install sdcv): no peer row");
    return;
  }
  std::string check = peer->Ask(word);
  if (check.empty() || (check != "[]") != found) {
    state.SkipWithError(("unexpected answer from sdcv: " + check).c_str());
    return;
  }
  const double cpu = peer->CPUNanos();
  for (auto _ : state) benchmark::DoNotOptimize(peer->Ask(word));
  state.counters["peer_cpu"] = benchmark::Counter((peer->CPUNanos() - cpu) / 1e9, benchmark::Counter::kAvgIterations);
}

const std::string kHit = Word(123457);
// Missing, and so are its three deinflection candidates.
const std::string kMiss = "zzzzzzstopped";

void BM_LookupHit(benchmark::State& state) { Lookup(state, kHit, true); }
void BM_LookupMissDeinflected(benchmark::State& state) { Lookup(state, kMiss, false); }
// Missing as a whole; both parts are found.
void BM_LookupCompound(benchmark::State& state) { Lookup(state, Word(4242) + "-" + Word(777777), true); }
void BM_SdcvHit(benchmark::State& state) { PeerLookup(state, kHit, true); }
void BM_SdcvMiss(benchmark::State& state) { PeerLookup(state, kMiss, false); }

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void Rows(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics("min", Min)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_LookupHit)->Apply(Rows);
BENCHMARK(BM_LookupMissDeinflected)->Apply(Rows);
BENCHMARK(BM_LookupCompound)->Apply(Rows);
BENCHMARK(BM_SdcvHit)->Apply(Rows)->UseRealTime();
BENCHMARK(BM_SdcvMiss)->Apply(Rows)->UseRealTime();

}  // namespace
}  // namespace zindrel::core
