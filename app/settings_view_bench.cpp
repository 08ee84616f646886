// Frames of the Settings window at 600 × 560 points (scale 2): the view pass
// (settings copy, tab list, toolbar, the tab's sections), layout, commit and paint
// into the scene, on a recording host with a fake text engine whose glyphs are
// inked boxes. The permission reading is kept fresh, as it is between the
// once-a-second readings.
//
// BM_SettingsGeneralFrame: the General tab; the aim is well under 2 ms a frame.
//
// BM_DictsTabFrame: the 词典 tab over a catalogue of 500, 2,000 and 8,192
// dictionaries (the catalogue's bound). The catalogue comes from the manager's
// folder; its fetch is refused at once, so the rows stay and the error takes the
// note's place. The aim is a frame within 16 ms at every size, and a cost that
// grows little with the rows once they no longer fit the window.
// BM_DictsTabBigHeader: 2,000 rows that all name one installed dictionary whose
// header carries a 900 KB attribution, beside BM_DictsTabFrame/2000 of the same
// run: a row reads only what it shows of the installed copy. The 词典 rows run 5
// repetitions and report mean, median, min and spread.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/dicts.hpp"
#include "app/dicts_test.hpp"
#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "internal/core/zrd_testing.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace zindrel {
namespace {

namespace fs = std::filesystem;

// A loopback address nothing listens on: a port taken and let go again.
std::string refusedURL() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  close(s);
  return fmt::format("http://127.0.0.1:{}/", ntohs(a.sin_port));
}

// A manager over a folder whose cached catalogue holds n dictionaries, half of them
// into Chinese; with bigID set, every entry is that id and its dictionary is
// installed with a 900 KB attribution in its header.
std::shared_ptr<dictManager> managerOf(int n, const std::string& bigID) {
  static const std::string url = refusedURL();
  setenv("ZINDREL_DICT_URL", url.c_str(), 1);
  const fs::path dir = core::zrdtest::CleanTempPath(fmt::format("dicts_tab_bench_{}_{}", n, bigID));
  fs::create_directories(dir);
  core::DictCatalog cat;
  for (int i = 0; i < n; i++) {
    core::CatalogDict d;
    d.ID = bigID.empty() ? fmt::format("dict-{:05}", i) : bigID;
    d.Name = fmt::format("词典 {}", i);
    d.Source = i % 3 == 0 ? "ja" : "en";
    d.Target = i % 2 == 0 ? "zh" : "en";
    d.Version = "2";
    d.Entries = 1000 + i * 37;
    d.License = "CC BY-SA 4.0";
    d.File = "files/" + d.ID + ".zrd.gz";
    d.Size = 1 << 20;
    cat.Dicts.push_back(d);
  }
  core::zrdtest::WriteFile((dir / "dicts.json").string(), nlohmann::json(cat).dump());
  if (!bigID.empty()) {
    core::DictInfo info{.ID = bigID, .Source = "en", .Target = "zh", .Version = "1",
                        .Attribution = std::string(900 * 1000, 'a')};
    core::zrdtest::WriteFile((dir / (bigID + ".zrd")).string(),
                             core::zrdtest::Build(info, {{.word = "idempotent", .senses = "幂等的"}}));
  }
  std::shared_ptr<dictManager> m = newDictManager(dir.string());
  if (!bigID.empty() && !m->installedInfo(bigID)) std::abort();
  // The first fetch ends (refused) before the frames: later passes ask for none.
  m->refreshCatalog(false);
  while (m->catalogStatus().first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto [mine, others] = m->byTarget("zh");
  if (int(mine.size() + others.size()) != n) std::abort();
  return m;
}

// Frames of v on its tab, after the pane's entering transition.
void settingsFrames(benchmark::State& state, settingsView& v) {
  ruvi::text::testing::fakeSystem<ruvi::ui::testing::inkedGlyphs> fs;
  ruvi::ui::testing::recordingHost h;
  h.sizeValue = {600, 560, 2};
  ui::timePoint t = ui::timePoint{} + std::chrono::seconds(100);
  v.permsAt = t;  // read: both permissions needed, so all seven tabs

  std::shared_ptr<ui::engine> e = ui::engine::newRuntime([&](ui::Context& ctx) { v.view(ctx); }, &h);
  e->text = &fs.sys;
  e->clock = [&] { return t; };
  const ruvi::platform::SurfaceEvent frame{};
  auto step = [&] {
    t += std::chrono::microseconds(8330);
    v.permsAt = t;
    e->event(frame);
  };
  for (int i = 0; i < 40; i++) step();
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(e->scene.Ops.data());
  }
  state.counters["elements"] = e->c.used;
  state.counters["ops"] = static_cast<double>(e->scene.Ops.size());
}

void BM_SettingsGeneralFrame(benchmark::State& state) {
  init();
  settingsView v;
  v.a = &app();
  v.loadFormat(app().snapshot().first, providerOf(app().snapshot().first));
  settingsFrames(state, v);
}
BENCHMARK(BM_SettingsGeneralFrame)->Unit(benchmark::kMicrosecond);

void dictsTabFrames(benchmark::State& state, int n, const std::string& bigID) {
  init();
  app().dicts = managerOf(n, bigID);
  settingsView v;
  v.a = &app();
  v.tab = 2;  // 词典
  settingsFrames(state, v);
  app().dicts.reset();
}

void BM_DictsTabFrame(benchmark::State& state) { dictsTabFrames(state, int(state.range(0)), ""); }
void BM_DictsTabBigHeader(benchmark::State& state) { dictsTabFrames(state, 2000, "big"); }

double tabMin(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_DictsTabFrame)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", tabMin);
BENCHMARK(BM_DictsTabBigHeader)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("min", tabMin);

}  // namespace
}  // namespace zindrel
