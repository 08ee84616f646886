// Occlusion culling: ops that a later opaque fill surely covers are skipped. Only
// plain, fully opaque, untransformed fills under square unmasked clips occlude,
// what they cover is shrunk inward and what an op may touch grown outward, and an
// effect reading its backdrop stops every later occluder from hiding what lies
// before it.
#include <cmath>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

namespace {

// At most this many boxes are compared with an op in the backward walk, so the cost stays linear
// in the number of ops. When the list is full, a larger box replaces the smallest; dropping one
// can lose a cull but never cause a wrong one.
constexpr int kOccluders = 8;

// NaN is the one value that differs from itself. It has to be caught before rounding to pixels,
// where it has no meaningful integer.
bool isNaN(const scene::Rect& r) { return r.X != r.X || r.Y != r.Y || r.W != r.W || r.H != r.H; }

int32_t floorPx(float v) { return vec::FloorTo<int32_t>(static_cast<double>(v)); }
int32_t ceilPx(float v) { return vec::CeilTo<int32_t>(static_cast<double>(v)); }

// Whether some op of the scene could occlude at all.
bool anyOccluder(const scene::Scene& s) {
  // A cheap test before any plan is built. It ignores clips, corners and wide colours, so true
  // means only that occluderOf is worth asking. Opacity 0 passes like 1, as it does there.
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindFill && op.Paint == scene::PaintSolid && op.Color.A == 255 && !op.Transform.Set &&
        (op.Opacity == 0 || op.Opacity == 1))
      return true;
  return false;
}

// The area is kept beside the box so that the search for the smallest entry need not compute it
// again.
struct occluder {
  Scissor box;
  int64_t area = 0;
};

}  // namespace

// Pixels added round an op's bounds before they are compared with an occluder. Too large a margin
// only culls less; too small a one could drop an op that still shows.
float cullMargin(const scene::Affine& t) { return t.Set ? 3 : 1; }

float shadowSupport(const scene::Op& op) { return 2 * std::max(op.Blur, 0.0f) + 1; }

// The pixels an op may touch, rounded outward and cut to the scissor. An empty result does not
// mean hidden: planCull never culls an op whose box is empty.
Scissor visibleOf(const scene::Rect& r, float margin, Scissor sc) {
  if (sc.Empty() || isNaN(r)) return {};
  const int32_t x0 = std::max(floorPx(r.X - margin), sc.Left);
  const int32_t y0 = std::max(floorPx(r.Y - margin), sc.Top);
  const int32_t x1 = std::min(ceilPx(r.X + r.W + margin), sc.Right);
  const int32_t y1 = std::min(ceilPx(r.Y + r.H + margin), sc.Bottom);
  if (x1 > x0 && y1 > y0) return {x0, y0, x1, y1};
  return {};
}

// One box round the whole run, grown by the largest margin among its glyphs. A single occluder
// must cover that box, gaps between glyphs included, before the run is dropped.
Scissor glyphsVisible(const scene::Scene& s, const scene::Op& op, Scissor sc) {
  if (sc.Empty()) return {};
  const std::span<const scene::Glyph> glyphs = s.GlyphsOf(op.Start, op.End);
  if (glyphs.empty()) return {};
  float m = 0;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const scene::Glyph& g : glyphs) {
    const scene::Affine t = glyphTransform(op.Transform, g);
    m = std::max(m, cullMargin(t));
    const Lane q = glyphQuad(g);
    const scene::Rect b = boundsOf(t, {q[0], q[1], q[2], q[3]});
    x0 = std::min(x0, b.X);
    y0 = std::min(y0, b.Y);
    x1 = std::max(x1, b.X + b.W);
    y1 = std::max(y1, b.Y + b.H);
  }
  return visibleOf({x0, y0, x1 - x0, y1 - y0}, m, sc);
}

// The part of a rectangle that is surely covered: inset by 2 plus the largest radius, its sign
// ignored, then rounded inward. With radius 8 a side from 0 to 100 gives [10, 90). In a small
// rectangle the edges can cross, so test the result for emptiness.
Scissor shadowCore(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous) {
  float m = 0;
  for (float v : radii) m = std::max(m, std::fabs(v));
  if (continuous) m *= 1.7f;
  const float inset = 2 + m;
  if (isNaN(r) || inset != inset) return {};
  return {ceilPx(r.X + inset), ceilPx(r.Y + inset), floorPx(r.X + r.W - inset), floorPx(r.Y + r.H - inset)};
}

Scissor Builder::occluderOf(const scene::Scene& s, const scene::Op& op, const clip& c) const {
  if (op.Transform.Set || op.Paint != scene::PaintSolid || op.Color.A != 255 ||
      !(op.Opacity == 0 || op.Opacity == 1) || c.masked || c.radii != std::array<float, 4>{} || c.scissor.Empty())
    return {};
  // A wide colour carries its own alpha, so the 8-bit alpha of 255 checked above is not enough.
  if (const scene::WideColors* w = wideOf(s, op.Wide); w && (w->Set & scene::WideColor) && w->Color[3] != 1)
    return {};
  const auto fitted = corners(op.Rect, op.Radii, op.Continuous);
  Scissor box = shadowCore(op.Rect, fitted, op.Continuous);
  const std::array<float, 4> border = op.BorderColor.A != 0 ? op.Border : std::array<float, 4>{};
  if (scene::HasBorder(border)) {
    // The widest side insets all four: widths {1, 3, 1, 1} take 3 more off each edge. The
    // saturating add keeps a box already at the integer limits from wrapping round.
    const int32_t k = ceilPx(std::max({border[0], border[1], border[2], border[3]}));
    box = {vec::AddSat(box.Left, k), vec::AddSat(box.Top, k), vec::AddSat(box.Right, -k),
           vec::AddSat(box.Bottom, -k)};
  }
  const Scissor& sc = c.scissor;
  // A square edge at or beyond the scissor has no soft pixels inside it, so the inset of 2 is
  // given back there. This holds side by side, and only without a border on that side; the order
  // is top, right, bottom, left.
  if (fitted == std::array<float, 4>{}) {
    const scene::Rect& r = op.Rect;
    if (border[3] == 0 && r.X <= static_cast<float>(sc.Left)) box.Left = sc.Left;
    if (border[0] == 0 && r.Y <= static_cast<float>(sc.Top)) box.Top = sc.Top;
    if (border[1] == 0 && r.X + r.W >= static_cast<float>(sc.Right)) box.Right = sc.Right;
    if (border[2] == 0 && r.Y + r.H >= static_cast<float>(sc.Bottom)) box.Bottom = sc.Bottom;
  }
  // The scissor rounds the enclosing clips outward, so a pixel at its edge may be
  // only partly inside an outer clip: keep to whole pixels of the innermost clip
  // and of the bounds of all clips around it.
  const scene::Rect& b = c.bounds;
  // A clip ending at 25.5 has a scissor edge of 26, but the box stops at 25. Left and top round up
  // for the same reason.
  box.Left = std::max({box.Left, sc.Left, ceilPx(c.rect.X), ceilPx(b.X)});
  box.Top = std::max({box.Top, sc.Top, ceilPx(c.rect.Y), ceilPx(b.Y)});
  box.Right = std::min({box.Right, sc.Right, floorPx(c.rect.X + c.rect.W), floorPx(b.X + b.W)});
  box.Bottom = std::min({box.Bottom, sc.Bottom, floorPx(c.rect.Y + c.rect.H), floorPx(b.Y + b.H)});
  return box;
}

// Works in two walks: forward, to find under a stack of clips what each op may touch and what it
// surely covers; then backward, to compare ops with the occluders drawn after them. culled is
// sized and zeroed first, so it matches the ops even on an early return.
void Builder::planCull(const scene::Scene& s) {
  const size_t n = s.Ops.size();
  culled.assign(n, 0);
  Culled = 0;
  planned = false;
  if (NoCull || n < 2 || !anyOccluder(s)) return;
  plan.assign(n, cullInfo{});
  planStack.clear();
  clip root = rootClip(s);
  root.maskSlot = -1;
  planStack.push_back(root);
  bool anyOcc = false;
  for (size_t i = 0; i < n; i++) {
    const scene::Op& op = s.Ops[i];
    // This refers into planStack, so it must not be used after the push or pop below.
    const clip& top = planStack.back();
    cullInfo& p = plan[i];
    switch (op.Kind) {
      case scene::KindFill:
        if (op.Rect.Empty()) break;
        p.vis = visibleOf(boundsOf(op.Transform, op.Rect), cullMargin(op.Transform), top.scissor);
        p.occ = occluderOf(s, op, top);
        anyOcc = anyOcc || !p.occ.Empty();
        break;
      case scene::KindShadow: {
        // An inset shadow is measured by its Cast, so it may count even where its Rect is empty.
        if (!(!op.Rect.Empty() || (op.Inset && !op.Cast.Empty()))) break;
        const scene::Rect b = op.Inset ? op.Cast : op.Rect;
        const float e = shadowSupport(op);
        const scene::Rect grown{b.X - e, b.Y - e, b.W + 2 * e, b.H + 2 * e};
        p.vis = visibleOf(boundsOf(op.Transform, grown), cullMargin(op.Transform), top.scissor);
        break;
      }
      // The clip stands in for the run here; the backward walk computes the tighter glyph box only
      // once there is an occluder to compare it with.
      case scene::KindGlyphs: p.vis = top.scissor; break;
      case scene::KindImage:
      case scene::KindHole:
        if (op.Rect.Empty()) break;
        p.vis = visibleOf(boundsOf(op.Transform, op.Rect), cullMargin(op.Transform), top.scissor);
        break;
      // Reads encloses, which must already hold an entry for this op.
      case scene::KindPushClip: planStack.push_back(pushed(top, op, encloses[i] != 0)); break;
      case scene::KindPopClip:
        // A surplus pop is ignored, so the root clip stays and back() is valid.
        if (planStack.size() > 1) planStack.pop_back();
        break;
      case scene::KindEffect: {
        const scene::EffectOp* eo = s.EffectAt(op.Start);
        p.barrier = eo && eo->Effect && eo->Effect->Backdrop;
        break;
      }
      default: break;
    }
  }
  planStack.clear();
  planned = true;
  if (!anyOcc) return;

  std::array<occluder, kOccluders> list;
  int listed = 0;
  for (size_t k = n; k-- > 0;) {
    const cullInfo& p = plan[k];
    if (p.barrier) {
      listed = 0;
      continue;
    }
    // An op is tested before its own box is listed below, or a fill could hide itself. One box
    // must contain the whole reach; two that cover it together do not count.
    if (listed > 0) {
      Scissor v = p.vis;
      if (s.Ops[k].Kind == scene::KindGlyphs) v = glyphsVisible(s, s.Ops[k], v);
      if (!v.Empty())
        for (int j = 0; j < listed; j++)
          if (list[j].box.contains(v)) {
            culled[k] = 1;
            Culled++;
            break;
          }
    }
    // A culled fill still lists its box. That does no harm: its box lies within its reach, so
    // whatever it hides is also under the occluder that hid it.
    if (!p.occ.Empty()) {
      const int64_t a = p.occ.area();
      if (listed < kOccluders) {
        list[listed++] = {p.occ, a};
      } else {
        int small = 0;
        for (int j = 1; j < listed; j++)
          if (list[j].area < list[small].area) small = j;
        if (list[small].area < a) list[small] = {p.occ, a};
      }
    }
  }
}

}  // namespace ruvi::gpu
