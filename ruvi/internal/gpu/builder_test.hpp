#pragma once
// Scenes and texture callbacks shared by the batch builder's tests.
#include <map>
#include <memory>

#include "ruvi/internal/gpu/gpu.hpp"

namespace ruvi::gpu::testing {

inline scene::Op Fill(scene::Rect r, scene::Color c = {10, 20, 30, 255}) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

inline scene::Op Push(scene::Rect r, std::array<float, 4> radii = {}, scene::Affine t = {}) {
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = t;
  return op;
}

inline scene::Op Pop() {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

inline scene::Op ImageOp(std::shared_ptr<scene::Image> img, scene::Rect r) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = r;
  op.Image = std::move(img);
  op.Src = {0, 0, static_cast<float>(op.Image->W), static_cast<float>(op.Image->H)};
  return op;
}

inline scene::Op Shadow(scene::Rect r, scene::Rect cast, float blur) {
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Rect = r;
  op.Cast = cast;
  op.Blur = blur;
  op.Color = {0, 0, 0, 128};
  return op;
}

inline scene::Scene Frame(int64_t w = 800, int64_t h = 600) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  return s;
}

// Hands out one texture handle per image identity and remembers the images.
struct Textures {
  std::map<Texture, std::shared_ptr<scene::Image>> images;
  bool refuse = false;
  ImageTextureFn fn = [this](const std::shared_ptr<scene::Image>& img) -> Texture {
    if (refuse) return 0;
    images[img->ID()] = img;
    return img->ID();
  };
};

// A builder with the switches the renderer turns on.
inline Builder Renderer() {
  Builder b;
  b.Classes = true;
  b.Opaque = true;
  return b;
}

}  // namespace ruvi::gpu::testing
