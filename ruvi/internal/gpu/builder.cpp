// The frame skeleton, batch filing and shader classes, and the instances of fills,
// shadows, glyph runs and images.
#include <cmath>
#include <cstdio>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

namespace {

// The root clip: far larger than any frame.
constexpr scene::Rect kRootRect{-1000000, -1000000, 2000000, 2000000};

// A wide colour when the op has one with this bit, else the 8-bit colour.
Lane colorOf(const scene::WideColors* w, scene::WideSet bit, const std::array<float, 4>& wide, scene::Color c) {
  // The bit matters as well as the pointer: an op may have a wide record that sets only some of
  // its colours. Callers without a record pass an empty lane, which is never chosen.
  if (w && (w->Set & bit)) return wide;
  return straight(c);
}

Lane rectLane(const scene::Rect& r) { return {r.X, r.Y, r.W, r.H}; }

}  // namespace

// Alpha stays separate and is not multiplied into the other channels.
Lane straight(scene::Color c) {
  return {static_cast<float>(c.R) / 255, static_cast<float>(c.G) / 255, static_cast<float>(c.B) / 255,
          static_cast<float>(c.A) / 255};
}


Lane glyphQuad(const scene::Glyph& g) {
  return {glyphOrigin(g.X), glyphOrigin(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)};
}

Lane atlasUV(const scene::Glyph& g, const scene::Atlas& atlas) {
  // The sums wrap in 16 bits, as the atlas coordinates are stored.
  const float aw = static_cast<float>(atlas.W), ah = static_cast<float>(atlas.H);
  // Gives left, top, right, bottom rather than a size. With U 10, UW 7 and an atlas 1024 wide, the
  // edges are 10/1024 and 17/1024. The addition happens in int, so the cast is what wraps it:
  // 65535 + 2 becomes 1.
  return {static_cast<float>(g.U) / aw, static_cast<float>(g.V) / ah,
          static_cast<float>(static_cast<uint16_t>(g.U + g.UW)) / aw,
          static_cast<float>(static_cast<uint16_t>(g.V + g.VH)) / ah};
}

// An opacity of 0 means unset and draws fully opaque, so an op cannot be hidden this way.
float opacity(float o) { return o == 0 ? 1 : o; }

clip rootClip(const scene::Scene& s) {
  clip c;
  c.rect = kRootRect;
  const int32_t w = vec::Saturate<int32_t>(static_cast<double>(s.Width));
  const int32_t h = vec::Saturate<int32_t>(static_cast<double>(s.Height));
  c.bounds = {0, 0, static_cast<float>(s.Width), static_cast<float>(s.Height)};
  c.scissor = {0, 0, w, h};
  c.maskSlot = 0;
  return c;
}

// Walks the ops once, in order, turning each into instances filed under batches. The vectors are
// cleared, not freed, so a later frame can reuse their storage. The clip stack starts with the
// root clip, and the cull plan is made before the walk that reads it.
const scene::Scene& Builder::Build(const scene::Scene& s, const ImageTextureFn& fn) {
  markEnclosing(s);
  // Borrowed from the caller for this call only, so it is set back to null before returning.
  imageTexture = &fn;
  maskUsed = 0;
  frame++;
  clipShapes.clear();
  Instances.clear();
  Batches.clear();
  Backdrops.clear();
  Stops.clear();
  OpaqueCores = 0;
  stack.clear();
  stack.push_back(rootClip(s));
  planCull(s);

  for (size_t i = 0; i < s.Ops.size(); i++) {
    if (culled[i]) continue;
    opIndex = i;
    const scene::Op& op = s.Ops[i];
    switch (op.Kind) {
      case scene::KindFill: fillOp(s, op); break;
      case scene::KindShadow: shadowOp(s, op); break;
      case scene::KindGlyphs: glyphsOp(s, op); break;
      case scene::KindImage: imageOp(op); break;
      case scene::KindPushClip: {
        clip c = pushed(stack.back(), op, encloses[i] != 0);
        // Slots are numbered in the order masked clips are pushed, and maskUsed ends up as the
        // number needed this frame.
        if (c.masked) c.maskSlot = maskUsed++;
        // clipShapes has no entry for the root clip, so it stays one shorter than stack; the two
        // must be pushed and popped together.
        clipShapes.push_back(c.shape);
        stack.push_back(c);
        break;
      }
      case scene::KindPopClip:
        // An unmatched pop is ignored, so the root clip stays and stack.back() is always valid.
        if (stack.size() > 1) {
          stack.pop_back();
          clipShapes.pop_back();
        }
        break;
      case scene::KindEffect: {
        if (op.Rect.Empty()) break;
        // A negative index names no use, like one beyond the list.
        const scene::EffectOp* eo = s.EffectAt(op.Start);
        if (!eo || !eo->Effect) break;
        addEffect(s, op);
        break;
      }
      case scene::KindHole:
        if (!op.Rect.Empty()) addHole(op);
        break;
      default: break;
    }
  }
  dropIdleMasks(kMaskBudget);
  imageTexture = nullptr;
  return s;
}

// While on, new instances are batched under this scissor instead of that of the innermost clip; it
// stays in force until called with false.
void Builder::scissorBatches(Scissor sc, bool on) {
  split = on;
  splitScissor = sc;
}

Scissor Builder::batchScissor() const { return split ? splitScissor : stack.back().scissor; }

// Finishes the instance under the innermost clip, then joins it to the last batch or starts a new
// one. Only the last batch is considered, which keeps painting order and makes each batch an
// unbroken run of Instances.
void Builder::add(Texture texture, Instance& in, const scene::Affine& t) {
  clip& c = stack.back();
  if (!prepare(in, t, c)) return;
  if (in.Params[0] == 0) markFill(in, t.Set, c);
  // The class is read after markFill, whose changes to UV and Transform1 affect the answer.
  const auto [cls, continuous] = classOf(in);
  const Scissor sc = batchScissor();
  Batch* b = Batches.empty() ? nullptr : &Batches.back();
  // All state must match except the texture, where 0 fits any batch. With one class for all, a
  // fill, image 5 and another fill share a batch, while image 6 after them starts a new one.
  if (b && b->Scissor == sc && !b->Effect && !b->Hole && b->Opaque == opaque && b->ClipMask == preparedMask &&
      b->Class == cls && (texture == 0 || b->Image == 0 || b->Image == texture)) {
    // One continuous-corner instance is enough to mark the whole batch.
    b->Continuous = b->Continuous || continuous;
  } else {
    Batch nb;
    nb.Start = static_cast<int64_t>(Instances.size());
    nb.Scissor = sc;
    nb.Image = texture;
    nb.ClipMask = preparedMask;
    nb.Opaque = opaque;
    nb.Class = cls;
    nb.Continuous = continuous;
    Batches.push_back(nb);
    b = &Batches.back();
  }
  // A batch begun without a texture takes that of its first textured instance.
  if (texture != 0) b->Image = texture;
  Instances.push_back(in);
  b->Count++;
}

void Builder::markFill(Instance& in, bool transformed, const clip& c) const {
  // The test below compares the rectangle with the clip directly, which holds only when no
  // transform lies between them.
  if (transformed) return;
  // A tiny positive border width, too small to show, keeps classOf from choosing the plain class
  // for a borderless solid fill.
  if (GeneralFill && in.Params[2] == 0 && in.UV == Lane{}) in.UV = {0.000001f, 0, 0, 0};
  // Marks fills that lie at least 3 units inside a square, unmasked clip, so the clip cannot touch
  // them. In a clip of 200 × 100 at the origin, a fill at (10, 10) of 100 × 50 passes (113 and 63
  // at the far edges); at 188 wide it reaches 201 and does not.
  if (ClipSkip && !NoClipSkip && in.Transform1[3] == 0 && !c.masked && c.radii == std::array<float, 4>{}) {
    const float m = 3;
    const scene::Rect& r = c.rect;
    if (in.Rect[0] - m >= r.X && in.Rect[1] - m >= r.Y && r.X + r.W >= in.Rect[2] + in.Rect[0] + m &&
        r.H + r.Y >= m + in.Rect[3] + in.Rect[1])
      in.Transform1[3] = 3;
  }
}

// Picks the narrowest shader class that can draw the instance, and whether it needs continuous
// corners, which are signalled by a negative radius.
std::pair<Class, bool> classOf(const Instance& in) {
  if (in.Transform0[3] > 0.5f) return {ClassGeneral, false};
  bool clipCont = false;
  // Clip radii count only while the clip is still to be applied; a nonzero mark here means they
  // are not looked at.
  if (in.Transform1[3] == 0)
    for (float v : in.ClipRadii) clipCont = clipCont || v < 0;
  auto negative = [](const Lane& l) { return l[0] < 0 || l[1] < 0 || l[2] < 0 || l[3] < 0; };
  switch (static_cast<int>(in.Params[0])) {
    case KindFill: {
      const bool cont = clipCont || negative(in.Radii) || negative(in.Inner);
      // Plain needs solid paint, full opacity and no border; for fills, UV holds the border
      // widths.
      const bool plain = in.Params[2] < 0.5f && in.Params[3] == 1 && !(in.UV[0] > 0 || in.UV[1] > 0 ||
                                                                       in.UV[2] > 0 || in.UV[3] > 0);
      return {plain ? ClassPlain : ClassFill, cont};
    }
    case KindShadow: return {ClassShadow, clipCont || negative(in.Radii) || negative(in.Inner)};
    case KindMaskGlyph: return {ClassGlyph, clipCont};
    case KindColorGlyph: return {ClassImage, clipCont};
    case KindImage: return {ClassImage, clipCont || negative(in.Radii)};
    case KindSubpixelGlyph: return {ClassSubpixel, clipCont};
    default: return {ClassGeneral, false};
  }
}

// Applies the builder's switches over the free function. GeneralClasses has one bit per class, and
// a set bit sends that class to the general shader, dropping the continuous flag too.
std::pair<Class, bool> Builder::classOf(const Instance& in) const {
  if (!Classes || NoClasses) return {ClassGeneral, false};
  const auto r = gpu::classOf(in);
  if (GeneralClasses & (1u << r.first)) return {ClassGeneral, false};
  return r;
}

std::pair<int64_t, int64_t> Builder::StopsSize() const {
  if (Stops.size() < 4) return {0, 0};
  const int64_t texels = static_cast<int64_t>(Stops.size() / 4);
  // Rows are 1024 texels of four floats, rounded up. A stop takes two texels, so 600 stops need
  // 1200 texels and two rows.
  return {1024, (texels + 1023) / 1024};
}

std::string Builder::Summary() const {
  int opaqueCount = 0;
  std::array<int, kClasses> by{};
  for (const Batch& b : Batches) {
    opaqueCount += b.Opaque;
    if (b.Class < kClasses) by[b.Class]++;
  }
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "%d instances in %d batches (%d opaque; by class general %d, plain %d, fill %d, shadow %d, "
                "glyph %d, subpixel %d, image %d), %d ops culled, %d opaque cores",
                static_cast<int>(Instances.size()), static_cast<int>(Batches.size()), opaqueCount, by[0], by[1],
                by[2], by[3], by[4], by[5], by[6], Culled, OpaqueCores);
  return buf;
}

// Assigning a fresh builder also resets settings such as Classes and Wide, so they must be set
// again before the next Build.
void Builder::Release() { *this = Builder(); }

const scene::WideColors* Builder::wideOf(const scene::Scene& s, uint16_t index) const {
  if (!Wide) return nullptr;
  return s.WideAt(index);
}

// Appends the op's stops and returns where they begin and how many there are, counted in stops of
// eight floats. A gradient of 3 stops followed by one of 2 gives {0, 3} and {3, 2} in the first
// two lanes.
Lane Builder::addStops(const scene::Scene& s, const scene::Op& op) {
  const std::span<const scene::Stop> stops = s.StopsOf(op);
  if (stops.empty()) return {};
  const float first = static_cast<float>(Stops.size() / 8);
  for (const scene::Stop& st : stops) {
    const Lane c = straight(st.Color);
    const auto lab = scene::Oklab(st.Color);
    // Both the straight colour and its Oklab form are stored, with the position between them.
    Stops.insert(Stops.end(), {c[0], c[1], c[2], c[3], st.At, lab[0], lab[1], lab[2]});
  }
  return {first, static_cast<float>(stops.size()), 0, 0};
}

void Builder::fillOp(const scene::Scene& s, const scene::Op& op) {
  if (op.Rect.Empty()) return;
  // An invisible border loses its widths as well, so such a fill can still be classed as plain.
  const std::array<float, 4> border = op.BorderColor.A != 0 ? op.Border : std::array<float, 4>{};
  const auto fitted = corners(op.Rect, op.Radii, op.Continuous);
  const scene::WideColors* w = wideOf(s, op.Wide);
  Instance in;
  in.Rect = rectLane(op.Rect);
  in.Radii = fitted;
  if (scene::HasBorder(border)) in.Inner = scene::InnerRadii(op.Rect, fitted, border).second;
  in.Color = colorOf(w, scene::WideColor, w ? w->Color : Lane{}, op.Color);
  // With stops, this lane carries the range from addStops instead of a second colour.
  in.Color2 = scene::HasStops(op.Paint) ? addStops(s, op) : colorOf(w, scene::WideColor2, w ? w->Color2 : Lane{}, op.Color2);
  in.Border = colorOf(w, scene::WideBorder, w ? w->Border : Lane{}, op.BorderColor);
  in.Grad = op.Gradient;
  in.UV = border;
  // The second value is a set of flags: 1 for dashed, 2 for a painted border, 3 for both.
  in.Params = {KindFill, static_cast<float>((op.Dashed ? 1 : 0) + (op.BorderPaint ? 2 : 0)),
               static_cast<float>(op.Paint), opacity(op.Opacity)};
  addFill(in, s, op);
}

void Builder::shadowOp(const scene::Scene& s, const scene::Op& op) {
  float sigma = op.Blur * 0.5f;
  // Blur too small to show becomes a hard edge: a blur of 4 gives 2, while 0.8 gives 0.4 and so 0.
  // The negated test also turns NaN into 0.
  if (!(sigma >= 0.5f)) sigma = 0;
  const scene::WideColors* w = wideOf(s, op.Wide);
  Instance in;
  in.Color = colorOf(w, scene::WideColor, w ? w->Color : Lane{}, op.Color);
  // Inset and outer shadows swap roles: here Cast is the main rectangle and Rect the second one in
  // UV, while below it is the other way round. An empty second rectangle leaves UV and Inner at
  // zero.
  if (op.Inset) {
    if (op.Cast.Empty()) return;
    in.Rect = rectLane(op.Cast);
    in.Radii = corners(op.Cast, op.CastRadii, op.Continuous);
    in.Params = {KindShadow, 1, sigma, opacity(op.Opacity)};
    if (!op.Rect.Empty()) {
      in.UV = rectLane(op.Rect);
      in.Inner = corners(op.Rect, op.Radii, op.Continuous);
    }
    add(0, in, op.Transform);
    return;
  }
  if (op.Rect.Empty()) return;
  in.Rect = rectLane(op.Rect);
  in.Radii = corners(op.Rect, op.Radii, op.Continuous);
  in.Params = {KindShadow, 0, sigma, opacity(op.Opacity)};
  if (!op.Cast.Empty()) {
    in.UV = rectLane(op.Cast);
    in.Inner = corners(op.Cast, op.CastRadii, op.Continuous);
  }
  addShadow(in, op, sigma);
}

void Builder::glyphsOp(const scene::Scene& s, const scene::Op& op) {
  const std::span<const scene::Glyph> glyphs = s.GlyphsOf(op.Start, op.End);
  if (glyphs.empty()) return;
  const bool painted = op.Paint == scene::PaintLinear || op.Paint == scene::PaintLinearOklab ||
                       scene::HasStops(op.Paint);
  Lane color{}, color2{};
  // Worked out once for the run, so the stops are appended a single time and shared by its glyphs.
  if (painted) {
    const scene::WideColors* w = wideOf(s, op.Wide);
    color = colorOf(w, scene::WideColor, w ? w->Color : Lane{}, op.Color);
    color2 = scene::HasStops(op.Paint) ? addStops(s, op)
                                       : colorOf(w, scene::WideColor2, w ? w->Color2 : Lane{}, op.Color2);
  }
  for (const scene::Glyph& g : glyphs) {
    const scene::Atlas* atlas;
    Kind kind;
    float contrast = s.Text.Contrast;
    if (g.Colored) {
      atlas = s.ColorAtlas;
      kind = KindColorGlyph;
    } else if (g.Subpixel) {
      atlas = s.ColorAtlas;
      kind = KindSubpixelGlyph;
      contrast = s.Text.SubpixelContrast;
    } else {
      atlas = s.MaskAtlas;
      kind = KindMaskGlyph;
    }
    // A glyph whose atlas is absent is skipped; the rest of the run still draws.
    if (!atlas) continue;
    Instance in;
    in.Rect = glyphQuad(g);
    // Glyphs have no corners, so these lanes carry text settings instead, and classOf does not
    // read them as radii.
    in.Radii = s.Text.GammaRatios;
    in.Inner = {contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
    in.UV = atlasUV(g, *atlas);
    const scene::WideColors* gw = wideOf(s, g.Wide);
    in.Color = gw ? gw->Color : straight(g.Color);
    in.Params = {static_cast<float>(kind), 0, 0, 1};
    // The run's paint and opacity replace the glyph's own colour, except for coloured glyphs,
    // which keep theirs.
    if (painted && !g.Colored) {
      in.Color = color;
      in.Color2 = color2;
      in.Grad = op.Gradient;
      in.Params[2] = static_cast<float>(op.Paint);
      in.Params[3] = opacity(op.Opacity);
    }
    add(0, in, glyphTransform(op.Transform, g));
  }
}

void Builder::imageOp(const scene::Op& op) {
  const scene::Image* img = op.Image.get();
  if (!img || op.Rect.Empty() || img->W == 0 || img->H == 0) return;
  Texture tex = 0;
  float tw, th;
  scene::Rect src = op.Src;
  // A blurred image draws from another texture of its own size, so the source rectangle is
  // remapped and tw and th follow that texture, not the image.
  if (op.Blur > 0 && BlurredImage) {
    const scene::Backdrop bd = scene::ImageBlur(op.Src, img->W, img->H, op.Blur);
    const auto [w, h] = bd.Size();
    if (w <= 0 || h <= 0) return;
    tex = BlurredImage(op.Image, bd);
    tw = static_cast<float>(w);
    th = static_cast<float>(h);
    src = bd.ImageSrc(op.Src);
  } else {
    tex = (*imageTexture)(op.Image);
    tw = static_cast<float>(img->W);
    th = static_cast<float>(img->H);
  }
  // Zero means there is no texture to draw, and add would take it as an untextured instance.
  if (tex == 0) return;
  Instance in;
  in.Rect = rectLane(op.Rect);
  in.Radii = corners(op.Rect, op.Radii, op.Continuous);
  const scene::Color c = op.Color;
  // An all-zero colour means no tint, so the image is multiplied by white instead of vanishing.
  in.Color = (c.R | c.G | c.B | c.A) == 0 ? Lane{1, 1, 1, 1} : straight(c);
  in.UV = {src.X / tw, src.Y / th, (src.X + src.W) / tw, (src.Y + src.H) / th};
  in.Params = {KindImage, op.Grayscale ? 1.0f : 0.0f, op.Pixelated ? 1.0f : 0.0f, opacity(op.Opacity)};
  add(tex, in, op.Transform);
}

}  // namespace ruvi::gpu
