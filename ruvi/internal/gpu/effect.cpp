// Effect batches, effects drawn through the glyphs of a run, the backdrop list and
// the uniform blocks of the passes that down-sample and blur a backdrop.
#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

namespace {

// Clamps instead of wrapping, so an extreme coordinate keeps its sign.
int32_t i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Works in frame pixels. Limit is the last pixel and not the end: an area from 10 to 20 gives 19.
Pass downPass(const scene::Backdrop& bd, int32_t mode) {
  Pass p;
  p.Origin = {i32(bd.Area.X0), i32(bd.Area.Y0)};
  p.Limit = {i32(bd.Area.X1 - 1), i32(bd.Area.Y1 - 1)};
  p.Down = i32(bd.Down);
  p.Mode = mode;
  return p;
}

// Works in the down-sampled picture, which starts at zero, so Origin and Down keep their defaults.
// At a factor of 4, 10 × 7 pixels become 3 × 2 and Limit is {2, 1}. Dir names the axis, so a blur
// over both takes two passes.
Pass blurPass(const scene::Backdrop& bd, std::array<int32_t, 2> dir, int32_t mode) {
  const auto [w, h] = bd.Size();
  Pass p;
  p.Limit = {i32(w - 1), i32(h - 1)};
  p.Dir = dir;
  p.Radius = i32(bd.Radius);
  p.Sigma = bd.Sigma;
  p.Mode = mode;
  return p;
}

}  // namespace

Pass DownPass(const scene::Backdrop& bd) { return downPass(bd, 0); }
Pass ImageDownPass(const scene::Backdrop& bd) { return downPass(bd, PassClear); }
Pass BlurPass(const scene::Backdrop& bd, std::array<int32_t, 2> dir) { return blurPass(bd, dir, 0); }
Pass ImageBlurPass(const scene::Backdrop& bd, std::array<int32_t, 2> dir) { return blurPass(bd, dir, PassClear); }

// Width and height are maximised apart, so the result may match no single backdrop, yet each fits
// in it. Without backdrops it is 0 × 0.
std::pair<int64_t, int64_t> Builder::BackdropSize() const {
  int64_t w = 0, h = 0;
  for (const scene::Backdrop& bd : Backdrops) {
    const auto [bw, bh] = bd.Size();
    w = std::max(w, bw);
    h = std::max(h, bh);
  }
  return {w, h};
}

void Builder::effectLists(const scene::Scene& s, const scene::EffectOp& eo, Batch& b) const {
  if (!eo.Effect->Shader) return;
  // The batch points into the scene's effect list, so the scene must stay alive and unmoved while
  // the batch is used.
  b.Shader = &eo;
  // The wide words need both a wide builder and a use that supplies them; otherwise the plain ones
  // serve.
  const scene::WordRange r = (Wide && eo.WideUniforms) ? *eo.WideUniforms : eo.Uniforms;
  b.Uniforms = r.In(s.Words);
  if (!imageTexture) return;
  // A missing or empty image leaves its slot as it was, so a texture's slot always equals its
  // image's index.
  for (size_t k = 0; k < eo.Images.size(); k++) {
    const auto& img = eo.Images[k];
    if (img && img->W > 0 && img->H > 0) b.Textures[k] = (*imageTexture)(img);
  }
}

// Batch and instance are appended together at the very end, so no early return leaves one without
// the other.
void Builder::addEffect(const scene::Scene& s, const scene::Op& op) {
  clip& c = stack.back();
  if (c.scissor.Empty()) return;
  const scene::EffectOp* eo = s.EffectAt(op.Start);
  if (!eo || !eo->Effect) return;
  if (eo->Masked()) {
    addMaskedEffect(s, op, *eo, c);
    return;
  }
  Instance in;
  in.Rect = {op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H};
  in.Radii = corners(op.Rect, op.Radii, op.Continuous);
  in.Inner = eo->Params[0];
  in.Color = eo->Params[1];
  in.Color2 = eo->Params[2];
  in.Border = eo->Params[3];
  in.Grad = eo->Params[4];
  // The third lane is 1 unless a backdrop is read; then its down factor replaces it below.
  in.Params = {KindEffect, 0, 1, opacity(op.Opacity)};
  // Must come before the batch is filled in, which takes preparedMask from it.
  if (!prepare(in, op.Transform, c)) return;
  Batch b;
  b.Start = static_cast<int64_t>(Instances.size());
  b.Count = 1;
  b.Scissor = c.scissor;
  b.Effect = eo->Effect.get();
  b.ClipMask = preparedMask;
  effectLists(s, *eo, b);
  if (eo->Effect->Backdrop) {
    const scene::Backdrop bd =
        scene::BackdropOf(boundsOf(op.Transform, op.Rect), eo->Blur, s.Width, s.Height);
    // With no backdrop inside the frame the effect draws nothing at all.
    if (bd.Area.Empty()) return;
    Backdrops.push_back(bd);
    // Taken after the push, so the numbers start at 1 and 0 can mean no backdrop.
    b.Backdrop = static_cast<int64_t>(Backdrops.size());
    const auto [w, h] = bd.Size();
    in.UV = {static_cast<float>(bd.Area.X0), static_cast<float>(bd.Area.Y0), static_cast<float>(w),
             static_cast<float>(h)};
    in.Params[2] = static_cast<float>(bd.Down);
  }
  Batches.push_back(b);
  Instances.push_back(in);
}

// Draws the effect through the glyphs of a run: one batch, with an instance for each glyph that is
// kept.
void Builder::addMaskedEffect(const scene::Scene& s, const scene::Op& op, const scene::EffectOp& eo, clip& c) {
  const scene::Atlas* atlas = s.MaskAtlas;
  // An effect with a uniform layout runs its own fragment function, which reads
  // no backdrop through glyphs; one without runs the effect library's, which
  // draws the glyphs as the CPU renderer does (and hands the effect no backdrop).
  const bool own = eo.Effect->Shader != nullptr;
  if (!atlas || (own && eo.Effect->Backdrop)) return;
  Batch b;
  b.Start = static_cast<int64_t>(Instances.size());
  b.Scissor = c.scissor;
  b.Effect = eo.Effect.get();
  effectLists(s, eo, b);
  const Lane radii = corners(op.Rect, op.Radii, op.Continuous);
  if (!own) {
    b.Masked.Box = {eo.Origin[0], eo.Origin[1], op.Rect.W, op.Rect.H};
    b.Masked.Gamma = s.Text.GammaRatios;
    b.Masked.Text = {s.Text.Contrast, 0, 0, 0};
  }
  // A range outside the glyph list names no glyphs.
  for (const scene::Glyph& g : s.GlyphsOf(eo.Glyphs[0], eo.Glyphs[1])) {
    // Skipped glyphs leave no gap, because Count grows only when an instance is appended.
    if (g.Colored || g.Subpixel) continue;
    Instance in;
    in.Rect = glyphQuad(g);
    in.UV = atlasUV(g, *atlas);
    const float boost = g.Thin ? 0.5f : 0.0f;
    // With its own shader the text values travel in the instance. Otherwise the effect's
    // parameters fill those lanes, and the text values go with the batch in Masked.
    if (own) {
      in.Radii = s.Text.GammaRatios;
      in.Inner = {s.Text.Contrast, boost, 0, 0};
      in.Grad = {eo.Origin[0], eo.Origin[1], 1, 0};
      in.Params = {KindEffect, 1, 0, opacity(op.Opacity)};
    } else {
      // The effect's own lanes, as over its rectangle; the boost where the
      // backdrop's down factor would be.
      in.Radii = radii;
      in.Inner = eo.Params[0];
      in.Color = eo.Params[1];
      in.Color2 = eo.Params[2];
      in.Border = eo.Params[3];
      in.Grad = eo.Params[4];
      in.Params = {KindEffect, 1, boost, opacity(op.Opacity)};
    }
    if (!prepare(in, glyphTransform(op.Transform, g), c)) continue;
    // The mask belongs to the batch, so it is taken once, from the first glyph that prepare
    // accepts.
    if (b.Count == 0) b.ClipMask = preparedMask;
    Instances.push_back(in);
    b.Count++;
  }
  if (b.Count > 0) Batches.push_back(b);
}

}  // namespace ruvi::gpu
