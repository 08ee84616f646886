// The lookup road from the tap to the filled card, over the macOS backend and the
// stand-ins with the program's own start-up in this process (as the end-to-end cases
// run it): from the injected release of the right Option key to the card shown at
// full opacity with the word and its senses laid out. Each iteration starts from a
// hidden card half a second after the last tap (so neither the 40 ms wait for the
// application's own windows nor the double-tap count applies) with the explanation
// cache empty; the model answers 300 ms after its request, off the road. Aims: the
// accessibility path under 50 ms, the recognition path under 200 ms.
//
// Beside the road: the capture alone (both paths) and the dictionary lookup alone,
// so the share of the card's first frames is the rest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

void road(benchmark::State& state, double x, double y, std::int32_t front) {
  auto& w = bw();
  if (!w.failed.empty()) {
    state.SkipWithError(w.failed.c_str());
    return;
  }
  zrd_set_frontmost(front);
  zrd_set_pointer(x, y);
  double elapsedSum = 0;
  for (auto _ : state) {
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
    const auto took = clk::now() - start;
    if (!d.ready) {
      state.SkipWithError("the card did not show the word within 10 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    elapsedSum += double(d.elapsed);
  }
  // The controller's own measure of hide, capture and dictionary lookup (whole ms).
  state.counters["capture_lookup_ms"] = benchmark::Counter(elapsedSum, benchmark::Counter::kAvgIterations);
}

void BM_RoadAX(benchmark::State& state) {
  road(state, roadtest::axWordX(), roadtest::axWordY(), roadtest::kNotesPid);
}
void BM_RoadOCR(benchmark::State& state) {
  const core::Rect& r = bw().pixelWord;
  road(state, r.X + r.W / 2, r.Y + r.H / 2, roadtest::kViewerPid);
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
  capture(state, roadtest::axWordX(), roadtest::axWordY(), roadtest::kNotesPid, "AX");
}
void BM_CaptureOCR(benchmark::State& state) {
  const core::Rect& r = bw().pixelWord;
  capture(state, r.X + r.W / 2, r.Y + r.H / 2, roadtest::kViewerPid, "OCR");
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
  // The road is drawn as the program draws it: over the Metal stand-in's software GPU
  // unless RUVI_GPU=0 asks for the framework's CPU renderer.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& w = zindrel::bw();
  w.world = ruvi::contract::newDarwinWorld();
  ruvi::contract::useForFramework(*w.world);
  // As in the program: the updater plugin is used (the tray offers its check), here
  // without checks of its own.
  ruvi::Use({ruvi::updater::New({.DisableAutomaticChecks = true, .Language = "zh-Hans"})});
  ruvi::App.OnWindowAllClosed([] {});
  std::thread runner([] {
    ruvi::waitReady("benchmarks", "benchmarks");
    zindrel::setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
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
