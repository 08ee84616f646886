#pragma once
// The display list of one frame: operations in painting order with the side tables
// they refer to by index, images and canvases with process-wide identities, and
// the geometric and colour helpers that the painter and the renderers share.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/internal/scene/atlas.hpp"
#include "ruvi/internal/scene/effect.hpp"
#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::scene {

struct Scene;

// Kinds above KindHole are skipped by the renderers.
enum Kind : uint8_t {
  KindFill = 0,
  KindShadow = 1,
  KindGlyphs = 2,
  KindImage = 3,
  KindPushClip = 4,
  KindPopClip = 5,
  KindEffect = 6,
  KindHole = 7,
};

enum Paint : uint8_t {
  PaintSolid = 0,
  PaintLinear = 1,
  PaintLinearOklab = 2,
  PaintStripes = 3,
  PaintStops = 4,
  PaintStopsOklab = 5,
  PaintConic = 6,
  PaintConicOklab = 7,
};

constexpr bool HasStops(Paint p) { return p >= PaintStops && p <= PaintConicOklab; }

// Renderers use at most this many stops of a range.
inline constexpr int64_t kMaxStops = 32;

struct Stop {
  scene::Color Color;
  float At = 0;
};

// Bits of WideColors::Set.
using WideSet = uint8_t;
inline constexpr WideSet WideColor = 1, WideColor2 = 2, WideBorder = 4;

struct WideColors {
  std::array<float, 4> Color{};
  std::array<float, 4> Color2{};
  std::array<float, 4> Border{};
  WideSet Set = 0;
};

struct TextParams {
  std::array<float, 4> GammaRatios{};
  float Contrast = 0;
  float SubpixelContrast = 0;
};

struct Glyph {
  Affine Transform;
  float X = 0, Y = 0;
  float W = 0, H = 0;
  uint16_t U = 0, V = 0;
  uint16_t UW = 0, VH = 0;
  scene::Color Color;
  uint16_t Wide = 0;
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
};

struct ClipShape {
  scene::Rect Rect;
  std::array<float, 4> Radii{};
  Affine Transform;
  bool Continuous = false;
  bool operator==(const ClipShape&) const = default;
};

// An image or canvas. Premultiplied RGBA, W × 4 bytes a row.
struct Image {
  int64_t W = 0, H = 0;
  std::vector<uint8_t> Pix;
  std::shared_ptr<scene::Scene> Scene;  // set for a canvas
  uint64_t PixVersion = 0;

  uint64_t ID() const { return id_; }
  uint64_t Version() const { return version_; }
  void Changed() { version_++; }
  // Sets the size; keeps the old bytes when the storage holds the new size,
  // otherwise zero pixels. Always bumps the version.
  void Resize(int64_t w, int64_t h);

  // Use the constructors below.
  explicit Image(int64_t w, int64_t h);

 private:
  uint64_t id_;
  uint64_t version_ = 1;
};

// A decoded raster image as handed to NewImage.
struct SourceImage {
  enum Format : uint8_t {
    RGBA,   // premultiplied 8-bit RGBA
    NRGBA,  // straight 8-bit RGBA
    Gray,   // 8-bit grey, opaque
  };
  Format Fmt = RGBA;
  int64_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;  // bounds
  int64_t Stride = 0;                              // bytes between rows
  std::vector<uint8_t> Pix;
};

// Takes over the buffer of a premultiplied RGBA image at (0, 0) with a tight
// stride; otherwise converts the source into a new premultiplied RGBA buffer.
std::shared_ptr<Image> NewImage(SourceImage src);
std::shared_ptr<Image> NewImageRGBA(int64_t w, int64_t h);
std::shared_ptr<Image> NewCanvas(int64_t w, int64_t h);

struct Op {
  scene::Kind Kind = KindFill;
  scene::Rect Rect;
  Affine Transform;
  std::array<float, 4> Radii{};
  bool Continuous = false;
  scene::Color Color;
  scene::Paint Paint = PaintSolid;
  scene::Color Color2;
  uint16_t Wide = 0;
  std::array<float, 4> Gradient{};
  std::array<float, 4> Border{};
  scene::Color BorderColor;
  bool Dashed = false;
  bool BorderPaint = false;
  bool Inset = false;
  float Blur = 0;
  scene::Rect Cast;
  std::array<float, 4> CastRadii{};
  int32_t Start = 0;
  int32_t End = 0;
  std::array<int32_t, 2> Stops{};
  std::shared_ptr<scene::Image> Image;
  scene::Rect Src;
  bool Grayscale = false;
  bool Pixelated = false;
  float Opacity = 0;  // 0 stands for fully opaque
};

struct Scene {
  int64_t Width = 0;
  int64_t Height = 0;
  float Scale = 0;
  scene::Color Clear;
  std::vector<Op> Ops;
  std::vector<Glyph> Glyphs;
  std::vector<Stop> Stops;
  std::vector<EffectOp> Effects;
  std::vector<uint32_t> Words;
  std::vector<WideColors> Wide;
  TextParams Text;
  Atlas* MaskAtlas = nullptr;
  Atlas* ColorAtlas = nullptr;
  std::vector<std::shared_ptr<scene::Image>> Canvases;

  // Starts a frame: empties the lists (keeping storage, dropping references),
  // keeps Scale, Text and the atlases.
  void Reset(int64_t width, int64_t height, scene::Color clear);
  // Calls fn once per canvas reachable from the scene, each after the canvases
  // its own sub-scene shows.
  void EachCanvas(const std::function<void(const std::shared_ptr<scene::Image>&)>& fn) const;
  // Appends n zero words to the uniform arena and returns their range.
  WordRange AppendWords(uint32_t n);

  // Checked views of the side tables: an index or range outside its list gives
  // nothing.
  std::span<const Glyph> GlyphsOf(int64_t start, int64_t end) const;
  const EffectOp* EffectAt(int64_t i) const;
  // The op's stop range when it counts (first ≥ 0, end ≤ len, first < end),
  // limited to its first kMaxStops stops.
  std::span<const Stop> StopsOf(const Op& op) const;
  // The 1-based wide colour entry, or null.
  const WideColors* WideAt(uint16_t index) const;

  // Calls fn for every canvas the scene's own operations and effect uses show.
  template <typename F>
  void eachShown(F&& fn) const {
    for (const Op& op : Ops)
      if (op.Kind == KindImage && op.Image && op.Image->Scene) fn(op.Image);
    for (const EffectOp& e : Effects)
      for (const auto& img : e.Images)
        if (img && img->Scene) fn(img);
  }
};

bool HasBorder(const std::array<float, 4>& widths);
// Scales radii so that adjacent ones never overlap along a side; negative or NaN
// radii come back as 0.
std::array<float, 4> FitRadii(const Rect& r, const std::array<float, 4>& radii);
// FitRadii, negated when continuous (the renderers' signed form).
std::array<float, 4> Corners(const Rect& r, const std::array<float, 4>& radii, bool continuous);
// The inner box and radii of a bordered box (borders top, right, bottom, left).
std::pair<Rect, std::array<float, 4>> InnerRadii(const Rect& r, const std::array<float, 4>& radii,
                                                 const std::array<float, 4>& border);
// Contrast and gamma correction of glyph coverage a for a straight colour (r, g, b).
float TextCoverage(float a, float contrast, float boost, float r, float g, float b,
                   const std::array<float, 4>& gamma);
std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, float contrast, float boost,
                                      float r, float g, float b, const std::array<float, 4>& gamma);
// Blur geometry for the src area of a w × h image.
Backdrop ImageBlur(const Rect& src, int64_t w, int64_t h, float sigma);

// Float32 Oklab of an 8-bit colour (alpha ignored), for gradient mixing.
std::array<float, 3> Oklab(scene::Color c);
float toLinear(float v);

}  // namespace ruvi::scene
