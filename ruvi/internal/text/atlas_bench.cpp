// The painter's per-frame glyph requests for a screen of text: 2000 glyphs, all cached.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {
namespace {

// Hands out a small coverage bitmap for every glyph, with the CoreText engine's
// subpixel positions for 13-point text at scale 2.
class benchEngine : public stubEngine {
 public:
  bitmap glyph(const FontRef&, std::uint32_t id, float, float, Shade, bool) override {
    bitmap b;
    b.w = 8 + id % 5;
    b.h = 12;
    b.top = -10;
    b.pix.assign(static_cast<std::size_t>(b.w * b.h), static_cast<std::uint8_t>(id));
    return b;
  }
  std::pair<int, bool> positions(const FontRef&, float, bool) override { return {3, false}; }
};

void BM_GlyphScreenCached(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<benchEngine>());
  auto regular = std::make_shared<Font>(Font{.Size = 13, .shaded = true});
  auto bold = std::make_shared<Font>(Font{.Size = 13, .shaded = true});
  struct request {
    FontRef font;
    std::uint32_t id;
    float x;
  };
  // 50 lines of 40 glyphs; ids of a Latin alphabet, advances with fractions.
  std::vector<request> screen;
  const char* text = "The quick brown fox jumps over the lazy dog; 0123456789";
  for (int line = 0; line < 50; ++line) {
    float x = 12;
    for (int k = 0; k < 40; ++k) {
      const char c = text[(line * 7 + k) % 55];
      screen.push_back({line % 5 == 0 ? bold : regular, static_cast<std::uint32_t>(c), x});
      x += 14.37f + static_cast<float>(c % 7) * 0.61f;
    }
  }
  auto frame = [&] {
    sys.BeginFrame();
    for (const request& r : screen) benchmark::DoNotOptimize(sys.Glyph(r.font, r.id, 2, r.x, 1, false));
    sys.EndFrame();
  };
  frame();  // fills the caches
  for (auto _ : state) frame();
  state.counters["per_glyph"] = benchmark::Counter(static_cast<double>(state.iterations() * screen.size()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlyphScreenCached);

}  // namespace
}  // namespace ruvi::text
