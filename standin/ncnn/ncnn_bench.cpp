// Detection and recognition networks at the recogniser's sizes, 4 threads.
// With ZR_NCNN_PROFILE set, each benchmark prints the time per layer type.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "standin/ncnn/graph.hpp"
#include "standin/ncnn/pixels.hpp"

namespace {

using namespace zrnn;

struct Loaded {
  Net net{4};
  explicit Loaded(const std::string& stem) {
    std::string dir = ZR_OCR_DIR;
    std::ifstream p(dir + "/" + stem + ".param"), b(dir + "/" + stem + ".bin", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(p)), {}), bytes((std::istreambuf_iterator<char>(b)), {});
    std::vector<float> w(bytes.size() / 4);
    std::copy_n(bytes.data(), w.size() * 4, reinterpret_cast<char*>(w.data()));
    net.loadParam(text);
    net.loadModel(w);
  }
};

// Light background with dark strokes, roughly like a screenshot of text.
std::vector<unsigned char> pixels(int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w * h * 4), 240);
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((y / 12) % 2 == 0 && (x / 3 + y / 12) % 5 < 2 && rng() % 3)
        for (int k = 0; k < 3; ++k) px[static_cast<size_t>((y * w + x) * 4 + k)] = 30;
  return px;
}

void report(benchmark::State& state, const char* what) {
  if (!profiling()) return;
  std::fprintf(stderr, "%s: ms per run by layer type\n", what);
  for (auto& [type, s] : profileTotals())
    std::fprintf(stderr, "  %-14s %8.3f\n", type.c_str(), 1e3 * s / static_cast<double>(state.iterations()));
  profileReset();
}

void run(benchmark::State& state, const char* what, Loaded& l, int w, int h, const float* mean, const float* norm) {
  auto px = pixels(w, h);
  int in = l.net.blobIndex("in0"), out = l.net.blobIndex("out0");
  profileReset();
  for (auto _ : state) {
    Mat m;
    pixelsToBGR(px.data(), false, w, h, w * 4, w, h, m);
    subtractMeanNormalize(m, mean, norm);
    std::vector<std::optional<Tensor>> blobs(l.net.blobCount());
    Tensor t(Shape{1, 3, h, w});
    std::copy_n(m.data.data(), w * h, t.ptr());
    std::copy_n(m.data.data() + m.cstep, w * h, t.ptr() + w * h);
    std::copy_n(m.data.data() + 2 * m.cstep, w * h, t.ptr() + 2 * w * h);
    blobs[static_cast<size_t>(in)] = std::move(t);
    l.net.compute(blobs, out);
    benchmark::DoNotOptimize(blobs[static_cast<size_t>(out)]->data.data());
  }
  report(state, what);
}

const float kDetMean[3] = {123.675f, 116.28f, 103.53f}, kDetNorm[3] = {1 / 58.395f, 1 / 57.12f, 1 / 57.375f};
const float kRecMean[3] = {127.5f, 127.5f, 127.5f}, kRecNorm[3] = {1 / 127.5f, 1 / 127.5f, 1 / 127.5f};

void BM_Detect(benchmark::State& state) {
  static Loaded det("det");
  run(state, "detect", det, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kDetMean, kDetNorm);
}
BENCHMARK(BM_Detect)->Args({736, 96})->Args({928, 416})->Args({1824, 800})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(false)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

void BM_Recognize(benchmark::State& state) {
  static Loaded rec("rec");
  run(state, "recognize", rec, static_cast<int>(state.range(0)), 48, kRecMean, kRecNorm);
}
BENCHMARK(BM_Recognize)->Args({1024})->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();
