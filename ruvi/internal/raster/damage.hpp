#pragma once
// Damage tracking: the renderer keeps its frame buffer between frames and compares
// each new scene with a private copy of the last one, so that only the pixels of
// operations that changed are drawn again.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

using scene::IRect;

// A damage list never holds more rectangles than this.
inline constexpr size_t kMaxDamage = 8;
// Rectangles closer than this many pixels are merged into one.
inline constexpr int64_t kDamageMerge = 8;

// Adds r to a damage list: merged into the first rectangle that lies within
// kDamageMerge pixels of it, else appended; a list that grows past kMaxDamage
// collapses into the union of all.
void addRect(std::vector<IRect>& list, const IRect& r);
// The summed areas of a list; overlaps count twice.
int64_t area(std::span<const IRect> list);

// Whether two stop ranges (first, end) hold the same stops.
bool sameStops(std::span<const scene::Stop> old, std::span<const scene::Stop> nw, std::array<int32_t, 2> ra,
               std::array<int32_t, 2> rb);
// Whether two glyph lists draw the same pixels, given the atlas areas that changed
// since the old list was drawn. Wide-colour indices are not compared.
bool sameGlyphs(std::span<const scene::Glyph> old, std::span<const scene::Glyph> nw,
                std::span<const IRect> maskChanges, std::span<const IRect> colorChanges);

// An atlas with the generation and version it had when a frame was drawn. The
// atlas is known by its process-wide identity, not its address: the caller may free
// an atlas and make another at the same place.
struct atlasMark {
  uint64_t atlas = 0;  // scene::Atlas::ID, 0 for none
  uint64_t gen = 0;
  uint64_t version = 0;

  // Fills out with the atlas areas changed since the mark; false when the
  // remembered pixels can no longer be trusted (another atlas, a new generation,
  // a change log that does not reach back far enough).
  bool changes(const scene::Atlas* a, std::vector<IRect>& out) const;
  void set(const scene::Atlas* a);
};

// The tracker's state: a copy of the last frame and the damage of the current one.
// Remembered operations and effect uses hold their own references to images and
// effects, so an image freed by the caller cannot reappear at the same address and
// pass as unchanged; their uniform words live in a private arena.
class tracker {
 public:
  // This frame's operation bounds, one per operation; the renderer fills it
  // before calling whole.
  std::vector<IRect> next;
  // The rectangles to redraw when whole answered false.
  std::vector<IRect> damage;

  // Whether the whole frame must be redrawn; when not, damage holds the
  // rectangles to redraw (possibly none).
  bool whole(const scene::Scene& s);
  // Records the scene just drawn (its bounds are next).
  void remember(const scene::Scene& s);
  void invalidate() { valid_ = false; }
  // Drops every remembered list and its memory.
  void release();

  // The steps of whole, exposed for tests.
  bool diff(const scene::Scene& s);
  bool same(size_t i, const scene::Scene& s, size_t j) const;
  void addBackdrops(const scene::Scene& s);

 private:
  std::span<const scene::Glyph> oldGlyphs(const scene::Op& a) const;
  const scene::EffectOp* oldEffect(int64_t i) const;

  bool valid_ = false;
  int64_t w_ = 0, h_ = 0;
  scene::Color clear_;
  scene::TextParams text_;
  std::vector<scene::Op> ops_;
  std::vector<scene::Glyph> glyphs_;
  std::vector<scene::Stop> stops_;
  std::vector<scene::EffectOp> effects_;
  std::vector<uint32_t> words_;
  std::vector<IRect> bounds_;
  std::vector<uint64_t> versions_;
  atlasMark mask_, color_;
  // Scratch: the atlas areas changed since the last frame.
  std::vector<IRect> maskChanges_, colorChanges_;
};

}  // namespace ruvi::raster
