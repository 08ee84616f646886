// The renderer against Cairo (pixman) on the same 2880 × 1800 frames, in one run:
// large rounded rectangles with linear gradients and translucent solids, many
// small rounded rectangles, a card with a wide blurred shadow, and rotated cards.
// BM_Raster/<scene>/<workers> (0 workers: every processor) and BM_Cairo/<scene>
// draw the same scene description; compare their times per scene. Cairo has no
// blur of its own: its shadow is a rasterised mask blurred by three box passes
// each way (about the same Gaussian), painted through cairo_mask_surface.
//
// BM_Cards/<paints>/<workers> and BM_CairoCards draw a 1440 × 900 point window
// at scale 2 full of cards (bordered, some clipped, continuous corners) whose
// heads carry the paints the toolkit's cards use: Oklab linear and stop
// gradients and conic gradients (paints 0), or the same window with every head
// a plain sRGB linear gradient (paints 1). Cairo draws its nearest: linear
// gradients with the same stops, a radial gradient with the stops in place of a
// conic one (it has no conic gradient but a mesh), circular corners.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ruvi/internal/raster/cards_bench.hpp"
#include "ruvi/internal/raster/frames_bench.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace {

using namespace ruvi;

constexpr int kW = 2880, kH = 1800;
constexpr scene::Color kPaper{246, 244, 240, 255};

// One rounded rectangle of a scene, drawn alike by both.
struct Box {
  scene::Rect r;
  float radius = 0;
  scene::Color c1, c2;
  bool gradient = false;  // linear from the top-left to the bottom-right corner
  float degrees = 0;      // turned about its centre
};

struct Shadow {
  scene::Rect card;
  float radius = 0, blur = 0, dy = 0;  // blur: twice the Gaussian's deviation
  scene::Color color;
};

struct Description {
  std::vector<Box> boxes;
  std::vector<Shadow> shadows;  // drawn before the boxes
};

// A small deterministic generator, so both sides draw the same scene.
struct Rand {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  float in(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() >> 8) / 16777216.0f; }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
};

Description Describe(int which) {
  Description d;
  Rand rnd{12345u + static_cast<uint32_t>(which)};
  switch (which) {
    case 0:  // 350 large rounded rectangles: half gradients, a third of the solids translucent
      for (int i = 0; i < 350; i++) {
        Box b;
        const float w = rnd.in(240, 720), h = rnd.in(160, 480);
        b.r = {rnd.in(0, kW - w), rnd.in(0, kH - h), w, h};
        b.radius = rnd.in(8, 32);
        b.c1 = {rnd.byte(), rnd.byte(), rnd.byte(), 255};
        b.c2 = {rnd.byte(), rnd.byte(), rnd.byte(), 255};
        b.gradient = i % 2 == 0;
        if (!b.gradient && i % 3 == 1) b.c1.A = 140;
        d.boxes.push_back(b);
      }
      break;
    case 1:  // 5,000 small rounded rectangles
      for (int i = 0; i < 5000; i++) {
        Box b;
        b.r = {rnd.in(0, kW - 24), rnd.in(0, kH - 24), 24, 24};
        b.radius = 6;
        b.c1 = {rnd.byte(), rnd.byte(), rnd.byte(), static_cast<uint8_t>(i % 3 == 0 ? 160 : 255)};
        d.boxes.push_back(b);
      }
      break;
    case 2: {  // one card with a wide soft shadow
      const scene::Rect card{840, 500, 1200, 800};
      d.shadows.push_back({card, 24, 48, 16, {0, 0, 0, 90}});
      d.boxes.push_back({card, 24, {255, 255, 255, 255}, {}, false, 0});
      break;
    }
    default:  // 24 rotated cards
      for (int i = 0; i < 24; i++) {
        Box b;
        const float cx = 240 + 480.0f * static_cast<float>(i % 6), cy = 225 + 450.0f * static_cast<float>(i / 6);
        b.r = {cx - 200, cy - 130, 400, 260};
        b.radius = 16;
        b.c1 = {rnd.byte(), rnd.byte(), rnd.byte(), 255};
        b.degrees = 5 + 13.0f * static_cast<float>(i);
        d.boxes.push_back(b);
      }
      break;
  }
  return d;
}

const char* kNames[] = {"gradients", "small_rects", "shadow", "rotated_cards"};

scene::Scene ToScene(const Description& d) {
  scene::Scene s;
  s.Reset(kW, kH, kPaper);
  for (const Shadow& sh : d.shadows) {
    scene::Op op;
    op.Kind = scene::KindShadow;
    op.Rect = {sh.card.X, sh.card.Y + sh.dy, sh.card.W, sh.card.H};
    op.Radii = {sh.radius, sh.radius, sh.radius, sh.radius};
    op.Blur = sh.blur;
    op.Color = sh.color;
    op.Cast = sh.card;  // the card hides the shadow under it
    op.CastRadii = op.Radii;
    s.Ops.push_back(op);
  }
  for (const Box& b : d.boxes) {
    scene::Op op;
    op.Rect = b.r;
    op.Radii = {b.radius, b.radius, b.radius, b.radius};
    op.Color = b.c1;
    if (b.gradient) {
      op.Paint = scene::PaintLinear;
      op.Color2 = b.c2;
      op.Gradient = {b.r.X, b.r.Y, b.r.X + b.r.W, b.r.Y + b.r.H};
    }
    if (b.degrees != 0) {
      const float cx = b.r.X + b.r.W / 2, cy = b.r.Y + b.r.H / 2;
      op.Transform = scene::Translation(cx, cy).Mul(scene::Rotation(b.degrees)).Mul(scene::Translation(-cx, -cy));
    }
    s.Ops.push_back(op);
  }
  return s;
}

void RoundedRect(cairo_t* cr, const scene::Rect& r, double radius) {
  const double x = r.X, y = r.Y, w = r.W, h = r.H;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void SetColor(cairo_t* cr, scene::Color c) { cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0); }

// One box-blur pass of radius r along rows (dx 1) or columns of an A8 mask.
void BoxPass(std::vector<uint8_t>& m, std::vector<uint8_t>& tmp, int w, int h, int stride, int r, bool rows) {
  const int n = rows ? h : w, len = rows ? w : h;
  const int step = rows ? 1 : stride, lineStep = rows ? stride : 1;
  const uint32_t div = static_cast<uint32_t>(2 * r + 1);
  tmp.resize(static_cast<size_t>(len));
  for (int l = 0; l < n; l++) {
    uint8_t* p = m.data() + l * lineStep;
    for (int i = 0; i < len; i++) tmp[static_cast<size_t>(i)] = p[i * step];
    uint32_t sum = 0;
    for (int i = -r; i <= r; i++) sum += (i >= 0 && i < len) ? tmp[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < len; i++) {
      p[i * step] = static_cast<uint8_t>((sum + div / 2) / div);
      const int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= tmp[static_cast<size_t>(out)];
      if (in < len) sum += tmp[static_cast<size_t>(in)];
    }
  }
}

struct CairoPeer {
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  std::vector<uint8_t> mask, tmp;
  ~CairoPeer() { cairo_surface_destroy(frame); }

  void Draw(const Description& d) {
    cairo_t* cr = cairo_create(frame);
    SetColor(cr, kPaper);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const Shadow& sh : d.shadows) DrawShadow(cr, sh);
    for (const Box& b : d.boxes) {
      cairo_save(cr);
      if (b.degrees != 0) {
        const double cx = b.r.X + b.r.W / 2, cy = b.r.Y + b.r.H / 2;
        cairo_translate(cr, cx, cy);
        cairo_rotate(cr, b.degrees * M_PI / 180);
        cairo_translate(cr, -cx, -cy);
      }
      RoundedRect(cr, b.r, b.radius);
      if (b.gradient) {
        cairo_pattern_t* g = cairo_pattern_create_linear(b.r.X, b.r.Y, b.r.X + b.r.W, b.r.Y + b.r.H);
        cairo_pattern_add_color_stop_rgba(g, 0, b.c1.R / 255.0, b.c1.G / 255.0, b.c1.B / 255.0, b.c1.A / 255.0);
        cairo_pattern_add_color_stop_rgba(g, 1, b.c2.R / 255.0, b.c2.G / 255.0, b.c2.B / 255.0, b.c2.A / 255.0);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
      } else {
        SetColor(cr, b.c1);
        cairo_fill(cr);
      }
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(frame);
  }

  // The shape rasterised into an A8 mask grown by three deviations, blurred by
  // three box passes each way, then painted with the shadow colour.
  void DrawShadow(cairo_t* cr, const Shadow& sh) {
    const double sigma = sh.blur * 0.5;
    const int m = static_cast<int>(std::ceil(3 * sigma));
    const int w = static_cast<int>(sh.card.W) + 2 * m, h = static_cast<int>(sh.card.H) + 2 * m;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    mask.assign(static_cast<size_t>(stride * h), 0);
    cairo_surface_t* ms = cairo_image_surface_create_for_data(mask.data(), CAIRO_FORMAT_A8, w, h, stride);
    cairo_t* mc = cairo_create(ms);
    RoundedRect(mc, {static_cast<float>(m), static_cast<float>(m), sh.card.W, sh.card.H}, sh.radius);
    cairo_fill(mc);
    cairo_destroy(mc);
    cairo_surface_flush(ms);
    // Three box passes of width about sigma × sqrt(12 / 3) + 1 approximate the Gaussian.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; pass++) {
      BoxPass(mask, tmp, w, h, stride, r, true);
      BoxPass(mask, tmp, w, h, stride, r, false);
    }
    cairo_surface_mark_dirty(ms);
    SetColor(cr, sh.color);
    cairo_mask_surface(cr, ms, sh.card.X - m, sh.card.Y + sh.dy - m);
    cairo_surface_destroy(ms);
  }
};

void BM_Raster(benchmark::State& state) {
  const scene::Scene s = ToScene(Describe(static_cast<int>(state.range(0))));
  raster::bench::WholeFrames(state, s, static_cast<int>(state.range(1)));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_Cairo(benchmark::State& state) {
  const Description d = Describe(static_cast<int>(state.range(0)));
  CairoPeer peer;
  peer.Draw(d);
  for (auto _ : state) {
    peer.Draw(d);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(peer.frame));
  }
  state.SetLabel(kNames[state.range(0)]);
}

// ---- the card window ----

using raster::bench::Card;
using raster::bench::CardWindow;
using raster::bench::Cards;
using raster::bench::kBlue;
using raster::bench::kCardStops;
using raster::bench::kRose;

void AddStops(cairo_pattern_t* g) {
  for (const scene::Stop& st : kCardStops)
    cairo_pattern_add_color_stop_rgba(g, st.At, st.Color.R / 255.0, st.Color.G / 255.0, st.Color.B / 255.0, 1);
}

void CairoCardWindow(cairo_surface_t* frame, const std::vector<Card>& cards) {
  cairo_t* cr = cairo_create(frame);
  SetColor(cr, kPaper);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  auto fill = [&](scene::Rect r, scene::Color c, float radius) {
    if (radius > 0) RoundedRect(cr, r, radius);
    else cairo_rectangle(cr, r.X, r.Y, r.W, r.H);
    SetColor(cr, c);
    cairo_fill(cr);
  };
  auto border = [&](scene::Rect r, scene::Color c, float radius, bool dashed) {
    RoundedRect(cr, {r.X + 1, r.Y + 1, r.W - 2, r.H - 2}, radius - 1);
    SetColor(cr, c);
    cairo_set_line_width(cr, 2);
    const double dash = 6;
    cairo_set_dash(cr, &dash, dashed ? 1 : 0, 0);
    cairo_stroke(cr);
  };
  fill({0, 0, 480, 1800}, {232, 230, 226, 255}, 0);
  fill({480, 0, 2400, 104}, {250, 250, 250, 255}, 0);
  for (int i = 0; i < 24; i++) fill({24, 140 + 60.0f * i, 432, 48}, {0, 0, 0, 20}, 12);
  for (const Card& c : cards) {
    cairo_save(cr);
    const scene::Rect box{c.x, c.y, 360, 180};
    if (c.clipped) {
      RoundedRect(cr, box, 20);
      cairo_clip(cr);
    }
    fill(box, {255, 255, 255, 255}, 20);
    border(box, {0, 0, 0, 30}, 20, false);
    const scene::Rect head{c.x + 16, c.y + 16, 328, 60};
    cairo_pattern_t* g = nullptr;
    if (c.head == scene::PaintConic || c.head == scene::PaintConicOklab) {
      g = cairo_pattern_create_radial(c.x + 180, c.y + 46, 0, c.x + 180, c.y + 46, 170);
      AddStops(g);
    } else {
      g = cairo_pattern_create_linear(head.X, head.Y, head.X + head.W, head.Y + head.H);
      if (c.head == scene::PaintStopsOklab) {
        AddStops(g);
      } else {
        cairo_pattern_add_color_stop_rgb(g, 0, kRose.R / 255.0, kRose.G / 255.0, kRose.B / 255.0);
        cairo_pattern_add_color_stop_rgb(g, 1, kBlue.R / 255.0, kBlue.G / 255.0, kBlue.B / 255.0);
      }
    }
    RoundedRect(cr, head, 12);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    for (int k = 0; k < 3; k++) fill({c.x + 16, c.y + 92 + 26.0f * k, 300 - 60.0f * k, 16}, {60, 60, 67, 60}, 8);
    border({c.x + 280, c.y + 130, 64, 32}, kBlue, 16, c.dashed);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(frame);
}

void BM_Cards(benchmark::State& state) {
  const bool toolkit = state.range(0) == 0;
  raster::bench::WholeFrames(state, CardWindow(toolkit), static_cast<int>(state.range(1)));
  state.SetLabel(toolkit ? "oklab_conic" : "srgb_linear");
}

// The toolkit's paints on one worker with spans held to four lanes: what the
// eight lanes of processors with AVX2 gain.
void BM_CardsFourLanes(benchmark::State& state) {
  raster::AllowWideLanes(false);
  raster::bench::WholeFrames(state, CardWindow(true), 1);
  raster::AllowWideLanes(true);
  state.SetLabel("oklab_conic");
}

void BM_CairoCards(benchmark::State& state) {
  const std::vector<Card> cards = Cards(true);
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  CairoCardWindow(frame, cards);
  for (auto _ : state) {
    CairoCardWindow(frame, cards);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(frame));
  }
  cairo_surface_destroy(frame);
  state.SetLabel("nearest");
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Each scene on one worker, on every processor, and with Cairo (one thread).
void Scenes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 4; i++) b->Args({i, 1})->Args({i, 0});
}
BENCHMARK(BM_Raster)->Apply(Scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_Cairo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_Cards)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_CardsFourLanes)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_CairoCards)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);

}  // namespace
