#pragma once
// What materials and effects written outside the toolkit hand the painter's effect
// emitters (material.cpp): a shader effect's inputs, and the geometry of the
// blurred backdrop the renderers prepare for an effect that reads what lies behind it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ruvi/ui/core/node.hpp"

namespace ruvi::ui {

class Bitmap;

// A material that picks the material to store from the node it is set on.
class nodeMaterialBuilder {
 public:
  virtual ~nodeMaterialBuilder() = default;
  virtual std::shared_ptr<Material> BuildMaterial(node* n) = 0;
};

struct ShaderInput {
  std::vector<uint32_t> Uniforms;      // handed to the effect unchanged
  std::vector<uint32_t> WideUniforms;  // for wide-colour targets; empty: none
  std::array<std::shared_ptr<Bitmap>, 4> Images;
  float Blur = 0;
};

struct EffectBackdrop {
  // Effect-local points (relative to the effect origin) to frame pixels, row-major.
  std::array<std::array<float, 3>, 2> ToFrame{};
  std::array<float, 2> Origin{};  // frame pixel of the backdrop area's top-left corner
  float Down = 1;                 // frame pixels per backdrop texel side
  int64_t W = 0, H = 0;           // backdrop texels
};

}  // namespace ruvi::ui
