// The exported C functions. Nothing thrown inside the engine crosses this boundary:
// every failure becomes a non-zero code or a null handle.
#include "standin/ncnn/c_api.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/cpus.hpp"
#include "base/files/open.hpp"
#include "standin/ncnn/graph.hpp"
#include "standin/ncnn/pixels.hpp"

struct zrnn_option {
  int threads;
  int fp16Packed = 0, fp16Storage = 0, fp16Arith = 0;  // accepted; arithmetic stays float32
};

struct zrnn_net {
  zrnn::Net net;
  zrnn_option opt;
};

struct zrnn_extractor {
  const zrnn::Net* net;
  std::vector<std::optional<zrnn::Tensor>> blobs;
  std::vector<char> ran;  // per layer: run for an earlier request
};

struct zrnn_mat {
  zrnn::Mat m;
};

namespace {

int defaultThreads() {
  return std::clamp(base::UsableCPUs() / 2, 1, 4);
}

// A model's structure and weights lie in a folder the user may write, so they are
// read as any such file: only a regular file, within a bound far above any
// recognition model's (the structure about 20 KB, the weights about 10 MB).
constexpr size_t kMaxStructureBytes = size_t{16} << 20;
constexpr size_t kMaxWeightBytes = size_t{512} << 20;

bool readFile(const char* path, size_t max, std::string& out) {
  auto r = base::ReadRegular(path, {.max = max});
  if (!r) return false;
  out = std::move(*r);
  return true;
}

// The matrix of a tensor without its batch axis: last axis w, then h, then c (every
// remaining leading axis folded into c).
zrnn_mat* toMat(const zrnn::Tensor& t) {
  if (zrnn::numel(t.shape) != t.size()) return nullptr;  // never read past the data
  zrnn::Shape s = t.shape;
  if (s.size() >= 2 && s[0] == 1) s.erase(s.begin());
  int64_t w = s.empty() ? 1 : s.back();
  int64_t h = s.size() >= 2 ? s[s.size() - 2] : 1;
  int64_t c = 1;
  for (size_t i = 0; i + 2 < s.size(); ++i) c *= s[i];
  if (w > INT32_MAX || h > INT32_MAX || c > INT32_MAX) return nullptr;
  auto* m = new zrnn_mat{zrnn::Mat(static_cast<int>(w), static_cast<int>(h), static_cast<int>(c))};
  size_t plane = static_cast<size_t>(w * h);
  for (int64_t i = 0; i < c; ++i)
    std::copy_n(t.data.data() + i * plane, plane, m->m.data.data() + m->m.cstep * static_cast<size_t>(i));
  return m;
}

// A matrix as a network input: batch 1, channels, rows, columns.
zrnn::Tensor toTensor(const zrnn::Mat& m) {
  zrnn::Tensor t(zrnn::Shape{1, m.c, m.h, m.w});
  size_t plane = static_cast<size_t>(m.w) * static_cast<size_t>(m.h);
  for (int i = 0; i < m.c; ++i)
    std::copy_n(m.data.data() + m.cstep * static_cast<size_t>(i), plane, t.data.data() + plane * static_cast<size_t>(i));
  return t;
}

}  // namespace

extern "C" {

const char* ncnn_version(void) { return "1.0.0-zindrel"; }

ncnn_option_t ncnn_option_create(void) { return new (std::nothrow) zrnn_option{defaultThreads()}; }
void ncnn_option_destroy(ncnn_option_t opt) { delete opt; }
void ncnn_option_set_num_threads(ncnn_option_t opt, int n) {
  if (opt) opt->threads = std::max(1, n);
}
void ncnn_option_set_use_fp16_packed(ncnn_option_t opt, int on) {
  if (opt) opt->fp16Packed = on;
}
void ncnn_option_set_use_fp16_storage(ncnn_option_t opt, int on) {
  if (opt) opt->fp16Storage = on;
}
void ncnn_option_set_use_fp16_arithmetic(ncnn_option_t opt, int on) {
  if (opt) opt->fp16Arith = on;
}

ncnn_net_t ncnn_net_create(void) {
  auto* n = new (std::nothrow) zrnn_net{zrnn::Net(defaultThreads()), zrnn_option{defaultThreads()}};
  return n;
}
void ncnn_net_destroy(ncnn_net_t net) { delete net; }
void ncnn_net_set_option(ncnn_net_t net, ncnn_option_t opt) {
  if (!net || !opt) return;
  net->opt = *opt;
  net->net.setThreads(opt->threads);
}

int ncnn_net_load_param(ncnn_net_t net, const char* path) {
  if (!net || !path) return -1;
  try {
    std::string text;
    if (!readFile(path, kMaxStructureBytes, text)) return -1;
    net->net.loadParam(text);
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int ncnn_net_load_model(ncnn_net_t net, const char* path) {
  if (!net || !path) return -1;
  try {
    std::string bytes;
    if (!readFile(path, kMaxWeightBytes, bytes) || bytes.size() % sizeof(float)) return -1;
    std::vector<float> w(bytes.size() / sizeof(float));
    if (!bytes.empty()) std::memcpy(w.data(), bytes.data(), bytes.size());  // an empty vector has no buffer
    net->net.loadModel(w);
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

ncnn_extractor_t ncnn_extractor_create(ncnn_net_t net) {
  if (!net) return nullptr;
  return new (std::nothrow) zrnn_extractor{&net->net, {}, {}};
}
void ncnn_extractor_destroy(ncnn_extractor_t ex) { delete ex; }

int ncnn_extractor_input(ncnn_extractor_t ex, const char* name, const ncnn_mat_t mat) {
  if (!ex || !name || !mat || !ex->net->ready()) return -1;
  int b = ex->net->blobIndex(name);
  if (b < 0) return -1;
  try {
    ex->blobs.resize(ex->net->blobCount());
    ex->blobs[b] = toTensor(mat->m);
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int ncnn_extractor_extract(ncnn_extractor_t ex, const char* name, ncnn_mat_t* mat) {
  if (!mat) return -1;
  *mat = nullptr;
  if (!ex || !name || !ex->net->ready()) return -1;
  int b = ex->net->blobIndex(name);
  if (b < 0) return -1;
  try {
    ex->net->compute(ex->blobs, b, &ex->ran);
    *mat = toMat(*ex->blobs[b]);
    return *mat ? 0 : -1;
  } catch (const std::exception&) {
    return -100;
  }
}

ncnn_mat_t ncnn_mat_from_pixels_resize(const unsigned char* pixels, int type, int w, int h, int stride,
                                       int target_width, int target_height, ncnn_allocator_t) {
  if (type != NCNN_PIXEL_RGBA2BGR && type != NCNN_PIXEL_BGRA2BGR) return nullptr;
  try {
    auto m = std::make_unique<zrnn_mat>();
    if (!zrnn::pixelsToBGR(pixels, type == NCNN_PIXEL_BGRA2BGR, w, h, stride, target_width, target_height, m->m))
      return nullptr;
    return m.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ncnn_mat_substract_mean_normalize(ncnn_mat_t mat, const float* mean_vals, const float* norm_vals) {
  if (mat) zrnn::subtractMeanNormalize(mat->m, mean_vals, norm_vals);
}

void ncnn_mat_destroy(ncnn_mat_t mat) { delete mat; }
int ncnn_mat_get_w(const ncnn_mat_t mat) { return mat ? mat->m.w : 0; }
int ncnn_mat_get_h(const ncnn_mat_t mat) { return mat ? mat->m.h : 0; }
int ncnn_mat_get_c(const ncnn_mat_t mat) { return mat ? mat->m.c : 0; }
size_t ncnn_mat_get_cstep(const ncnn_mat_t mat) { return mat ? mat->m.cstep : 0; }
void* ncnn_mat_get_data(const ncnn_mat_t mat) { return mat ? mat->m.data.data() : nullptr; }

}  // extern "C"
