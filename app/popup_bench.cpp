// A word card at its largest while its explanation streams in: 1,500 characters in
// pieces of 20, one pass (build, layout, commit, paint into the scene) per piece, on
// a recording host with a fake text engine whose glyphs are inked boxes. The aim is
// well under 2 ms a pass; the card has no window here, so nothing can move its frame.
//
// Then an explanation streamed one character a delta, 1 KiB and 64 KiB of it: the
// lines read again at every delta, whole (as the card once did) and from the last
// complete line on (as it does), and the card's whole pass per delta.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/popup.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace zindrel {
namespace {

// A card at its largest on a recording host with inked-box glyphs, its explanation
// streaming; pass draws it once (build, layout, commit, paint), a frame later.
struct streamingCard {
  ruvi::text::testing::fakeSystem<ruvi::ui::testing::inkedGlyphs> fs;
  ruvi::ui::testing::recordingHost h;
  popup c;
  ui::timePoint t = ui::timePoint{} + std::chrono::seconds(100);
  std::shared_ptr<ui::engine> eng;

  explicit streamingCard(core::Capture capture) {
    init();
    h.sizeValue = {popupCardWidth + 2 * popupMargin, popupMaxHeight + 2 * popupMargin, 2};
    c.place.height = popupMaxHeight;
    c.capture = std::move(capture);
    c.ai = aiStreaming;
    eng = ui::engine::newRuntime([this](ui::Context& ctx) { c.view(ctx); }, &h);
    eng->text = &fs.sys;
    eng->clock = [this] { return t; };
  }
  void pass() {
    c.version++;
    t += std::chrono::microseconds(8330);
    eng->event(ruvi::platform::SurfaceEvent{});
  }
};

void BM_PopupStreamingExplanation(benchmark::State& state) {
  streamingCard s(core::Capture{.Token = "idempotent",
                                .Line = "An idempotent operation can be repeated safely.",
                                .Sentence = "An idempotent operation can be repeated safely.",
                                .Lang = "en"});
  popup& c = s.c;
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

  // 1,500 characters of explanation: a meaning line, then explanation text.
  std::u32string full = U"MEANING: 幂等的\nEXPLAIN: ";
  while (full.size() < 1500) full += U"重复执行多次与执行一次的结果相同，所以可以放心重试。";
  full.resize(1500);

  std::size_t streamed = 0;
  auto step = [&] {
    streamed = streamed >= full.size() ? 20 : streamed + 20;
    c.aiText = base::utf8::Encode(std::u32string_view(full).substr(0, streamed));
    s.pass();
  };
  for (int i = 0; i < 5; i++) step();
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(s.eng->scene.Ops.data());
  }
  state.counters["elements"] = s.eng->c.used;
  state.counters["ops"] = static_cast<double>(s.eng->scene.Ops.size());
}
BENCHMARK(BM_PopupStreamingExplanation)->Unit(benchmark::kMicrosecond);

// An explanation of n bytes that arrives one code point at a time: the ends of its
// deltas, in bytes.
struct byCharacter {
  std::string text = "MEANING: 幂等的\nEXPLAIN: ";
  std::vector<std::size_t> ends;
  explicit byCharacter(std::size_t n) {
    while (text.size() < n) text += "重复执行多次与执行一次的结果相同。So it can be retried.\n";
    text.resize(n);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    for (std::size_t i = 1; i <= text.size(); i++)
      if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
};

double fewest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// One iteration is the whole stream; the counter is the time of one delta.
void BM_ExplanationReadWhole(benchmark::State& state) {
  const byCharacter a(std::size_t(state.range(0)));
  for (auto _ : state)
    for (std::size_t end : a.ends) benchmark::DoNotOptimize(core::ParseExplanation(std::string_view(a.text).substr(0, end)));
  state.counters["per_delta"] =
      benchmark::Counter(double(a.ends.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_ExplanationReadOnwards(benchmark::State& state) {
  const byCharacter a(std::size_t(state.range(0)));
  for (auto _ : state) {
    core::ExplanationReader r;
    for (std::size_t end : a.ends) benchmark::DoNotOptimize(r.Read(shownPart(std::string_view(a.text).substr(0, end))));
  }
  state.counters["per_delta"] =
      benchmark::Counter(double(a.ends.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExplanationReadWhole)->Arg(1 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ComputeStatistics("min", fewest);
BENCHMARK(BM_ExplanationReadOnwards)->Arg(1 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ComputeStatistics("min", fewest);

// The card's pass (build, layout, commit, paint) after each delta of the stream.
void BM_PopupStreamedByCharacter(benchmark::State& state) {
  streamingCard s(core::Capture{.Token = "idempotent", .Line = "An idempotent operation.", .Lang = "en"});
  const byCharacter a(std::size_t(state.range(0)));
  for (auto _ : state) {
    s.c.aiText.clear();
    std::size_t from = 0;
    for (std::size_t end : a.ends) {
      s.c.aiText.append(a.text, from, end - from);
      from = end;
      keepShown(s.c.aiText);
      s.pass();
    }
  }
  state.counters["per_delta"] =
      benchmark::Counter(double(a.ends.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PopupStreamedByCharacter)->Arg(1 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ComputeStatistics("min", fewest)->Iterations(1);

}  // namespace
}  // namespace zindrel
