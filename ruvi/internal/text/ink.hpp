#pragma once
// The ink of a glyph inside a horizontal band, from its flattened outline: what an
// underline is cut around. Coordinates are the outline's own: points at the font's
// size, x from the pen position, y up with the baseline at 0.
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ruvi/internal/text/ctbinding.hpp"
#include "ruvi/internal/text/engine.hpp"

namespace ruvi::text {

struct segment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const segment&) const = default;
};

// A CoreGraphics path element as the platform hands it to an applier.
struct cgPathElement {
  std::int32_t kind = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic, 4 close
  const cgPoint* points = nullptr;
};

// The point at t of the Bezier curve of three or four control points.
cgPoint bezier(std::span<const cgPoint> points, double t);
// The horizontal extent of the segments' parts between lo and hi; false when none.
struct extent {
  double left = 0, right = 0;
  bool ok = false;
};
extent bandX(std::span<const segment> segments, double lo, double hi);

// Collects one outline's elements into segments; curves become 16 chords each.
class outlineScratch {
 public:
  void reset() {
    segments.clear();
    start = cur = {};
  }
  void add(const cgPathElement& e);
  // The C applier: info is the scratch.
  static void apply(void* info, const void* element);

  std::vector<segment> segments;

 private:
  cgPoint start, cur;
};

// The glyph's outline from the platform, flattened; empty without a path.
std::vector<segment> glyphOutline(const ctAPI& api, outlineScratch& scratch, handle font, std::uint16_t glyph);

// The ink of (font, glyph) inside bands, cached; emptied whole at 4096 entries.
class inkCache {
 public:
  explicit inkCache(const ctAPI& api) : api_(api) {}
  // The extent of the glyph's ink between lo and hi, or not ok.
  std::pair<std::pair<float, float>, bool> inBand(const FontRef& font, std::uint32_t glyph, float lo, float hi);
  void clear() { bands_.clear(); }
  std::size_t size() const { return bands_.size(); }

 private:
  struct key {
    std::uintptr_t font = 0;
    std::uint32_t glyph = 0;
    float lo = 0, hi = 0;
    bool operator==(const key&) const = default;
  };
  struct keyHash {
    std::size_t operator()(const key& k) const noexcept;
  };
  struct entry {
    float left = 1, right = 0;
    // The record the answer was computed for: once it has gone, its platform font may
    // have been freed and its handle given to another font, so the entry is stale.
    std::weak_ptr<const Font> font;
  };

  const ctAPI& api_;
  std::unordered_map<key, entry, keyHash> bands_;
  outlineScratch scratch_;
};

}  // namespace ruvi::text
