// Materials and shader fills: how an element gets its material, and the painter's
// emitters of effect ops that materials and effects written outside the toolkit
// call. The toolkit ships no effect of its own; a material fill without a material
// paints no fill.
#include "ruvi/ui/paint/material.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

ui::Theme& Painter::Theme() const {
  // A theme set on the context goes before the runtime's own.
  if (rt) return rt->c.theme ? *rt->c.theme : rt->theme;
  // A bare painter (no window) still answers a theme: the light one.
  static ui::Theme* light = LightTheme().release();
  // The released pointer sits in a function-local static, so the theme is made once and the
  // reference stays valid until the process ends.
  return *light;
}

namespace {

// The effect record's uniforms, wide uniforms and images from in.
void shaderInputs(scene::Scene& s, scene::EffectOp& e, const ShaderInput& in) {
  e.Blur = in.Blur;
  // The words are appended first and the iterator taken afterwards, since growing the vector can
  // move its storage.
  e.Uniforms = s.AppendWords(static_cast<uint32_t>(in.Uniforms.size()));
  std::copy(in.Uniforms.begin(), in.Uniforms.end(), s.Words.begin() + e.Uniforms.Start);
  // Without wide uniforms the record keeps its default range.
  if (!in.WideUniforms.empty()) {
    const scene::WordRange w = s.AppendWords(static_cast<uint32_t>(in.WideUniforms.size()));
    std::copy(in.WideUniforms.begin(), in.WideUniforms.end(), s.Words.begin() + w.Start);
    e.WideUniforms = w;
  }
  // Slots keep their index, so a null image leaves a gap and does not shift the later ones.
  for (size_t i = 0; i < in.Images.size(); i++)
    if (in.Images[i]) e.Images[i] = in.Images[i]->img;
}

}  // namespace

void Painter::Effect(std::shared_ptr<const scene::Effect> effect, Rect r, std::array<float, 4> rad, float blur,
                     const std::array<std::array<float, 4>, 5>& params) {
  if (!effect || !s || !(r.W > 0) || !(r.H > 0)) return;
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Continuous = true;
  op.Rect = snap(r);
  for (size_t i = 0; i < 4; i++) op.Radii[i] = rad[i] * scale;
  // Start is the index the record gets from the push_back below. Nothing may be appended to
  // Effects in between, or the op would point at the wrong record.
  op.Start = static_cast<int32_t>(s->Effects.size());
  op.Opacity = opacity;
  add(std::move(op));
  scene::EffectOp e;
  e.Effect = std::move(effect);
  e.Blur = blur;
  e.Params = params;
  s->Effects.push_back(std::move(e));
}

void Painter::ShaderEffect(std::shared_ptr<const scene::Effect> effect, Rect r, float radius, const ShaderInput& in) {
  if (!effect || !s || !(r.W > 0) || !(r.H > 0)) return;
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii.fill(radius * scale);
  // Linked to its record by index as in Effect; shaderInputs adds words to the scene but no effect
  // records.
  op.Start = static_cast<int32_t>(s->Effects.size());
  op.Opacity = opacity;
  add(std::move(op));
  scene::EffectOp e;
  e.Effect = std::move(effect);
  shaderInputs(*s, e, in);
  s->Effects.push_back(std::move(e));
}

// Runs draw, takes back the ops it added and puts them in again in order, with each glyph run
// turned into an effect op that uses the glyphs as its shape. Other ops pass through unchanged.
// The rectangle sets only where the effect's coordinates start; it does not clip the glyphs.
void Painter::ShaderFill(std::shared_ptr<const scene::Effect> effect, Rect r, const ShaderInput& in,
                         const std::function<void()>& draw) {
  if (!effect || !draw || !s) return;
  const size_t mark = s->Ops.size();
  {
    // The effect replaces the glyphs' coverage: no subpixel text under it.
    const bool wasOpaque = opaque;
    opaque = false;
    // A guard object, so that the flag is restored even when draw throws.
    struct restore {
      bool& flag;
      bool value;
      ~restore() { flag = value; }
    } back{opaque, wasOpaque};
    draw();
  }
  const scene::Rect R = snap(r);
  const scene::Affine T = transform.Set ? transform.Pixels(scale) : scene::Affine{};
  // The ops are moved out before the list is cut back to the mark, because each one may return as
  // one or two ops.
  std::vector<scene::Op> drawn(std::make_move_iterator(s->Ops.begin() + static_cast<std::ptrdiff_t>(mark)),
                               std::make_move_iterator(s->Ops.end()));
  s->Ops.resize(mark);

  bool wordsSet = false;
  scene::EffectOp inputs;  // the uniforms are stored once for every run
  for (scene::Op& op : drawn) {
    if (op.Kind != scene::KindGlyphs || !(op.Start < op.End)) {
      s->Ops.push_back(std::move(op));
      continue;
    }
    auto& glyphs = s->Glyphs;
    // New glyphs are appended behind all existing ones, so first is both the start of the new
    // range and the upper bound for reading the old one.
    const auto first = static_cast<int32_t>(glyphs.size());
    bool colored = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int32_t i = op.Start; i < op.End && static_cast<size_t>(i) < static_cast<size_t>(first); i++) {
      // Copied by value, because the push_back below can move the storage.
      const scene::Glyph g = glyphs[static_cast<size_t>(i)];
      if (g.Colored) {
        colored = true;
        continue;
      }
      glyphs.push_back(g);
      // The extra pixel covers a fractional position: a glyph at 3.4 with width 8 ends at 11.4,
      // and the bounds 3..12 hold it.
      const float gx0 = std::floor(g.X), gy0 = std::floor(g.Y), gx1 = gx0 + g.W + 1, gy1 = gy0 + g.H + 1;
      // The first kept glyph sets the bounds; merging it with the initial zeros would stretch them
      // to the origin.
      if (static_cast<int32_t>(glyphs.size()) == first + 1) {
        x0 = gx0, y0 = gy0, x1 = gx1, y1 = gy1;
      } else {
        x0 = std::min(x0, gx0), y0 = std::min(y0, gy0), x1 = std::max(x1, gx1), y1 = std::max(y1, gy1);
      }
    }
    const auto end = static_cast<int32_t>(glyphs.size());
    if (end == first) {  // colour glyphs only
      s->Ops.push_back(std::move(op));
      continue;
    }
    std::array<float, 2> origin{R.X, R.Y};
    // draw may have set a transform of its own. The corner is taken to frame pixels with the outer
    // transform and back through the run's inverse, so that all runs share one starting point.
    // Without an inverse the plain corner is kept.
    if (!(op.Transform == T)) {
      if (const auto [inv, ok] = op.Transform.Inverse(); ok) {
        const auto [fx, fy] = T.Point(R.X, R.Y);
        const auto [ox, oy] = inv.Point(fx, fy);
        origin = {ox, oy};
      }
    }
    scene::Op eop;
    eop.Kind = scene::KindEffect;
    eop.Rect = {x0, y0, x1 - x0, y1 - y0};
    eop.Transform = op.Transform;
    eop.Start = static_cast<int32_t>(s->Effects.size());
    eop.Opacity = opacity;
    s->Ops.push_back(eop);

    // The inputs are stored at the first run that needs them, so a fill without such glyphs adds
    // no words. Later runs copy the record and share its word ranges.
    if (!wordsSet) {
      shaderInputs(*s, inputs, in);
      wordsSet = true;
    }
    scene::EffectOp e = inputs;
    e.Effect = effect;
    e.Glyphs = {first, end};
    e.Origin = origin;
    s->Effects.push_back(std::move(e));

    // An op names one contiguous glyph range, so the coloured glyphs of a mixed run are gathered
    // into a new one. The original op then draws them in their own colours, after the effect.
    if (colored) {
      const auto cfirst = static_cast<int32_t>(glyphs.size());
      for (int32_t i = op.Start; i < op.End && i < first; i++)
        if (glyphs[static_cast<size_t>(i)].Colored) glyphs.push_back(glyphs[static_cast<size_t>(i)]);
      op.Start = cfirst;
      op.End = static_cast<int32_t>(glyphs.size());
      s->Ops.push_back(std::move(op));
    }
  }
}

// Without a transform, at scale 2 and with the snapped corner at (10, 20), the rows are {2, 0, 10}
// and {0, 2, 20}, so the local point (3, 4) lands on frame pixel (16, 28). Without a scene the
// defaults are returned.
EffectBackdrop Painter::EffectBackdrop(Rect r, float sigma, Point offset) {
  ui::EffectBackdrop b;
  if (!s) return b;
  const scene::Rect R = snap(r);
  const scene::Affine T = transform.Set ? transform.Pixels(scale) : scene::Affine{};
  const scene::Backdrop bd = scene::BackdropOf(T.Bounds(R), sigma, s->Width, s->Height);
  const float ox = R.X + offset.X, oy = R.Y + offset.Y;
  // Starts as the identity, which stands when no transform is set.
  float A = 1, B = 0, C = 0, D = 1, X = 0, Y = 0;
  if (T.Set) A = T.A, B = T.B, C = T.C, D = T.D, X = T.X, Y = T.Y;
  b.ToFrame = {{{A * scale, C * scale, A * ox + C * oy + X}, {B * scale, D * scale, B * ox + D * oy + Y}}};
  b.Origin = {static_cast<float>(bd.Area.X0), static_cast<float>(bd.Area.Y0)};
  b.Down = static_cast<float>(bd.Down);
  // At least 1, to keep the division below valid. The sizes round up, so 10 pixels at 4 per texel
  // need 3 texels.
  const int64_t d = std::max<int64_t>(bd.Down, 1);
  b.W = (bd.Area.X1 - bd.Area.X0 + d - 1) / d;
  b.H = (bd.Area.Y1 - bd.Area.Y0 + d - 1) / d;
  return b;
}

// Returns the plain colour and the one for wide targets, both scaled to 0..1. They are equal when
// the colour has no valid wide form or is fully transparent; otherwise they share only the alpha.
std::pair<std::array<float, 4>, std::array<float, 4>> Painter::EffectColor(const Color& c) {
  const std::array<float, 4> plain{c.R / 255.f, c.G / 255.f, c.B / 255.f, c.A / 255.f};
  if (!c.wide.ok() || c.A == 0) return {plain, plain};
  const auto [r, g, b] = c.wide.rgb();
  if (s) glyphWide(c);
  return {plain, {r, g, b, c.A / 255.f}};
}

std::span<uint32_t> Painter::EffectWords(int64_t n) {
  if (n < 0) base::Fatal("cannot be negative");
  if (!s || n == 0) return {};
  const scene::WordRange w = s->AppendWords(static_cast<uint32_t>(n));
  // The span points into the scene's word list, so it must be filled before anything else appends
  // words, as growth can move them.
  return std::span<uint32_t>(s->Words).subspan(w.Start, w.Len);
}

// ---- the element's material setters ----

node* node::Material(std::shared_ptr<ui::Material> m) {
  // A builder is replaced by the material it makes for this node, so the builder itself is not
  // stored. For a null material the cast gives null and null is stored.
  if (auto* b = dynamic_cast<nodeMaterialBuilder*>(m.get())) m = b->BuildMaterial(this);
  material = std::move(m);
  // Set even for a null material, which leaves a material fill that paints nothing.
  fill = 3;
  return this;
}

Element Element::Material(std::shared_ptr<ui::Material> m) const {
  ui::node* n = node();
  if (!n) return *this;
  // Builders that want the element are resolved here, where it is known. The result then goes
  // through the node's setter, which still resolves a builder that wants the node.
  if (auto* b = dynamic_cast<MaterialBuilder*>(m.get())) m = b->BuildMaterial(*this);
  n->Material(std::move(m));
  return *this;
}

}  // namespace ruvi::ui
