/*
 * Measures the CPU renderer redrawing whole frames at several CPU counts. One scene is a card on a
 * blurred shadow, the other a screen full of glyphs, with and without a text contrast setting.
 * Scenes are built before timing starts, then run renders the same one repeatedly with a single
 * renderer, so its setup stays outside the loop.
 */
#include <benchmark/benchmark.h>

#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/team.hpp"

namespace {

using namespace ruvi;

// A 1200 × 800 frame with one card on a soft shadow of Blur 48 cast by the card.
scene::Scene ShadowedCard() {
  scene::Scene s;
  s.Reset(1200, 800, {246, 244, 240, 255});
  scene::Op shadow;
  shadow.Kind = scene::KindShadow;
  shadow.Rect = {300, 224, 600, 400};
  shadow.Radii = {24, 24, 24, 24};
  shadow.Continuous = true;
  shadow.Color = {0, 0, 0, 90};
  shadow.Blur = 48;
  shadow.Cast = {300, 200, 600, 400};
  shadow.CastRadii = shadow.Radii;
  s.Ops.push_back(shadow);
  scene::Op card;
  card.Rect = shadow.Cast;
  card.Radii = shadow.Radii;
  card.Continuous = true;
  card.Color = {255, 255, 255, 255};
  s.Ops.push_back(card);
  return s;
}

// A 2880 × 1800 frame filled with 56 lines of 200 glyphs of 12 × 14 texels from a
// mask atlas of 64 different glyphs.
struct GlyphScreen {
  scene::Atlas mask = scene::NewAtlas(1, 256, 64);
  scene::Scene s;
  explicit GlyphScreen(bool corrected) {
    // Fills the atlas with repeatable noise from bits 24 to 31 of the product: texel 1 gets 0x9E,
    // texel 2 gets 0x3C.
    for (size_t i = 0; i < mask.Pix.size(); i++) mask.Pix[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    s.Reset(2880, 1800, {255, 255, 255, 255});
    // The scene points at this object's own atlas, so a GlyphScreen must stay in place and outlive
    // the rendering; a copy's scene would still refer to the original's atlas.
    s.MaskAtlas = &mask;
    if (corrected) s.Text.Contrast = 0.3f;
    for (int line = 0; line < 56; line++) {
      scene::Op run;
      run.Kind = scene::KindGlyphs;
      run.Start = static_cast<int32_t>(s.Glyphs.size());
      for (int i = 0; i < 200; i++) {
        scene::Glyph g;
        // The step is a whole 14 pixels, so the glyphs keep the fractional offset of 0.3 and none
        // lands on the pixel grid.
        g.X = 20.3f + 14 * static_cast<float>(i);
        g.Y = 20 + 32 * static_cast<float>(line);
        g.W = 12, g.H = 14, g.UW = 12, g.VH = 14;
        g.U = static_cast<uint16_t>(((line + i) % 16) * 16);
        g.V = static_cast<uint16_t>(((line * 7 + i) % 4) * 16);
        g.Color = {28, 28, 30, 255};
        s.Glyphs.push_back(g);
      }
      run.End = static_cast<int32_t>(s.Glyphs.size());
      s.Ops.push_back(run);
    }
  }
};

void run(benchmark::State& state, const scene::Scene& s) {
  raster::SetCPUCount(static_cast<int>(state.range(0)));
  raster::Renderer r;
  for (auto _ : state) {
    r.Invalidate();  // the same scene again would draw nothing
    benchmark::DoNotOptimize(r.Render(s).data());
  }
  raster::SetCPUCount(0);
  // Items are frame pixels, 960000 per iteration for the card, which makes rates comparable
  // between frame sizes.
  state.SetItemsProcessed(state.iterations() * s.Width * s.Height);
}

void BM_ShadowedCard(benchmark::State& state) { run(state, ShadowedCard()); }
void BM_GlyphScreen(benchmark::State& state) {
  GlyphScreen g(false);
  run(state, g.s);
}
void BM_GlyphScreenCorrected(benchmark::State& state) {
  GlyphScreen g(true);
  run(state, g.s);
}

// Arg is the CPU count run passes on. Wall time is used because CPU time of the calling thread
// would miss work done on others.
BENCHMARK(BM_ShadowedCard)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlyphScreen)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlyphScreenCorrected)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
