// The atlas side of the text system: the glyph image cache, subpixel placement,
// rasterisation into the mask and colour atlases, masks with their transient area,
// the frame protocol that lets an atlas run full in the middle of a paint, and joined
// glyph runs.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "ruvi/internal/text/system.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::text {

namespace {

// Larger bitmaps are dropped before any allocation. A joined run may be wider than a glyph, but
// has the same height limit.
constexpr std::int64_t kMaxGlyphSide = 2048;
constexpr std::int64_t kMaxRunWidth = 4096;

// Subpixel coverage differs by colour channel, so those images share the four-byte atlas with
// coloured glyphs. Eviction relies on this matching the atlas chosen when the image was allocated.
bool inColor(const GlyphImage& g) { return g.Colored || g.Subpixel; }

// Each image is charged one extra column and row, as in the growth test of alloc(): 10 × 12 costs
// 11 * 13 = 143.
std::int64_t area(std::int64_t w, std::int64_t h) { return (w + 1) * (h + 1); }

void appendInt(std::string& s, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, end);
}

}  // namespace

// Cache keys hold the scale in steps of 1/256, so nearly equal scales share an entry; place()
// divides by 256 to get back a scale for the engine.
std::uint32_t quantScale(float scale) { return vec::Saturate<std::uint32_t>(static_cast<double>(scale) * 256 + 0.5); }

// Folds shades that would look the same for this font, so they share one cache entry. For a shaded
// font that does not thicken, shade 4 becomes 3; an unshaded one turns 5 into 0.
Shade shadeFor(const Font& f, Shade s) {
  if (s == 4 && f.thickens) return 4;
  if (!f.shaded) return 0;
  if (s == 5) return 5;
  return s > 3 ? 3 : s;
}

// Picks one of n positions within a pixel, plus a carry of whole pixels. With n = 4 and x = 10.9,
// rounding gives floor(0.9 * 4 + 0.5) = 4, which is position 0 of the next pixel (carry 1);
// without rounding it is position 3, carry 0.
placed placeAt(const placement& p, double x) {
  const int n = std::max(p.n, 1);
  double f = x - std::floor(x);
  if (!(f >= 0 && f < 1)) f = 0;  // NaN and infinities stand on position 0
  if (p.round) {
    const int r = vec::Saturate<int>(std::floor(f * n + 0.5));
    if (r >= n) return {0, n, 1};
    return {r, n, 0};
  }
  // The cap matters when f * n rounds up to n itself.
  return {std::min(vec::Saturate<int>(f * n), n - 1), n, 0};
}

// --- frame protocol ----------------------------------------------------------------------

void System::BeginFrame() {
  std::lock_guard lk(mu_);
  MaskAtlas.ResetTransient();
  transient_.clear();
  full_ = {};
  want_ = {};
  wantSize_ = {};
  rooms_ = 0;
}

bool System::Full() {
  std::lock_guard lk(mu_);
  return full_[0] || full_[1];
}

// Called after Full() reports true, and followed by a repaint: surviving images may move, so a
// GlyphImage obtained earlier can hold an outdated position.
void System::MakeRoom() {
  std::lock_guard lk(mu_);
  ++rooms_;
  for (int c = 0; c < 2; ++c) {
    // Only an atlas that ran full is touched. From the second call in a frame on, growth is
    // forced, because making room once did not suffice.
    if (full_[c]) makeRoom(c == 1, want_[c], wantSize_[c], rooms_ > 1);
  }
  full_ = {};
  want_ = {};
  wantSize_ = {};
}

// Drops what this frame has not used, grows the atlas for the survivors plus what was left out,
// then repacks. The caller holds mu_.
void System::makeRoom(bool color, std::int64_t want, intPoint wantSize, bool again) {
  scene::Atlas& a = color ? ColorAtlas : MaskAtlas;
  std::int64_t need = want;
  std::vector<atlasEntry*> survivors;
  if (!color) {
    // The repaint asks for this frame's transient masks again.
    for (const auto& [key, img] : transient_) need += area(img.W, img.H);
    transient_.clear();
    a.ResetTransient();
    std::erase_if(masks_, [&](const auto& kv) {
      if (kv.second->used != frame_) return true;
      // The maps hold entries through shared pointers, so these raw pointers stay valid while
      // other elements are erased.
      survivors.push_back(kv.second.get());
      return false;
    });
  }
  std::erase_if(glyphs_, [&](const auto& kv) {
    const atlasEntry& e = *kv.second;
    // A glyph without an image, such as a blank one, takes no atlas space and stays cached
    // whatever its age.
    if (!e.image.OK || inColor(e.image) != color) return false;
    if (e.used != frame_) return true;
    survivors.push_back(kv.second.get());
    return false;
  });
  std::erase_if(runs_, [&](const auto& kv) {
    const atlasEntry& e = *kv.second;
    if (inColor(e.image) != color) return false;
    if (e.used != frame_) return true;
    survivors.push_back(kv.second.get());
    return false;
  });
  std::vector<scene::IRect> rects;
  rects.reserve(survivors.size());
  for (const atlasEntry* e : survivors) {
    const GlyphImage& g = e->image;
    rects.push_back({g.X, g.Y, g.X + g.W, g.Y + g.H});
    need += area(g.W, g.H);
  }
  if (again) a.Grow();
  // Asks for twice the needed area to leave slack for packing: with need = 40000, a 256 × 256
  // atlas (65536) falls short of 80000 and grows. The side tests cover a single long image. The
  // loop ends when Grow() refuses.
  while ((a.W * a.H < 2 * need || a.W < wantSize.X || a.H < wantSize.Y) && a.Grow()) {
  }
  if (auto places = a.Repack(rects)) {
    // Places come back in the order of rects, which is the order of survivors.
    for (std::size_t k = 0; k < survivors.size(); ++k) {
      survivors[k]->image.X = static_cast<std::uint16_t>((*places)[k].first);
      survivors[k]->image.Y = static_cast<std::uint16_t>((*places)[k].second);
    }
    return;
  }
  // Not even the survivors fit. Every entry pointing into this atlas must go with its pixels, or
  // it would later show whatever is put there next.
  a.Reset();
  std::erase_if(glyphs_, [&](const auto& kv) { return kv.second->image.OK && inColor(kv.second->image) == color; });
  std::erase_if(runs_, [&](const auto& kv) { return inColor(kv.second->image) == color; });
  if (!color) masks_.clear();
}

// --- allocation --------------------------------------------------------------------------

scene::AtlasPos System::alloc(bool color, std::int64_t w, std::int64_t h) {
  scene::Atlas& a = color ? ColorAtlas : MaskAtlas;
  // An atlas never written yet grows to the first image; the colour atlas starts 1 × 1.
  // (Growing bumps the version itself, so whether it was written is asked once.)
  if (a.Version() == 0) {
    // The extra 1 is the gap that area() charges as well.
    while ((a.W < w + 1 || a.H < h + 1) && a.Grow()) {
    }
  }
  scene::AtlasPos p = a.Alloc(w, h);
  // Recording the failure is what makes Full() true and tells MakeRoom() how much to provide.
  if (!p.Ok) leftOut(color, w, h);
  return p;
}

// Areas add up while sides take the maximum, so one MakeRoom() can serve all that failed. After 10
// × 12 and 30 × 5, want_ is 143 + 186 = 329 and wantSize_ is 31 × 13.
void System::leftOut(bool color, std::int64_t w, std::int64_t h) {
  const int c = color ? 1 : 0;
  full_[c] = true;
  want_[c] = vec::AddSat(want_[c], area(w, h));
  wantSize_[c].X = std::max(wantSize_[c].X, vec::Saturate<int>(static_cast<double>(w) + 1));
  wantSize_[c].Y = std::max(wantSize_[c].Y, vec::Saturate<int>(static_cast<double>(h) + 1));
  // Serves as a change counter: callers compare it before and after to learn whether an allocation
  // failed in between.
  ++failed_;
}

// --- glyphs ------------------------------------------------------------------------------

placed System::place(const FontRef& font, std::uint32_t scale, bool subpixel, float x) {
  const placeKey k{font.get(), scale, subpixel};
  auto it = places_.find(k);
  if (it == places_.end()) {
    auto [n, round] = eng().positions(font, static_cast<float>(scale) / 256, subpixel);
    it = places_.emplace(k, placement{std::max(n, 1), round, font}).first;
  }
  return placeAt(it->second, x);
}

GlyphImage System::Glyph(const FontRef& font, std::uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  std::lock_guard lk(mu_);
  return glyph(font, id, scale, x, shade, subpixel);
}

GlyphImage System::glyph(const FontRef& font, std::uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  if (!font) return {};
  shade = shadeFor(*font, shade);
  // A request for subpixel counts only while the setting last read by TextParams() is on.
  subpixel = subpixel && subpixel_;
  const std::uint32_t q = quantScale(scale);
  const placed p = place(font, q, subpixel, x);
  // Built from the folded shade and the quantised scale, not from the raw arguments.
  const glyphKey k{font.get(), id, q, static_cast<std::uint8_t>(p.index), shade, subpixel};
  atlasEntry* e;
  std::shared_ptr<atlasEntry> made;
  if (auto it = glyphs_.find(k); it != glyphs_.end()) {
    e = it->second.get();
  } else {
    // An empty image can mean a blank glyph, which is worth caching, or a full atlas, which is
    // not; only the counter tells them apart.
    const int failed = failed_;
    made = std::make_shared<atlasEntry>();
    // Position 3 of 4 is drawn at offset 0.75. The exact scale is used, so the first caller
    // decides the image for all scales that share q.
    made->image = rasterize(font, id, scale, static_cast<float>(p.index) / static_cast<float>(p.n), shade, subpixel);
    made->font = font;
    // An image that found no room is not kept: it is rasterised again after MakeRoom.
    if (failed_ == failed) glyphs_.emplace(k, made);
    e = made.get();
  }
  e->used = frame_;
  GlyphImage g = e->image;
  // The carry goes on the copy, because the cached entry also serves positions that need none.
  g.Left += static_cast<float>(p.carry);
  return g;
}

namespace {

// The image of bitmap b, put at p in its atlas.
GlyphImage placedImage(const scene::AtlasPos& p, const bitmap& b, bool colored, bool thin) {
  GlyphImage g;
  g.OK = true;
  g.Colored = colored;
  g.Subpixel = b.subpixel;
  g.Thin = thin;
  g.X = static_cast<std::uint16_t>(p.X);
  g.Y = static_cast<std::uint16_t>(p.Y);
  g.W = static_cast<std::uint16_t>(b.w);
  g.H = static_cast<std::uint16_t>(b.h);
  g.Left = static_cast<float>(b.left);
  g.Top = static_cast<float>(b.top);
  return g;
}

}  // namespace

GlyphImage System::rasterize(const FontRef& font, std::uint32_t id, float scale, float subX, Shade shade,
                             bool subpixel) {
  const bitmap b = eng().glyph(font, id, scale, subX, shade, subpixel);
  // This does not count as running out of room, so glyph() caches the empty result and does not
  // ask the engine again.
  if (b.w <= 0 || b.h <= 0 || b.w > kMaxGlyphSide || b.h > kMaxGlyphSide) return {};
  const bool color = b.color || b.subpixel;
  const std::int64_t stride = color ? 4 * b.w : b.w;
  if (static_cast<std::int64_t>(b.pix.size()) < stride * b.h) return {};  // an engine fault: nothing to copy
  const scene::AtlasPos p = alloc(color, b.w, b.h);
  if (!p.Ok) return {};
  (color ? ColorAtlas : MaskAtlas).Put(p.X, p.Y, b.w, b.h, b.pix, stride);
  return placedImage(p, b, b.color, font->thin && !b.color);
}

float System::Baseline(float y) {
  std::lock_guard lk(mu_);
  return eng().baseline(y);
}

scene::TextParams System::TextParams() {
  std::lock_guard lk(mu_);
  auto [params, on] = eng().textParams();
  // Later glyph requests follow this value. It is part of the cache key, so images made under the
  // other setting are not mixed in.
  subpixel_ = on;
  return params;
}

// --- masks -------------------------------------------------------------------------------

GlyphImage System::Mask(std::uint64_t key, const std::function<maskBitmap()>& draw) {
  std::lock_guard lk(mu_);
  if (auto it = masks_.find(key); it != masks_.end()) {
    it->second->used = frame_;
    return it->second->image;
  }
  if (auto it = transient_.find(key); it != transient_.end()) return it->second;
  const auto seen = recent_.find(key);
  // After MakeRoom() in the same frame the noted frame equals frame_, so the repaint puts the mask
  // back into the transient area.
  const bool again = seen != recent_.end() && seen->second != frame_;
  // draw runs with mu_ held and seen pointing into recent_, so it must not call back into this
  // System.
  const maskBitmap m = draw();
  if (m.w <= 0 || m.h <= 0) return {};
  // Dividing avoids the product w * h, which could overflow. With w = 10 and h = 3, 29 bytes give
  // 2 rows and are refused.
  if (static_cast<std::int64_t>(m.pix.size()) / m.w < m.h) return {};  // too few rows to copy
  const scene::AtlasPos p = again ? MaskAtlas.Alloc(m.w, m.h) : MaskAtlas.AllocTransient(m.w, m.h);
  if (!p.Ok) {
    // These allocations bypass alloc(), so the failure is noted here. recent_ is still unchanged,
    // and a retry takes the same branch.
    leftOut(false, m.w, m.h);
    return {};
  }
  MaskAtlas.Put(p.X, p.Y, m.w, m.h, m.pix, m.w);
  GlyphImage g;
  g.OK = true;
  g.X = static_cast<std::uint16_t>(p.X);
  g.Y = static_cast<std::uint16_t>(p.Y);
  g.W = static_cast<std::uint16_t>(m.w);
  g.H = static_cast<std::uint16_t>(m.h);
  if (again) {
    // If the mask is evicted later, it starts over as a transient one.
    recent_.erase(seen);
    auto e = std::make_shared<atlasEntry>();
    e->image = g;
    e->used = frame_;
    masks_.emplace(key, std::move(e));
  } else {
    transient_.emplace(key, g);
    recent_[key] = frame_;
  }
  return g;
}

// --- joined runs -------------------------------------------------------------------------

bool System::JoinsGlyphs() {
  std::lock_guard lk(mu_);
  return eng().join();
}

// Tells whether two placed images both have ink on some common pixel. Images of different kinds
// lie in different atlases and are not compared.
bool System::Shares(const GlyphImage& a, const GlyphImage& b, float ax, float ay, float bx, float by) {
  if (!a.OK || !b.OK || a.Colored || b.Colored || a.Subpixel != b.Subpixel) return false;
  // Clamping to 32 bits keeps the 64-bit sums below from overflowing, however far out the
  // positions are.
  const std::int64_t x0 = vec::Saturate<std::int32_t>(ax), y0 = vec::Saturate<std::int32_t>(ay);
  const std::int64_t x1 = vec::Saturate<std::int32_t>(bx), y1 = vec::Saturate<std::int32_t>(by);
  const scene::IRect ra{x0, y0, x0 + a.W, y0 + a.H}, rb{x1, y1, x1 + b.W, y1 + b.H};
  const scene::IRect in = ra.Intersect(rb);
  if (in.Empty()) return false;
  std::lock_guard lk(mu_);
  const scene::Atlas& at = a.Subpixel ? ColorAtlas : MaskAtlas;
  const std::int64_t bpp = at.BPP;
  auto ink = [&](const GlyphImage& g, const scene::IRect& r, std::int64_t x, std::int64_t y) {
    // Turns a pixel of the common area into an atlas position: with r.X0 = 5 and g.X = 40, x = 7
    // reads column 42.
    const std::int64_t px = g.X + (x - r.X0), py = g.Y + (y - r.Y0);
    if (px < 0 || py < 0 || px >= at.W || py >= at.H) return false;
    const std::uint8_t* p = at.Pix.data() + (py * at.W + px) * bpp;
    return bpp == 1 ? p[0] != 0 : (p[0] | p[1] | p[2]) != 0;
  };
  for (std::int64_t y = in.Y0; y < in.Y1; ++y) {
    for (std::int64_t x = in.X0; x < in.X1; ++x) {
      if (ink(a, ra, x, y) && ink(b, rb, x, y)) return true;
    }
  }
  return false;
}

GlyphImage System::GlyphRun(const FontRef& font, std::span<const std::uint32_t> ids, std::span<const float> xs,
                            float scale, Shade shade, bool subpixel) {
  if (!font || ids.empty() || ids.size() != xs.size()) return {};
  int failed;
  {
    // Taken before the glyphs are fetched, to notice any that find no room. The lock ends with
    // this block because Glyph() takes mu_ itself.
    std::lock_guard lk(mu_);
    failed = failed_;
  }
  std::vector<GlyphImage> images;
  images.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) images.push_back(Glyph(font, ids[k], scale, xs[k], shade, subpixel));

  std::lock_guard lk(mu_);
  // A glyph that found no room would be missing from the run image, which would then
  // be cached without it: the painter draws these glyphs one by one until MakeRoom.
  if (failed_ != failed) return {};
  shade = shadeFor(*font, shade);
  subpixel = subpixel && subpixel_;
  // Offsets in the key count from the first glyph's whole pixel, so the same run moved by whole
  // pixels finds the same image.
  const double x0 = std::floor(static_cast<double>(xs[0]));
  const std::uint32_t q = quantScale(scale);
  // With q = 256, shade 0, four unrounded positions and glyphs 7 and 9 at 10.25 and 18.5, the text
  // is "2560 7@0+1 9@8+2". The shade is a single digit, so the start stays unambiguous.
  runKey k{font.get(), {}};
  std::string& s = k.key;
  appendInt(s, q);
  s.push_back(static_cast<char>('0' + shade));
  if (subpixel) s.push_back('s');
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const placed p = place(font, q, subpixel, xs[i]);
    s.push_back(' ');
    appendInt(s, ids[i]);
    s.push_back('@');
    appendInt(s, vec::Saturate<std::int64_t>(std::floor(static_cast<double>(xs[i])) - x0) + p.carry);
    s.push_back('+');
    appendInt(s, p.index);
  }
  if (auto it = runs_.find(k); it != runs_.end()) {
    it->second->used = frame_;
    return it->second->image;
  }
  const bitmap b = addGlyphs(images, xs, x0);
  // A run of blank glyphs has zero size and is not cached. Oversized runs come back with their
  // size but no pixels, so this test must precede Put.
  if (b.w <= 0 || b.h <= 0 || b.w > kMaxRunWidth || b.h > kMaxGlyphSide) return {};
  const scene::AtlasPos p = alloc(b.subpixel, b.w, b.h);
  if (!p.Ok) return {};
  (b.subpixel ? ColorAtlas : MaskAtlas).Put(p.X, p.Y, b.w, b.h, b.pix, b.subpixel ? 4 * b.w : b.w);
  auto e = std::make_shared<atlasEntry>();
  e->image = placedImage(p, b, false, font->thin);
  e->used = frame_;
  e->font = font;
  runs_.emplace(std::move(k), e);
  return e->image;
}

// Adds up the glyphs' pixels in two passes: first the union of their rectangles, then a sum over
// that area. The caller holds mu_, as the pixels are read straight from the atlas.
bitmap System::addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, double x0) {
  scene::IRect bounds;
  std::vector<scene::IRect> at(images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    const GlyphImage& g = images[k];
    if (!g.OK) continue;
    // g.Left already contains the carry from glyph(), so the plain floor of the position is right
    // here.
    const std::int64_t left = vec::Saturate<std::int32_t>(std::floor(static_cast<double>(xs[k])) - x0) +
                              vec::Saturate<std::int32_t>(g.Left);
    const std::int64_t top = vec::Saturate<std::int32_t>(g.Top);
    at[k] = {left, top, left + g.W, top + g.H};
    bounds = bounds.Union(at[k]);
  }
  bitmap out;
  if (bounds.Empty()) return out;
  const bool sub = images[0].Subpixel;
  const scene::Atlas& a = sub ? ColorAtlas : MaskAtlas;
  const std::int64_t bpp = sub ? 4 : 1;
  const std::int64_t w = bounds.Dx(), h = bounds.Dy();
  if (w > kMaxRunWidth || h > kMaxGlyphSide) {
    out.w = w;
    out.h = h;
    return out;  // too large: the caller drops it before looking at the pixels
  }
  // Overlapping edges can exceed a byte: 200 + 100 = 300 is held here and capped at 255 below,
  // where 8 bits would wrap to 44.
  std::vector<std::uint16_t> sum(static_cast<std::size_t>(w * h * bpp), 0);
  for (std::size_t k = 0; k < images.size(); ++k) {
    const GlyphImage& g = images[k];
    // Skips an image whose rectangle does not lie inside the atlas, which would read past its
    // pixels.
    if (!g.OK || g.X + g.W > a.W || g.Y + g.H > a.H) continue;
    for (std::int64_t row = 0; row < g.H; ++row) {
      const std::uint8_t* src = a.Pix.data() + ((g.Y + row) * a.W + g.X) * a.BPP;
      // Rows advance by w here but by the atlas width in src.
      std::uint16_t* dst = sum.data() + ((at[k].Y0 - bounds.Y0 + row) * w + (at[k].X0 - bounds.X0)) * bpp;
      const std::int64_t n = static_cast<std::int64_t>(g.W) * bpp;
      for (std::int64_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint16_t>(dst[i] + src[i]);
    }
  }
  out.pix.resize(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) out.pix[i] = static_cast<std::uint8_t>(std::min<int>(sum[i], 255));
  // Relative to x0, the whole pixel of the first glyph, and not to the line.
  out.left = bounds.X0;
  out.top = bounds.Y0;
  out.w = w;
  out.h = h;
  out.subpixel = sub;
  return out;
}

std::size_t System::cachedGlyphsForTest() {
  std::lock_guard lk(mu_);
  return glyphs_.size();
}

std::size_t System::cachedRunsForTest() {
  std::lock_guard lk(mu_);
  return runs_.size();
}

std::vector<std::string> System::runKeysForTest() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  // The font pointer is left out, so runs of two fonts can show equal strings.
  for (const auto& [k, e] : runs_) out.push_back(k.key);
  return out;
}

std::size_t System::cachedMasksForTest() {
  std::lock_guard lk(mu_);
  return masks_.size();
}

}  // namespace ruvi::text
