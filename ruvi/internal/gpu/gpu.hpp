#pragma once
// The platform-neutral half of the GPU renderer: turns a scene into instanced quads
// of one shader program and the draw calls over them, with the gradient-stop
// texels and backdrop geometries those draws read. It never talks to a GPU:
// textures reach it as opaque handles from the frame code's callbacks, and what it
// produces is plain data that the frame code copies into GPU buffers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::gpu {

// An opaque texture handle owned by the frame code's caches; 0 is none.
using Texture = uint64_t;

// A whole-pixel rectangle in frame pixels, right and bottom exclusive.
struct Scissor {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  bool Empty() const { return Left >= Right || Top >= Bottom; }
  int64_t area() const {
    if (Empty()) return 0;
    return (static_cast<int64_t>(Right) - Left) * (static_cast<int64_t>(Bottom) - Top);
  }
  bool contains(const Scissor& o) const {
    return Left <= o.Left && Top <= o.Top && Right >= o.Right && Bottom >= o.Bottom;
  }
  Scissor intersect(const Scissor& o) const {
    return {std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right), std::min(Bottom, o.Bottom)};
  }
  bool operator==(const Scissor&) const = default;
};

// The specialisation of the fragment function a batch needs.
enum Class : uint8_t {
  ClassGeneral = 0,
  ClassPlain = 1,
  ClassFill = 2,
  ClassShadow = 3,
  ClassGlyph = 4,
  ClassSubpixel = 5,
  ClassImage = 6,
};
inline constexpr int kClasses = 7;

// Instance kinds, the value of Params.x the shader branches on.
enum Kind : uint8_t {
  KindFill = 0,
  KindShadow = 1,
  KindMaskGlyph = 2,
  KindColorGlyph = 3,
  KindImage = 4,
  KindSubpixelGlyph = 5,
  KindEffect = 6,
};

using Lane = std::array<float, 4>;

// One instanced quad: 14 lanes of four floats, laid out exactly as the shader's
// instance structure.
struct Instance {
  Lane Rect{}, Radii{}, Inner{}, Color{}, Color2{}, Border{}, Grad{}, UV{}, Clip{}, ClipRadii{}, Params{},
      Transform0{}, Transform1{}, Transform2{};
};
static_assert(sizeof(Instance) == 224);
static_assert(offsetof(Instance, Rect) == 0 && offsetof(Instance, Radii) == 16 && offsetof(Instance, Inner) == 32 &&
              offsetof(Instance, Color) == 48 && offsetof(Instance, Color2) == 64 &&
              offsetof(Instance, Border) == 80 && offsetof(Instance, Grad) == 96 && offsetof(Instance, UV) == 112 &&
              offsetof(Instance, Clip) == 128 && offsetof(Instance, ClipRadii) == 144 &&
              offsetof(Instance, Params) == 160 && offsetof(Instance, Transform0) == 176 &&
              offsetof(Instance, Transform1) == 192 && offsetof(Instance, Transform2) == 208);

// What an effect without a uniform layout reads when it paints through the glyphs
// of a text run, bound beside its instances: its box (the use's origin and the
// operation's size), the scene's text gamma ratios and (contrast, 0, 0, 0). Laid
// out as the effect tail's MaskedText structure.
struct MaskedText {
  Lane Box{}, Gamma{}, Text{};
};
static_assert(sizeof(MaskedText) == 48);

// One draw call over Count consecutive instances.
struct Batch {
  int64_t Start = 0;
  int64_t Count = 0;
  gpu::Scissor Scissor;
  Texture Image = 0;
  Texture ClipMask = 0;
  const scene::Effect* Effect = nullptr;   // effect batches only
  int64_t Backdrop = 0;                    // 1-based into Builder::Backdrops
  const scene::EffectOp* Shader = nullptr;  // the use, when the effect has a uniform layout
  std::array<Texture, 4> Textures{};
  std::span<const uint32_t> Uniforms;  // words of the scene's arena
  MaskedText Masked;                   // effect batches without a uniform layout
  bool Hole = false;
  bool Opaque = false;
  gpu::Class Class = ClassGeneral;
  bool Continuous = false;
};

// The uniform block of one backdrop pass, laid out as the shader's structure.
struct Pass {
  std::array<int32_t, 2> Origin{};
  std::array<int32_t, 2> Limit{};
  std::array<int32_t, 2> Shift{};
  std::array<int32_t, 2> Dir{};
  int32_t Down = 0;
  int32_t Radius = 0;
  float Sigma = 0;
  int32_t Mode = 0;
};
static_assert(sizeof(Pass) == 48);
static_assert(offsetof(Pass, Origin) == 0 && offsetof(Pass, Limit) == 8 && offsetof(Pass, Shift) == 16 &&
              offsetof(Pass, Dir) == 24 && offsetof(Pass, Down) == 32 && offsetof(Pass, Radius) == 36 &&
              offsetof(Pass, Sigma) == 40 && offsetof(Pass, Mode) == 44);

// Pass mode: everything beyond the area reads as transparent.
inline constexpr int32_t PassClear = 1;

Pass DownPass(const scene::Backdrop& bd);
Pass ImageDownPass(const scene::Backdrop& bd);
Pass BlurPass(const scene::Backdrop& bd, std::array<int32_t, 2> dir);
Pass ImageBlurPass(const scene::Backdrop& bd, std::array<int32_t, 2> dir);

// One entry of a clip stack.
struct clip {
  scene::Rect rect;
  std::array<float, 4> radii{};  // fitted, negated for continuous corners
  scene::Rect bounds;            // frame space, within the parent's
  gpu::Scissor scissor;
  scene::ClipShape shape;
  bool moved = false;
  bool masked = false;
  int maskSlot = -1;
  Texture maskTexture = 0;
};

// One cached clip-mask image, kept across frames.
struct clipMaskSlot {
  std::vector<scene::ClipShape> shapes;
  scene::IRect area;
  std::shared_ptr<scene::Image> image;
  uint64_t frame = 0;
  int slot = 0;
};

// The occlusion plan of one op.
struct cullInfo {
  gpu::Scissor vis;
  gpu::Scissor occ;
  bool barrier = false;
};

using ImageTextureFn = std::function<Texture(const std::shared_ptr<scene::Image>&)>;
using BlurredImageFn = std::function<Texture(const std::shared_ptr<scene::Image>&, const scene::Backdrop&)>;

// Bytes of idle mask images kept after a build.
inline constexpr int64_t kMaskBudget = 32 << 20;

class Builder {
 public:
  std::vector<Instance> Instances;
  std::vector<Batch> Batches;
  std::vector<scene::Backdrop> Backdrops;
  std::vector<float> Stops;  // four floats per texel, 1024 texels a row
  BlurredImageFn BlurredImage;
  bool Wide = false;
  bool NoShadowSplit = false;
  bool NoRingSplit = false;
  bool NoClasses = false;
  bool Classes = false;
  uint32_t GeneralClasses = 0;
  bool Opaque = false;
  bool NoCull = false;
  bool GeneralFill = false;
  bool NoClipSkip = false;
  bool ClipSkip = false;
  int Culled = 0;
  int OpaqueCores = 0;

  // Builds the frame; imageTexture answers an image's texture or 0. The callback
  // is used only during the call.
  const scene::Scene& Build(const scene::Scene& s, const ImageTextureFn& imageTexture);
  // Texels of the stops texture: (0, 0) for none, else 1024 wide.
  std::pair<int64_t, int64_t> StopsSize() const;
  std::string Summary() const;
  // Back to the zero value: lists, callbacks, counters, mask slots and switches.
  void Release();
  // Largest texel width and height over Backdrops.
  std::pair<int64_t, int64_t> BackdropSize() const;

  // Working state and the steps of a build, open to the tests.
  bool opaque = false;
  std::vector<uint8_t> culled;
  std::vector<cullInfo> plan;
  std::vector<clip> planStack;
  bool split = false;
  gpu::Scissor splitScissor;
  std::vector<clip> stack;
  std::vector<uint8_t> encloses;
  std::vector<int64_t> pushes;
  std::vector<scene::ClipShape> clipShapes;
  std::vector<clipMaskSlot> maskSlots;
  int maskUsed = 0;
  uint64_t frame = 0;
  const ImageTextureFn* imageTexture = nullptr;
  Texture preparedMask = 0;
  // The op being built, and whether plan holds this frame's occluders (the fill
  // emitter takes them from there instead of computing them again).
  size_t opIndex = 0;
  bool planned = false;

  void add(Texture texture, Instance& in, const scene::Affine& t);
  void scissorBatches(gpu::Scissor sc, bool on);
  gpu::Scissor batchScissor() const;
  std::pair<Class, bool> classOf(const Instance& in) const;
  void markFill(Instance& in, bool transformed, const clip& c) const;
  Lane addStops(const scene::Scene& s, const scene::Op& op);
  const scene::WideColors* wideOf(const scene::Scene& s, uint16_t index) const;

  void fillOp(const scene::Scene& s, const scene::Op& op);
  void shadowOp(const scene::Scene& s, const scene::Op& op);
  void glyphsOp(const scene::Scene& s, const scene::Op& op);
  void imageOp(const scene::Op& op);

  void planCull(const scene::Scene& s);
  gpu::Scissor occluderOf(const scene::Scene& s, const scene::Op& op, const clip& c) const;

  void markEnclosing(const scene::Scene& s);
  clip pushed(const clip& parent, const scene::Op& op, bool enclosing) const;
  bool prepare(Instance& in, const scene::Affine& t, clip& c);
  Texture clipTexture(clip& c, std::span<const scene::ClipShape> shapes);
  void dropIdleMasks(int64_t budget);

  void addFill(Instance& in, const scene::Scene& s, const scene::Op& op);
  void addShadow(Instance& in, const scene::Op& op, float sigma);
  void addHole(const scene::Op& op);
  void addOpaque(Instance& in, const scene::Affine& t, gpu::Scissor core);
  void addAround(Instance& in, const scene::Affine& t, gpu::Scissor core);

  void addEffect(const scene::Scene& s, const scene::Op& op);
  void addMaskedEffect(const scene::Scene& s, const scene::Op& op, const scene::EffectOp& eo, clip& c);

 private:
  void effectLists(const scene::Scene& s, const scene::EffectOp& eo, Batch& b) const;
};

// The root entry of a build's clip stack: the whole frame.
clip rootClip(const scene::Scene& s);
// The class of an instance's batch before the builder's switches.
std::pair<Class, bool> classOf(const Instance& in);
// The whole-pixel box of a frame rectangle grown by margin, cut to sc.
Scissor visibleOf(const scene::Rect& r, float margin, Scissor sc);
// The same over all glyph quads of a run.
Scissor glyphsVisible(const scene::Scene& s, const scene::Op& op, Scissor sc);
// The whole-pixel box surely inside a rounded rectangle.
Scissor shadowCore(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous);
float cullMargin(const scene::Affine& t);
float shadowSupport(const scene::Op& op);
bool worthSplitting(Scissor core, Scissor visible);
// The box inside which a border with a transparent middle draws nothing.
Scissor ringCore(const scene::Rect& r, const std::array<float, 4>& radii, const std::array<float, 4>& border,
                 bool continuous);
// scene::Corners, without its work for square corners (most of a window).
inline std::array<float, 4> corners(const scene::Rect& r, const std::array<float, 4>& radii, bool continuous) {
  if (radii == std::array<float, 4>{}) return {};
  return scene::Corners(r, radii, continuous);
}
// A glyph's transform: its own, then its run's.
inline scene::Affine glyphTransform(const scene::Affine& run, const scene::Glyph& g) {
  if (!run.Set) return g.Transform;
  return run.Mul(g.Transform);
}
// The frame bounds of r under t, without a call for the identity.
inline scene::Rect boundsOf(const scene::Affine& t, const scene::Rect& r) { return t.Set ? t.Bounds(r) : r; }
// A straight 8-bit colour in 0..1.
Lane straight(scene::Color c);
// A glyph's drawn origin: rounded half away from zero.
inline float glyphOrigin(float v) {
  // std::round without the library call: below 2^52 a truncating conversion is
  // exact, beyond it (and for NaN) the value is already whole.
  const double d = v;
  if (!(std::fabs(d) < 4503599627370496.0)) return v;
  int64_t i = vec::Saturate<int64_t>(d);
  const double frac = d - static_cast<double>(i);
  if (frac >= 0.5) i++;
  else if (frac <= -0.5) i--;
  return static_cast<float>(i);
}

// A glyph's quad: whole-pixel origin, size in atlas texels.
Lane glyphQuad(const scene::Glyph& g);
// A glyph's atlas rectangle normalised to the atlas size.
Lane atlasUV(const scene::Glyph& g, const scene::Atlas& atlas);
// An op's opacity, 0 read as fully opaque.
float opacity(float o);

}  // namespace ruvi::gpu
