#pragma once
// The CPU renderer: draws a scene into an 8-bit premultiplied B, G, R, A frame
// buffer, canvases first, in horizontal bands spread over a process-wide pool of
// up to 8 members.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/internal/raster/blur.hpp"
#include "ruvi/internal/raster/damage.hpp"
#include "ruvi/internal/raster/effects.hpp"
#include "ruvi/internal/raster/paint.hpp"
#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/team.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster {

using scene::IRect;

// A frame buffer: pixel (x, y) is the 4 bytes B, G, R, A from y × Stride + 4x.
// Pix views either the image's own storage or memory lent by a Renderer.
struct Image {
  int64_t W = 0, H = 0, Stride = 0;
  std::span<uint8_t> Pix;

  Image() = default;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Tightly packed R, G, B, A, still premultiplied.
  std::vector<uint8_t> RGBA() const;
  // The same into out, which must hold W × H × 4 bytes (else nothing is written).
  void CopyRGBA(std::span<uint8_t> out) const;
  // Sets the size; keeps the memory (and its bytes) when it is large enough.
  void Resize(int64_t w, int64_t h);

 private:
  friend Image NewImage(int64_t w, int64_t h);
  std::vector<uint8_t> own_;
};

Image NewImage(int64_t w, int64_t h);

// Frame memory: an anonymous private mapping, or zeroed heap memory when the
// system refuses the mapping (empty only when the heap refuses too). The
// destructor gives either back, so a renderer dropped without Release does not
// leak its frame.
struct pixels {
  std::span<uint8_t> b;
  bool mapped = false;

  pixels() = default;
  pixels(const pixels&) = delete;
  pixels& operator=(const pixels&) = delete;
  ~pixels() { free(); }
  void free();
};

// Frame memory: an anonymous mapping; when the system refuses it, zeroed heap memory
// serves instead.
std::unique_ptr<pixels> allocPixels(size_t n);
// Makes every later frame mapping fail (true) or ask the system again (false), so
// tests reach the heap fallback.
void setMappingRefused(bool refused);

// One entry of a worker's clip stack.
struct clip {
  raster::shape shape;
  scene::Affine transform;
  scene::Affine inverse;
  bool valid = false;
  bool round = false;
  int64_t spans = -1;  // start of this clip's rows in spanBuf, or -1
};

struct pixelRange {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The state of one worker: draws the operations of one band.
class renderer {
 public:
  void render(Image* dst, const scene::Scene* s, IRect area, int64_t from, int64_t to,
              std::span<const IRect> bounds, scene::EffectPixels* px, const scene::BackdropImage* b);
  void clear(scene::Color c);
  void updateBounds();
  pixelRange pixelBounds(const scene::Rect& r) const;
  float clipCoverage(int64_t x, int64_t y);
  std::pair<int64_t, int64_t> clipSolid(int64_t y);
  void push(const scene::Op& op);
  void pop();

  void fill(const scene::Op& op);
  void hole(const scene::Op& op);
  void shadow(const scene::Op& op);
  void insetShadow(const scene::Op& op);
  void glyphs(const scene::Op& op);
  void maskOpaque(const scene::Atlas& atlas, int64_t gx, int64_t gy, int64_t gx0, int64_t gy0, int64_t gx1,
                  int64_t gy1, const scene::Glyph& g);
  void image(const scene::Op& op);
  void transformed(const scene::Op& op, scene::EffectPixels* v, const scene::BackdropImage* bd);
  void transformedGlyphs(const scene::Op& op);
  void effect(const scene::Op& op, scene::EffectPixels* v, const scene::BackdropImage* b);
  void maskedEffect(const scene::Op& op, const scene::EffectOp& u, scene::EffectPixels* v);

  uint8_t* row(int64_t y) const { return dst->Pix.data() + y * dst->Stride; }

  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  std::vector<clip> clips;
  IRect area;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<int32_t> spanBuf;
  std::vector<uint8_t> clearRow;  // one row of the clear colour
  const blurredList* blurred = nullptr;  // the drawer's blurred images, only read
};

// How a run over an area is spread: members, band height and band count.
struct bandPlan {
  int members = 1;
  int64_t rows = 0;
  int64_t bands = 0;
};
bandPlan planBands(const IRect& area, bool effect, int procs);

// The state shared by one renderer's workers.
class drawer {
 public:
  void draw(Image* dst, const scene::Scene& s, IRect area, std::span<const IRect> bounds);
  void drawOps(Image* dst, const scene::Scene& s, IRect area, int64_t from, int64_t to,
               std::span<const IRect> bounds, scene::EffectPixels* px, const scene::BackdropImage* b);
  void band(int member, int part);
  scene::EffectPixels* pixels(const std::shared_ptr<const scene::Effect>& e);
  // Reads the backdrop of an effect operation from the pixels drawn so far; none
  // when the effect reads none.
  const scene::BackdropImage* readBackdrop(const Image& dst, const scene::Op& op, const scene::EffectOp& u);

  // The last run's plan, for tests and benchmarks.
  bandPlan last;

 private:
  struct bandJob {
    Image* dst = nullptr;
    const scene::Scene* s = nullptr;
    IRect area;
    std::span<const IRect> bounds;
    int64_t from = 0, to = 0, rows = 0;
    scene::EffectPixels* px = nullptr;
    const scene::BackdropImage* b = nullptr;
  };
  struct fxEntry {
    std::shared_ptr<const scene::Effect> effect;  // kept alive so its address stays its key
    std::unique_ptr<scene::EffectPixels> px;
  };
  std::vector<std::unique_ptr<renderer>> rs_;
  team bands_;
  bandJob job_;
  std::vector<fxEntry> fx_;
  blurredList blurred_;  // blurred images of the current draw, one slot per op
  backdrop bd_;
};

// The pixel bounds an operation can change, grown by a pixel on every side.
IRect outset(const scene::Rect& r);

class Renderer {
 public:
  raster::Image Image;

  // Draws the scene and returns the rectangles redrawn (valid until the next
  // Render or Release).
  std::span<const IRect> Render(const scene::Scene& s);
  // Gives the frame memory back and returns to the zero value.
  void Release();
  void Invalidate() { tr_.invalidate(); }
  // One rectangle per operation: the pixels it can change.
  std::vector<IRect>& opBounds(const scene::Scene& s, std::vector<IRect>& list);

  drawer& d() { return *d_; }

 private:
  void resize(int64_t w, int64_t h);

  std::unique_ptr<pixels> mem_;
  std::unique_ptr<drawer> d_ = std::make_unique<drawer>();
  tracker tr_;
  std::vector<IRect> clips_;
};

// Draws the whole scene into img (whose Pix holds H × Stride bytes), canvases
// first; no damage tracking, no mapping.
void Render(Image& img, const scene::Scene& s);
// Redraws every stale canvas the scene shows.
void drawCanvases(const scene::Scene& s);

// The bands drawn since the program started, by the lanes their spans and coverage
// took (wideLanes, asked once per band): a test control of which path a run takes.
struct LaneBands {
  long Four = 0, Eight = 0;
};
LaneBands BandsDrawn();

}  // namespace ruvi::raster
