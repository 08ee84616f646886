// The clip stack of a build. The shader gives every instance one clip of its own;
// the clips around it act through the scissor, and where that cannot stand for the
// whole stack (transformed clips, or rounded clips around transformed content) the
// CPU rasterises the open clip shapes into a mask image that the instance samples.
// Mask images are cached across frames by area and shapes.
#include <algorithm>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/raster/clipmask.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

namespace {

// A glyph run also counts as transformed when a single glyph in it carries a transform, even if
// the op itself has none.
bool transformedRun(const scene::Scene& s, const scene::Op& op) {
  if (op.Transform.Set) return true;
  if (op.Kind != scene::KindGlyphs) return false;
  for (const scene::Glyph& g : s.GlyphsOf(op.Start, op.End))
    if (g.Transform.Set) return true;
  return false;
}

Lane scissorLane(const Scissor& sc) {
  return {static_cast<float>(sc.Left), static_cast<float>(sc.Top), static_cast<float>(sc.Right) - sc.Left,
          static_cast<float>(sc.Bottom) - sc.Top};
}

}  // namespace

// Sets encloses to 1 for each push that has transformed content somewhere inside it, indexed by
// op. A clip's need for a mask depends on ops that come after its push, so this takes a pass of
// its own.
void Builder::markEnclosing(const scene::Scene& s) {
  encloses.assign(s.Ops.size(), 0);
  pushes.clear();
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind == scene::KindPopClip) {
      if (!pushes.empty()) pushes.pop_back();
      continue;
    }
    if (transformedRun(s, op))
      for (size_t k = pushes.size(); k-- > 0;) {
        uint8_t& e = encloses[static_cast<size_t>(pushes[k])];
        // Marks are set from the innermost clip outwards without gaps, so a marked clip means that
        // all clips around it are marked too.
        if (e) break;
        e = 1;
      }
    // The push joins the stack after its own transform was examined, so a transformed clip marks
    // the clips around it but not itself.
    if (op.Kind == scene::KindPushClip) pushes.push_back(static_cast<int64_t>(i));
  }
}

clip Builder::pushed(const clip& parent, const scene::Op& op, bool enclosing) const {
  clip c;
  c.bounds = parent.bounds.Intersect(boundsOf(op.Transform, op.Rect));
  c.radii = corners(op.Rect, op.Radii, op.Continuous);
  // An empty or NaN intersection fails this test and leaves the scissor at its default, and
  // prepare then rejects whatever is drawn inside.
  if (c.bounds.W > 0 && c.bounds.H > 0) {
    const scene::Rect& b = c.bounds;
    // Rounds outwards so that partly covered edge pixels stay in: 10.25 to 20.5 becomes 10 to 21.
    c.scissor = {vec::FloorTo<int32_t>(static_cast<double>(b.X)), vec::FloorTo<int32_t>(static_cast<double>(b.Y)),
                 vec::CeilTo<int32_t>(static_cast<double>(b.X + b.W)),
                 vec::CeilTo<int32_t>(static_cast<double>(b.Y + b.H))};
  }
  c.rect = op.Rect;
  c.shape = {op.Rect, op.Radii, op.Transform, op.Continuous};
  c.moved = parent.moved || op.Transform.Set;
  c.masked = c.moved || (enclosing && (parent.masked || c.radii != std::array<float, 4>{}));
  return c;
}

// Fills in the transform and clip lanes and returns false if the instance must be dropped. Lane 3
// of Transform1 tells how to clip: 0 by the instance's own clip, 1 by a mask, 2 by its own clip
// and the parent's mask.
bool Builder::prepare(Instance& in, const scene::Affine& t, clip& c) {
  preparedMask = 0;
  if (c.scissor.Empty() || !(in.Rect[2] > 0) || !(in.Rect[3] > 0)) return false;
  if (t.Set) {
    if (!t.Inverse().second) return false;
    in.Transform0 = {t.A, t.C, t.X, 1};
    in.Transform1 = {t.B, t.D, t.Y, 0};
    in.Transform2 = {t.G, t.H, 0, 0};
  } else {
    in.Transform0 = {1, 0, 0, 0};
    in.Transform1 = {0, 1, 0, 0};
    in.Transform2 = {};
  }
  in.Clip = {c.rect.X, c.rect.Y, c.rect.W, c.rect.H};
  in.ClipRadii = c.radii;
  if (!c.masked) return true;
  // A sharp clip that shares its content's transform can be tested in local coordinates, so the
  // parent's mask is enough and no new one is rendered. The address test ensures that c is the top
  // of the stack, since only then is the entry below it the parent.
  if (c.shape.Radii == std::array<float, 4>{} && c.shape.Transform == t && t.Set && stack.size() >= 2 &&
      &c == &stack.back() && stack[stack.size() - 2].masked) {
    clip& parent = stack[stack.size() - 2];
    const Texture tex = clipTexture(parent, std::span(clipShapes).first(clipShapes.size() - 1));
    if (tex == 0) return false;
    preparedMask = tex;
    // The radii are zero in this case, which frees their lanes to carry the area of the parent's
    // mask.
    in.ClipRadii = scissorLane(parent.scissor);
    in.Transform1[3] = 2;
    return true;
  }
  const Texture tex = clipTexture(c, clipShapes);
  if (tex == 0) return false;
  preparedMask = tex;
  in.Clip = scissorLane(c.scissor);
  in.ClipRadii = {};
  in.Transform1[3] = 1;
  return true;
}

Texture Builder::clipTexture(clip& c, std::span<const scene::ClipShape> shapes) {
  if (c.maskTexture != 0) return c.maskTexture;
  const scene::IRect area = scene::IRect{c.scissor.Left, c.scissor.Top, c.scissor.Right, c.scissor.Bottom}.Canon();
  clipMaskSlot* found = nullptr;
  clipMaskSlot* reuse = nullptr;
  for (clipMaskSlot& m : maskSlots) {
    if (m.area == area && std::equal(m.shapes.begin(), m.shapes.end(), shapes.begin(), shapes.end())) {
      found = &m;
      break;
    }
    // Takes over an image from exactly the previous frame with the same slot number. A mask used
    // in this frame never qualifies, as instances already built may sample it.
    if (!reuse && m.frame + 1 == frame && m.slot == c.maskSlot) reuse = &m;
  }
  if (!found) {
    if (!reuse) {
      maskSlots.emplace_back();
      reuse = &maskSlots.back();
    }
    reuse->image = raster::ClipMask(std::move(reuse->image), shapes, area);
    reuse->area = area;
    reuse->shapes.assign(shapes.begin(), shapes.end());
    found = reuse;
  }
  found->frame = frame;
  found->slot = c.maskSlot;
  const Texture tex = (imageTexture && found->image) ? (*imageTexture)(found->image) : 0;
  c.maskTexture = tex;
  return tex;
}

// Masks of the current frame are kept and not charged. Older ones are charged newest first, and
// the first to exceed the budget is erased with all that follow.
void Builder::dropIdleMasks(int64_t budget) {
  std::sort(maskSlots.begin(), maskSlots.end(),
            [](const clipMaskSlot& a, const clipMaskSlot& b) { return a.frame > b.frame; });
  int64_t remaining = budget;
  for (size_t i = 0; i < maskSlots.size(); i++) {
    if (maskSlots[i].frame == frame) continue;
    remaining -= maskSlots[i].image ? static_cast<int64_t>(maskSlots[i].image->Pix.size()) : 0;
    if (remaining < 0) {
      maskSlots.erase(maskSlots.begin() + static_cast<std::ptrdiff_t>(i), maskSlots.end());
      return;
    }
  }
}

}  // namespace ruvi::gpu
