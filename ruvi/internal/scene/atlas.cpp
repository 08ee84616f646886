/*
 * Hands out rectangles in a pixel buffer and records what was written to them. Persistent shelves
 * stack down from row 0 to bottom_, transient ones up from the last row to top_, and an allocation
 * fails once the gap between them is too small. Allocation only reserves space; Put fills it,
 * raises the version and logs the area, which Changes later reports to readers. Operations that
 * move or wipe pixels end in newGeneration, which makes earlier readers copy the whole buffer.
 */
#include "ruvi/internal/scene/atlas.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

namespace ruvi::scene {

namespace {
constexpr int64_t kMaxSide = 4096;
constexpr size_t kLogMax = 512, kLogKeep = 256, kMaxAreas = 32;
}  // namespace

// Counting starts at 1, so 0 can stand for no atlas. Relaxed order is enough because only
// uniqueness matters, and the counter orders no other memory.
uint64_t atlasID::next() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Pix and top_ are computed from the clamped members, which are declared, and so initialised,
// before them.
Atlas::Atlas(int64_t bpp, int64_t w, int64_t h)
    : BPP(std::max<int64_t>(bpp, 0)), W(std::max<int64_t>(w, 0)), H(std::max<int64_t>(h, 0)),
      Pix(static_cast<size_t>(BPP * W * H), 0), top_(H) {}

Atlas NewAtlas(int64_t bpp, int64_t w, int64_t h) { return Atlas(bpp, w, h); }

AtlasPos Atlas::place(std::vector<shelf>& list, int64_t& bottom, int64_t& top, int64_t W, int64_t H,
                      int64_t w, int64_t h, bool transient) {
  if (w < 0 || h < 0 || w >= W || h >= H) return {};  // the gutter must fit too
  shelf* best = nullptr;
  for (shelf& s : list) {
    // A shelf is reused only if it is not much taller than needed, so small images do not waste
    // tall rows. For h = 9 it must be 10 to 14 rows high.
    if (s.h < h + 1 || s.h > h + (h + 1) / 4 + 3 || W - s.x < w + 1) continue;
    if (!best || s.h < best->h) best = &s;
  }
  if (!best) {
    if (top - bottom < h + 1) return {};
    const int64_t pad = std::max<int64_t>((h + 1) / 8, 4);
    // Rounds h + 1 up to a multiple of pad so that similar heights can share the shelf, but never
    // past the free gap. h = 10 gives pad 4 and 12 rows; h = 40 gives pad 5 and 45 rows.
    const int64_t sh = std::min((h + pad) / pad * pad, top - bottom);
    shelf s{0, sh, 0};
    if (transient) {
      top -= sh;
      s.y = top;
    } else {
      s.y = bottom;
      bottom += sh;
    }
    list.push_back(s);
    best = &list.back();
  }
  AtlasPos p{best->x, best->y, true};
  best->x += w + 1;
  return p;
}

AtlasPos Atlas::alloc(int64_t w, int64_t h, bool transient) {
  return place(transient ? transient_ : shelves_, bottom_, top_, W, H, w, h, transient);
}

bool Atlas::Put(int64_t x, int64_t y, int64_t w, int64_t h, std::span<const uint8_t> pixels,
                int64_t stride) {
  // Subtracting from W and H, rather than adding to x and y, keeps huge sizes from overflowing.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > W - x || h > H - y || stride < 0) return false;
  const int64_t row = w * BPP;
  if (stride < row && h > 1) return false;
  // The last source row needs only its own w pixels. A stride too large for the
  // sum to be counted cannot fit either.
  int64_t need;
  if (__builtin_mul_overflow(h - 1, stride, &need) || __builtin_add_overflow(need, row, &need) ||
      static_cast<int64_t>(pixels.size()) < need)
    return false;
  for (int64_t r = 0; r < h; r++) {
    uint8_t* dst = Pix.data() + ((y + r) * W + x) * BPP;
    std::memcpy(dst, pixels.data() + r * stride, static_cast<size_t>(row));
    if (x + w < W) std::memset(dst + row, 0, static_cast<size_t>(BPP));
  }
  if (y + h < H) {
    // One pixel beyond the rectangle's width, so the corner where both gutters meet is cleared
    // too.
    const int64_t end = std::min(x + w + 1, W);
    std::memset(Pix.data() + ((y + h) * W + x) * BPP, 0, static_cast<size_t>((end - x) * BPP));
  }
  version_++;
  log_.push_back({version_, {x, y, std::min(x + w + 1, W), std::min(y + h + 1, H)}});
  // Trimming in bulk, from 513 entries to 256, avoids shifting the log on each write.
  if (log_.size() > kLogMax) log_.erase(log_.begin(), log_.end() - kLogKeep);
  return true;
}

// Old transient pixels stay in the buffer and the generation is unchanged; later Puts overwrite
// and log them.
void Atlas::ResetTransient() {
  transient_.clear();
  top_ = H;
}

bool Atlas::Changes(uint64_t g, uint64_t v, std::vector<IRect>& out) const {
  out.clear();
  if (g != gen_) return true;
  if (v == version_) return false;
  // The log must still hold version v + 1. If its oldest entry is 258, a reader at 257 can catch
  // up, but one at 256 has missed a change.
  if (log_.empty() || log_.front().version > v + 1) return true;
  for (const atlasChange& c : log_)
    if (c.version > v) out.push_back(c.r);
  if (out.size() > kMaxAreas) {
    IRect u;
    for (const IRect& r : out) u = u.Union(r);
    out.assign(1, u);
  }
  return false;
}

void Atlas::newGeneration() {
  transient_.clear();
  top_ = H;
  gen_++;
  version_++;
  log_.clear();
}

bool Atlas::Grow() {
  // Doubling never shrinks a side that was made larger than the limit, and a size
  // that cannot change (both sides at the limit, or nothing to double) answers
  // false so that a writer growing in a loop always stops.
  const int64_t nw = std::max(W, std::min(2 * W, kMaxSide)), nh = std::max(H, std::min(2 * H, kMaxSide));
  if (nw == W && nh == H) return false;
  std::vector<uint8_t> pix(static_cast<size_t>(nw * nh * BPP), 0);
  // Only rows above bottom_ are kept, as transient rectangles end with the generation. This must
  // run before W changes, since the old rows are still W pixels apart.
  for (int64_t r = 0; r < bottom_; r++)
    std::memcpy(pix.data() + r * nw * BPP, Pix.data() + r * W * BPP, static_cast<size_t>(W * BPP));
  Pix = std::move(pix);
  W = nw;
  H = nh;
  newGeneration();
  return true;
}

std::optional<std::vector<std::pair<int64_t, int64_t>>> Atlas::Repack(std::span<const IRect> rects) {
  for (const IRect& r : rects)
    if (r.X0 < 0 || r.Y0 < 0 || r.X1 > W || r.Y1 > H || r.X0 > r.X1 || r.Y0 > r.Y1) return std::nullopt;
  std::vector<size_t> order(rects.size());
  std::iota(order.begin(), order.end(), 0);
  // Tallest first, then widest, lets shorter rectangles fill shelves that taller ones opened. The
  // stable sort keeps ties in input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (rects[a].Dy() != rects[b].Dy()) return rects[a].Dy() > rects[b].Dy();
    return rects[a].Dx() > rects[b].Dx();
  });
  std::vector<shelf> shelves;
  // The trial packing uses local shelves and the full height, so a failure leaves the atlas as it
  // was and transient space is reclaimed on success.
  int64_t bottom = 0, top = H;
  std::vector<std::pair<int64_t, int64_t>> pos(rects.size());
  for (size_t i : order) {
    const AtlasPos p = place(shelves, bottom, top, W, H, rects[i].Dx(), rects[i].Dy(), false);
    if (!p.Ok) return std::nullopt;
    pos[i] = {p.X, p.Y};
  }
  // Take every rectangle out before clearing, then write them back moved.
  std::vector<std::vector<uint8_t>> saved(rects.size());
  for (size_t i = 0; i < rects.size(); i++) {
    const IRect& r = rects[i];
    const int64_t row = r.Dx() * BPP;
    saved[i].resize(static_cast<size_t>(row * r.Dy()));
    if (row == 0) continue;  // an empty rectangle has no bytes to move (and no buffer)
    for (int64_t y = 0; y < r.Dy(); y++)
      std::memcpy(saved[i].data() + y * row, Pix.data() + ((r.Y0 + y) * W + r.X0) * BPP, static_cast<size_t>(row));
  }
  std::fill(Pix.begin(), Pix.end(), 0);
  for (size_t i = 0; i < rects.size(); i++) {
    const IRect& r = rects[i];
    const int64_t row = r.Dx() * BPP;
    if (row == 0) continue;
    for (int64_t y = 0; y < r.Dy(); y++)
      std::memcpy(Pix.data() + ((pos[i].second + y) * W + pos[i].first) * BPP, saved[i].data() + y * row,
                  static_cast<size_t>(row));
  }
  shelves_ = std::move(shelves);
  bottom_ = bottom;
  newGeneration();
  return pos;
}

void Atlas::Reset() {
  std::fill(Pix.begin(), Pix.end(), 0);
  shelves_.clear();
  bottom_ = 0;
  newGeneration();
}

}  // namespace ruvi::scene
