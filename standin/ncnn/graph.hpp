// A network of the engine: the layers of a ".param" file with the weights of its
// ".bin" file, run by extractors that compute what a requested blob needs.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/ncnn/layers.hpp"

namespace zrnn {

// First line of a ".param" file; the second holds the layer and blob counts.
inline constexpr const char* kParamMagic = "zrnet 1";

// The text of a ".param" file for these layers.
std::string formatParam(const std::vector<LayerDesc>& layers);
// Parses a ".param" file's text: layers in order, every blob made by exactly one
// layer before any layer reads it. Throws Error.
std::vector<LayerDesc> parseParam(const std::string& text);

class Net {
 public:
  explicit Net(int threads = 1) : threads_(std::max(1, threads)) {}

  void setThreads(int threads);
  int threads() const {
    std::lock_guard lock(poolMu_);
    return threads_;
  }

  // Both throw Error; loadModel needs the structure first. A failed load leaves
  // the net without weights.
  void loadParam(const std::string& text);
  void loadModel(const std::vector<float>& weights);
  // The layers with their weights, built directly (tests, the preparation program).
  void load(std::vector<LayerDesc> layers);

  bool ready() const { return !layers_.empty(); }
  int blobIndex(const std::string& name) const;  // -1 when unknown
  bool isInput(int blob) const;

  // Computes blob `target` into blobs (indexed by blob), reusing what is there and
  // dropping intermediates no longer needed. With ran (per layer, kept by the caller
  // from one request to the next, as an extractor does), a blob that a layer yet to
  // run reads is kept too, so that asking for the net's blobs one after another
  // computes each layer once. Throws Error.
  void compute(std::vector<std::optional<Tensor>>& blobs, int target, std::vector<char>* ran = nullptr) const;
  size_t blobCount() const { return blobNames_.size(); }

 private:
  int threads_;
  std::vector<LayerDesc> structure_;  // as loadParam read it, without weights
  std::vector<LayerDesc> descs_;      // the layers run, after fusing steps into convolutions
  std::vector<std::unique_ptr<Layer>> layers_;
  std::vector<std::vector<int>> ins_, outs_;
  std::vector<std::string> blobNames_;
  std::vector<int> producer_;
  mutable std::mutex poolMu_;
  mutable std::shared_ptr<Pool> pool_;
};

// Per-type layer times of runs while ZR_NCNN_PROFILE is set in the environment; set
// to "layers", per kind of layer and input shape.
bool profiling();
std::string profileKey(const LayerDesc& d, const std::vector<const Tensor*>& in);
std::vector<std::pair<std::string, double>> profileTotals();  // seconds, largest first
void profileReset();
void profileAdd(const std::string& type, double seconds);

}  // namespace zrnn
