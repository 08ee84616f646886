/*
 * Draws a tree of nodes into layers of premultiplied pixels. node sends plain content straight to
 * the destination, and otherwise draws it on a layer of its own, clips and masks that, and
 * composites it back. Each layer's dirty rectangle bounds the work and the clearing, so whatever
 * paints must extend it. Layers and byte buffers are recycled inside a renderer, and renderers
 * themselves through a locked pool.
 */
#include "ruvi/internal/svg/render.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::svg {

irect irect::unite(const irect& o) const {
  // An empty side is skipped, as its coordinates would otherwise stretch the result.
  if (o.empty()) return *this;
  if (empty()) return o;
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

irect irect::intersect(const irect& o) const {
  const irect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  // Spans 0 to 4 and 6 to 9 would meet as 6 to 4; such inverted results become the default
  // rectangle.
  return r.empty() ? irect{} : r;
}

std::array<uint32_t, 4> premul(double r, double g, double b, double a, double opacity) {
  // The lower bound after the upper one, so NaN ends as 0.
  auto unit = [](double v) { return std::max(0.0, std::min(v, 1.0)); };
  const double A = std::max(0.0, std::min(a * opacity, 1.0));
  // Colours are multiplied by the clamped alpha and rounded: full red at alpha 0.5 and opacity 0.5
  // gives 0.25 · 255 + 0.5 = 64.25, so red and alpha are both 64.
  auto byte = [&](double c) { return vec::Saturate<uint32_t>(unit(c) * A * 255 + 0.5); };
  return {byte(r), byte(g), byte(b), vec::Saturate<uint32_t>(A * 255 + 0.5)};
}

std::unique_ptr<svg::layer> renderer::layer() {
  // A recycled layer needs no clearing, because release zeroed it before putting it in the list.
  if (!free.empty()) {
    auto l = std::move(free.back());
    free.pop_back();
    held++;
    return l;
  }
  auto l = std::make_unique<svg::layer>();
  l->pix.assign(static_cast<size_t>(w * h * 4), 0);
  // Counted after the allocations, so a throw above leaves held unchanged.
  held++;
  return l;
}

void renderer::release(std::unique_ptr<svg::layer> l) {
  const irect d = l->dirty;
  if (!d.empty()) {
    // Only dirty rows are cleared; a pixel painted outside dirty would turn up in the layer's next
    // use.
    for (int64_t y = d.y0; y < d.y1; y++) {
      std::memset(l->pix.data() + (y * w + d.x0) * 4, 0, static_cast<size_t>(d.width() * 4));
    }
  }
  l->dirty = {};
  held--;
  // Called while a draw unwinds too: a layer the list has no room for is dropped.
  try {
    free.push_back(std::move(l));
  } catch (const std::bad_alloc&) {
  }
}

void renderer::node(const svg::node& n, svg::layer& dst, const matrix& m, double opacity) {
  const double alpha = opacity * n.opacity;
  // Written as a negation so that NaN is skipped too.
  if (!(alpha > 0)) return;
  const matrix mm = m.mul(n.m);
  // Opacity over several children needs a layer: two overlapping opaque children at 0.5 each would
  // reach 0.75 where they overlap, not 0.5.
  if (!n.clip && !n.mask && (n.opacity >= 1 || n.single)) {
    content(n, dst, mm, alpha);
    return;
  }
  // A mask takes a second layer for its content.
  if (held + (n.mask ? 2 : 1) > kMaxLayers) return;
  auto l = layer();
  // Drawn at full opacity, since alpha is applied once, in composite, after clip and mask have cut
  // the layer.
  content(n, *l, mm, 1);
  if (n.clip) clip(*l, *n.clip, n.bbox, n.hasBox, mm);
  if (n.mask) mask(*l, *n.mask, n.bbox, n.hasBox, mm);
  composite(dst, *l, alpha);
  release(std::move(l));
}

void renderer::content(const svg::node& n, svg::layer& dst, const matrix& m, double opacity) {
  if (!n.shape) {
    // m already includes this node's matrix; each child multiplies in its own. Later children
    // paint over earlier ones.
    for (const auto& k : n.kids) node(*k, dst, m, opacity);
    return;
  }
  const shape& s = *n.shape;
  if (s.strokeFirst) {
    stroke(s, dst, opacity, n.bbox, m);
    fill(s, dst, opacity, n.bbox, m);
  } else {
    fill(s, dst, opacity, n.bbox, m);
    stroke(s, dst, opacity, n.bbox, m);
  }
}

void renderer::composite(svg::layer& dst, const svg::layer& src, double opacity) {
  const irect d = src.dirty;
  if (d.empty()) return;
  // Opacity becomes a factor from 0 to 255, 0.5 giving 128. It scales alpha along with the
  // colours, which keeps them premultiplied.
  const uint32_t k = vec::Saturate<uint32_t>(std::max(0.0, std::min(opacity, 1.0)) * 255 + 0.5);
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* s = src.pix.data() + (y * w + d.x0) * 4;
    uint8_t* o = dst.pix.data() + (y * w + d.x0) * 4;
    for (int64_t x = d.x0; x < d.x1; x++, s += 4, o += 4) {
      if (s[3] == 0) continue;
      if (k == 255) {
        over(o, s[0], s[1], s[2], s[3]);
      } else {
        over(o, div255(s[0] * k), div255(s[1] * k), div255(s[2] * k), div255(s[3] * k));
      }
    }
  }
  // Without this, a later composite or release of dst would miss these pixels.
  dst.dirty = dst.dirty.unite(d);
}

void renderer::scale(svg::layer& l, std::span<const uint8_t> mask) {
  const irect d = l.dirty;
  if (d.empty()) return;
  // The mask is packed to the dirty rectangle, one byte a pixel with no gap between rows, so it
  // must have been made for this same rectangle.
  const uint8_t* mk = mask.data();
  for (int64_t y = d.y0; y < d.y1; y++) {
    uint8_t* p = l.pix.data() + (y * w + d.x0) * 4;
    for (int64_t x = d.x0; x < d.x1; x++, p += 4, mk++) {
      const uint32_t k = *mk;
      if (k == 255) continue;
      if (k == 0) {
        std::memset(p, 0, 4);
        continue;
      }
      for (int c = 0; c < 4; c++) p[c] = static_cast<uint8_t>(div255(p[c] * k));
    }
  }
}

std::vector<uint8_t> renderer::bytes(size_t n) {
  std::vector<uint8_t> b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
  }
  // assign zeroes the buffer and reuses the capacity of one handed back through keep.
  b.assign(n, 0);
  return b;
}

void renderer::keep(std::vector<uint8_t> b) { spare_.push_back(std::move(b)); }

namespace {

// Renderers between draws. Idle ones beyond the cap are dropped, so a burst of
// concurrent draws does not keep its layers for good.
constexpr size_t kIdleRenderers = 8;

// mu guards idle, and is held just for taking or returning a renderer, not while drawing.
struct pool {
  std::mutex mu;
  std::vector<std::unique_ptr<renderer>> idle;
};

pool& renderers() {
  // Never destroyed: a draw on a thread that outlives static destruction still
  // finds it.
  static pool* p = new pool;
  return *p;
}

}  // namespace

std::unique_ptr<renderer> takeRenderer() {
  pool& p = renderers();
  {
    std::lock_guard lock(p.mu);
    if (!p.idle.empty()) {
      auto r = std::move(p.idle.back());
      p.idle.pop_back();
      return r;
    }
  }
  // Built after the lock is released, so allocating does not hold up other draws.
  return std::make_unique<renderer>();
}

void giveRenderer(std::unique_ptr<renderer> r) {
  pool& p = renderers();
  std::lock_guard lock(p.mu);
  // When the list is full, r still owns the renderer and frees it with its layers on return.
  if (p.idle.size() < kIdleRenderers) p.idle.push_back(std::move(r));
}

}  // namespace ruvi::svg
