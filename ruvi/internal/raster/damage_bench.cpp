/*
 * Measures what a frame costs the renderer when everything, one small element or nothing has
 * changed, and separately what a clip mask costs. The three frame benchmarks build the same scene
 * and render it once before the timed loop, which keeps the first, whole frame out of the figures.
 * Their loops then differ in what happens between renders: the remembered frame is dropped, one
 * operation is recoloured, or the scene is left alone.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "ruvi/internal/raster/clipmask.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace {

using namespace ruvi;

// A 1440 × 900 window: a sidebar list, cards with shadows and a long table of
// text rows drawn from a glyph atlas: about 220 operations and 5,000 glyphs.
struct Window {
  scene::Atlas atlas = scene::NewAtlas(1, 256, 256);
  scene::Scene s;
  size_t badge = 0;  // a small element that blinks

  Window() {
    std::vector<uint8_t> cell(64);
    for (int g = 0; g < 16; g++) {
      for (size_t k = 0; k < cell.size(); k++) cell[k] = static_cast<uint8_t>((k * 37 + static_cast<size_t>(g) * 11) % 255);
      atlas.Put(g * 8, 0, 7, 9, cell, 8);
    }
    s.Reset(1440, 900, {246, 244, 240, 255});
    // The scene points at this object's own atlas, so a copied or moved Window would still refer
    // to the old one.
    s.MaskAtlas = &atlas;
    auto fill = [&](scene::Rect r, scene::Color c, float radius) {
      scene::Op op;
      op.Rect = r;
      op.Color = c;
      op.Radii = {radius, radius, radius, radius};
      s.Ops.push_back(op);
    };
    auto text = [&](float x, float y, int n) {
      scene::Op op;
      op.Kind = scene::KindGlyphs;
      op.Start = static_cast<int32_t>(s.Glyphs.size());
      for (int i = 0; i < n; i++) {
        scene::Glyph g;
        g.X = x + 7.0f * static_cast<float>(i);
        g.Y = y;
        g.W = 7;
        g.H = 9;
        g.U = static_cast<uint16_t>(8 * ((i * 7 + static_cast<int>(y)) % 16));
        g.UW = 7;
        g.VH = 9;
        g.Color = {30, 30, 30, 255};
        s.Glyphs.push_back(g);
      }
      // Start and End form a half-open range into s.Glyphs: the first sidebar row takes 0 to 18
      // and the next starts at 18.
      op.End = static_cast<int32_t>(s.Glyphs.size());
      s.Ops.push_back(op);
    };
    fill({0, 0, 240, 900}, {232, 230, 226, 255}, 0);
    for (int i = 0; i < 30; i++) text(16, 20 + 28.0f * static_cast<float>(i), 18);
    for (int c = 0; c < 4; c++) {
      scene::Op shadow;
      shadow.Kind = scene::KindShadow;
      shadow.Rect = {270 + 290.0f * static_cast<float>(c), 24, 260, 120};
      shadow.Radii = {12, 12, 12, 12};
      shadow.Blur = 16;
      shadow.Color = {0, 0, 0, 60};
      s.Ops.push_back(shadow);
      fill(shadow.Rect, {255, 255, 255, 255}, 12);
      text(shadow.Rect.X + 16, 40, 30);
    }
    for (int row = 0; row < 40; row++) {
      const float y = 170 + 18.0f * static_cast<float>(row);
      if (row % 2) fill({260, y, 1160, 18}, {0, 0, 0, 8}, 0);
      for (int col = 0; col < 4; col++) text(270 + 290.0f * static_cast<float>(col), y + 4, 30);
    }
    // Read before the append, so it is the index the badge is about to get.
    badge = s.Ops.size();
    fill({1400, 12, 16, 16}, {255, 59, 48, 255}, 8);
  }
};

// Argument: the processors the renderer may use (0: all of them).
void BM_FullFrame(benchmark::State& state) {
  raster::SetCPUCount(static_cast<int>(state.range(0)));
  Window w;
  raster::Renderer r;
  r.Render(w.s);
  for (auto _ : state) {
    // Without this the unchanged scene would leave nothing to redraw, as in BM_Unchanged.
    r.Invalidate();
    r.Render(w.s);
    benchmark::DoNotOptimize(r.Image.Pix.data());
  }
  state.counters["ops"] = static_cast<double>(w.s.Ops.size());
  // The setting outlives this function, so it is put back for the benchmarks that run later.
  raster::SetCPUCount(0);
}
// Wall time is used because the calling thread's CPU time would miss work done on other threads.
BENCHMARK(BM_FullFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The badge is built with green 59 and the first pass sets 200, so every pass differs from the
// frame before it.
void BM_OneSmallChange(benchmark::State& state) {
  Window w;
  raster::Renderer r;
  r.Render(w.s);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    w.s.Ops[w.badge].Color.G = on ? 200 : 59;
    const auto damage = r.Render(w.s);
    benchmark::DoNotOptimize(damage.data());
  }
}
BENCHMARK(BM_OneSmallChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Unchanged(benchmark::State& state) {
  Window w;
  raster::Renderer r;
  r.Render(w.s);
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(w.s).data());
}
BENCHMARK(BM_Unchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each call receives the mask the previous one returned; the first starts from null.
void BM_ClipMask(benchmark::State& state) {
  std::vector<scene::ClipShape> clips{{{40, 30, 900, 600}, {24, 24, 24, 24}, {}, true},
                                      {{100, 80, 700, 500}, {}, scene::Rotation(3)}};
  std::shared_ptr<scene::Image> m;
  for (auto _ : state) m = raster::ClipMask(m, clips, {0, 0, 1024, 768});
}
BENCHMARK(BM_ClipMask)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
