#pragma once
// The CPU renderer of compiled documents: node traversal with group opacity,
// layers with dirty rectangles, fill and stroke coverage, solid and gradient
// paints, clip paths and masks. Pixels are premultiplied R, G, B, A bytes and all
// compositing is source-over with exact division by 255.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/internal/svg/doc.hpp"
#include "ruvi/internal/svg/flatten.hpp"
#include "ruvi/internal/svg/stroker.hpp"
#include "ruvi/internal/vec/rasterizer.hpp"

namespace ruvi::svg {

// An integer pixel rectangle, the maximum corner exclusive.
struct irect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const irect&, const irect&) = default;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int64_t width() const { return x1 - x0; }
  int64_t height() const { return y1 - y0; }
  // An empty operand gives the other one.
  irect unite(const irect& o) const;
  // Empty (all zero) when they do not meet.
  irect intersect(const irect& o) const;
};

// w × h premultiplied RGBA pixels (stride 4w) and the bounds of what was drawn
// since the last clearing; everything outside dirty is zero.
struct layer {
  std::vector<uint8_t> pix;
  irect dirty;
};

// The rounded quotient v / 255 for 0 ≤ v ≤ 255 × 255, halves upwards.
constexpr uint32_t div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// Premultiplied source-over of (r, g, b, a) onto the four bytes at dst.
inline void over(uint8_t* dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t k = 255 - a;
  dst[0] = static_cast<uint8_t>(div255(dst[0] * k) + r);
  dst[1] = static_cast<uint8_t>(div255(dst[1] * k) + g);
  dst[2] = static_cast<uint8_t>(div255(dst[2] * k) + b);
  dst[3] = static_cast<uint8_t>(div255(dst[3] * k) + a);
}

// The unit square mapped onto the box: objectBoundingBox units.
inline matrix boxMatrix(const box& b) { return {b.w, 0, 0, b.h, b.x, b.y}; }

// Premultiplied bytes (R, G, B, A) of a straight colour at an opacity; every
// input is clamped to 0..1 first.
std::array<uint32_t, 4> premul(double r, double g, double b, double a, double opacity);

// The parameter of a gradient at (u, v) in its own coordinates after the spread
// method; false when the point gets no colour.
std::pair<double, bool> gradientAt(const gradient& g, double u, double v);
// The 256-entry colour table of a gradient, entry i for t = i / 255.
void gradientTable(const gradient& g, const rgba& current, double opacity,
                   std::array<std::array<uint32_t, 4>, 256>& table);

// Layers one draw holds at once: the root's, each node's with a clip path, a mask or
// group opacity, and each mask's content. A layer case nested deeper is left out,
// as compiled nodes nested beyond kMaxNesting are, so that masks whose content holds
// masks (to any depth the compiler keeps) cost at most this many canvases rather
// than two for every link of the chain.
inline constexpr int kMaxLayers = 16;

class renderer {
 public:
  int64_t w = 0, h = 0;
  rgba current;  // the caller's colour, straight
  vec::Rasterizer z;
  std::vector<uint8_t> cov;  // coverage over the rectangle cover() returned
  polys flat, dashed, outline, overlaps;
  svg::stroker stroker;
  std::vector<std::unique_ptr<svg::layer>> free;  // zeroed w × h layers, last in first out
  int held = 0;  // layers taken by layer() and not yet released

  // A zeroed w × h layer with an empty dirty rectangle.
  std::unique_ptr<svg::layer> layer();
  // Clears what the layer drew and keeps it for the next layer().
  void release(std::unique_ptr<svg::layer> l);

  // Draws n and its subtree into dst; m maps n's parent space to pixels.
  void node(const svg::node& n, svg::layer& dst, const matrix& m, double opacity);
  void content(const svg::node& n, svg::layer& dst, const matrix& m, double opacity);
  void composite(svg::layer& dst, const svg::layer& src, double opacity);
  // Multiplies the pixels of l's dirty rectangle by mask, laid row by row over it.
  void scale(svg::layer& l, std::span<const uint8_t> mask);

  void fill(const shape& s, svg::layer& dst, double opacity, const box& bbox, const matrix& m);
  void stroke(const shape& s, svg::layer& dst, double opacity, const box& bbox, const matrix& m);
  // Rasterises device-space polygons into cov; false when nothing is to be drawn.
  // The polygons of extra, when given, are added after those of p (they lie within
  // p's bounds).
  std::pair<irect, bool> cover(const polys& p, bool evenOdd, const polys* extra = nullptr);
  void paint(svg::layer& dst, const irect& r, const svg::paint& p, double opacity,
             const box& bbox, const matrix& m);

  void clip(svg::layer& l, const clipDef& c, const box& bbox, bool hasBox, const matrix& m);
  // The clip path's coverage over r, r's width × height bytes.
  std::vector<uint8_t> clipMask(const clipDef& c, bool hasBox, const irect& r, const box& bbox,
                                const matrix& m);
  void clipNode(const svg::node& n, const irect& r, std::span<uint8_t> mask, const matrix& m);
  void mask(svg::layer& l, const maskDef& md, const box& bbox, bool hasBox, const matrix& m);

 private:
  // Byte lists for clip and mask values, reused; taken zeroed.
  std::vector<uint8_t> bytes(size_t n);
  void keep(std::vector<uint8_t> b);
  std::vector<std::vector<uint8_t>> spare_;
};

// The process-wide pool of renderers, safe for concurrent use.
std::unique_ptr<renderer> takeRenderer();
void giveRenderer(std::unique_ptr<renderer> r);

}  // namespace ruvi::svg
