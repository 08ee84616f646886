// Layers of the engine's graph format. A layer is one line of a ".param" file:
//
//   Type name nin nout in_1 ... in_nin out_1 ... out_nout key=value ...
//
// where a value is a number or a comma-separated list of numbers (empty after "="
// for an empty list). Layers that carry
// weights read them from the ".bin" file, float32 in layer order; how many each takes
// follows from its parameters (weightCount).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/ncnn/pool.hpp"
#include "standin/ncnn/tensor.hpp"

namespace zrnn {

struct LayerDesc {
  std::string type, name;
  std::vector<std::string> inputs, outputs;
  std::map<std::string, std::vector<double>> params;
  std::vector<float> weights;

  bool has(const std::string& key) const { return params.contains(key); }
  double num(const std::string& key, double def) const;
  int64_t integer(const std::string& key, int64_t def) const;
  std::vector<int64_t> ints(const std::string& key, std::vector<int64_t> def = {}) const;
  std::vector<float> floats(const std::string& key) const;
};

// The line of a layer, without a line break; numbers print exactly (%.17g).
std::string formatLayer(const LayerDesc& desc);
// Parses one line; throws Error when it is malformed.
LayerDesc parseLayer(const std::string& line);

// Number of weights a layer reads from the ".bin" file; throws Error for an unknown
// type or inconsistent parameters.
size_t weightCount(const LayerDesc& desc);

struct Context {
  Pool* pool;
  // The first input, when this layer is its last reader: an element-wise layer may
  // take its storage for its output instead of filling a fresh tensor.
  Tensor* spare = nullptr;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // Computes the outputs from the inputs; throws Error for inputs it cannot take.
  virtual void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                       Context& ctx) const = 0;
};

bool knownLayerType(const std::string& type);

// Builds the layer of a description whose weights are filled in; throws Error.
std::unique_ptr<Layer> createLayer(const LayerDesc& desc);


}  // namespace zrnn
