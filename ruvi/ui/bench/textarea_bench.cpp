// Frames of a 300 × 400 point text area over 1,000 and 100,000 paragraphs. A
// scroll frame should cost the same at both sizes (within 1.3×): only the visible
// paragraphs are shaped and cached layouts never exceed the visible range + 512.
// A keystroke frame at 100,000 paragraphs (about 5 MB) should stay under 8 ms, the
// copies of the text being its only part that grows with the text.
#include <benchmark/benchmark.h>

#include <string>

#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/text/textarea.hpp"

namespace ruvi::ui {
namespace {

// Paragraphs of about 50 characters, every seventh long enough to wrap.
std::string areaBenchText(int count) {
  std::string s;
  for (int i = 0; i < count; i++) {
    s += "Paragraph ";
    s += std::to_string(i);
    s += " of the text area under test.";
    if (i % 7 == 0) s += " This one goes on long enough to wrap onto a second row of the area.";
    if (i + 1 < count) s += '\n';
  }
  return s;
}

struct areaBenchRig {
  text::testing::fakeSystem<text::testing::fakeEngine> fs;
  testing::testWindow win;
  std::shared_ptr<textEditor> ed = std::make_shared<textEditor>();
  area* a = nullptr;
  uint64_t id = 0;
  explicit areaBenchRig(int paragraphs) {
    win.e->text = &fs.sys;
    win.h.sizeValue = {300, 400, 2};
    ed->multiline = true;
    ed->now = [] { return textEditor::clock::time_point{}; };  // one typing step
    ed->setText(areaBenchText(paragraphs));
    a = makeArea(*ed);
    a->sys = &fs.sys;
    frame();
    win.e->focused = id;
  }
  // Build, layout, the area's placement, commit and paint.
  void frame() {
    win.frame([&](Context&) {
      context& c = win.c();
      node* el = c.newElement(kindBox);
      el->width = {300, unitPoints};
      el->height = {400, unitPoints};
      el->st->editor = ed;
      id = el->id;
      el->Draw([this, el](Painter& p, Rect) { a->paint(el, p, el->x, el->y); });
      layoutTree(c.root, c.w, c.h);
      a->layout(el, 300, 400);
      win.e->commit(c.root, c.w, c.h);
      fs.sys.BeginFrame();
      win.e->paint(c.root, c.w, c.h, 2);
    });
  }
};

void BM_TextAreaScrollFrame(benchmark::State& s) {
  areaBenchRig r(static_cast<int>(s.range(0)));
  double y = 0, step = 173;
  const double span = 10000;  // a stretch scrolled back and forth, inside both texts
  int most = 0;
  for (auto _ : s) {
    y += step;
    if (y > span || y < 0) step = -step;
    r.win.e->states.at(r.id)->scrollY = y;
    r.frame();
    most = std::max(most, r.a->laid);
  }
  s.counters["visible"] = r.a->last - r.a->first + 1;
  s.counters["laid_max"] = most;
  if (most > r.a->last - r.a->first + 1 + area::kSpare + 64) s.SkipWithError("cached layouts beyond the bound");
}
BENCHMARK(BM_TextAreaScrollFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TextAreaKeystrokeFrame(benchmark::State& s) {
  areaBenchRig r(static_cast<int>(s.range(0)));
  r.ed->move(r.ed->buf.start(r.a->count() / 2) + 3, false);
  r.frame();
  for (auto _ : s) {
    r.ed->insert("x");
    r.frame();
  }
  s.counters["bytes"] = static_cast<double>(r.ed->buf.byteLen());
}
BENCHMARK(BM_TextAreaKeystrokeFrame)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvi::ui
