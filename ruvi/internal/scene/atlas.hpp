#pragma once
// A shelf-packed pixel buffer for glyph and icon images, written by the text engine
// and copied by the renderers. Every rectangle keeps a one-pixel gutter to its right
// and below; a log of changed areas lets readers copy only what changed since their
// last look, and a new generation (grow, repack, reset) tells them to copy it all.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::scene {

struct atlasChange {
  uint64_t version = 0;
  IRect r;
};

struct shelf {
  int64_t y = 0, h = 0, x = 0;
};

struct AtlasPos {
  int64_t X = 0, Y = 0;
  bool Ok = false;
};

// A process-wide identity that no two atlas values share: a new atlas, a copy, or
// an atlas assigned or moved over gets a fresh one, and so does an atlas moved
// from. A reader that remembers the identity with the generation and version can
// never mistake another atlas at a reused address for the one it copied.
class atlasID {
 public:
  atlasID() : v_(next()) {}
  atlasID(const atlasID&) : v_(next()) {}
  atlasID(atlasID&& o) noexcept : v_(next()) { o.v_ = next(); }
  atlasID& operator=(const atlasID&) {
    v_ = next();
    return *this;
  }
  atlasID& operator=(atlasID&& o) noexcept {
    v_ = next();
    o.v_ = next();
    return *this;
  }
  uint64_t value() const { return v_; }

 private:
  static uint64_t next();
  uint64_t v_;
};

class Atlas {
 public:
  int64_t BPP = 0;
  int64_t W = 0;
  int64_t H = 0;
  std::vector<uint8_t> Pix;

  Atlas() = default;
  Atlas(int64_t bpp, int64_t w, int64_t h);

  // A persistent w × h rectangle, or not Ok when there is no room.
  AtlasPos Alloc(int64_t w, int64_t h) { return alloc(w, h, false); }
  // A rectangle that lives until the next ResetTransient.
  AtlasPos AllocTransient(int64_t w, int64_t h) { return alloc(w, h, true); }
  // Writes a rectangle's pixels (stride in bytes between source rows) and clears
  // its gutter. Returns false, writing nothing, when the rectangle does not lie
  // inside the atlas or the source is too short for it.
  bool Put(int64_t x, int64_t y, int64_t w, int64_t h, std::span<const uint8_t> pixels, int64_t stride);
  void ResetTransient();
  // What changed since a reader copied generation g at version v: fills out with
  // the areas to copy and returns true when the reader must copy everything.
  bool Changes(uint64_t g, uint64_t v, std::vector<IRect>& out) const;
  // Never 0, never shared with another atlas value (see atlasID).
  uint64_t ID() const { return id_.value(); }
  uint64_t Generation() const { return gen_; }
  uint64_t Version() const { return version_; }
  // Doubles the size (up to 4096 × 4096), keeping persistent rectangles in place.
  bool Grow();
  // Packs the given rectangles afresh; their new top-left corners in input order,
  // or nothing (atlas unchanged) when they do not fit.
  std::optional<std::vector<std::pair<int64_t, int64_t>>> Repack(std::span<const IRect> rects);
  void Reset();

 private:
  AtlasPos alloc(int64_t w, int64_t h, bool transient);
  static AtlasPos place(std::vector<shelf>& list, int64_t& bottom, int64_t& top, int64_t W, int64_t H,
                        int64_t w, int64_t h, bool transient);
  void newGeneration();

  atlasID id_;
  uint64_t gen_ = 1;
  uint64_t version_ = 0;
  std::vector<atlasChange> log_;
  std::vector<shelf> shelves_;
  std::vector<shelf> transient_;
  int64_t bottom_ = 0;
  int64_t top_ = 0;
};

Atlas NewAtlas(int64_t bpp, int64_t w, int64_t h);

}  // namespace ruvi::scene
