#include "ruvi/internal/raster/damage.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::raster {

namespace {

bool contains(const IRect& outer, const IRect& inner) {
  return inner.X0 >= outer.X0 && inner.Y0 >= outer.Y0 && inner.X1 <= outer.X1 && inner.Y1 <= outer.Y1;
}

// Saturating arithmetic: a scene may name any frame size, and the rectangles
// reach as far as the frame does.
int64_t satMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return r;
}

IRect grow(const IRect& r, int64_t d) {
  return {vec::AddSat<int64_t>(r.X0, -d), vec::AddSat<int64_t>(r.Y0, -d), vec::AddSat<int64_t>(r.X1, d), vec::AddSat<int64_t>(r.Y1, d)};
}

// Every field that decides an operation's pixels, except those that index the
// per-frame side tables (Start, End, Stops) and the wide colour, which this
// renderer never reads. Floats compare as numbers; images by identity.
bool sameFields(const scene::Op& a, const scene::Op& b) {
  // Update this comparison when scene::Op gains a field.
  static_assert(sizeof(scene::Op) == 216, "scene::Op changed: compare the new field here");
  return a.Kind == b.Kind && a.Rect == b.Rect && a.Transform == b.Transform && a.Radii == b.Radii &&
         a.Continuous == b.Continuous && a.Color == b.Color && a.Paint == b.Paint && a.Color2 == b.Color2 &&
         a.Gradient == b.Gradient && a.Border == b.Border && a.BorderColor == b.BorderColor &&
         a.Dashed == b.Dashed && a.BorderPaint == b.BorderPaint && a.Inset == b.Inset && a.Blur == b.Blur &&
         a.Cast == b.Cast && a.CastRadii == b.CastRadii && a.Image == b.Image && a.Src == b.Src &&
         a.Grayscale == b.Grayscale && a.Pixelated == b.Pixelated && a.Opacity == b.Opacity;
}

bool sameGlyph(const scene::Glyph& a, const scene::Glyph& b) {
  static_assert(sizeof(scene::Glyph) == 72, "scene::Glyph changed: compare the new field here");
  return a.Transform == b.Transform && a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H && a.U == b.U &&
         a.V == b.V && a.UW == b.UW && a.VH == b.VH && a.Color == b.Color && a.Colored == b.Colored &&
         a.Subpixel == b.Subpixel && a.Thin == b.Thin;
}

bool sameText(const scene::TextParams& a, const scene::TextParams& b) {
  return a.GammaRatios == b.GammaRatios && a.Contrast == b.Contrast && a.SubpixelContrast == b.SubpixelContrast;
}

// The glyphs of a range of a list; nothing when the range does not lie inside it.
std::span<const scene::Glyph> glyphRange(std::span<const scene::Glyph> list, int64_t first, int64_t end) {
  if (first < 0 || end > static_cast<int64_t>(list.size()) || first >= end) return {};
  return list.subspan(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

// The clip nesting of a range of operations: how deep it ends relative to where
// it starts, and the lowest depth it reaches.
std::pair<int64_t, int64_t> nesting(std::span<const scene::Op> ops) {
  int64_t depth = 0, low = 0;
  for (const scene::Op& op : ops) {
    if (op.Kind == scene::KindPushClip) depth++;
    if (op.Kind == scene::KindPopClip) low = std::min(low, --depth);
  }
  return {depth, low};
}

}  // namespace

void addRect(std::vector<IRect>& list, const IRect& r) {
  if (r.Empty()) return;
  for (IRect& c : list) {
    if (grow(c, kDamageMerge).Overlaps(r)) {
      c = c.Union(r);
      return;
    }
  }
  list.push_back(r);
  if (list.size() > kMaxDamage) {
    IRect u;
    for (const IRect& c : list) u = u.Union(c);
    list.assign(1, u);
  }
}

int64_t area(std::span<const IRect> list) {
  int64_t a = 0;
  for (const IRect& r : list)
    if (!r.Empty()) a = vec::AddSat<int64_t>(a, satMul(vec::AddSat<int64_t>(r.X1, -r.X0), vec::AddSat<int64_t>(r.Y1, -r.Y0)));
  return a;
}

bool sameStops(std::span<const scene::Stop> old, std::span<const scene::Stop> nw, std::array<int32_t, 2> ra,
               std::array<int32_t, 2> rb) {
  // 32-bit arithmetic, wrapping like the ranges themselves would.
  const auto len = [](std::array<int32_t, 2> r) {
    return static_cast<int32_t>(static_cast<uint32_t>(r[1]) - static_cast<uint32_t>(r[0]));
  };
  if (len(ra) != len(rb)) return false;
  if (ra[0] >= ra[1]) return true;
  if (ra[0] < 0 || rb[0] < 0 || static_cast<size_t>(ra[1]) > old.size() || rb[1] < 0 ||
      static_cast<size_t>(rb[1]) > nw.size())
    return false;
  for (int32_t k = 0; k < ra[1] - ra[0]; k++) {
    const scene::Stop& a = old[static_cast<size_t>(ra[0] + k)];
    const scene::Stop& b = nw[static_cast<size_t>(rb[0] + k)];
    if (!(a.Color == b.Color) || !(a.At == b.At)) return false;
  }
  return true;
}

bool sameGlyphs(std::span<const scene::Glyph> old, std::span<const scene::Glyph> nw,
                std::span<const IRect> maskChanges, std::span<const IRect> colorChanges) {
  if (old.size() != nw.size()) return false;
  for (size_t k = 0; k < old.size(); k++) {
    const scene::Glyph& g = nw[k];
    if (!sameGlyph(old[k], g)) return false;
    // Subpixel glyphs are drawn from the colour atlas too, so a change there must
    // reach them as well.
    const std::span<const IRect> changed = g.Colored || g.Subpixel ? colorChanges : maskChanges;
    const IRect texels{g.U, g.V, int64_t{g.U} + g.UW, int64_t{g.V} + g.VH};
    for (const IRect& c : changed)
      if (texels.Overlaps(c)) return false;
  }
  return true;
}

bool atlasMark::changes(const scene::Atlas* a, std::vector<IRect>& out) const {
  out.clear();
  if (!a || !atlas) return !a && !atlas;
  if (a->ID() != atlas) return false;
  return !a->Changes(gen, version, out);
}

void atlasMark::set(const scene::Atlas* a) {
  if (!a) {
    atlas = 0;
    return;
  }
  atlas = a->ID();
  gen = a->Generation();
  version = a->Version();
}

bool tracker::whole(const scene::Scene& s) {
  if (!valid_ || w_ != s.Width || h_ != s.Height || !(clear_ == s.Clear)) return true;
  // The text parameters change the pixels of every glyph without changing any
  // operation.
  if (!sameText(text_, s.Text)) return true;
  return !diff(s);
}

bool tracker::diff(const scene::Scene& s) {
  if (!mask_.changes(s.MaskAtlas, maskChanges_) || !color_.changes(s.ColorAtlas, colorChanges_)) return false;
  const size_t m = ops_.size(), n = s.Ops.size();
  size_t p = 0;
  while (p < m && p < n && same(p, s, p)) p++;
  size_t k = 0;
  while (k < m - p && k < n - p && same(m - 1 - k, s, n - 1 - k)) k++;
  // A changed range that opens or closes clips differently (half of a pair added or
  // removed) changes the clip of every operation after it, bounds or not.
  const std::span<const scene::Op> old(ops_), nw(s.Ops);
  if (nesting(old.subspan(p, m - k - p)) != nesting(nw.subspan(p, n - k - p))) return false;
  damage.clear();
  // Pairing operations by index is right only while the clips stand where they
  // stood: a push or pop that moved changes the clip of unchanged operations
  // between, so then every operation of both ranges is damaged.
  bool paired = m == n;
  for (size_t i = p; paired && i < m - k; i++) {
    const scene::Kind a = ops_[i].Kind, b = s.Ops[i].Kind;
    const bool clipA = a == scene::KindPushClip || a == scene::KindPopClip;
    const bool clipB = b == scene::KindPushClip || b == scene::KindPopClip;
    if ((clipA || clipB) && a != b) paired = false;
  }
  if (paired) {
    for (size_t i = p; i < m - k; i++) {
      if (same(i, s, i)) continue;
      addRect(damage, bounds_[i]);
      addRect(damage, next[i]);
    }
  } else {
    for (size_t i = p; i < m - k; i++) addRect(damage, bounds_[i]);
    for (size_t j = p; j < n - k; j++) addRect(damage, next[j]);
  }
  addBackdrops(s);
  // In 128 bits: neither the frame's area nor twice the damage need fit in 64.
  return static_cast<__int128>(s.Width) * s.Height > static_cast<__int128>(area(damage)) * 2;
}

std::span<const scene::Glyph> tracker::oldGlyphs(const scene::Op& a) const {
  return glyphRange(glyphs_, a.Start, a.End);
}

const scene::EffectOp* tracker::oldEffect(int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(effects_.size())) return nullptr;
  return &effects_[static_cast<size_t>(i)];
}

bool tracker::same(size_t i, const scene::Scene& s, size_t j) const {
  const scene::Op& a = ops_[i];
  const scene::Op& b = s.Ops[j];
  std::span<const scene::Glyph> og, ng;
  const scene::EffectOp* ua = nullptr;
  const scene::EffectOp* ub = nullptr;
  if (a.Kind == scene::KindGlyphs && b.Kind == scene::KindGlyphs) {
    og = oldGlyphs(a);
    ng = s.GlyphsOf(b.Start, b.End);
  } else if (a.Kind == scene::KindEffect && b.Kind == scene::KindEffect) {
    ua = oldEffect(a.Start);
    ub = s.EffectAt(b.Start);
    if (ua) og = glyphRange(glyphs_, ua->Glyphs[0], ua->Glyphs[1]);
    if (ub) ng = s.GlyphsOf(ub->Glyphs[0], ub->Glyphs[1]);
  }
  if (!sameStops(stops_, s.Stops, a.Stops, b.Stops)) return false;
  if (!sameFields(a, b)) return false;
  if (!sameGlyphs(og, ng, maskChanges_, colorChanges_)) return false;
  switch (b.Kind) {
    case scene::KindImage:
      return !b.Image || versions_[i] == b.Image->Version();
    case scene::KindEffect:
      return ua && ub && scene::Same(*ua, words_, *ub, s.Words);
    default:
      return true;
  }
}

void tracker::addBackdrops(const scene::Scene& s) {
  if (s.Effects.empty() || damage.empty()) return;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < s.Ops.size(); i++) {
      const scene::Op& op = s.Ops[i];
      if (op.Kind != scene::KindEffect || next[i].Empty()) continue;
      const scene::EffectOp* u = s.EffectAt(op.Start);
      if (!u || !u->Effect || !u->Effect->Backdrop) continue;
      const IRect reach =
          scene::BackdropOf(op.Transform.Bounds(op.Rect), u->Blur, s.Width, s.Height).Area.Union(next[i]);
      for (const IRect& d : damage) {
        if (d.Overlaps(reach) && !contains(d, reach)) {
          addRect(damage, reach);
          changed = true;
          break;
        }
      }
    }
    for (size_t j = 0; j < damage.size(); j++) {
      for (size_t k = j + 1; k < damage.size();) {
        if (damage[j].Overlaps(damage[k])) {
          damage[j] = damage[j].Union(damage[k]);
          damage.erase(damage.begin() + static_cast<ptrdiff_t>(k));
          changed = true;
          k = j + 1;
        } else {
          k++;
        }
      }
    }
  }
}

void tracker::remember(const scene::Scene& s) {
  valid_ = true;
  w_ = s.Width;
  h_ = s.Height;
  clear_ = s.Clear;
  text_ = s.Text;
  // Assignment keeps the lists' memory and releases the references of entries
  // beyond the new length.
  ops_ = s.Ops;
  glyphs_ = s.Glyphs;
  stops_ = s.Stops;
  effects_ = s.Effects;
  // The copied uses point into a private arena, so that refilling the scene's
  // words for the next frame cannot change what they remember.
  words_.clear();
  const std::span<const uint32_t> arena = s.Words;
  for (scene::EffectOp& u : effects_) {
    const auto uni = u.Uniforms.In(arena);
    u.Uniforms = {static_cast<uint32_t>(words_.size()), static_cast<uint32_t>(uni.size())};
    words_.insert(words_.end(), uni.begin(), uni.end());
    if (u.WideUniforms) {
      const auto wide = u.WideUniforms->In(arena);
      u.WideUniforms = scene::WordRange{static_cast<uint32_t>(words_.size()), static_cast<uint32_t>(wide.size())};
      words_.insert(words_.end(), wide.begin(), wide.end());
    }
  }
  std::swap(bounds_, next);
  versions_.resize(s.Ops.size());
  for (size_t i = 0; i < s.Ops.size(); i++) versions_[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
  mask_.set(s.MaskAtlas);
  color_.set(s.ColorAtlas);
}

void tracker::release() { *this = tracker{}; }

}  // namespace ruvi::raster
