// A library with the engine's C interface that passes every call on to the real
// engine and notes what it was asked: the input sizes of the networks, how many
// nets and option objects are alive and how many extractors ran at once. Built a second time without
// ncnn_mat_get_cstep, to stand for an engine that lacks part of the interface.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace {

void* real() {
  static void* h = [] {
    void* p = dlopen(ZR_NCNN_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!p) {
      std::fprintf(stderr, "probe: %s\n", dlerror());
      std::abort();
    }
    return p;
  }();
  return h;
}

template <typename Fn>
Fn* fn(const char* name) {
  void* p = dlsym(real(), name);
  if (!p) std::abort();
  return reinterpret_cast<Fn*>(p);
}

std::mutex mu;
std::vector<std::pair<int, int>> resizes;
std::atomic<int> live{0};
std::atomic<int> extracting{0}, mostExtracting{0};
std::atomic<int> extracts{0};
std::atomic<void (*)(int, int)> onExtract{nullptr};

}  // namespace

#define FORWARD(ret, name, params, args) \
  extern "C" ret name params {           \
    static auto* f = fn<ret params>(#name); \
    return f args;                        \
  }

extern "C" {

// Target sizes of every ncnn_mat_from_pixels_resize since the last reset, as pairs.
int zrprobe_resizes(int* out, int max) {
  std::lock_guard lock(mu);
  int n = 0;
  for (auto [w, h] : resizes) {
    if (n + 2 > max) break;
    out[n++] = w, out[n++] = h;
  }
  return n / 2;
}
void zrprobe_reset() {
  std::lock_guard lock(mu);
  resizes.clear();
  extracts = 0;
}
// Nets and option objects created and not yet destroyed.
int zrprobe_live() { return live.load(); }
// The most extractors that were alive at once.
int zrprobe_most_extracting() { return mostExtracting.load(); }

// Extractions asked for since the last reset (blobs on the way included).
int zrprobe_extracts() { return extracts.load(); }
// Called at the start of every extraction with its number since the last reset and
// the height of the last network input made (48 for a line being read); null for none.
void zrprobe_on_extract(void (*fn)(int, int)) { onExtract.store(fn); }

void* ncnn_extractor_create(void* n) {
  static auto* f = fn<void*(void*)>("ncnn_extractor_create");
  int now = ++extracting;
  for (int m = mostExtracting.load(); now > m && !mostExtracting.compare_exchange_weak(m, now);) {
  }
  return f(n);
}
void ncnn_extractor_destroy(void* e) {
  static auto* f = fn<void(void*)>("ncnn_extractor_destroy");
  if (e) --extracting;
  f(e);
}

void* ncnn_mat_from_pixels_resize(const unsigned char* px, int type, int w, int h, int stride, int tw, int th,
                                  void* alloc) {
  {
    std::lock_guard lock(mu);
    resizes.emplace_back(tw, th);
  }
  static auto* f = fn<void*(const unsigned char*, int, int, int, int, int, int, void*)>("ncnn_mat_from_pixels_resize");
  return f(px, type, w, h, stride, tw, th, alloc);
}

void* ncnn_option_create() {
  static auto* f = fn<void*()>("ncnn_option_create");
  ++live;
  return f();
}
void ncnn_option_destroy(void* o) {
  static auto* f = fn<void(void*)>("ncnn_option_destroy");
  if (o) --live;
  f(o);
}
void* ncnn_net_create() {
  static auto* f = fn<void*()>("ncnn_net_create");
  ++live;
  return f();
}
void ncnn_net_destroy(void* n) {
  static auto* f = fn<void(void*)>("ncnn_net_destroy");
  if (n) --live;
  f(n);
}

}  // extern "C"

FORWARD(const char*, ncnn_version, (), ())
FORWARD(void, ncnn_option_set_num_threads, (void* o, int n), (o, n))
FORWARD(void, ncnn_option_set_use_fp16_packed, (void* o, int n), (o, n))
FORWARD(void, ncnn_option_set_use_fp16_storage, (void* o, int n), (o, n))
FORWARD(void, ncnn_option_set_use_fp16_arithmetic, (void* o, int n), (o, n))
FORWARD(void, ncnn_net_set_option, (void* n, void* o), (n, o))
FORWARD(int, ncnn_net_load_param, (void* n, const char* p), (n, p))
FORWARD(int, ncnn_net_load_model, (void* n, const char* p), (n, p))
FORWARD(int, ncnn_extractor_input, (void* e, const char* b, void* m), (e, b, m))
extern "C" int ncnn_extractor_extract(void* e, const char* b, void** m) {
  static auto* f = fn<int(void*, const char*, void**)>("ncnn_extractor_extract");
  const int n = ++extracts;
  if (auto* hook = onExtract.load()) {
    int height = 0;
    {
      std::lock_guard lock(mu);
      if (!resizes.empty()) height = resizes.back().second;
    }
    hook(n, height);
  }
  return f(e, b, m);
}
FORWARD(void, ncnn_mat_substract_mean_normalize, (void* m, const float* a, const float* b), (m, a, b))
FORWARD(void, ncnn_mat_destroy, (void* m), (m))
FORWARD(int, ncnn_mat_get_w, (void* m), (m))
FORWARD(int, ncnn_mat_get_h, (void* m), (m))
FORWARD(int, ncnn_mat_get_c, (void* m), (m))
#ifndef ZR_PROBE_NO_CSTEP
FORWARD(std::size_t, ncnn_mat_get_cstep, (void* m), (m))
#endif
FORWARD(void*, ncnn_mat_get_data, (void* m), (m))
