// A word card at its largest while its explanation streams in: 1,500 characters in
// pieces of 20, one pass (build, layout, commit, paint into the scene) per piece, on
// a recording host with a fake text engine whose glyphs are inked boxes. The aim is
// well under 2 ms a pass; the card has no window here, so nothing can move its frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/popup.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace zindrel {
namespace {

void BM_PopupStreamingExplanation(benchmark::State& state) {
  init();
  ruvi::text::testing::fakeSystem<ruvi::ui::testing::inkedGlyphs> fs;
  ruvi::ui::testing::recordingHost h;
  h.sizeValue = {popupCardWidth + 2 * popupMargin, popupMaxHeight + 2 * popupMargin, 2};

  popup c;
  c.place.height = popupMaxHeight;
  c.capture = core::Capture{.Token = "idempotent",
                            .Line = "An idempotent operation can be repeated safely.",
                            .Sentence = "An idempotent operation can be repeated safely.",
                            .Lang = "en"};
  core::Entry e;
  e.Word = "idempotent";
  e.Phonetic = "aɪˈdɛmpətənt";
  e.Senses = {"adj. [数] 幂等的", "n. 幂等元", "adj. 重复执行结果不变的", "adj. 无副作用的"};
  e.Tags = {"ky", "cet6", "gk"};
  c.dict.Main = e;
  c.dictUsed = true;
  c.vocabWord = "idempotent";
  c.lookups = 3;
  c.ctxTrOn = true;
  c.canAsk = true;
  c.followUps = {{"近义词辨析", "q", "repeatable 只说能重复；idempotent 强调结果不变。", aiDone}};
  c.ai = aiStreaming;

  // 1,500 characters of explanation: a meaning line, then explanation text.
  std::u32string full = U"MEANING: 幂等的\nEXPLAIN: ";
  while (full.size() < 1500) full += U"重复执行多次与执行一次的结果相同，所以可以放心重试。";
  full.resize(1500);

  ui::timePoint t = ui::timePoint{} + std::chrono::seconds(100);
  std::shared_ptr<ui::engine> eng = ui::engine::newRuntime([&](ui::Context& ctx) { c.view(ctx); }, &h);
  eng->text = &fs.sys;
  eng->clock = [&] { return t; };
  const ruvi::platform::SurfaceEvent frame{};
  std::size_t streamed = 0;
  auto step = [&] {
    streamed = streamed >= full.size() ? 20 : streamed + 20;
    c.aiText = base::utf8::Encode(std::u32string_view(full).substr(0, streamed));
    c.version++;
    t += std::chrono::microseconds(8330);
    eng->event(frame);
  };
  for (int i = 0; i < 5; i++) step();
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(eng->scene.Ops.data());
  }
  state.counters["elements"] = eng->c.used;
  state.counters["ops"] = static_cast<double>(eng->scene.Ops.size());
}
BENCHMARK(BM_PopupStreamingExplanation)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zindrel
