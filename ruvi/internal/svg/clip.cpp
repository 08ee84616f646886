// Clip paths and masks applied to a layer: each becomes one byte per pixel of the
// layer's dirty rectangle, which the layer is then multiplied by.
#include <algorithm>

#include "ruvi/internal/svg/render.hpp"

namespace ruvi::svg {

namespace {

bool degenerate(const box& b, bool hasBox) { return !hasBox || b.w == 0 || b.h == 0; }

}  // namespace

void renderer::clip(svg::layer& l, const clipDef& c, const box& bbox, bool hasBox,
                    const matrix& m) {
  if (l.dirty.empty()) return;
  std::vector<uint8_t> M = clipMask(c, hasBox, l.dirty, bbox, m);
  scale(l, M);
  keep(std::move(M));
}

std::vector<uint8_t> renderer::clipMask(const clipDef& c, bool hasBox, const irect& r,
                                        const box& bbox, const matrix& m) {
  std::vector<uint8_t> M = bytes(static_cast<size_t>(r.width() * r.height()));
  matrix cm = m.mul(c.m);
  if (c.bbox) {
    // Bounding-box units on a node without an area clip it away.
    if (degenerate(bbox, hasBox)) return M;
    cm = cm.mul(boxMatrix(bbox));
  }
  for (const auto& k : c.kids) clipNode(*k, r, M, cm);
  if (c.clip) {
    // A clip path of the clip path: the two areas intersect.
    std::vector<uint8_t> S = clipMask(*c.clip, hasBox, r, bbox, m);
    for (size_t i = 0; i < M.size(); i++) M[i] = static_cast<uint8_t>(div255(M[i] * S[i]));
    keep(std::move(S));
  }
  return M;
}

void renderer::clipNode(const svg::node& n, const irect& r, std::span<uint8_t> mask,
                        const matrix& m) {
  const matrix mm = m.mul(n.m);
  if (!n.shape) {
    for (const auto& k : n.kids) clipNode(*k, r, mask, mm);
    return;
  }
  // Only geometry counts: paints, opacity, and the child's own clip or mask do not.
  flat.reset();
  n.shape->path.flatten(mm, true, flat);
  const auto [cr, ok] = cover(flat, n.shape->evenOdd);
  if (!ok) return;
  const irect in = cr.intersect(r);
  const int64_t rw = r.width(), cw = cr.width();
  for (int64_t y = in.y0; y < in.y1; y++) {
    uint8_t* a = mask.data() + (y - r.y0) * rw + (in.x0 - r.x0);
    const uint8_t* c = cov.data() + (y - cr.y0) * cw + (in.x0 - cr.x0);
    for (int64_t x = in.x0; x < in.x1; x++, a++, c++) {
      // Union: a + c − a·c.
      *a = static_cast<uint8_t>(*a + *c - div255(uint32_t{*a} * *c));
    }
  }
}

void renderer::mask(svg::layer& l, const maskDef& md, const box& bbox, bool hasBox,
                    const matrix& m) {
  const irect d = l.dirty;
  if (d.empty()) return;
  std::vector<uint8_t> M = bytes(static_cast<size_t>(d.width() * d.height()));
  box region = md.region;
  matrix cm = m;
  if (md.units || md.content) {
    if (degenerate(bbox, hasBox)) {
      scale(l, M);  // all zero: the node disappears
      keep(std::move(M));
      return;
    }
    if (md.units) {
      region = {bbox.x + region.x * bbox.w, bbox.y + region.y * bbox.h, region.w * bbox.w,
                region.h * bbox.h};
    }
    if (md.content) cm = m.mul(boxMatrix(bbox));
  }

  auto ml = layer();
  for (const auto& k : md.kids) node(*k, *ml, cm, 1);
  const int64_t dw = d.width();
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* p = ml->pix.data() + (y * w + d.x0) * 4;
    uint8_t* o = M.data() + (y - d.y0) * dw;
    for (int64_t x = 0; x < dw; x++, p += 4) {
      // Premultiplied bytes: the luminance already carries the content's alpha.
      const uint32_t v = md.alpha ? p[3] : (54u * p[0] + 183u * p[1] + 19u * p[2] + 128) >> 8;
      o[x] = static_cast<uint8_t>(std::min(v, 255u));
    }
  }
  release(std::move(ml));

  // The mask region, anti-aliased at its edges; nothing outside it is kept.
  path rp;
  rp.rect(region.x, region.y, region.w, region.h, 0, 0);
  flat.reset();
  rp.flatten(m, true, flat);
  const auto [rr, ok] = cover(flat, false);
  const irect in = ok ? rr.intersect(d) : irect{};
  const int64_t rw = rr.width();
  for (int64_t y = d.y0; y < d.y1; y++) {
    uint8_t* o = M.data() + (y - d.y0) * dw;
    for (int64_t x = d.x0; x < d.x1; x++) {
      uint8_t& v = o[x - d.x0];
      if (x >= in.x0 && x < in.x1 && y >= in.y0 && y < in.y1) {
        v = static_cast<uint8_t>(div255(uint32_t{v} * cov[(y - rr.y0) * rw + (x - rr.x0)]));
      } else {
        v = 0;
      }
    }
  }
  scale(l, M);
  keep(std::move(M));
}

}  // namespace ruvi::svg
