// A window scene of 10,000 ops built frame after frame: the cost per op, the
// allocations of a steady build (the global allocator is counted), the number of
// batches and the share of plain-class instances.
#include <benchmark/benchmark.h>

#include "base/newcount.hpp"
#include "ruvi/internal/gpu/gpu.hpp"

namespace ruvi::gpu {
namespace {

constexpr int kOps = 10000;

struct Window {
  scene::Scene s;
  scene::Atlas mask{1, 1024, 1024};
  scene::Atlas color{4, 512, 512};
  std::vector<std::shared_ptr<scene::Image>> images;
};

scene::Op op(scene::Kind k, scene::Rect r) {
  scene::Op o;
  o.Kind = k;
  o.Rect = r;
  return o;
}

// Cards in a scrolling list: each a clip with a shadow, a bordered rounded panel,
// a label, an icon and a nested clip with a plain fill; every tenth card rotated.
std::unique_ptr<Window> NewWindow() {
  auto w = std::make_unique<Window>();
  scene::Scene& s = w->s;
  s.Width = 1600;
  s.Height = 1200;
  s.MaskAtlas = &w->mask;
  s.ColorAtlas = &w->color;
  for (int i = 0; i < 8; i++) w->images.push_back(scene::NewImageRGBA(32, 32));
  s.Ops.push_back(op(scene::KindFill, {0, 0, 1600, 1200}));
  s.Ops.back().Color = {240, 240, 240, 255};
  for (int card = 0; static_cast<int>(s.Ops.size()) < kOps; card++) {
    const float x = static_cast<float>(20 + (card % 6) * 260), y = static_cast<float>(10 + (card / 6 % 20) * 58);
    scene::Op clip = op(scene::KindPushClip, {x, y, 250, 56});
    if (card % 10 == 9) clip.Transform = scene::Rotation(2);
    if (card % 7 == 3) clip.Radii = {6, 6, 6, 6};
    s.Ops.push_back(clip);
    scene::Op shadow = op(scene::KindShadow, {x + 2, y + 2, 240, 50});
    shadow.Cast = {x + 4, y + 4, 236, 46};
    shadow.Blur = 4;
    shadow.Color = {0, 0, 0, 60};
    s.Ops.push_back(shadow);
    scene::Op panel = op(scene::KindFill, {x + 4, y + 4, 236, 46});
    panel.Radii = {6, 6, 6, 6};
    panel.Color = {255, 255, 255, 255};
    panel.Border = {1, 1, 1, 1};
    panel.BorderColor = {200, 200, 200, 255};
    s.Ops.push_back(panel);
    scene::Op label = op(scene::KindGlyphs, {});
    label.Start = static_cast<int32_t>(s.Glyphs.size());
    for (int g = 0; g < 8; g++) {
      scene::Glyph gl;
      gl.X = x + 50 + static_cast<float>(g) * 7.3f;
      gl.Y = y + 12;
      gl.U = static_cast<uint16_t>(g * 10);
      gl.UW = 7;
      gl.VH = 11;
      gl.Color = {20, 20, 20, 255};
      s.Glyphs.push_back(gl);
    }
    label.End = static_cast<int32_t>(s.Glyphs.size());
    s.Ops.push_back(label);
    scene::Op icon = op(scene::KindImage, {x + 12, y + 12, 24, 24});
    icon.Image = w->images[static_cast<size_t>(card) % w->images.size()];
    icon.Src = {0, 0, 32, 32};
    s.Ops.push_back(icon);
    s.Ops.push_back(op(scene::KindPushClip, {x + 150, y + 8, 80, 40}));
    scene::Op badge = op(scene::KindFill, {x + 160, y + 14, 60, 20});
    badge.Color = {30, 120, 220, 255};
    s.Ops.push_back(badge);
    s.Ops.push_back(op(scene::KindPopClip, {}));
    s.Ops.push_back(op(scene::KindPopClip, {}));
  }
  s.Ops.resize(kOps);
  return w;
}

void BM_BuildWindow(benchmark::State& state) {
  auto w = NewWindow();
  Builder b;
  b.Classes = b.Opaque = b.ClipSkip = true;
  const ImageTextureFn tex = [](const std::shared_ptr<scene::Image>& img) -> Texture { return img->ID(); };
  b.Build(w->s, tex);  // first frame: storage and masks
  b.Build(w->s, tex);
  int64_t allocs = 0;
  for (auto _ : state) {
    const int64_t before = base::NewCount();
    b.Build(w->s, tex);
    allocs += base::NewCount() - before;
    benchmark::DoNotOptimize(b.Instances.data());
  }
  int64_t plain = 0;
  for (const Batch& bt : b.Batches)
    if (bt.Class == ClassPlain) plain += bt.Count;
  state.SetItemsProcessed(state.iterations() * kOps);  // ops per second
  state.counters["allocs_per_build"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["batches"] = static_cast<double>(b.Batches.size());
  state.counters["instances"] = static_cast<double>(b.Instances.size());
  state.counters["plain_share"] = static_cast<double>(plain) / static_cast<double>(b.Instances.size());
  state.counters["masks"] = static_cast<double>(b.maskSlots.size());
  state.counters["culled"] = b.Culled;
}
BENCHMARK(BM_BuildWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvi::gpu
