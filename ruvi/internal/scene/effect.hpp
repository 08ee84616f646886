#pragma once
// Custom effects (per-pixel shading supplied by a UI element), their uses in a
// frame, and the geometry both renderers agree on: uniform packing, equality of
// uses, blurred-backdrop geometry, Gaussian weights, bilinear backdrop samples and
// the signed distance to a rounded rectangle.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/scene/affine.hpp"
#include "ruvi/internal/scene/geometry.hpp"

namespace ruvi::scene {

struct Image;
struct EffectOp;
struct BackdropImage;

struct EffectCode {
  std::string Source;
  std::vector<uint8_t> Compiled;
  std::string Sum;
};

// How uniform words are laid out in the GPU's uniform buffer.
struct ShaderLayout {
  std::vector<int32_t> Lanes;  // byte offset of each word
  int64_t Size = 0;            // bytes

  // Packs words into dst (storage reused when large enough) and returns the Size
  // bytes. Lanes that are negative or run past Size are dropped (a lane running
  // partly past keeps its leading bytes); words beyond the lanes are ignored.
  std::span<const uint8_t> Pack(std::vector<uint8_t>& dst, std::span<const uint32_t> words) const;
};

// The CPU version of an effect.
class EffectPixels {
 public:
  virtual ~EffectPixels() = default;
  // Once per drawn effect operation, before its pixels, on the scheduling thread.
  virtual void Begin(const EffectOp& use, Rect box, std::array<float, 4> radii) = 0;
  // Premultiplied RGBA in 0..1 at a point in the operation's local coordinates.
  // Called from several drawing threads at once.
  virtual std::array<float, 4> Color(float x, float y, const BackdropImage* backdrop) = 0;
};

struct Effect {
  std::string Name;
  bool Backdrop = false;
  EffectCode Metal;
  EffectCode HLSL;
  std::string GLSL;
  std::function<std::unique_ptr<EffectPixels>()> Pixels;  // may be empty
  std::shared_ptr<const ShaderLayout> Shader;              // may be absent
};

// A range of the frame's Scene::Words arena.
struct WordRange {
  uint32_t Start = 0;
  uint32_t Len = 0;

  // The words in the arena; empty when the range does not lie inside it.
  std::span<const uint32_t> In(std::span<const uint32_t> arena) const {
    if (Start > arena.size() || Len > arena.size() - Start) return {};
    return arena.subspan(Start, Len);
  }
  bool operator==(const WordRange&) const = default;
};

// One use of an effect in one frame.
struct EffectOp {
  std::shared_ptr<const scene::Effect> Effect;
  float Blur = 0;
  std::array<std::array<float, 4>, 5> Params{};
  WordRange Uniforms;
  std::array<std::shared_ptr<Image>, 4> Images;
  std::optional<WordRange> WideUniforms;
  std::array<int32_t, 2> Glyphs{};  // [first, end) of Scene::Glyphs
  std::array<float, 2> Origin{};

  bool Masked() const { return Glyphs[0] < Glyphs[1]; }
};

// Whether use b (words from arena bw) draws exactly what use a (arena aw) drew.
bool Same(const EffectOp& a, std::span<const uint32_t> aw, const EffectOp& b,
          std::span<const uint32_t> bw);

// The geometry of a blurred backdrop.
struct Backdrop {
  IRect Area;        // frame pixels read, within the frame
  int64_t Down = 1;  // 1, 2, 4 or 8 frame pixels per texel side
  float Sigma = 0;   // residual blur in texels
  int64_t Radius = 0;

  // A frame-pixel rectangle in backdrop texels.
  Rect ImageSrc(const Rect& r) const;
  // Texels across and down.
  std::pair<int64_t, int64_t> Size() const;
  bool operator==(const Backdrop&) const = default;
};

// A down-sampled, blurred backdrop: W × H texels of premultiplied RGBA floats.
struct BackdropImage {
  scene::Backdrop Backdrop;
  Affine Transform;
  int64_t W = 0, H = 0;
  std::vector<float> Pix;

  // Bilinear premultiplied RGB at a point in the effect's local coordinates;
  // black when the image holds fewer texels than W × H says.
  std::array<float, 3> Sample(float x, float y) const;
};

Backdrop BackdropOf(const Rect& r, float sigma, int64_t w, int64_t h);
IRect ImageArea(Rect r, int64_t w, int64_t h);
float BlurWeight(int64_t k, float sigma);
// Inline: the CPU renderer evaluates it up to sixteen times per edge pixel.
inline float SDRoundRect(const Rect& rc, float px, float py, std::array<float, 4> radii) {
  const float hx = rc.W * 0.5f, hy = rc.H * 0.5f;
  const float dx = px - rc.X - hx, dy = py - rc.Y - hy;
  float r;
  if (dx < 0 && dy < 0) r = radii[0];
  else if (dx < 0) r = radii[3];
  else if (dy < 0) r = radii[1];
  else r = radii[2];
  const float qx = std::fabs(dx) - hx + r, qy = std::fabs(dy) - hy + r;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

}  // namespace ruvi::scene
