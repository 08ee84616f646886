// The ncnn stand-in's model loader and engine: any structure and weights file
// loads, or runs on a small image with each kernel set the processor has, to a result
// or an error, never to a crash or a read outside a tensor.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "standin/ncnn/graph.hpp"
#include "standin/ncnn/kernels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Tensors of at most 4M elements here: the fuzzer runs under a memory limit, and
  // the checks are the same at any limit.
  zrnn::elementLimit = int64_t{1} << 22;
  zrfuzz::Input in(data, size);
  const int64_t h = in.Range(1, 24), w = in.Range(1, 24);
  const auto paramSize = static_cast<size_t>(in.Range(0, 4096));
  std::string rest(in.Rest());
  std::string param = rest.substr(0, std::min(paramSize, rest.size()));
  std::string bin = rest.substr(param.size());
  std::vector<float> weights(bin.size() / sizeof(float));
  if (!weights.empty()) std::memcpy(weights.data(), bin.data(), weights.size() * sizeof(float));

  zrnn::Net net(1);
  try {
    net.loadParam(param);
    net.loadModel(weights);
  } catch (const zrnn::Error&) {
    return 0;
  }
  if (!net.ready()) zrfuzz::Fail("a loaded net is not ready");
  int input = net.blobIndex("in0");
  if (input < 0 || !net.isInput(input)) return 0;
  // On every kernel set the processor has: each is a path of its own through a layer.
  for (const zrnn::Kernels kernels : {zrnn::Kernels::Baseline, zrnn::Kernels::Avx2, zrnn::Kernels::Avx512}) {
    if (kernels > zrnn::kernelsSupported()) break;
    zrnn::limitKernels(kernels);
    std::vector<std::optional<zrnn::Tensor>> blobs(net.blobCount());
    zrnn::Tensor image(zrnn::Shape{1, 3, h, w});
    for (int64_t i = 0; i < image.size(); ++i) image.data[i] = static_cast<float>(i % 17) / 8.f - 1.f;
    blobs[input] = std::move(image);
    for (int b = static_cast<int>(net.blobCount()) - 1; b >= 0; --b) {
      if (net.isInput(b)) continue;
      try {
        net.compute(blobs, b);
        if (!blobs[b]) zrfuzz::Fail("a computed blob is missing");
        const auto& t = *blobs[b];
        if (zrnn::numel(t.shape) != t.size()) zrfuzz::Fail("a tensor's shape does not describe its data");
      } catch (const zrnn::Error&) {
        // Every size the engine allocates, scratch included, is checked against the
        // element limit: running out of memory is a fault, not an outcome.
      }
      break;  // the last blob made needs every layer on its way
    }
  }
  zrnn::limitKernels(zrnn::Kernels::Avx512);
  return 0;
}
