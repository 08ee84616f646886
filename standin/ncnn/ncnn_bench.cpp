// Detection and recognition networks at the recogniser's sizes, on one thread and
// on 4; beside each, ONNX Runtime (npm onnxruntime-node's library, fetched into the
// build tree; left out when absent) running the ONNX graphs the engine's files were
// converted from, on the same input. With ZR_NCNN_PROFILE set, each benchmark of the
// engine prints the time per layer type. For ratios on a loaded machine, run with
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <random>

#include "standin/ncnn/graph.hpp"
#include "standin/ncnn/pixels.hpp"

namespace {

using namespace zrnn;

// Reads one network's layer description (.param) and raw weights (.bin) from ZR_OCR_DIR. The
// benchmarks hold it as a function static, so the files are read on the first call, before the
// timed loop, and the same net then serves every size and thread count; run sets the threads anew
// each time.
struct Loaded {
  Net net{1};
  explicit Loaded(const std::string& stem) {
    std::string dir = ZR_OCR_DIR;
    std::ifstream p(dir + "/" + stem + ".param"), b(dir + "/" + stem + ".bin", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(p)), {}), bytes((std::istreambuf_iterator<char>(b)), {});
    std::vector<float> w(bytes.size() / 4);
    // Copying bytes into a float vector avoids reading floats through the string's char buffer,
    // which promises neither their alignment nor their type. The file must hold floats in the
    // machine's own byte order.
    std::copy_n(bytes.data(), w.size() * 4, reinterpret_cast<char*>(w.data()));
    net.loadParam(text);
    net.loadModel(w);
  }
};

// Light background with dark strokes, roughly like a screenshot of text.
std::vector<unsigned char> pixels(int w, int h) {
  // 240 also fills the fourth byte of each pixel; the strokes below overwrite only the first
  // three.
  std::vector<unsigned char> px(static_cast<size_t>(w * h * 4), 240);
  // The fixed seed gives the same picture for a given size on every call, which is what lets both
  // engines run on equal input.
  std::mt19937 rng(1);
  // Text lines are bands 12 rows high with blank bands between them. Within a band, 6 of every 15
  // columns are stroke, shifted from band to band: rows 0 to 11 darken x = 0..5, rows 24 to 35
  // darken x = 9..14. The random draw leaves about a third of the stroke pixels light.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((y / 12) % 2 == 0 && (x / 3 + y / 12) % 5 < 2 && rng() % 3)
        for (int k = 0; k < 3; ++k) px[static_cast<size_t>((y * w + x) * 4 + k)] = 30;
  return px;
}

// The totals are in seconds and cover the whole loop, hence the factor 1e3 and the division by
// iterations. The library may call a benchmark several times while it settles the iteration count,
// so a table can appear more than once.
void report(benchmark::State& state, const char* what) {
  if (!profiling()) return;
  std::fprintf(stderr, "%s: ms per run by layer type\n", what);
  for (auto& [type, s] : profileTotals())
    std::fprintf(stderr, "  %-14s %8.3f\n", type.c_str(), 1e3 * s / static_cast<double>(state.iterations()));
  profileReset();
}

void run(benchmark::State& state, const char* what, Loaded& l, int w, int h, int threads, const float* mean,
         const float* norm) {
  l.net.setThreads(threads);
  auto px = pixels(w, h);
  int in = l.net.blobIndex("in0"), out = l.net.blobIndex("out0");
  profileReset();
  bufferResetPeak();
  for (auto _ : state) {
    // Pixel conversion, normalisation and the copy into the tensor are inside the loop, so the
    // reported time includes them as well as the network.
    Mat m;
    pixelsToBGR(px.data(), false, w, h, w * 4, w, h, m);
    subtractMeanNormalize(m, mean, norm);
    // A fresh list each iteration, so compute starts with only the input filled in and no result
    // from the previous iteration.
    std::vector<std::optional<Tensor>> blobs(l.net.blobCount());
    Tensor t(Shape{1, 3, h, w});
    // Planes in the Mat start cstep elements apart, which may be more than w * h, while the tensor
    // packs them tightly. One copy per channel drops the gap: at 736 x 96 the tensor's planes
    // start at 0, 70656 and 141312.
    std::copy_n(m.data.data(), w * h, t.ptr());
    std::copy_n(m.data.data() + m.cstep, w * h, t.ptr() + w * h);
    std::copy_n(m.data.data() + 2 * m.cstep, w * h, t.ptr() + 2 * w * h);
    blobs[static_cast<size_t>(in)] = std::move(t);
    l.net.compute(blobs, out);
    benchmark::DoNotOptimize(blobs[static_cast<size_t>(out)]->data.data());
  }
  // The most tensor memory in use at once, input and output included.
  state.counters["tensors_MB"] = static_cast<double>(bufferStats().peak) / (1 << 20);
  state.counters["mapped_MB"] = static_cast<double>(bufferStats().mapped) / (1 << 20);
  report(state, what);
}

const float kDetMean[3] = {123.675f, 116.28f, 103.53f}, kDetNorm[3] = {1 / 58.395f, 1 / 57.12f, 1 / 57.375f};
// Maps 0..255 to -1..1: the background value 240 becomes 112.5 / 127.5, about 0.88.
const float kRecMean[3] = {127.5f, 127.5f, 127.5f}, kRecNorm[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f};

// The fastest repetition is the one least disturbed by other load. v must not be empty.
double minOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Arguments: width, height, threads.
void sizes(benchmark::internal::Benchmark* b, bool det) {
  // Every side is a multiple of 32, for example 1824 = 57 * 32; keep to that when adding sizes.
  const std::vector<std::pair<int, int>> det_sizes = {{736, 96}, {928, 416}, {1824, 800}, {2560, 1632}};
  const std::vector<std::pair<int, int>> rec_sizes = {{320, 48}, {1024, 48}};
  for (int threads : {1, 4})
    for (auto [w, h] : det ? det_sizes : rec_sizes) b->Args({w, h, threads});
  // Wall time, because with 4 threads the CPU time of the calling thread would miss work done on
  // the others.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ComputeStatistics("min", minOf);
}

void BM_Detect(benchmark::State& state) {
  static Loaded det("det");
  run(state, "detect", det, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
      static_cast<int>(state.range(2)), kDetMean, kDetNorm);
}
BENCHMARK(BM_Detect)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

void BM_Recognize(benchmark::State& state) {
  static Loaded rec("rec");
  // The height is fixed at 48 and range(1) is not read, so a different height in rec_sizes needs a
  // change here and in the ONNX Runtime counterpart too.
  run(state, "recognize", rec, static_cast<int>(state.range(0)), 48, static_cast<int>(state.range(2)), kRecMean,
      kRecNorm);
}
BENCHMARK(BM_Recognize)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });

#ifdef ZR_ORT_LIB
// ONNX Runtime through its C interface, bound by hand: the function table's slots
// used here, by their index in the table (stable across releases).
struct Ort {
  using Status = void*;
  void** api = nullptr;  // the table
  // Made once in get and passed to every session; it is never released, so it outlives them all.
  void* env = nullptr;

  // F must match the C signature at that index exactly, since the compiler cannot check the cast.
  template <class F>
  F slot(int i) const {
    return reinterpret_cast<F>(api[i]);
  }
  // A null status means success. Anything else prints the library's message and ends the process.
  void check(Status st) const {
    if (!st) return;
    std::fprintf(stderr, "onnxruntime: %s\n", slot<const char* (*)(Status)>(2)(st));
    std::abort();
  }

  // Loads the library on first use and remembers the outcome, so a failure is not retried and
  // gives null each time. The library is never closed, which keeps the table's pointers valid.
  static Ort* get() {
    static Ort* o = [] {
      void* h = dlopen(ZR_ORT_LIB, RTLD_NOW | RTLD_LOCAL);
      if (!h) return static_cast<Ort*>(nullptr);
      struct Base {
        void** (*getApi)(uint32_t);
        const char* (*version)();
      };
      auto base = reinterpret_cast<const Base* (*)()>(dlsym(h, "OrtGetApiBase"))();
      auto* r = new Ort;
      // Asks for version 16 of the interface; a library too old to offer it returns null, which is
      // treated like a missing library.
      r->api = base->getApi(16);
      if (!r->api) return static_cast<Ort*>(nullptr);
      r->check(r->slot<Status (*)(int, const char*, void**)>(3)(3, "bench", &r->env));  // CreateEnv, warnings
      return r;
    }();
    return o;
  }

  struct Session {
    void* s = nullptr;
    std::string in, out;
  };
  Session open(const std::string& path, int threads) const {
    void* opts = nullptr;
    check(slot<Status (*)(void**)>(10)(&opts));                   // CreateSessionOptions
    check(slot<Status (*)(void*, int)>(23)(opts, 99));            // SetSessionGraphOptimizationLevel: all
    check(slot<Status (*)(void*, int)>(24)(opts, threads));       // SetIntraOpNumThreads
    check(slot<Status (*)(void*, int)>(25)(opts, 1));             // SetInterOpNumThreads
    Session r;
    check(slot<Status (*)(void*, const char*, void*, void**)>(7)(env, path.c_str(), opts, &r.s));  // CreateSession
    slot<void (*)(void*)>(100)(opts);                              // ReleaseSessionOptions
    void* alloc = nullptr;
    check(slot<Status (*)(void**)>(78)(&alloc));                   // GetAllocatorWithDefaultOptions
    char* name = nullptr;
    check(slot<Status (*)(void*, size_t, void*, char**)>(36)(r.s, 0, alloc, &name));  // SessionGetInputName
    r.in = name;
    check(slot<Status (*)(void*, size_t, void*, char**)>(37)(r.s, 0, alloc, &name));  // SessionGetOutputName
    r.out = name;
    return r;
  }
  // Runs the session on one float tensor and returns the first output value.
  float run(const Session& s, std::vector<float>& data, const std::vector<int64_t>& shape) const {
    static void* mem = [this] {
      void* m = nullptr;
      check(slot<Status (*)(int, int, void**)>(69)(1, 0, &m));  // CreateCpuMemoryInfo: arena, default
      return m;
    }();
    // The tensor wraps data without copying it, so the vector must stay alive and unresized until
    // the release below. Its length must agree with the shape: 1 x 3 x 48 x 320 is 46080 floats,
    // 184320 bytes.
    void* in = nullptr;
    check(slot<Status (*)(void*, void*, size_t, const int64_t*, size_t, int, void**)>(49)(
        mem, data.data(), data.size() * sizeof(float), shape.data(), shape.size(), 1, &in));  // float tensor
    const char* inName = s.in.c_str();
    const char* outName = s.out.c_str();
    // Null on entry tells Run to allocate the output itself, which is why it is released here.
    void* out = nullptr;
    check(slot<Status (*)(void*, void*, const char* const*, const void* const*, size_t, const char* const*, size_t,
                          void**)>(9)(s.s, nullptr, &inName, &in, 1, &outName, 1, &out));  // Run
    float* o = nullptr;
    check(slot<Status (*)(void*, void**)>(51)(out, reinterpret_cast<void**>(&o)));  // GetTensorMutableData
    // Read before the release, as o points into the output's own memory.
    float first = *o;
    slot<void (*)(void*)>(96)(out);  // ReleaseValue
    slot<void (*)(void*)>(96)(in);
    return first;
  }
};

void runOrt(benchmark::State& state, const char* model, int h, const float* mean, const float* norm) {
  Ort* ort = Ort::get();
  if (!ort) return state.SkipWithError("onnxruntime not loaded");
  const int w = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(2));
  // A height of 0 means the benchmark's second argument is used.
  if (h == 0) h = static_cast<int>(state.range(1));
  // The thread count is fixed when a session is created, so each pair of model and count gets its
  // own session, opened on first use outside the timed loop and kept for later runs.
  static std::map<std::pair<std::string, int>, Ort::Session> sessions;
  auto key = std::make_pair(std::string(model), threads);
  if (!sessions.contains(key)) sessions[key] = ort->open(std::string(ZR_ORT_MODELS) + "/" + model, threads);
  auto px = pixels(w, h);
  Mat m;
  pixelsToBGR(px.data(), false, w, h, w * 4, w, h, m);
  subtractMeanNormalize(m, mean, norm);
  // The input is prepared once, before the loop, so the time covers the session's run and the
  // wrapping of its tensors but no pixel work.
  std::vector<float> data(static_cast<size_t>(3 * w * h));
  for (int c = 0; c < 3; ++c) std::copy_n(m.data.data() + c * m.cstep, w * h, data.data() + c * w * h);
  for (auto _ : state) benchmark::DoNotOptimize(ort->run(sessions[key], data, {1, 3, h, w}));
}

void BM_DetectOnnxRuntime(benchmark::State& state) {
  runOrt(state, "ch_PP-OCRv4_det_infer.onnx", 0, kDetMean, kDetNorm);
}
BENCHMARK(BM_DetectOnnxRuntime)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

void BM_RecognizeOnnxRuntime(benchmark::State& state) {
  runOrt(state, "ch_PP-OCRv4_rec_infer.onnx", 48, kRecMean, kRecNorm);
}
BENCHMARK(BM_RecognizeOnnxRuntime)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
#endif

}  // namespace

BENCHMARK_MAIN();
