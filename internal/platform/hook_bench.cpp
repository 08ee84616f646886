// The recogniser over a stream of key and pointer events: time per event, and heap
// allocations per event when it sends nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/newcount.hpp"
#include "internal/platform/hook.hpp"

namespace zindrel::platform {
namespace {

// Typing, pointer moves and modifier presses, none of them a hotkey.
std::vector<rawEvent> Stream() {
  std::vector<rawEvent> s;
  for (int i = 0; i < 64; ++i) {
    auto k = std::uint16_t(i % 40);
    s.push_back({rawKeyDown, k, 0, false, false, 1, 2});
    s.push_back({rawKeyUp, k, 0, false, false, 1, 2});
    s.push_back({rawPointerMove, 0, 0, false, false, double(i), double(i)});
    s.push_back({rawModifierDown, 56, 0, false, false, 1, 2});
    s.push_back({rawKeyDown, k, 4, false, false, 1, 2});
    s.push_back({rawModifierUp, 56, 0, false, false, 1, 2});
    s.push_back({rawButtonDown, 0, 0, false, false, 3, 4});
  }
  return s;
}

void Run(benchmark::State& state, bool popup) {
  Hook h;
  h.escKey = 53;
  h.out = std::make_shared<InputQueue>(64);
  h.SetHotkeys({"modifier_tap", 61, false, 0}, {"combo", 1, false, 6}, {"combo", 13, false, 6});
  h.popup = popup;
  const auto stream = Stream();
  long allocated = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    const long before = base::NewCount();
    for (const auto& e : stream) benchmark::DoNotOptimize(h.handle(e));
    allocated += base::NewCount() - before;
    events += stream.size();
    if (popup)
      while (h.out->TryReceive()) {
      }
  }
  state.SetItemsProcessed(long(events));
  state.counters["allocs/event"] = double(allocated) / double(events);
  state.counters["ns/event"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Nothing is sent: the common case of ordinary typing.
void BM_HandleSilent(benchmark::State& state) { Run(state, false); }
// The popup is up: pointer moves and clicks are sent (and drained).
void BM_HandleSending(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_HandleSilent);
BENCHMARK(BM_HandleSending);

}  // namespace
}  // namespace zindrel::platform
