// Paint-only frames of a blurred card (its layer reused, re-recorded every frame)
// beside a text in a running numeric roll, the clock moving 16 ms a frame. A
// steady frame allocates nothing (the global allocator is counted).
#include <benchmark/benchmark.h>

#include <chrono>

#define BASE_NEWCOUNT_READER
#include "base/newcount.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/texttest.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

void BM_BlurredCardBesideRoll(benchmark::State& s) {
  text::testing::fakeSystem<testing::inkEngine> fs;  // glyphs with ink
  testing::testWindow w;
  w.e->text = &fs.sys;
  w.h.sizeValue = {300, 120, 2};
  // A roll that outlasts any run of the benchmark.
  auto slow = std::make_shared<Animation>();
  slow->Duration = std::chrono::hours(1000);
  slow->Ease = Linear;
  timePoint now = timePoint{} + 1s;
  const auto build = [&](const char* number) {
    w.beginFrame();
    w.pass([&](Context&) {
      context& c = w.c();
      c.now = now;
      c.root->Padding(10)->Gap(10)->Row();
      node* card = c.newElement(kindBox);
      card->Width(120)->Height(80)->Radius(12)->Background(RGB(60, 110, 200))->Blur(3);
      c.children(card, [&] {
        node* t = c.newElement(kindText);
        t->text = "Card";
      });
      node* roll = c.newElement(kindText);
      roll->text = number;
      ui::ContentTransition tr;
      tr.Numeric = true;
      tr.Animation = slow;
      roll->ContentTransition(tr);
      layoutTree(c.root, c.w, c.h);
      w.e->paint(c.root, c.w, c.h, 2);
    });
  };
  build("1,234");
  build("1,299");  // the roll starts; the frame stays open for paint-only frames
  context& c = w.c();
  now += 16ms;
  c.now = now;
  w.e->paint(c.root, c.w, c.h, 2);
  const int64_t before = base::NewCount();
  for (auto _ : s) {
    now += 16ms;
    c.now = now;
    w.e->paint(c.root, c.w, c.h, 2);
    benchmark::DoNotOptimize(w.e->scene.Ops.data());
  }
  const int64_t allocs = base::NewCount() - before;
  s.counters["ops"] = static_cast<double>(w.e->scene.Ops.size());
  s.counters["allocs"] = static_cast<double>(allocs);
  w.endFrame();
  if (allocs) s.SkipWithError("a steady frame allocated");
}
BENCHMARK(BM_BlurredCardBesideRoll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::ui
