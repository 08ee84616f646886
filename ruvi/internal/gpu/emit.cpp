// Fills, outer shadows and holes. Large shapes are drawn as the same instance under
// several scissors: the surely-covered core of an opaque fill without blending, the
// empty middle of a border-only box or of a shadow's casting box not at all, and
// the bands around those cores with normal blending.
#include <cmath>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

namespace {

// Pieces of a split must be at least this large to pay for their draw calls.
constexpr int64_t kOpaqueCoreMin = 16384;
constexpr int64_t kSplitMin = 4096;

// The whole-pixel box of r grown by e on every side, cut to sc.
Scissor grownQuad(const scene::Rect& r, float e, Scissor sc) {
  if (r.X != r.X || r.Y != r.Y || r.W != r.W || r.H != r.H || e != e) return {};
  const Scissor q{vec::FloorTo<int32_t>(static_cast<double>(r.X - e)),
                  vec::FloorTo<int32_t>(static_cast<double>(r.Y - e)),
                  vec::CeilTo<int32_t>(static_cast<double>(r.X + r.W + e)),
                  vec::CeilTo<int32_t>(static_cast<double>(r.Y + r.H + e))};
  return q.intersect(sc);
}

}  // namespace

bool worthSplitting(Scissor core, Scissor visible) {
  const int64_t i = core.intersect(visible).area();
  return i >= kSplitMin && visible.area() <= 4 * i;
}

Scissor ringCore(const scene::Rect& r, const std::array<float, 4>& radii, const std::array<float, 4>& border,
                 bool continuous) {
  const auto [in, inRadii] = scene::InnerRadii(r, radii, border);
  if (!(in.W > 0) || !(in.H > 0)) return {};
  return shadowCore(r, radii, continuous).intersect(shadowCore(in, inRadii, continuous));
}

void Builder::addAround(Instance& in, const scene::Affine& t, Scissor core) {
  const Scissor sc = stack.back().scissor;
  const Scissor c = core.intersect(sc);
  const Scissor bands[4] = {{sc.Left, sc.Top, sc.Right, c.Top},
                            {sc.Left, c.Bottom, sc.Right, sc.Bottom},
                            {sc.Left, c.Top, c.Left, c.Bottom},
                            {c.Right, c.Top, sc.Right, c.Bottom}};
  for (const Scissor& b : bands) {
    if (b.Empty()) continue;
    scissorBatches(b, true);
    Instance copy = in;  // add writes the clip lanes; each band starts from the prepared op
    add(0, copy, t);
  }
  scissorBatches({}, false);
}

void Builder::addOpaque(Instance& in, const scene::Affine& t, Scissor core) {
  scissorBatches(core, true);
  opaque = true;
  Instance copy = in;
  add(0, copy, t);
  scissorBatches({}, false);
  opaque = false;
  OpaqueCores++;
  addAround(in, t, core);
}

void Builder::addFill(Instance& in, const scene::Scene& s, const scene::Op& op) {
  const clip& top = stack.back();
  const Scissor sc = top.scissor;
  if (Opaque && in.Color[3] == 1 && !op.Rect.Empty() && !sc.Empty()) {
    const Scissor occ = planned ? plan[opIndex].occ : occluderOf(s, op, top);
    if (!occ.Empty()) {
      const Scissor quad = grownQuad(op.Rect, 1, sc);
      if (occ.area() >= kOpaqueCoreMin && quad.area() <= 2 * occ.area()) {
        addOpaque(in, op.Transform, occ);
        return;
      }
    }
  }
  const Lane& b = in.UV;
  if (!NoRingSplit && !op.Transform.Set && op.Paint == scene::PaintSolid && in.Color[3] == 0 &&
      (b[0] > 0 || b[1] > 0 || b[2] > 0 || b[3] > 0) && !op.Rect.Empty() && !sc.Empty()) {
    const Scissor core = ringCore(op.Rect, in.Radii, b, op.Continuous);
    if (worthSplitting(core, grownQuad(op.Rect, 1, sc))) {
      addAround(in, op.Transform, core);
      return;
    }
  }
  add(0, in, op.Transform);
}

void Builder::addShadow(Instance& in, const scene::Op& op, float sigma) {
  const Scissor sc = stack.back().scissor;
  if (NoShadowSplit || op.Cast.Empty() || op.Transform.Set || sc.Empty()) {
    add(0, in, op.Transform);
    return;
  }
  const auto castRadii = corners(op.Cast, op.CastRadii, op.Continuous);
  const Scissor core = shadowCore(op.Cast, castRadii, op.Continuous);
  const Scissor visible = grownQuad(op.Rect, 3 * sigma, sc);
  if (worthSplitting(core, visible)) {
    addAround(in, op.Transform, core);
    return;
  }
  add(0, in, op.Transform);
}

void Builder::addHole(const scene::Op& op) {
  Instance in;
  in.Rect = {op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H};
  in.Radii = corners(op.Rect, op.Radii, op.Continuous);
  in.Color = {0, 0, 0, 1};
  in.Params = {KindFill, 0, 0, opacity(op.Opacity)};
  clip& c = stack.back();
  if (!prepare(in, op.Transform, c)) return;
  const auto [cls, continuous] = classOf(in);
  Batch* b = Batches.empty() ? nullptr : &Batches.back();
  if (b && b->Hole && b->Scissor == c.scissor && b->ClipMask == preparedMask) {
    if (b->Class != cls) b->Class = ClassGeneral;
    b->Continuous = b->Continuous || continuous;
  } else {
    Batch nb;
    nb.Hole = true;
    nb.Start = static_cast<int64_t>(Instances.size());
    nb.Scissor = c.scissor;
    nb.ClipMask = preparedMask;
    nb.Class = cls;
    nb.Continuous = continuous;
    Batches.push_back(nb);
    b = &Batches.back();
  }
  Instances.push_back(in);
  b->Count++;
}

}  // namespace ruvi::gpu
