// UpdateAccessibility of a 10,000-node snapshot: the first export (every element made and
// set up) beside applying the same snapshot again and applying it with one slider's value
// changed, which must each cost well under a fifth of the first export. The counter
// "setters" is the number of AppKit setter calls one update makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/access.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace {

namespace darwin = ruvi::darwin;
namespace platform = ruvi::platform;
using platform::AccessRole;

constexpr int kNodes = 10'000;

// Groups of a list with eight rows, a button, a slider and a text field under one root.
std::shared_ptr<platform::AccessTree> snapshot(double sliderNow) {
  auto t = std::make_shared<platform::AccessTree>();
  auto add = [&](AccessRole role, int parent, std::string label) {
    platform::AccessNode n;
    n.ID = t->Nodes.size() + 1;
    n.Role = role;
    n.Parent = parent;
    n.Label = std::move(label);
    n.Bounds = {0, double(t->Nodes.size()), 100, 20};
    t->Nodes.push_back(std::move(n));
    return static_cast<int>(t->Nodes.size() - 1);
  };
  add(AccessRole::Group, -1, "root");
  bool first = true;
  while (t->Nodes.size() + 12 <= kNodes) {
    const int g = add(AccessRole::Group, 0, "group");
    const int list = add(AccessRole::List, g, "list");
    for (int r = 0; r < 8; ++r) {
      const int row = add(AccessRole::Row, list, "row " + std::to_string(r));
      t->Nodes[row].States = platform::AccessSelectable | (r == 0 ? platform::AccessChecked : 0);
    }
    t->Nodes[add(AccessRole::Button, g, "press")].Actions = platform::ActPress;
    const int slider = add(AccessRole::Slider, g, "level");
    t->Nodes[slider].Max = 100;
    t->Nodes[slider].Now = first ? sliderNow : 50;
    first = false;
    const int field = add(AccessRole::TextField, g, "name");
    t->Nodes[field].Value = "some text";
  }
  while (t->Nodes.size() < kNodes) add(AccessRole::StaticText, 0, "note");
  return t;
}

// The desktop keeps every accessibility notice for tests; the millions a run posts would
// otherwise crowd the heap and slow every later export.
void forgetNotices() {
  static const auto fn = reinterpret_cast<void (*)()>(darwin::mustDlsymDefault("zrd_ax_clear_notifications"));
  fn();
}

long setterCalls() {
  static const auto fn = darwin::mustDlsymAs<long (*)(const char*)>(darwin::libAppKit(), "zrak_ax_setter_calls");
  return fn(nullptr);
}

void setUp() {
  static const bool done = [] {
    darwin::load();
    darwin::registerAccessClass();
    return true;
  }();
  (void)done;
}

// A surface of a record without a native window, its view a plain NSView.
struct bench {
  darwin::window w;
  darwin::surface s;
  bench() {
    s.w = &w;
    s.view = darwin::alloc("NSView");
  }
  ~bench() {
    s.destroyAccess();
    darwin::release(s.view);
    forgetNotices();
  }
};

void minimum(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(false);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void BM_FirstExport(benchmark::State& state) {
  setUp();
  const auto tree = snapshot(10);
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto b = std::make_unique<bench>();
      const long before = setterCalls();
      state.ResumeTiming();
      b->s.UpdateAccessibility(tree);
      state.PauseTiming();
      calls = setterCalls() - before;
    }
    state.ResumeTiming();
  }
  state.counters["setters"] = double(calls);
}
BENCHMARK(BM_FirstExport)->Apply(minimum);

// Applies a and b in turn after a first export of a.
void reapply(benchmark::State& state, double changed) {
  setUp();
  const auto a = snapshot(10), b = snapshot(changed);
  bench x;
  x.s.UpdateAccessibility(a);
  bool flip = false;
  long calls = 0;
  for (auto _ : state) {
    const long before = setterCalls();
    darwin::withPool([&] { x.s.UpdateAccessibility(flip ? a : b); });
    calls = setterCalls() - before;
    flip = !flip;
  }
  state.counters["setters"] = double(calls);
}

void BM_ReapplyUnchanged(benchmark::State& state) { reapply(state, 10); }
BENCHMARK(BM_ReapplyUnchanged)->Apply(minimum);

void BM_ReapplyOneValueChanged(benchmark::State& state) { reapply(state, 11); }
BENCHMARK(BM_ReapplyOneValueChanged)->Apply(minimum);

}  // namespace
