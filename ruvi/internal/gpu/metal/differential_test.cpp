// Random scenes drawn by both renderers: every scene that the public scene API can
// describe must come out the same from the CPU renderer and from the GPU renderer
// (through New and Render on the software GPU), at scale 1 and 2. Where the two
// draw differently on purpose, the scene generator knows it, because it built the
// case, and widens the tolerance of exactly the pixels concerned by a bound that
// follows from the difference.
#include <cmath>
#include <cstdint>
#include <random>

#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/transform.hpp"
#include "standin/Metal/corpus.hpp"

namespace ruvi::metal::testing {
namespace {

namespace corpus = mtlsw::testing;
using scene::Color;
using scene::Op;
using scene::Rect;

// The tolerance of every pixel both renderers draw alike: a rounding step each.
constexpr int kTolerance = 2;

// A scene with the largest channel difference allowed at each pixel.
struct Case {
  scene::Scene s;
  std::vector<int> bound;

  // Allows up to extra more at pixel (x, y).
  void widen(int64_t x, int64_t y, int extra) {
    if (x < 0 || y < 0 || x >= s.Width || y >= s.Height) return;
    int& b = bound[static_cast<size_t>(y * s.Width + x)];
    b = std::min(255, b + extra);
  }
};

// The scene generator: geometry in points, multiplied by the scale into frame
// pixels as the UI painter does.
class Gen {
 public:
  Gen(uint32_t seed, float scale, corpus::Atlases& atlases) : rng_(seed), k_(scale), atlases_(atlases) {}

  Case Make() {
    Case c;
    scene::Scene& s = c.s;
    const float w = std::floor(uni(120, 200)), h = std::floor(uni(90, 140));
    s.Reset(static_cast<int64_t>(w * k_), static_cast<int64_t>(h * k_), chance(0.8) ? corpus::kPaper : color(true));
    s.Scale = k_;
    s.MaskAtlas = &atlases_.mask;
    s.ColorAtlas = &atlases_.color;
    s.Text.Contrast = 0.3f;
    s.Text.GammaRatios = {0.1f, -0.05f, 0.2f, 0};
    s.Stops = {{{255, 59, 48, 255}, 0}, {{255, 204, 0, 200}, 0.4f}, {{52, 199, 89, 255}, 0.7f}, {{0, 122, 255, 255}, 1}};
    c.bound.assign(static_cast<size_t>(s.Width * s.Height), kTolerance);
    w_ = w;
    h_ = h;
    const int n = 6 + below(8);
    for (int i = 0; i < n; i++) one(c, 0);
    return c;
  }

 private:
  std::mt19937 rng_;
  float k_;
  corpus::Atlases& atlases_;
  float w_ = 0, h_ = 0;
  bool widened_ = false;  // some pixels have a wider bound: no backdrop may spread them

  float uni(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(rng_() >> 8) / 16777216.0f; }
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(double p) { return uni(0, 1) < p; }
  Color color(bool opaque = false) {
    return {static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
            static_cast<uint8_t>(opaque || chance(0.5) ? 255 : 60 + below(196))};
  }
  // A rectangle in frame pixels, sometimes on fractional positions.
  Rect rect(float minSide = 8, float maxSide = 80) {
    const float rw = uni(minSide, std::min(maxSide, w_ - 4)), rh = uni(minSide, std::min(maxSide, h_ - 4));
    Rect r{uni(-4, w_ - rw + 4), uni(-4, h_ - rh + 4), rw, rh};
    // Whole-pixel boxes have even sizes: a box whose centre line runs through pixel
    // centres leaves those pixels to rounding when its corner radii differ, since
    // the corner rule switches from one corner's radius to the other's there.
    if (chance(0.5)) r = {std::round(r.X), std::round(r.Y), 2 * std::round(r.W / 2), 2 * std::round(r.H / 2)};
    return {r.X * k_, r.Y * k_, r.W * k_, r.H * k_};
  }
  std::array<float, 4> radii() {
    switch (below(4)) {
      case 0:
        return {};
      case 1: {
        const float r = uni(1, 20) * k_;
        return {r, r, r, r};
      }
      default:
        return {uni(0, 20) * k_, uni(0, 20) * k_, uni(0, 20) * k_, uni(0, 20) * k_};
    }
  }
  float opacity() { return chance(0.6) ? 0 : uni(0.25f, 1); }
  // Rotation, skew or perspective about a point of the frame.
  scene::Affine transform() {
    const float cx = uni(0, w_) * k_, cy = uni(0, h_) * k_;
    scene::Affine m;
    switch (below(3)) {
      case 0:
        m = scene::Rotation(uni(-40, 40));
        break;
      case 1:
        m = scene::Matrix(1, uni(-0.3f, 0.3f), uni(-0.4f, 0.4f), 1, 0, 0);
        break;
      default:
        m = scene::Projective(1, uni(-0.1f, 0.1f), uni(-0.1f, 0.1f), 1, 0, 0, uni(-0.004f, 0.004f) / k_,
                              uni(-0.004f, 0.004f) / k_);
        break;
    }
    return scene::Translation(cx, cy).Mul(m).Mul(scene::Translation(-cx, -cy));
  }

  void paint(scene::Scene& s, Op& op) {
    op.Paint = static_cast<scene::Paint>(below(8));
    op.Color2 = color();
    const Rect& r = op.Rect;
    op.Gradient = {r.X, r.Y, r.X + r.W * uni(0.3f, 1), r.Y + r.H * uni(0, 1)};
    if (op.Paint == scene::PaintStripes) {
      const float a = uni(0, 6.28f);
      op.Gradient = {std::cos(a), std::sin(a), uni(2, 5) * k_, uni(7, 12) * k_};
    }
    if (op.Paint >= scene::PaintConic) op.Gradient = {r.X + r.W / 2, r.Y + r.H / 2, uni(0, 6), 0};
    op.Stops = {0, static_cast<int32_t>(s.Stops.size())};
  }

  Op fill(scene::Scene& s) {
    Op op = corpus::Fill(rect(), color(), radii(), chance(0.4));
    if (chance(0.4)) paint(s, op);
    if (chance(0.5)) {
      const float b = uni(0.5f, 4) * k_;
      op.Border = chance(0.6) ? std::array<float, 4>{b, b, b, b}
                              : std::array<float, 4>{uni(0, 4) * k_, uni(0, 4) * k_, uni(0, 4) * k_, uni(0, 4) * k_};
      op.BorderColor = color();
      op.Dashed = chance(0.3);
      op.BorderPaint = op.Paint != scene::PaintSolid && chance(0.4);
    }
    op.Opacity = opacity();
    return op;
  }

  Op shadow() {
    Op op;
    op.Kind = scene::KindShadow;
    op.Color = color();
    op.Color.A = static_cast<uint8_t>(40 + below(200));
    op.Continuous = chance(0.5);
    op.Blur = chance(0.15) ? uni(0, 1) : uni(1, 60) * k_;
    op.Opacity = opacity();
    const Rect box = rect(10, 70);
    const auto r = radii();
    if (chance(0.4)) {  // inner: the box and a hole moved and shrunk
      op.Inset = true;
      op.Cast = box;
      op.CastRadii = r;
      const float dx = uni(-6, 6) * k_, dy = uni(-6, 6) * k_, spread = uni(0, 4) * k_;
      op.Rect = chance(0.1) ? Rect{} : Rect{box.X + dx + spread, box.Y + dy + spread, box.W - 2 * spread, box.H - 2 * spread};
      op.Radii = r;
      return op;
    }
    const float dx = uni(-8, 8) * k_, dy = uni(-8, 8) * k_, spread = uni(-2, 4) * k_;
    op.Rect = {box.X + dx - spread, box.Y + dy - spread, box.W + 2 * spread, box.H + 2 * spread};
    op.Radii = r;
    if (chance(0.6)) {
      op.Cast = box;
      op.CastRadii = r;
    }
    return op;
  }

  Op image() {
    static const auto picture = corpus::Picture(12, 10);
    Op op;
    op.Kind = scene::KindImage;
    op.Image = picture;
    op.Src = chance(0.5) ? Rect{0, 0, 12, 10} : Rect{1, 1, 9, 7};
    if (chance(0.2)) op.Src = {op.Src.X + op.Src.W, op.Src.Y, -op.Src.W, op.Src.H};  // flipped
    op.Rect = rect(10, 60);
    if (chance(0.4)) op.Radii = radii();
    op.Pixelated = chance(0.3);
    op.Grayscale = chance(0.2);
    if (chance(0.3)) op.Color = color();
    if (chance(0.3)) op.Blur = uni(0.5f, 6) * k_;
    op.Opacity = opacity();
    return op;
  }

  std::vector<scene::Glyph> glyphs(int n, bool maskOnly) {
    std::vector<scene::Glyph> gs;
    const float x = uni(0, w_ - 40) * k_, y = uni(0, h_ - 14) * k_;
    for (int i = 0; i < n; i++) {
      scene::Glyph g = corpus::Glyph(below(2) * 16, x + static_cast<float>(i) * 9 + uni(-0.5f, 0.5f), y + uni(-0.5f, 0.5f),
                                     chance(0.7) ? Color{28, 28, 30, 255} : color());
      g.Thin = chance(0.2);
      if (!maskOnly) {
        // The colour atlas holds the colour glyph at 0 and the subpixel one at 16.
        g.Colored = chance(0.15);
        g.Subpixel = !g.Colored && chance(0.15);
        if (g.Colored) g.U = 0;
        if (g.Subpixel) g.U = 16;
      }
      gs.push_back(g);
    }
    return gs;
  }

  Op glyphRun(scene::Scene& s) {
    Op op = corpus::GlyphRun(s, glyphs(2 + below(5), false));
    if (chance(0.3)) {
      op.Paint = scene::PaintLinear;
      op.Color = color(true);
      op.Color2 = color(true);
      const float x = s.Glyphs[static_cast<size_t>(op.Start)].X;
      op.Gradient = {x, 0, x + 40, 0};
    }
    op.Opacity = opacity();
    return op;
  }

  Op effect(scene::Scene& s) {
    const bool backdrop = !widened_ && chance(0.5);
    Op op = corpus::EffectOp(s, corpus::FrostEffect(backdrop), rect(10, 60), {uni(0, 1), uni(0, 1), uni(0, 1), 1},
                             chance(0.5) ? 0 : uni(0, 12) * k_);
    op.Radii = radii();
    op.Continuous = chance(0.3);
    op.Opacity = opacity();
    return op;
  }

  // An effect painted through the glyphs of a run: text filled with the effect.
  Op maskedEffect(scene::Scene& s) {
    Op op = effect(s);
    scene::EffectOp& use = s.Effects.back();
    use.Effect = corpus::FrostEffect(false);
    const auto gs = glyphs(2 + below(4), true);
    use.Glyphs = {static_cast<int32_t>(s.Glyphs.size()), static_cast<int32_t>(s.Glyphs.size() + gs.size())};
    use.Origin = {op.Rect.X, op.Rect.Y};
    s.Glyphs.insert(s.Glyphs.end(), gs.begin(), gs.end());
    return op;
  }

  Op hole() {
    Op op = corpus::Fill(rect(6, 40), {}, radii(), chance(0.4));
    op.Kind = scene::KindHole;
    op.Opacity = opacity();
    return op;
  }

  // A canvas of its own little scene, shown as an image.
  Op canvas() {
    const int64_t cw = static_cast<int64_t>(uni(20, 50) * k_), ch = static_cast<int64_t>(uni(16, 40) * k_);
    auto img = scene::NewCanvas(cw, ch);
    img->Scene->Reset(0, 0, color(true));
    img->Scene->Ops.push_back(corpus::Fill({2 * k_, 2 * k_, static_cast<float>(cw) - 6 * k_, static_cast<float>(ch) - 6 * k_},
                                           color(), radii()));
    Op op = ShowImage(img, {std::round(uni(0, w_ - 20)) * k_, std::round(uni(0, h_ - 16)) * k_,
                            static_cast<float>(cw), static_cast<float>(ch)});
    if (chance(0.4)) op.Radii = radii();
    return op;
  }

  // A clip and what it holds; nested clips widen the bound where the GPU renderer
  // lets the enclosing clip act through its whole-pixel scissor alone.
  void clip(Case& c, int depth) {
    scene::Scene& s = c.s;
    Op push = corpus::Push(rect(30, 110), radii(), chance(0.4));
    const bool turned = chance(0.25);
    if (turned) push.Transform = transform();
    s.Ops.push_back(push);
    const size_t first = s.Ops.size();
    const int n = 1 + below(3);
    for (int i = 0; i < n; i++) one(c, depth + 1);
    s.Ops.push_back(corpus::Pop());
    // Instances under a clip nested in this one carry only the inner clip; this one
    // acts through its scissor unless it is drawn as a mask (turned, or around
    // turned content).
    bool nested = false, moved = turned;
    for (size_t i = first; i + 1 < s.Ops.size(); i++) {
      nested = nested || s.Ops[i].Kind == scene::KindPushClip;
      moved = moved || s.Ops[i].Transform.Set;
    }
    if (!nested || moved) return;
    widened_ = true;
    const auto fitted = scene::Corners(push.Rect, push.Radii, push.Continuous);
    const raster::shape sh = raster::newShape(push.Rect, fitted);
    const int64_t x0 = static_cast<int64_t>(std::floor(push.Rect.X)), y0 = static_cast<int64_t>(std::floor(push.Rect.Y));
    const int64_t x1 = static_cast<int64_t>(std::ceil(push.Rect.X + push.Rect.W));
    const int64_t y1 = static_cast<int64_t>(std::ceil(push.Rect.Y + push.Rect.H));
    for (int64_t y = y0; y < y1; y++)
      for (int64_t x = x0; x < x1; x++) {
        const float cov = raster::coverage(sh, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        // The content differs by at most what the enclosing clip takes away.
        if (cov < 1) c.widen(x, y, static_cast<int>(std::ceil(255 * (1 - cov))));
      }
  }

  void one(Case& c, int depth) {
    scene::Scene& s = c.s;
    const int kind = below(depth < 2 ? 11 : 10);
    Op op;
    switch (kind) {
      case 0:
      case 1:
        op = fill(s);
        break;
      case 2:
      case 3:
        op = shadow();
        break;
      case 4:
        op = image();
        break;
      case 5:
        op = glyphRun(s);
        break;
      case 6:
        op = effect(s);
        break;
      case 7:
        op = chance(0.5) ? maskedEffect(s) : hole();
        break;
      case 8:
        op = canvas();
        break;
      case 9:
        op = fill(s);
        op.Transform = transform();
        break;
      default:
        clip(c, depth);
        return;
    }
    if (kind != 9 && kind != 8 && op.Kind != scene::KindHole && chance(0.15)) op.Transform = transform();
    if (op.Kind == scene::KindImage && !op.Transform.Set) imageEdges(c, op.Rect);
    if (op.Kind == scene::KindImage && op.Blur > 0) blurredEdges(c, op);
    if (op.Transform.Set) transformedEdges(c, op);
    s.Ops.push_back(op);
  }

  // Within the part of a blurred image's source that does not fill a whole blurred
  // texel (at the far edges, and at both when mirrored), the CPU holds its taps to
  // whole texels and the GPU to the source rectangle less half a texel: the two
  // samples lie at most half a texel apart, and neighbouring texels of the blurred
  // image differ by at most the blur's largest weight over its total.
  void blurredEdges(Case& c, const Op& op) {
    const scene::Backdrop bd = scene::ImageBlur(op.Src, op.Image->W, op.Image->H, op.Blur);
    if (bd.Down < 2) return;
    float total = scene::BlurWeight(0, bd.Sigma);
    for (int64_t k = 1; k <= bd.Radius; k++) total += 2 * scene::BlurWeight(k, bd.Sigma);
    const int extra = static_cast<int>(std::ceil(255 * 0.5f / total)) + 1;
    // One blurred texel in frame pixels, and a pixel more.
    const Rect r = op.Transform.Set ? op.Transform.Bounds(op.Rect) : op.Rect;
    const float mx = static_cast<float>(bd.Down) * r.W / std::fabs(op.Src.W) + 1;
    const float my = static_cast<float>(bd.Down) * r.H / std::fabs(op.Src.H) + 1;
    for (int64_t y = static_cast<int64_t>(std::floor(r.Y)) - 1; y <= static_cast<int64_t>(std::ceil(r.Y + r.H)); y++)
      for (int64_t x = static_cast<int64_t>(std::floor(r.X)) - 1; x <= static_cast<int64_t>(std::ceil(r.X + r.W)); x++) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        if (std::min(px - r.X, r.X + r.W - px) < mx || std::min(py - r.Y, r.Y + r.H - py) < my) {
          widened_ = true;
          c.widen(x, y, extra);
        }
      }
  }

  // Under a transform both renderers take 4 × 4 samples near an edge, mapped from
  // the frame in different float steps: a sample on the outline within rounding
  // may fall on either side, one sixteenth of the pixel's coverage.
  void transformedEdges(Case& c, const Op& op) {
    const auto [inverse, ok] = op.Transform.Inverse();
    if (!ok) return;
    std::vector<raster::shape> shapes;
    std::vector<Rect> boxes;
    auto add = [&](const Rect& r, const std::array<float, 4>& radii) {
      if (!(r.W > 0 && r.H > 0)) return;
      shapes.push_back(raster::newShape(r, scene::Corners(r, radii, op.Continuous)));
      boxes.push_back(r);
    };
    if (op.Kind == scene::KindShadow) {
      add(op.Cast, op.CastRadii);  // the inner shadow's box, or the casting box
      if (op.Blur < 1) add(op.Rect, op.Radii);
    } else if (op.Kind == scene::KindGlyphs) {
      for (const auto& g : c.s.GlyphsOf(op.Start, op.End))
        add({std::round(g.X), std::round(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)}, {});
    } else {
      add(op.Rect, op.Radii);
      if (op.Border != std::array<float, 4>{}) {
        const auto [ir, irad] = scene::InnerRadii(op.Rect, scene::Corners(op.Rect, op.Radii, op.Continuous), op.Border);
        if (ir.W > 0 && ir.H > 0) {
          shapes.push_back(raster::newShape(ir, irad));
          boxes.push_back(ir);
        }
      }
    }
    for (size_t k = 0; k < shapes.size(); k++) {
      const Rect b = op.Transform.Bounds(boxes[k]);
      for (int64_t y = static_cast<int64_t>(std::floor(b.Y)) - 2; y <= static_cast<int64_t>(std::ceil(b.Y + b.H)) + 1; y++)
        for (int64_t x = static_cast<int64_t>(std::floor(b.X)) - 2; x <= static_cast<int64_t>(std::ceil(b.X + b.W)) + 1; x++) {
          if (x < 0 || y < 0 || x >= c.s.Width || y >= c.s.Height) continue;
          const float cov = raster::transformedCoverage(shapes[k], op.Transform, inverse, static_cast<float>(x) + 0.5f,
                                                        static_cast<float>(y) + 0.5f);
          if (cov > 0 && cov < 1)
            for (int64_t dy = -1; dy <= 1; dy++)
              for (int64_t dx = -1; dx <= 1; dx++) c.widen(x + dx, y + dy, 16);
        }
    }
  }

  // An untransformed image's quad is its rectangle, not grown: a pixel whose centre
  // lies outside it is not drawn on the GPU, while the CPU draws the part of it the
  // rectangle covers.
  void imageEdges(Case& c, const Rect& r) {
    const int64_t x0 = static_cast<int64_t>(std::floor(r.X)), y0 = static_cast<int64_t>(std::floor(r.Y));
    const int64_t x1 = static_cast<int64_t>(std::ceil(r.X + r.W)), y1 = static_cast<int64_t>(std::ceil(r.Y + r.H));
    for (int64_t y = y0; y < y1; y++)
      for (int64_t x = x0; x < x1; x++) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        if (px >= r.X && px < r.X + r.W && py >= r.Y && py < r.Y + r.H) continue;
        widened_ = true;
        c.widen(x, y, static_cast<int>(std::ceil(255 * raster::areaCoverage(px, py, r))));
      }
  }
};

// The ops of s that may touch pixel (x, y), one a line, to tell what a failing
// pixel holds.
std::string OpsAt(const scene::Scene& s, int x, int y) {
  std::string out;
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    Rect r = op.Kind == scene::KindShadow && op.Inset ? op.Cast : op.Rect;
    if (op.Kind == scene::KindShadow && !op.Inset) {
      const float m = 1.5f * op.Blur + 1;
      r = {r.X - m, r.Y - m, r.W + 2 * m, r.H + 2 * m};
    }
    const scene::EffectOp* use = op.Kind == scene::KindEffect ? s.EffectAt(op.Start) : nullptr;
    std::span<const scene::Glyph> gs;
    if (op.Kind == scene::KindGlyphs) gs = s.GlyphsOf(op.Start, op.End);
    if (use && use->Masked()) gs = s.GlyphsOf(use->Glyphs[0], use->Glyphs[1]);
    if (!gs.empty()) {
      float x0 = gs[0].X, y0 = gs[0].Y, x1 = x0, y1 = y0;
      for (const auto& g : gs) {
        x0 = std::min(x0, g.X), y0 = std::min(y0, g.Y);
        x1 = std::max(x1, g.X + static_cast<float>(g.UW)), y1 = std::max(y1, g.Y + static_cast<float>(g.VH));
      }
      r = {x0, y0, x1 - x0, y1 - y0};
    }
    if (op.Transform.Set) r = op.Transform.Bounds(r);
    const bool clip = op.Kind == scene::KindPushClip || op.Kind == scene::KindPopClip;
    if (!clip && !(r.X - 2 <= x && x <= r.X + r.W + 2 && r.Y - 2 <= y && y <= r.Y + r.H + 2)) continue;
    out += "  op " + std::to_string(i) + " kind " + std::to_string(static_cast<int>(op.Kind)) + " rect (" +
           std::to_string(op.Rect.X) + ", " + std::to_string(op.Rect.Y) + ", " + std::to_string(op.Rect.W) + ", " +
           std::to_string(op.Rect.H) + ") radii " + std::to_string(op.Radii[0]) + (op.Continuous ? " cont" : "") +
           " paint " + std::to_string(static_cast<int>(op.Paint)) + " opacity " + std::to_string(op.Opacity) +
           " blur " + std::to_string(op.Blur) + (op.Inset ? " inset" : "") + (op.Transform.Set ? " transformed" : "") +
           (op.Border != std::array<float, 4>{} ? " border" : "") + (op.Dashed ? " dashed" : "") +
           (use && use->Masked() ? " masked" : "") + "\n";
  }
  return out;
}

class MetalDifferential : public MetalTest {
 protected:
  void SetUp() override {
    MetalTest::SetUp();
    zrmtl_register_effect(mtlsw::Digest(EffectSource(corpus::kFrostSource)).c_str(),
                          reinterpret_cast<void*>(&corpus::FrostGPU));
  }

  // The GPU renderer's frame of s as premultiplied R, G, B, A bytes.
  std::vector<uint8_t> DrawGPU(const scene::Scene& s) {
    const double k = s.Scale > 0 ? s.Scale : 1;
    objc::Send<void>(host_, "setBounds:",
                     CGRect{{0, 0}, {static_cast<double>(s.Width) / k, static_cast<double>(s.Height) / k}});
    auto r = MustNew();
    if (!r) return {};
    auto st = r->Render(s);
    EXPECT_TRUE(st) << st.error().Message();
    int w = 0, h = 0;
    unsigned long format = 0;
    zrqc_presented(&w, &h, &format, nullptr, 0);
    EXPECT_EQ(w, s.Width);
    EXPECT_EQ(h, s.Height);
    mtlsw::Texture frame = mtlsw::NewTexture(w, h, static_cast<mtlsw::PixelFormat>(format));
    zrqc_presented(nullptr, nullptr, nullptr, frame.Bytes.data(), frame.Bytes.size());
    r->Release();
    return corpus::RGBABytes(frame);
  }

  // Compares both renderers on c; on a difference beyond the bound writes the two
  // frames and their difference (×16) as PNG files.
  void Expect(const std::string& name, const Case& c) {
    SCOPED_TRACE(name);
    const corpus::Mismatch m = corpus::CompareWithin("differential-" + name, c.s, DrawGPU(c.s), c.bound);
    EXPECT_EQ(m.count, 0) << name << ": " << m.count << " pixels beyond their bound, the worst at (" << m.worstX
                          << ", " << m.worstY << ")\n"
                          << (m.count > 0 ? OpsAt(c.s, m.worstX, m.worstY) : "");
  }
};

TEST_F(MetalDifferential, RandomScenesMatchAtScaleOneAndTwo) {
  corpus::Atlases atlases;
  for (uint32_t seed = 1; seed <= 18; seed++) {
    for (float scale : {1.0f, 2.0f}) {
      Gen g(seed, scale, atlases);
      Expect("seed" + std::to_string(seed) + "-x" + std::to_string(static_cast<int>(scale)), g.Make());
    }
  }
}

// A scene with a bound of kTolerance everywhere.
Case Exact(scene::Scene s) {
  Case c;
  c.bound.assign(static_cast<size_t>(s.Width * s.Height), kTolerance);
  c.s = std::move(s);
  return c;
}

// Rows beyond 3 sigma of a continuous-cornered blurred box once took a root of a
// negative number on the GPU: the shadow became NaN and its whole grown quad was
// stored transparent, wiping out what lay below.
TEST_F(MetalDifferential, ContinuousBlurredShadowsKeepWhatLiesBelow) {
  scene::Scene s;
  s.Reset(396, 250, corpus::kPaper);
  s.Scale = 2;
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Inset = true;
  sh.Rect = {119.378525f, 174.547394f, 47.5321922f, 55.2470016f};
  sh.Radii = {12.7983351f, 12.7983351f, 12.7983351f, 12.7983351f};
  sh.Cast = {122, 154, 54.2851906f, 62};
  sh.CastRadii = sh.Radii;
  sh.Continuous = true;
  sh.Blur = 42.6708488f;
  sh.Color = {225, 231, 129, 207};
  s.Ops.push_back(sh);
  Op outer = sh;  // the same box as an outer shadow, whose rows beyond 3 sigma reach the quad's edge
  outer.Inset = false;
  outer.Rect = {240.25f, 40.5f, 60, 44};
  outer.Cast = {};
  s.Ops.push_back(outer);
  const std::vector<uint8_t> got = DrawGPU(s);
  ASSERT_EQ(got.size(), static_cast<size_t>(396 * 250 * 4));
  const size_t at = (100 * 396 + 100) * 4;
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + at, got.begin() + at + 4),
            (std::vector<uint8_t>{corpus::kPaper.R, corpus::kPaper.G, corpus::kPaper.B, 255}));
  Expect("continuous-shadows", Exact(s));
}

// An element with an opacity composes its border over its fill before the opacity
// applies: no fill shows through an opaque border, at antialiased edges and under a
// clip's partly covered pixels alike.
TEST_F(MetalDifferential, TranslucentBorderedFillsHideTheFillUnderTheBorder) {
  scene::Scene s;
  s.Reset(120, 60, corpus::kPaper);
  s.Scale = 1;
  s.Stops = {{{255, 59, 48, 255}, 0}, {{0, 122, 255, 255}, 1}};
  const float opacities[] = {0.5f, 0.8f, 0.3f, 1};
  for (int i = 0; i < 4; i++) {
    const float x = 4.5f + 29 * static_cast<float>(i);
    Op op = corpus::Fill({x, 6.25f, 24.5f, 20}, {255, 0, 0, 255}, {7, 7, 7, 7}, i == 2);
    op.Border = {3, 3, 3, 3};
    op.BorderColor = {0, 0, 255, 255};
    op.Opacity = opacities[i];
    op.Dashed = i == 1;
    s.Ops.push_back(op);
  }
  // Painted borders, and a fill whose clip covers its edge pixels in part.
  s.Ops.push_back(corpus::Push({3.5f, 32.5f, 113, 24}, {9, 9, 9, 9}));
  Op painted = corpus::Fill({2, 31, 60, 27}, {255, 204, 0, 255}, {4, 4, 4, 4});
  painted.Paint = scene::PaintStops;
  painted.Stops = {0, 2};
  painted.Gradient = {2, 31, 62, 58};
  painted.BorderPaint = true;
  painted.Border = {2.5f, 2.5f, 2.5f, 2.5f};
  painted.BorderColor = {255, 255, 255, 230};
  painted.Opacity = 0.6f;
  s.Ops.push_back(painted);
  Op clipped = corpus::Fill({64, 30, 56, 30}, {52, 199, 89, 255});
  clipped.Border = {4, 4, 4, 4};
  clipped.BorderColor = {88, 86, 214, 255};
  s.Ops.push_back(clipped);
  s.Ops.push_back(corpus::Pop());
  Expect("bordered-opacity", Exact(s));
}

// Text filled with an effect that has no uniform layout is drawn by the GPU
// renderer as by the CPU renderer, through each glyph's mask, at scale 1 and 2.
TEST_F(MetalDifferential, TextFilledWithAnEffectShowsOnBoth) {
  corpus::Atlases atlases;
  for (float scale : {1.0f, 2.0f}) {
    scene::Scene s;
    s.Reset(static_cast<int64_t>(90 * scale), static_cast<int64_t>(40 * scale), corpus::kPaper);
    s.Scale = scale;
    s.MaskAtlas = &atlases.mask;
    s.Text.Contrast = 0.3f;
    s.Text.GammaRatios = {0.1f, -0.05f, 0.2f, 0};
    for (int turned = 0; turned < 2; turned++) {
      Op op = corpus::EffectOp(s, corpus::FrostEffect(false), {4 * scale, 4 * scale, 60 * scale, 14 * scale},
                               {0, 0, 0, 1}, 0);
      op.Opacity = turned ? 0 : 0.8f;
      if (turned) op.Transform = scene::Translation(30, 20).Mul(scene::Rotation(8)).Mul(scene::Translation(-30, -20));
      scene::EffectOp& use = s.Effects.back();
      use.Origin = {op.Rect.X, op.Rect.Y};
      use.Glyphs = {static_cast<int32_t>(s.Glyphs.size()), static_cast<int32_t>(s.Glyphs.size() + 5)};
      for (int i = 0; i < 5; i++) {
        scene::Glyph g = corpus::Glyph(i % 2 == 0 ? 0 : 16, 6 * scale + 10 * static_cast<float>(i) + 0.4f,
                                       (6 + 18 * static_cast<float>(turned)) * scale, {0, 0, 0, 255});
        g.Thin = i == 3;
        s.Glyphs.push_back(g);
      }
      s.Ops.push_back(op);
    }
    const std::vector<uint8_t> got = DrawGPU(s);
    int inked = 0;
    for (size_t i = 0; i < got.size(); i += 4) inked += got[i + 1] < 200;
    EXPECT_GT(inked, 40) << "the text vanished at scale " << scale;
    Expect("masked-effect-x" + std::to_string(static_cast<int>(scale)), Exact(s));
  }
}

}  // namespace
}  // namespace ruvi::metal::testing
