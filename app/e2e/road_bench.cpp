// The lookup road from the tap to the filled card, over the macOS backend and the
// stand-ins with the program's own start-up in this process (as the end-to-end cases
// run it): from the injected release of the right Option key to the card shown at
// full opacity with the word and its senses laid out. Each iteration starts from a
// hidden card half a second after the last tap (so neither the 40 ms wait for the
// application's own windows nor the double-tap count applies) with the explanation
// cache empty; the model answers 300 ms after its request, off the road. Aims: the
// accessibility path under 50 ms, the recognition path under 200 ms.
//
// The road is measured on both renderers in one run: BM_RoadAX and BM_RoadOCR draw as
// the program does (the Metal stand-in's software GPU), BM_RoadAXCPU and
// BM_RoadOCRCPU with the framework's CPU renderer. A window picks its renderer when
// it first draws, so the CPU peer's world is a second copy of this program (started
// with --road-peer and RUVI_GPU=0, its own home and desktop) that drives one lookup
// per request.
//
// Beside the road: the capture alone (both paths) and the dictionary lookup alone,
// so the share of the card's first frames is the rest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/e2e/road_world.hpp"
#include "internal/core/cache.hpp"
#include "internal/platform/capture.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

struct benchWorld {
  std::unique_ptr<ruvi::contract::World> world;
  std::optional<base::TempDir> home;
  std::unique_ptr<roadtest::ModelService> model;
  std::uint64_t element = 0;
  core::Rect pixelWord;
  clk::time_point lastTap{};
  std::string failed;  // set-up failure, reported by every benchmark
};
benchWorld& bw() {
  static auto* w = new benchWorld;
  return *w;
}

// The state a measured lookup waits for.
struct roadDone {
  int64_t capID = 0;
  bool ready = false;
  int64_t elapsed = 0;  // the road's own capture-and-lookup milliseconds
};

roadDone cardState(int64_t want) {
  return ruvi::onMainValue([want] {
    roadDone d;
    const auto& p = app().popup;
    d.capID = p->capID;
    d.elapsed = p->elapsed;
    d.ready = p->visible && !p->revealing && p->capID == want && p->measured == p->version && p->cardBox.H > 0 &&
              p->capture.Token == "idempotent" && p->dict.Main && !p->dict.Main->Senses.empty();
    return d;
  });
}

// Between iterations: the last lookup's refinement and explanation have finished, the
// card is hidden, the cache forgets the explanation and the hook's double-tap window
// has passed.
bool settle() {
  auto& w = bw();
  const auto until = clk::now() + 20s;
  while (clk::now() < until) {
    // The explanation has arrived and the card has laid it out.
    const bool pending = ruvi::onMainValue([] {
      const auto& p = app().popup;
      return p->visible && (p->busy() || p->measured != p->version);
    });
    const bool streaming = w.model->Active() > 0;
    if (!pending && !streaming) break;
    std::this_thread::sleep_for(2ms);
  }
  ruvi::onMain([] {
    app().popup->hide();
    app().aiCache->Clear();
  });
  std::this_thread::sleep_until(w.lastTap + 550ms);
  // The main thread has finished what the last lookup left it (its frames): a round
  // trip to it comes back at once.
  for (const auto until2 = clk::now() + 20s; clk::now() < until2;) {
    const auto t = clk::now();
    ruvi::onMain([] {});
    if (clk::now() - t < 1ms) break;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One lookup from a settled world: the time from the tap to the filled card and the
// road's own milliseconds, or nothing when the card did not show the word.
struct roadTime {
  double seconds = 0;
  int64_t elapsed = 0;
};

constexpr const char* kNotShown = "the card did not show the word within 10 s";

std::optional<roadTime> lookupOnce(double x, double y, std::int32_t front) {
  auto& w = bw();
  zrd_set_frontmost(front);
  zrd_set_pointer(x, y);
  settle();
  const int64_t want = ruvi::onMainValue([] { return app().popup->capID; }) + 1;
  zrd_event e{};
  e.type = zrd_event_flags_changed;
  e.keycode = 61;
  e.x = x;
  e.y = y;
  e.flags = 0x80040;
  zrd_inject(&e);
  e.flags = 0;
  const auto start = clk::now();
  zrd_inject(&e);
  w.lastTap = start;
  roadDone d;
  const auto until = start + 10s;
  while (!(d = cardState(want)).ready && clk::now() < until) std::this_thread::sleep_for(100us);
  if (!d.ready) return std::nullopt;
  return roadTime{std::chrono::duration<double>(clk::now() - start).count(), d.elapsed};
}

// Where each road taps.
struct roadPlace {
  double x, y;
  std::int32_t front;
};
roadPlace axPlace() { return {roadtest::axWordX(), roadtest::axWordY(), roadtest::kNotesPid}; }
roadPlace ocrPlace() {
  const core::Rect& r = bw().pixelWord;
  return {r.X + r.W / 2, r.Y + r.H / 2, roadtest::kViewerPid};
}

// Times the iterations with lookup (one lookup each); why says why one failed.
template <class Lookup, class Why>
void measure(benchmark::State& state, const std::string& failed, Lookup lookup, Why why) {
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  double elapsedSum = 0;
  for (auto _ : state) {
    const std::optional<roadTime> t = lookup();
    if (!t) {
      state.SkipWithError(std::string(why()).c_str());
      return;
    }
    state.SetIterationTime(t->seconds);
    elapsedSum += double(t->elapsed);
  }
  // The controller's own measure of hide, capture and dictionary lookup (whole ms).
  state.counters["capture_lookup_ms"] = benchmark::Counter(elapsedSum, benchmark::Counter::kAvgIterations);
}

void road(benchmark::State& state, roadPlace (*place)()) {
  measure(
      state, bw().failed,
      [place] {
        const roadPlace p = place();
        return lookupOnce(p.x, p.y, p.front);
      },
      [] { return kNotShown; });
}

void BM_RoadAX(benchmark::State& state) { road(state, axPlace); }
void BM_RoadOCR(benchmark::State& state) { road(state, ocrPlace); }

constexpr int kPeerIn = 3, kPeerOut = 4;

// The CPU renderer's world: a copy of this program reading one road's name a line
// ("ax" or "ocr") and answering "<seconds> <elapsed ms>", or "failed <why>".
class cpuPeer {
 public:
  std::optional<roadTime> lookup(std::string_view which) {
    if (!start()) return std::nullopt;
    if (std::fprintf(to_, "%.*s\n", static_cast<int>(which.size()), which.data()) < 0 || std::fflush(to_) != 0)
      return fail("the peer stopped reading");
    char line[512];
    if (!std::fgets(line, sizeof line, from_)) return fail("the peer stopped answering");
    roadTime t;
    long long elapsed = 0;
    if (std::sscanf(line, "%lf %lld", &t.seconds, &elapsed) != 2) {
      line[std::strcspn(line, "\n")] = 0;
      failed_ = line;
      return std::nullopt;
    }
    t.elapsed = elapsed;
    return t;
  }
  const std::string& failed() const { return failed_; }

  // Closing its input ends the peer; its exit is waited for.
  void stop() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    to_ = from_ = nullptr;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  bool start() {
    if (pid_ > 0) return to_ != nullptr;
    if (!failed_.empty()) return false;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return failStart("no pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return failStart("no pipe");
    }
    // Requests arrive on its descriptor 3, answers leave on 4: its standard output
    // and error stay this program's.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], kPeerIn);
    posix_spawn_file_actions_adddup2(&fa, out[1], kPeerOut);
    std::vector<std::string> env{"RUVI_GPU=0"};
    for (char** e = environ; *e; e++)
      if (std::strncmp(*e, "RUVI_GPU=", 9) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe", flag[] = "--road-peer";
    char* argv[] = {exe, flag, nullptr};
    pid_t pid = 0;
    const int err = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]), close(out[1]);
    if (err != 0) {
      close(in[1]), close(out[0]);
      return failStart(std::string("cannot start the peer: ") + std::strerror(err));
    }
    pid_ = pid;
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    return to_ && from_;
  }
  bool failStart(std::string why) {
    failed_ = std::move(why);
    return false;
  }
  std::nullopt_t fail(std::string why) {
    failed_ = std::move(why);
    return std::nullopt;
  }

  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string failed_;
};
cpuPeer& peer() {
  static auto* p = new cpuPeer;
  return *p;
}

void peerRoad(benchmark::State& state, std::string_view which) {
  measure(
      state, {}, [which] { return peer().lookup(which); }, [] { return peer().failed(); });
}
void BM_RoadAXCPU(benchmark::State& state) { peerRoad(state, "ax"); }
void BM_RoadOCRCPU(benchmark::State& state) { peerRoad(state, "ocr"); }

// The peer's side: answers requests until its input ends.
void servePeer() {
  FILE* in = fdopen(kPeerIn, "r");
  FILE* out = fdopen(kPeerOut, "w");
  if (!in || !out) return;
  char line[64];
  while (std::fgets(line, sizeof line, in)) {
    const std::string_view which(line, std::strcspn(line, "\n"));
    if (!bw().failed.empty()) {
      std::fprintf(out, "failed %s\n", bw().failed.c_str());
    } else if (which != "ax" && which != "ocr") {
      std::fprintf(out, "failed no road %.*s\n", static_cast<int>(which.size()), which.data());
    } else {
      const roadPlace p = which == "ax" ? axPlace() : ocrPlace();
      if (auto t = lookupOnce(p.x, p.y, p.front))
        std::fprintf(out, "%.9f %lld\n", t->seconds, static_cast<long long>(t->elapsed));
      else
        std::fprintf(out, "failed %s\n", kNotShown);
    }
    std::fflush(out);
  }
  std::fclose(in);
  std::fclose(out);
}

void capture(benchmark::State& state, double x, double y, std::int32_t front, const char* method) {
  auto& w = bw();
  if (!w.failed.empty()) {
    state.SkipWithError(w.failed.c_str());
    return;
  }
  zrd_set_frontmost(front);
  ruvi::onMain([] { app().popup->hide(); });
  for (auto _ : state) {
    auto got = platform::Capture(x, y, true, false);
    if (!got || got->Capture.Method != method || got->Capture.Token != "idempotent") {
      state.SkipWithError("the capture did not read the word");
      return;
    }
    benchmark::DoNotOptimize(got);
  }
}
void BM_CaptureAX(benchmark::State& state) {
  const roadPlace p = axPlace();
  capture(state, p.x, p.y, p.front, "AX");
}
void BM_CaptureOCR(benchmark::State& state) {
  const roadPlace p = ocrPlace();
  capture(state, p.x, p.y, p.front, "OCR");
}

void BM_DictLookup(benchmark::State& state) {
  if (!bw().failed.empty()) {
    state.SkipWithError(bw().failed.c_str());
    return;
  }
  const auto dicts = app().dicts;
  for (auto _ : state) {
    auto dr = dicts->lookup("en", "zh-Hans", "idempotent");
    benchmark::DoNotOptimize(dr);
  }
}

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_RoadAX)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RoadOCR)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RoadAXCPU)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RoadOCRCPU)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->ComputeStatistics("min", fastest);
BENCHMARK(BM_CaptureAX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureOCR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictLookup)->Unit(benchmark::kMicrosecond);

// The world of the road, made once on the benchmarks' thread with the application
// running: a home with settings and dictionary, the desktop, the program's start-up.
void setUp() {
  auto& w = bw();
  auto st = platform::ensureLoaded();
  if (!st) {
    w.failed = st.error().Message();
    return;
  }
  w.home.emplace("zindrel-road-bench");
  ::setenv("HOME", w.home->path.c_str(), 1);
  w.model = std::make_unique<roadtest::ModelService>();
  w.model->Delay(300ms);
  roadtest::writeHome(w.home->path, w.model->BaseURL());
  w.element = roadtest::buildDesktop(*w.world);
  if (!roadtest::startProgram()) {
    w.failed = "the input hook did not start";
    return;
  }
  for (auto until = clk::now() + 60s; clk::now() < until;) {
    if (auto r = roadtest::pixelWord()) {
      w.pixelWord = *r;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  w.failed = "the recogniser did not find the pixel-only word";
}

}  // namespace
}  // namespace zindrel

int main(int argc, char** argv) {
  // The benchmarks' road is drawn as the program draws it, over the Metal stand-in's
  // software GPU; the CPU renderer's peer is this program with --road-peer.
  const bool servesPeer = argc == 2 && std::string_view(argv[1]) == "--road-peer";
  if (!servesPeer) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  }
  auto& w = zindrel::bw();
  w.world = ruvi::contract::newDarwinWorld();
  ruvi::contract::useForFramework(*w.world);
  // As in the program: the updater plugin is used (the tray offers its check), here
  // without checks of its own.
  ruvi::Use({ruvi::updater::New({.DisableAutomaticChecks = true, .Language = "zh-Hans"})});
  ruvi::App.OnWindowAllClosed([] {});
  std::thread runner([servesPeer] {
    ruvi::waitReady("benchmarks", "benchmarks");
    zindrel::setUp();
    if (servesPeer) {
      zindrel::servePeer();
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      zindrel::peer().stop();
    }
    ruvi::App.Quit();
  });
  const auto st = ruvi::App.Run();
  runner.join();
  // The controller's workers are detached, as in the program: leave without running
  // the statics' destructors under them.
  w.home.reset();
  std::fflush(nullptr);
  std::_Exit(st ? 0 : 1);
}
