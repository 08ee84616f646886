// Each layer type against a naive reference on small random tensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <string_view>
#include <utility>

#include "base/hostilefiletest.hpp"
#include "base/newcount.hpp"
#include "base/waittest.hpp"
#include "standin/ncnn/graph.hpp"
#include "standin/ncnn/kernels.hpp"
#include "standin/ncnn/layers.hpp"

namespace zrnn {
namespace {

Tensor randomTensor(Shape s, uint32_t seed, float lo = -1.f, float hi = 1.f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  Tensor t(std::move(s));
  for (float& v : t.data) v = d(rng);
  return t;
}

std::vector<float> randomValues(size_t n, uint32_t seed) {
  Tensor t = randomTensor(Shape{int64_t(n)}, seed);
  return {t.data.begin(), t.data.end()};
}

void expectNear(const Tensor& got, const Tensor& want, const std::string& what) {
  ASSERT_EQ(shapeText(got.shape), shapeText(want.shape)) << what;
  for (int64_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got.data[i], want.data[i], 1e-4 * (1 + std::fabs(want.data[i]))) << what << " at " << i;
}

// Runs one layer on a pool of three threads (to cover the split loops).
Tensor runLayer(const LayerDesc& s, const std::vector<Tensor>& inputs) {
  static Pool pool(3);
  Context ctx{&pool};
  std::vector<const Tensor*> in;
  for (auto& t : inputs) in.push_back(&t);
  std::vector<Tensor> out(1);
  createLayer(s)->forward(in, out, ctx);
  return out[0];
}

LayerDesc desc(std::string type, std::map<std::string, std::vector<double>> params = {}) {
  LayerDesc s;
  s.type = std::move(type);
  s.name = "t";
  s.params = std::move(params);
  return s;
}

// A two-operand layer run with operand `index` held by the layer as a constant.
Tensor runHeld(LayerDesc s, const Tensor& a, const Tensor& b, int index) {
  const Tensor& c = index == 0 ? a : b;
  s.params["const_shape"] = std::vector<double>(c.shape.begin(), c.shape.end());
  s.params["const_index"] = {double(index)};
  s.weights.assign(c.data.begin(), c.data.end());
  return runLayer(s, {index == 0 ? b : a});
}

// Broadcast index of an operand of shape s at output index idx of shape out.
int64_t bcastIndex(const Shape& s, const Shape& out, int64_t idx) {
  int64_t off = 0, stride = 1;
  for (size_t i = out.size(); i-- > 0;) {
    int64_t pos = idx % out[i];
    idx /= out[i];
    size_t k = i + s.size();
    if (k < out.size()) continue;
    int64_t d = s[k - out.size()];
    off += (d == 1 ? 0 : pos) * stride;
    stride *= d;
  }
  return off;
}

float hardSwish(float x) { return x * std::clamp(x + 3.f, 0.f, 6.f) / 6.f; }

std::string kernelsName(Kernels k) {
  return k == Kernels::Baseline ? "Baseline" : k == Kernels::Avx2 ? "Avx2" : "Avx512";
}

struct ConvCase {
  int64_t n, cin, h, w, cout, kh, kw, stride, group, dil;
  std::vector<double> pad;
  bool bias;
  int act;
  int64_t strideW = 0;  // when not 0, the horizontal stride (stride is then the vertical one)
};

// The cases run on every kernel set the processor has, each chosen through the
// engine's one switch.
class KernelSets : public testing::TestWithParam<Kernels> {
 protected:
  void SetUp() override {
    if (GetParam() > kernelsSupported()) GTEST_SKIP() << "the processor lacks " << kernelsName(GetParam());
    ASSERT_EQ(limitKernels(GetParam()), GetParam());
  }
  void TearDown() override { limitKernels(Kernels::Avx512); }
};
INSTANTIATE_TEST_SUITE_P(LayersTest, KernelSets, testing::Values(Kernels::Baseline, Kernels::Avx2, Kernels::Avx512),
                         [](const auto& info) { return kernelsName(info.param); });

TEST_P(KernelSets, ConvMatchesDirectSum) {
  const ConvCase cases[] = {
      {1, 8, 9, 11, 6, 1, 1, 1, 1, 1, {0, 0, 0, 0}, true, 0},    // 1x1 as a plain product
      {1, 3, 10, 12, 5, 3, 3, 1, 1, 1, {1, 1, 1, 1}, true, 0},   // 3x3, padding 1
      {2, 3, 11, 9, 4, 3, 3, 2, 1, 1, {1, 1, 1, 1}, false, 1},   // stride 2, batch 2, relu
      {1, 4, 12, 13, 3, 5, 5, 1, 1, 1, {2, 2, 2, 2}, true, 2},   // 5x5, hard-swish
      {1, 4, 12, 13, 6, 5, 5, 2, 1, 1, {2, 2, 2, 2}, true, 0},   // 5x5 stride 2
      {1, 8, 10, 10, 8, 3, 3, 1, 4, 1, {1, 1, 1, 1}, true, 0},   // groups of 4
      {1, 8, 7, 9, 12, 1, 1, 1, 4, 1, {0, 0, 0, 0}, false, 0},   // 1x1 groups of 4
      {1, 6, 9, 10, 6, 3, 3, 1, 6, 1, {1, 1, 1, 1}, true, 2},    // depthwise 3x3
      {1, 6, 9, 10, 6, 3, 3, 2, 6, 1, {1, 1, 1, 1}, true, 0},    // depthwise stride 2
      {1, 5, 11, 12, 5, 5, 5, 2, 5, 1, {2, 2, 2, 2}, false, 1},  // depthwise 5x5 stride 2
      {1, 4, 1, 20, 3, 1, 3, 1, 1, 1, {0, 1, 0, 1}, true, 0},    // 1x3 with side padding only
      {1, 3, 12, 12, 4, 3, 3, 1, 1, 2, {2, 2, 2, 2}, true, 0},   // dilation 2
      {1, 3, 2, 3, 2, 3, 3, 1, 1, 1, {1, 1, 1, 1}, true, 0},     // input smaller than the kernel span
      {1, 16, 40, 52, 8, 3, 3, 1, 1, 1, {1, 1, 1, 1}, true, 0},  // several column blocks
      // Output channels and row widths that leave partial register tiles, rows
      // split in bands over the threads, strides that differ per direction.
      {1, 7, 61, 45, 11, 3, 3, 1, 1, 1, {1, 1, 1, 1}, true, 2},
      {1, 40, 20, 300, 6, 3, 3, 1, 1, 1, {1, 1, 1, 1}, true, 1},  // rows wider than a band's budget
      {1, 6, 9, 23, 5, 3, 2, 2, 1, 1, {1, 0, 1, 1}, true, 0, 1},  // stride 2 × 1, uneven padding
      {1, 3, 17, 19, 4, 3, 3, 2, 1, 1, {1, 1, 1, 1}, false, 0},  // the first layer: three planes, stride 2
      {1, 6, 8, 37, 6, 3, 3, 2, 6, 1, {1, 1, 1, 1}, true, 2, 1},  // depthwise stride 2 × 1
      {1, 6, 9, 37, 6, 3, 3, 1, 6, 1, {1, 1, 1, 1}, true, 0, 2},  // depthwise stride 1 × 2
      {1, 4, 10, 70, 4, 5, 5, 1, 4, 2, {4, 4, 4, 4}, true, 0},    // depthwise dilation 2, 32-wide runs
      {1, 4, 6, 9, 4, 5, 5, 1, 4, 1, {2, 2, 2, 2}, true, 0},      // depthwise row narrower than a vector
      // 1 × 1 products shared out over the threads in 32-column panels, the last
      // ones partial, with row tiles left partial too.
      {1, 20, 7, 29, 13, 1, 1, 1, 1, 1, {0, 0, 0, 0}, true, 2},
      {2, 9, 3, 5, 17, 1, 1, 1, 1, 1, {0, 0, 0, 0}, false, 1},
  };
  int ci = 0;
  for (const auto& c : cases) {
    ++ci;
    auto s = desc("Conv", {{"in", {double(c.cin)}}, {"out", {double(c.cout)}}, {"group", {double(c.group)}},
                           {"kernel", {double(c.kh), double(c.kw)}},
                           {"stride", {double(c.stride), double(c.strideW ? c.strideW : c.stride)}},
                           {"dilation", {double(c.dil), double(c.dil)}}, {"pad", c.pad}, {"bias", {c.bias ? 1.0 : 0.0}},
                           {"act", {double(c.act)}}});
    int64_t cg = c.cin / c.group, og = c.cout / c.group;
    s.weights = randomValues(size_t(c.cout * cg * c.kh * c.kw + (c.bias ? c.cout : 0)), 10 + ci);
    Tensor x = randomTensor({c.n, c.cin, c.h, c.w}, 100 + ci);
    Tensor got = runLayer(s, {x});
    int64_t pt = int64_t(c.pad[0]), pl = int64_t(c.pad[1]), pb = int64_t(c.pad[2]), pr = int64_t(c.pad[3]);
    int64_t ho = (c.h + pt + pb - c.dil * (c.kh - 1) - 1) / c.stride + 1;
    const int64_t sw = c.strideW ? c.strideW : c.stride;
    int64_t wo = (c.w + pl + pr - c.dil * (c.kw - 1) - 1) / sw + 1;
    Tensor want({c.n, c.cout, ho, wo});
    for (int64_t n = 0; n < c.n; ++n)
      for (int64_t o = 0; o < c.cout; ++o)
        for (int64_t y = 0; y < ho; ++y)
          for (int64_t xo = 0; xo < wo; ++xo) {
            double sum = c.bias ? s.weights[size_t(c.cout * cg * c.kh * c.kw + o)] : 0;
            int64_t g = o / og;
            for (int64_t i = 0; i < cg; ++i)
              for (int64_t ky = 0; ky < c.kh; ++ky)
                for (int64_t kx = 0; kx < c.kw; ++kx) {
                  int64_t iy = y * c.stride - pt + ky * c.dil, ix = xo * sw - pl + kx * c.dil;
                  if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                  sum += double(s.weights[size_t(((o * cg + i) * c.kh + ky) * c.kw + kx)]) *
                         x.data[size_t(((n * c.cin + g * cg + i) * c.h + iy) * c.w + ix)];
                }
            float v = float(sum);
            if (c.act == 1) v = std::max(v, 0.f);
            if (c.act == 2) v = hardSwish(v);
            want.data[size_t(((n * c.cout + o) * ho + y) * wo + xo)] = v;
          }
    expectNear(got, want, "conv case " + std::to_string(ci));
  }
}

TEST_P(KernelSets, DeconvMatchesScatter) {
  struct Case {
    int64_t cin, h, w, cout, k, stride, group, pad;
    bool bias;
  };
  const Case cases[] = {
      {6, 5, 7, 4, 2, 2, 1, 0, true},   // the 2x2 stride-2 upsampling
      {4, 4, 5, 3, 3, 2, 1, 1, false},  // overlapping taps, padding
      {4, 3, 4, 6, 3, 1, 2, 0, true},   // groups
      {3, 0, 4, 2, 3, 1, 1, 0, true},   // an empty input: bias only, no columns to split
  };
  int ci = 0;
  for (const auto& c : cases) {
    ++ci;
    auto s = desc("Deconv", {{"in", {double(c.cin)}}, {"out", {double(c.cout)}}, {"group", {double(c.group)}},
                             {"kernel", {double(c.k), double(c.k)}}, {"stride", {double(c.stride), double(c.stride)}},
                             {"pad", {double(c.pad), double(c.pad), double(c.pad), double(c.pad)}},
                             {"bias", {c.bias ? 1.0 : 0.0}}});
    int64_t cg = c.cin / c.group, og = c.cout / c.group;
    s.weights = randomValues(size_t(c.cin * og * c.k * c.k + (c.bias ? c.cout : 0)), 20 + ci);
    Tensor x = randomTensor({1, c.cin, c.h, c.w}, 200 + ci);
    Tensor got = runLayer(s, {x});
    int64_t ho = (c.h - 1) * c.stride - 2 * c.pad + c.k, wo = (c.w - 1) * c.stride - 2 * c.pad + c.k;
    Tensor want({1, c.cout, ho, wo});
    for (int64_t o = 0; o < c.cout; ++o)
      for (int64_t i = 0; i < ho * wo; ++i)
        want.data[size_t(o * ho * wo + i)] = c.bias ? s.weights[size_t(c.cin * og * c.k * c.k + o)] : 0.f;
    for (int64_t ci2 = 0; ci2 < c.cin; ++ci2)
      for (int64_t j = 0; j < og; ++j) {
        int64_t o = (ci2 / cg) * og + j;
        for (int64_t iy = 0; iy < c.h; ++iy)
          for (int64_t ix = 0; ix < c.w; ++ix)
            for (int64_t ky = 0; ky < c.k; ++ky)
              for (int64_t kx = 0; kx < c.k; ++kx) {
                int64_t oy = iy * c.stride - c.pad + ky, ox = ix * c.stride - c.pad + kx;
                if (oy < 0 || oy >= ho || ox < 0 || ox >= wo) continue;
                want.data[size_t((o * ho + oy) * wo + ox)] +=
                    s.weights[size_t(((ci2 * og + j) * c.k + ky) * c.k + kx)] * x.data[size_t((ci2 * c.h + iy) * c.w + ix)];
              }
      }
    expectNear(got, want, "deconv case " + std::to_string(ci));
  }
}

// Model files' convolutions whose strides, padding or dilation dwarf their input:
// each output is small, but the direct kernels would copy every stride phase of
// the padded input (hundreds of GB, or 10^11 elements over and over, one band of
// output rows at a time) or compute whole rows of it. Each kernel set computes
// each of them, in about the time its output takes, and nothing large is asked of
// the heap or the tensor arena.
TEST_P(KernelSets, OutsizeGeometryCostsWhatItsOutputDoes) {
  struct Geometry {
    int64_t in, out, group, kh, kw, sh, sw, dh, dw, pt, pl, pb, pr;
  };
  struct Case {
    const char* what;
    const char* params;  // the layer line's, as the model file has them
    Geometry used;       // what the engine takes from them
  };
  const Case cases[] = {
      {"strides of 2 x 65536 over padding past the dilated kernel",
       "in=3 out=2 kernel=2,2 pad=65535,65535,65535,65535 dilation=65536,65536 stride=2,65536",
       {3, 2, 1, 2, 2, 2, 65536, 65536, 65536, 65535, 65535, 65535, 65535}},
      // A fuzzer's mutation of the one above: the dilation key garbled (so 1 x 1)
      // and 6553 phases a row; 10^11 elements copied, 50 s on one thread.
      {"strides of 2 x 6553 over padding, dilation key garbled",
       "in=3 out=2 kernel=2,2 pad=65535,65535,65535,65535 dilatIon=65536,65536 stride=2,6553",
       {3, 2, 1, 2, 2, 2, 6553, 1, 1, 65535, 65535, 65535, 65535}},
      // The taps of the one above land in the padding alone; these reach the input.
      {"depthwise, strides of 2 x 6553 over padding",
       "in=3 out=3 group=3 kernel=2,2 pad=65535,65530,65535,65530 stride=2,6553",
       {3, 3, 3, 2, 2, 2, 6553, 1, 1, 65535, 65530, 65535, 65530}},
      {"dilation reaching far below and beside the input",
       "in=3 out=4 kernel=3,2 pad=20000,30000,20000,0 dilation=20000,30000",
       {3, 4, 1, 3, 2, 1, 1, 20000, 30000, 20000, 30000, 20000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Geometry& u = c.used;
    const int64_t cg = u.in / u.group, og = u.out / u.group, h = 16, w = 16;
    // Owned with the run: a run past its deadline is left running.
    struct Run {
      Net net{1};  // one thread: the work is what counts
      std::vector<std::optional<Tensor>> blobs;
      std::string error;
    };
    auto run = std::make_shared<Run>();
    run->net.loadParam(std::string("zrnet 1\n2 2\nInput in0 0 1 in0\nConv c 1 1 in0 out0 ") + c.params + "\n");
    const std::vector<float> weights = randomValues(size_t(u.out * cg * u.kh * u.kw), 5);
    run->net.loadModel(weights);
    const Tensor x = randomTensor({1, u.in, h, w}, 6);
    run->blobs.resize(run->net.blobCount());
    run->blobs[size_t(run->net.blobIndex("in0"))] = x;
    const int out = run->net.blobIndex("out0");
    const int64_t bytes = base::NewBytes();
    bufferResetPeak();
    const size_t arena = bufferStats().peak;
    const bool ended = base::hostilefiletest::EndsPromptly(
        [run, out] {
          try {
            run->net.compute(run->blobs, out);
          } catch (const Error& e) {
            run->error = e.what();
          }
        },
        {}, std::chrono::seconds(5 * base::waittest::slowdown));
    if (!ended) {
      ADD_FAILURE() << "the convolution still runs after 5 s";
      continue;
    }
    if (!run->error.empty()) {
      ADD_FAILURE() << "refused: " << run->error;
      continue;
    }
    EXPECT_LT(base::NewBytes() - bytes, int64_t{64} << 20);
    EXPECT_LT(bufferStats().peak - arena, size_t{64} << 20);
    const int64_t ho = (h + u.pt + u.pb - u.dh * (u.kh - 1) - 1) / u.sh + 1;
    const int64_t wo = (w + u.pl + u.pr - u.dw * (u.kw - 1) - 1) / u.sw + 1;
    // Nearly every output lies wholly in the padding: the sums are made from the
    // input's side, each input value times each tap added where it lands.
    std::vector<double> sums(size_t(u.out * ho * wo), 0.0);
    for (int64_t o = 0; o < u.out; ++o)
      for (int64_t i = 0; i < cg; ++i)
        for (int64_t ky = 0; ky < u.kh; ++ky)
          for (int64_t kx = 0; kx < u.kw; ++kx)
            for (int64_t iy = 0; iy < h; ++iy)
              for (int64_t ix = 0; ix < w; ++ix) {
                const int64_t ty = iy + u.pt - ky * u.dh, tx = ix + u.pl - kx * u.dw;
                if (ty < 0 || tx < 0 || ty % u.sh || tx % u.sw || ty / u.sh >= ho || tx / u.sw >= wo) continue;
                sums[size_t((o * ho + ty / u.sh) * wo + tx / u.sw)] +=
                    double(weights[size_t(((o * cg + i) * u.kh + ky) * u.kw + kx)]) *
                    x.data[size_t(((o / og * cg + i) * h + iy) * w + ix)];
              }
    Tensor want({1, u.out, ho, wo});
    for (size_t i = 0; i < sums.size(); ++i) want.data[i] = float(sums[i]);
    expectNear(*run->blobs[size_t(out)], want, c.what);
  }
}

TEST(LayersTest, BinaryOpsBroadcast) {
  struct Case {
    Shape a, b;
  };
  const Case cases[] = {
      {{2, 3, 4, 5}, {2, 3, 4, 5}}, {{2, 3, 4, 5}, {1}},       {{1}, {2, 3, 4, 5}},   {{1, 6, 7, 8}, {1, 6, 1, 1}},
      {{1, 6, 7, 8}, {6, 1, 1}},    {{2, 3, 4, 5}, {4, 5}},    {{2, 1, 3}, {1, 4, 1}}, {{5, 1}, {1, 3, 1, 4}},
      {{5}, {1, 2, 1, 5}},          {{40, 300}, {40, 1}},
  };
  const std::pair<int, float (*)(float, float)> ops[] = {
      {0, [](float x, float y) { return x + y; }}, {1, [](float x, float y) { return x - y; }},
      {2, [](float x, float y) { return x * y; }}, {3, [](float x, float y) { return x / y; }},
      {4, [](float x, float y) { return std::pow(x, y); }},
  };
  int ci = 0;
  for (const auto& c : cases)
    for (auto [op, f] : ops) {
      ++ci;
      // Positive bases and divisors away from zero keep pow and div well conditioned.
      Tensor a = randomTensor(c.a, 300 + ci, 0.5f, 2.f), b = randomTensor(c.b, 400 + ci, 0.5f, 2.f);
      Tensor got = runLayer(desc("BinaryOp", {{"op", {double(op)}}}), {a, b});
      Shape os(std::max(c.a.size(), c.b.size()));
      for (size_t i = 0; i < os.size(); ++i) {
        auto dim = [&](const Shape& s) { return i + s.size() >= os.size() ? s[i + s.size() - os.size()] : 1; };
        os[i] = std::max(dim(c.a), dim(c.b));
      }
      Tensor want(os);
      for (int64_t i = 0; i < want.size(); ++i)
        want.data[i] = f(a.data[bcastIndex(c.a, os, i)], b.data[bcastIndex(c.b, os, i)]);
      expectNear(got, want, "binary " + shapeText(c.a) + " op " + std::to_string(op) + " " + shapeText(c.b));
      for (int held : {0, 1})
        expectNear(runHeld(desc("BinaryOp", {{"op", {double(op)}}}), a, b, held), want, "held operand");
    }
  // Squaring takes a shortcut; it must agree with pow.
  Tensor a = randomTensor({3, 7}, 1), two(Shape{1}, {2.f});
  Tensor sq = runLayer(desc("BinaryOp", {{"op", {4}}}), {a, two});
  for (int64_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(sq.data[i], a.data[i] * a.data[i]);
  EXPECT_THROW(runLayer(desc("BinaryOp", {{"op", {0}}}), {randomTensor({2, 3}, 1), randomTensor({4}, 2)}), Error);
}

TEST(LayersTest, UnaryOps) {
  struct Case {
    LayerDesc s;
    float (*f)(float);
  };
  const Case cases[] = {
      {desc("ReLU"), [](float x) { return std::max(x, 0.f); }},
      {desc("Sigmoid"), [](float x) { return 1.f / (1.f + std::exp(-x)); }},
      {desc("Sqrt"), [](float x) { return std::sqrt(std::fabs(x)); }},
      {desc("HardSigmoid", {{"alpha", {0.2}}, {"beta", {0.5}}}), [](float x) { return std::clamp(0.2f * x + 0.5f, 0.f, 1.f); }},
      {desc("HardSwish"), hardSwish},
      {desc("Clip", {{"min", {0}}, {"max", {6}}}), [](float x) { return std::clamp(x, 0.f, 6.f); }},
      {desc("Cast", {{"integer", {1}}}), [](float x) { return std::trunc(x); }},
      {desc("Cast", {{"integer", {0}}}), [](float x) { return x; }},
  };
  for (const auto& c : cases) {
    Tensor x = randomTensor({2, 3, 70, 90}, 7, -8.f, 8.f);
    if (c.s.type == "Sqrt")
      for (float& v : x.data) v = std::fabs(v);
    Tensor want = x;
    for (float& v : want.data) v = c.f(v);
    expectNear(runLayer(c.s, {x}), want, c.s.type);
  }
}

TEST(LayersTest, PoolingAndResize) {
  Tensor x = randomTensor({1, 3, 6, 8}, 5);
  Tensor gap = runLayer(desc("GlobalAvgPool"), {x});
  ASSERT_EQ(shapeText(gap.shape), "[1,3,1,1]");
  for (int c = 0; c < 3; ++c) {
    double s = 0;
    for (int i = 0; i < 48; ++i) s += x.data[size_t(c * 48 + i)];
    EXPECT_NEAR(gap.data[size_t(c)], s / 48, 1e-5);
  }

  struct PoolCase {
    int64_t kh, kw, sh, sw, pad;
    bool includePad;
  };
  // The last two: windows wider than the input over wide padding, so that runs of
  // outputs (and of rows) see the same part of the input.
  for (auto c : {PoolCase{3, 2, 3, 2, 0, false}, PoolCase{3, 3, 2, 2, 1, false}, PoolCase{3, 3, 2, 2, 1, true},
                 PoolCase{9, 11, 1, 1, 7, false}, PoolCase{9, 11, 1, 2, 7, true}}) {
    auto s = desc("AvgPool", {{"kernel", {double(c.kh), double(c.kw)}}, {"stride", {double(c.sh), double(c.sw)}},
                              {"pad", {double(c.pad), double(c.pad), double(c.pad), double(c.pad)}},
                              {"count_include_pad", {c.includePad ? 1.0 : 0.0}}});
    Tensor got = runLayer(s, {x});
    int64_t ho = (6 + 2 * c.pad - c.kh) / c.sh + 1, wo = (8 + 2 * c.pad - c.kw) / c.sw + 1;
    Tensor want({1, 3, ho, wo});
    for (int64_t ch = 0; ch < 3; ++ch)
      for (int64_t y = 0; y < ho; ++y)
        for (int64_t xo = 0; xo < wo; ++xo) {
          double s2 = 0;
          int n = 0;
          for (int64_t ky = 0; ky < c.kh; ++ky)
            for (int64_t kx = 0; kx < c.kw; ++kx) {
              int64_t iy = y * c.sh - c.pad + ky, ix = xo * c.sw - c.pad + kx;
              if (iy < 0 || iy >= 6 || ix < 0 || ix >= 8) continue;
              s2 += x.data[size_t((ch * 6 + iy) * 8 + ix)];
              ++n;
            }
          want.data[size_t((ch * ho + y) * wo + xo)] = float(s2 / (c.includePad ? c.kh * c.kw : n));
        }
    expectNear(got, want, "avgpool");
  }

  struct ResizeCase {
    Shape in;
    double sh, sw;
  };
  for (auto c : {ResizeCase{{1, 2, 3, 4}, 2, 2}, ResizeCase{{2, 3, 5, 3}, 4, 4}, ResizeCase{{1, 1, 4, 6}, 1, 0.5},
                 ResizeCase{{1, 2, 3, 5}, 1.5, 3}}) {
    Tensor a = randomTensor(c.in, 9);
    Tensor got = runLayer(desc("Resize", {{"scales", {1, 1, c.sh, c.sw}}}), {a});
    int64_t h = c.in[2], w = c.in[3], ho = int64_t(std::floor(h * c.sh)), wo = int64_t(std::floor(w * c.sw));
    Tensor want({c.in[0], c.in[1], ho, wo});
    for (int64_t p = 0; p < c.in[0] * c.in[1]; ++p)
      for (int64_t y = 0; y < ho; ++y)
        for (int64_t xo = 0; xo < wo; ++xo) {
          int64_t iy = std::min<int64_t>(h - 1, int64_t(std::floor(y / c.sh)));
          int64_t ix = std::min<int64_t>(w - 1, int64_t(std::floor(xo / c.sw)));
          want.data[size_t((p * ho + y) * wo + xo)] = a.data[size_t((p * h + iy) * w + ix)];
        }
    expectNear(got, want, "resize " + shapeText(c.in));
  }
}

TEST(LayersTest, SoftmaxAndReduceMean) {
  struct Case {
    Shape s;
    int axis;
    bool flatten;
  };
  for (auto c : {Case{{2, 5, 7}, -1, false}, Case{{2, 5, 7}, 1, false}, Case{{1, 3, 4, 6625}, 3, true},
                 Case{{2, 3, 4}, 1, true}}) {
    Tensor x = randomTensor(c.s, 11, -5.f, 5.f);
    Tensor got = runLayer(desc("Softmax", {{"axis", {double(c.axis)}}, {"flatten", {c.flatten ? 1.0 : 0.0}}}), {x});
    int ax = c.axis < 0 ? int(c.s.size()) + c.axis : c.axis;
    int64_t len = c.s[size_t(ax)], inner = 1;
    for (size_t i = size_t(ax) + 1; i < c.s.size(); ++i) inner *= c.s[i];
    if (c.flatten) len *= inner, inner = 1;
    Tensor want(c.s);
    for (int64_t q = 0; q < x.size() / (len * inner); ++q)
      for (int64_t j = 0; j < inner; ++j) {
        double sum = 0;
        for (int64_t i = 0; i < len; ++i) sum += std::exp(double(x.data[size_t((q * len + i) * inner + j)]));
        for (int64_t i = 0; i < len; ++i) {
          size_t k = size_t((q * len + i) * inner + j);
          want.data[k] = float(std::exp(double(x.data[k])) / sum);
        }
      }
    expectNear(got, want, "softmax " + shapeText(c.s));
  }

  Tensor x = randomTensor({2, 3, 4}, 12);
  struct RCase {
    std::vector<double> axes;
    bool keep;
    std::string shape;
  };
  for (auto c : {RCase{{-1}, true, "[2,3,1]"}, RCase{{1}, false, "[2,4]"}, RCase{{0, 2}, true, "[1,3,1]"}}) {
    Tensor got = runLayer(desc("ReduceMean", {{"axes", c.axes}, {"keepdims", {c.keep ? 1.0 : 0.0}}}), {x});
    ASSERT_EQ(shapeText(got.shape), c.shape);
    // Every output value is the mean of the inputs that agree with it on the kept axes.
    std::vector<bool> reduced(3);
    for (double a : c.axes) reduced[size_t(a < 0 ? a + 3 : a)] = true;
    std::vector<double> sum(size_t(got.size())), cnt(size_t(got.size()));
    for (int64_t i = 0; i < 24; ++i) {
      int64_t idx[3] = {i / 12, (i / 4) % 3, i % 4}, o = 0;
      for (int d = 0; d < 3; ++d)
        if (!reduced[size_t(d)]) o = o * x.shape[size_t(d)] + idx[d];
      sum[size_t(o)] += x.data[size_t(i)];
      cnt[size_t(o)] += 1;
    }
    for (int64_t o = 0; o < got.size(); ++o) EXPECT_NEAR(got.data[size_t(o)], sum[size_t(o)] / cnt[size_t(o)], 1e-5);
  }
}

// Each element of a 512-bit product is the chain of fused multiply-adds over k in
// order from zero, whatever the tiles and panels around it; finished rows then go
// through finishOutput with their bias.
TEST(LayersTest, WideProductSumsInOrder) {
  if (kernelsSupported() < Kernels::Avx512) GTEST_SKIP() << "no AVX-512";
  struct Case {
    int64_t m, n, k, lda, ldb, ldc;
    bool finish;
  };
  const Case cases[] = {
      {12, 32, 16, 16, 32, 32, false},  // one whole tile
      {13, 70, 9, 11, 75, 72, false},   // partial row tile, partial last panel, padded rows
      {3, 16, 1, 1, 16, 16, false},     // one term; the second vector of the panel unused
      {5, 7, 40, 40, 7, 9, true},       // narrower than one vector, finished
      {17, 33, 120, 120, 33, 40, true},  // one column into the second panel
      {4, 5, 0, 1, 5, 5, true},         // no terms: zeros, then finished
  };
  ConvParams fin;
  fin.act = Act::HardSwish;
  fin.affine = true;
  fin.scale = 0.5f;
  fin.shift = -0.25f;
  uint32_t seed = 1;
  for (const auto& c : cases) {
    const std::string what = "product " + std::to_string(c.m) + "x" + std::to_string(c.k) + "x" + std::to_string(c.n);
    auto a = randomValues(size_t(std::max<int64_t>(1, c.m * c.lda)), seed++);
    auto b = randomValues(size_t(std::max<int64_t>(1, std::max<int64_t>(c.k, 1) * c.ldb)), seed++);
    auto bias = randomValues(size_t(c.m), seed++);
    std::vector<float> got(size_t(c.m * c.ldc), 42.f);
    wideGemm(c.m, c.n, c.k, a.data(), c.lda, b.data(), c.ldb, got.data(), c.ldc, c.finish ? bias.data() : nullptr,
             c.finish ? &fin : nullptr);
    for (int64_t i = 0; i < c.m; ++i) {
      std::vector<float> want(size_t(c.n));
      for (int64_t j = 0; j < c.n; ++j) {
        float s = 0.f;
        for (int64_t t = 0; t < c.k; ++t) s = std::fma(a[size_t(i * c.lda + t)], b[size_t(t * c.ldb + j)], s);
        want[size_t(j)] = s;
      }
      if (c.finish) finishOutput(want.data(), c.n, bias[size_t(i)], fin);
      for (int64_t j = 0; j < c.ldc; ++j) {
        const float g = got[size_t(i * c.ldc + j)];
        if (j < c.n) ASSERT_EQ(g, want[size_t(j)]) << what << " at " << i << "," << j;
        else ASSERT_EQ(g, 42.f) << what << ": wrote past its columns at " << i << "," << j;
      }
    }
  }
}

// The 512-bit finishing of outputs gives each value the other vector path gives,
// the last columns under a mask included, and leaves what follows alone.
TEST(LayersTest, WideFinishMatchesTheOtherVectors) {
  if (kernelsSupported() < Kernels::Avx512) GTEST_SKIP() << "no AVX-512";
  struct Case {
    int64_t n;
    Act act;
    bool affine;
  };
  const Case cases[] = {{1, Act::None, false}, {7, Act::Relu, false}, {16, Act::HardSwish, false},
                        {23, Act::HardSwish, true}, {40, Act::None, true}, {33, Act::Relu, true}};
  uint32_t seed = 7;
  for (const auto& c : cases) {
    ConvParams p;
    p.act = c.act;
    p.affine = c.affine;
    p.scale = 0.75f;
    p.shift = 0.5f;
    std::vector<float> x = randomValues(size_t(c.n + 3), seed++);
    for (float& v : x) v *= 5.f;  // across hard-swish's bends at -3 and 3
    std::vector<float> wide = x, other = x;
    finishOutput(wide.data(), c.n, 0.25f, p);
    limitKernels(Kernels::Avx2);
    finishOutput(other.data(), c.n, 0.25f, p);
    limitKernels(Kernels::Avx512);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(wide[i], other[i]) << c.n << " values, act " << int(c.act) << ", at " << i;
  }
}

// The build runs this again with ZR_CPU_BASELINE=1, where the convolutions must take
// the baseline kernels alone; otherwise, with no limit but the processor's, the
// widest set it has (AVX-512, else AVX2 with FMA) and no other vector set. A dense,
// a depthwise and a 1 × 1 convolution, the three ways the engine chooses between.
TEST(KernelChoice, ConvolutionsTakeTheWidestKernelsTheRunAllows) {
  const char* v = std::getenv("ZR_CPU_BASELINE");
  const bool baseline = v && *v && std::string_view(v) != "0";
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const Kernels want = baseline || !avx2                    ? Kernels::Baseline
                       : __builtin_cpu_supports("avx512f") ? Kernels::Avx512
                                                           : Kernels::Avx2;
  limitKernels(Kernels::Avx512);
  const Kernels sets[] = {Kernels::Baseline, Kernels::Avx2, Kernels::Avx512};
  long before[3];
  for (Kernels k : sets) before[int(k)] = convolutionsOn(k);
  const std::pair<int, int> convs[] = {{1, 3}, {6, 3}, {1, 1}};  // group, kernel size
  for (const auto& [group, kernel] : convs) {
    auto s = desc("Conv", {{"in", {6}}, {"out", {6}}, {"group", {double(group)}},
                           {"kernel", {double(kernel), double(kernel)}},
                           {"pad", std::vector<double>(4, kernel / 2)}, {"bias", {1}}});
    s.weights = randomValues(size_t(6 * (6 / group) * kernel * kernel + 6), uint32_t(group + kernel));
    runLayer(s, {randomTensor({1, 6, 12, 40}, 5)});
  }
  for (Kernels k : sets) {
    const long ran = convolutionsOn(k) - before[int(k)];
    if (k == want) {
      EXPECT_GT(ran, 0) << kernelsName(k) << " kernels, wanted in this run";
    } else if (k != Kernels::Baseline) {  // below AVX-512 a 1 × 1 one takes OpenBLAS's product
      EXPECT_EQ(ran, 0) << kernelsName(k) << " kernels, not wanted in this run";
    }
  }
}

TEST_P(KernelSets, MatMulBroadcasts) {
  struct Case {
    Shape a, b, out;
  };
  const Case cases[] = {
      {{4, 5}, {5, 3}, {4, 3}},
      {{2, 3, 4, 5}, {2, 3, 5, 6}, {2, 3, 4, 6}},
      {{1, 37, 120}, {120, 61}, {1, 37, 61}},  // a weight matrix shared by the batch
      {{4, 5}, {2, 5, 3}, {2, 4, 3}},
      {{2, 1, 4, 5}, {3, 5, 2}, {2, 3, 4, 2}},
      {{5}, {5, 3}, {3}},
      {{4, 5}, {5}, {4}},
  };
  for (const auto& c : cases) {
    Tensor a = randomTensor(c.a, 13), b = randomTensor(c.b, 14);
    Tensor got = runLayer(desc("MatMul"), {a, b});
    ASSERT_EQ(shapeText(got.shape), shapeText(c.out));
    Shape A = c.a, B = c.b;
    if (A.size() == 1) A.insert(A.begin(), 1);
    if (B.size() == 1) B.push_back(1);
    int64_t m = A[A.size() - 2], k = A.back(), n = B.back();
    Shape bs = c.out;
    if (c.a.size() > 1) bs.pop_back();
    if (c.b.size() > 1) bs.pop_back();
    Shape ba(A.begin(), A.end() - 2), bb(B.begin(), B.end() - 2);
    Tensor want(c.out);
    for (int64_t bi = 0; bi < numel(bs); ++bi) {
      int64_t oa = bcastIndex(ba, bs, bi), ob = bcastIndex(bb, bs, bi);
      for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
          double s = 0;
          for (int64_t t = 0; t < k; ++t) s += double(a.data[size_t(oa * m * k + i * k + t)]) * b.data[size_t(ob * k * n + t * n + j)];
          want.data[size_t((bi * m + i) * n + j)] = float(s);
        }
    }
    expectNear(got, want, "matmul " + shapeText(c.a) + " x " + shapeText(c.b));
    for (int held : {0, 1}) expectNear(runHeld(desc("MatMul"), a, b, held), want, "held operand");
  }
  EXPECT_THROW(runLayer(desc("MatMul"), {randomTensor({2, 3}, 1), randomTensor({4, 2}, 2)}), Error);
}

TEST(LayersTest, LayoutOps) {
  Tensor x = randomTensor({2, 3, 4}, 15);
  auto at = [&](int64_t i, int64_t j, int64_t k) { return x.data[size_t((i * 3 + j) * 4 + k)]; };

  struct TCase {
    std::vector<double> perm;
    std::string shape;
  };
  for (auto c : {TCase{{0, 2, 1}, "[2,4,3]"}, TCase{{2, 0, 1}, "[4,2,3]"}, TCase{{1, 0, 2}, "[3,2,4]"}}) {
    Tensor got = runLayer(desc("Transpose", {{"perm", c.perm}}), {x});
    ASSERT_EQ(shapeText(got.shape), c.shape);
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t j = 0; j < 3; ++j)
        for (int64_t k = 0; k < 4; ++k) {
          int64_t idx[3] = {i, j, k};
          int64_t o0 = idx[int(c.perm[0])], o1 = idx[int(c.perm[1])], o2 = idx[int(c.perm[2])];
          EXPECT_EQ(got.data[size_t((o0 * got.shape[1] + o1) * got.shape[2] + o2)], at(i, j, k));
        }
  }

  struct RCase {
    std::vector<double> shape;
    std::string want;
  };
  for (auto c : {RCase{{0, -1}, "[2,12]"}, RCase{{-1, 4}, "[6,4]"}, RCase{{2, 0, 2, 2}, "[2,3,2,2]"}, RCase{{24}, "[24]"}}) {
    Tensor got = runLayer(desc("Reshape", {{"shape", c.shape}}), {x});
    EXPECT_EQ(shapeText(got.shape), c.want);
    EXPECT_EQ(got.data, x.data);
    // The same shape given as a tensor at run time.
    Tensor sh(Shape{int64_t(c.shape.size())}, std::vector<float>(c.shape.begin(), c.shape.end()));
    EXPECT_EQ(shapeText(runLayer(desc("Reshape"), {x, sh}).shape), c.want);
  }
  for (auto bad : {std::vector<double>{5, -1}, {-1, -1}, {7}})
    EXPECT_THROW(runLayer(desc("Reshape", {{"shape", bad}}), {x}), Error);

  struct SCase {
    std::vector<double> starts, ends, axes, steps;
    std::string shape;
  };
  const SCase slices[] = {
      {{1}, {3}, {2}, {1}, "[2,3,2]"},
      {{-2}, {1000000}, {1}, {1}, "[2,2,4]"},
      {{0, 1}, {1, 4}, {0, 2}, {1, 2}, "[1,3,2]"},
      {{3}, {1}, {2}, {1}, "[2,3,0]"},
  };
  for (const auto& c : slices) {
    Tensor got = runLayer(desc("Slice", {{"starts", c.starts}, {"ends", c.ends}, {"axes", c.axes}, {"steps", c.steps}}), {x});
    ASSERT_EQ(shapeText(got.shape), c.shape);
    int64_t begin[3] = {0, 0, 0}, step[3] = {1, 1, 1};
    for (size_t i = 0; i < c.starts.size(); ++i) {
      int ax = int(c.axes[i]);
      int64_t s = int64_t(c.starts[i]);
      begin[ax] = s < 0 ? s + x.shape[size_t(ax)] : s;
      step[ax] = int64_t(c.steps[i]);
    }
    for (int64_t q = 0; q < got.size(); ++q) {
      int64_t k = q % got.shape[2], j = (q / got.shape[2]) % got.shape[1], i = q / (got.shape[2] * got.shape[1]);
      EXPECT_EQ(got.data[size_t(q)], at(begin[0] + i * step[0], begin[1] + j * step[1], begin[2] + k * step[2]));
    }
  }

  Tensor y = randomTensor({1, 3, 1, 4}, 16);
  struct QCase {
    std::string type;
    std::vector<double> axes;
    std::string shape;
  };
  for (auto c : {QCase{"Squeeze", {0}, "[3,1,4]"}, QCase{"Squeeze", {2}, "[1,3,4]"}, QCase{"Squeeze", {}, "[3,4]"},
                 QCase{"Unsqueeze", {0}, "[1,1,3,1,4]"}, QCase{"Unsqueeze", {-1}, "[1,3,1,4,1]"}}) {
    auto s = desc(c.type);
    if (!c.axes.empty()) s.params["axes"] = c.axes;
    Tensor got = runLayer(s, {y});
    EXPECT_EQ(shapeText(got.shape), c.shape) << c.type;
    EXPECT_EQ(got.data, y.data);
  }
  EXPECT_THROW(runLayer(desc("Squeeze", {{"axes", {1}}}), {y}), Error);

  Tensor a = randomTensor({2, 3, 2}, 17), b = randomTensor({2, 1, 2}, 18);
  Tensor cat = runLayer(desc("Concat", {{"axis", {1}}}), {a, b});
  ASSERT_EQ(shapeText(cat.shape), "[2,4,2]");
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t j = 0; j < 4; ++j)
      for (int64_t k = 0; k < 2; ++k)
        EXPECT_EQ(cat.data[size_t((i * 4 + j) * 2 + k)],
                  j < 3 ? a.data[size_t((i * 3 + j) * 2 + k)] : b.data[size_t(i * 2 + k)]);
  EXPECT_THROW(runLayer(desc("Concat", {{"axis", {0}}}), {a, b}), Error);
}

// A layer of a hand-built graph, named after its one output.
LayerDesc layer(std::string type, std::vector<std::string> in, std::string out,
                std::map<std::string, std::vector<double>> params = {}) {
  LayerDesc s;
  s.type = std::move(type);
  s.name = out;
  s.inputs = std::move(in);
  s.outputs = {std::move(out)};
  s.params = std::move(params);
  return s;
}

// A reshape that follows the input's width through Shape arithmetic, as the
// recognition network's do: [n, c, h, w] → [n, c, h × w] via Shape, Slice and
// Concat with a constant, then a transpose to [n, h × w, c].
TEST(LayersTest, ShapeArithmeticFollowsTheInput) {
  std::vector<LayerDesc> layers = {
      layer("Input", {}, "in0"),
      layer("Shape", {"in0"}, "shape"),
      layer("Cast", {"shape"}, "shape_i", {{"integer", {1}}}),
      layer("Slice", {"shape_i"}, "nc", {{"starts", {0}}, {"ends", {2}}, {"axes", {0}}}),
      layer("Const", {}, "minus1", {{"shape", {1}}}),
      layer("Concat", {"nc", "minus1"}, "target", {{"axis", {0}}}),
      layer("Reshape", {"in0", "target"}, "flat"),
      layer("Transpose", {"flat"}, "out0", {{"perm", {0, 2, 1}}}),
  };
  layers[4].weights = {-1.f};
  Net net(2);
  net.load(layers);
  for (int64_t w : {5, 9}) {
    Tensor x = randomTensor({1, 4, 3, w}, 19);
    std::vector<std::optional<Tensor>> blobs(net.blobCount());
    blobs[size_t(net.blobIndex("in0"))] = x;
    net.compute(blobs, net.blobIndex("out0"));
    const Tensor& out = *blobs[size_t(net.blobIndex("out0"))];
    ASSERT_EQ(shapeText(out.shape), shapeText({1, 3 * w, 4}));
    for (int64_t p = 0; p < 3 * w; ++p)
      for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(out.data[size_t(p * 4 + c)], x.data[size_t(c * 3 * w + p)]);
    // Intermediates are released once read; the input stays for further extracts.
    EXPECT_FALSE(blobs[size_t(net.blobIndex("flat"))]);
    EXPECT_TRUE(blobs[size_t(net.blobIndex("in0"))]);
  }
}

// A network of `layers` run once on `threads` threads with x as its input "in0", and
// the blobs as the run left them (inputs and the output "out0" kept).
struct NetRun {
  Net net;
  std::vector<std::optional<Tensor>> blobs;
  NetRun(const std::vector<LayerDesc>& layers, int threads, const Tensor& x) : net(threads) {
    net.load(layers);
    blobs.resize(net.blobCount());
    blobs[size_t(net.blobIndex("in0"))] = x;
    net.compute(blobs, net.blobIndex("out0"));
  }
  const Tensor& blob(const char* name) const { return *blobs[size_t(net.blobIndex(name))]; }
};

// An extractor asked for a net's blobs one after another (as the recogniser does, to
// stop between them) keeps what a layer yet to run reads: r, read by s and t, is still
// there once s is made, no layer runs twice, and out0 comes out as in one request.
TEST(LayersTest, BlobsAskedForInTurnComputeEachLayerOnce) {
  std::vector<LayerDesc> layers = {
      layer("Input", {}, "in0"),
      layer("ReLU", {"in0"}, "r"),
      layer("BinaryOp", {"r"}, "s", {{"op", {2}}, {"const_shape", {1}}, {"const_index", {0}}}),
      layer("BinaryOp", {"s", "r"}, "t", {{"op", {0}}}),
      layer("Sigmoid", {"t"}, "out0"),
  };
  layers[2].weights = {2.f};
  const Tensor x = randomTensor({1, 2, 8, 16}, 31);
  NetRun whole(layers, 1, x);
  Net net(1);
  net.load(layers);
  std::vector<std::optional<Tensor>> blobs(net.blobCount());
  std::vector<char> ran;
  blobs[size_t(net.blobIndex("in0"))] = x;
  auto at = [&](const char* name) -> std::optional<Tensor>& { return blobs[size_t(net.blobIndex(name))]; };
  net.compute(blobs, net.blobIndex("s"), &ran);
  ASSERT_TRUE(at("r")) << "t still reads r";
  // Had a layer to run again, its input would be needed: the input is taken away.
  const std::optional<Tensor> input = std::move(at("in0"));
  at("in0").reset();
  net.compute(blobs, net.blobIndex("t"), &ran);
  net.compute(blobs, net.blobIndex("out0"), &ran);
  EXPECT_FALSE(at("r"));
  EXPECT_FALSE(at("s"));
  ASSERT_TRUE(at("out0"));
  EXPECT_EQ(at("out0")->data, whole.blob("out0").data);
  EXPECT_TRUE(input);
}

// Element-wise steps write into the storage of an input they read last, never into
// one another layer still reads, the net's input or a broadcast operand.
TEST(LayersTest, ElementWiseStepsReuseOnlyDyingInputs) {
  // r = relu(in0); s = 2 × r (held constant first); t = s + r (r still read here);
  // u = t × t; v = bias + u (a broadcast [1, 1, 1, w] first operand); out0 = sigmoid(v).
  std::vector<LayerDesc> layers = {
      layer("Input", {}, "in0"),
      layer("ReLU", {"in0"}, "r"),
      layer("BinaryOp", {"r"}, "s", {{"op", {2}}, {"const_shape", {1}}, {"const_index", {0}}}),
      layer("BinaryOp", {"s", "r"}, "t", {{"op", {0}}}),
      layer("BinaryOp", {"t", "t"}, "u", {{"op", {2}}}),
      layer("Const", {}, "bias", {{"shape", {1, 1, 1, 300}}}),
      layer("BinaryOp", {"bias", "u"}, "v", {{"op", {0}}}),
      layer("Sigmoid", {"v"}, "out0"),
  };
  layers[2].weights = {2.f};
  layers[5].weights = randomValues(300, 5);
  // Large enough for the pool and the block cache: 4 × 64 × 300 floats.
  Tensor x = randomTensor({1, 4, 64, 300}, 23);
  NetRun run(layers, 2, x);
  const Tensor& out = run.blob("out0");
  ASSERT_EQ(out.size(), x.size());
  for (size_t i = 0; i < x.data.size(); ++i) {
    const float r = std::max(x.data[i], 0.f), t = 2 * r + r;
    const float v = layers[5].weights[i % 300] + t * t;
    ASSERT_NEAR(out.data[i], 1 / (1 + std::exp(-v)), 1e-6) << i;
  }
  EXPECT_EQ(run.blob("in0").data, x.data);
}

TEST(LayersTest, ShapeStepsTakeOnlyDyingInputs) {
  // r = relu(in0); f = r as [1, 32, 300] (r still read below: copied); g, h, k: f
  // back to four axes, a fifth added and taken off again, each taking the storage of
  // the one before; out0 = k + r = 2 × relu(in0).
  std::vector<LayerDesc> layers = {
      layer("Input", {}, "in0"),
      layer("ReLU", {"in0"}, "r"),
      layer("Reshape", {"r"}, "f", {{"shape", {1, 32, 300}}}),
      layer("Reshape", {"f"}, "g", {{"shape", {1, 4, 8, 300}}}),
      layer("Unsqueeze", {"g"}, "h", {{"axes", {0}}}),
      layer("Squeeze", {"h"}, "k", {{"axes", {0}}}),
      layer("BinaryOp", {"k", "r"}, "out0", {{"op", {0}}}),
  };
  Tensor x = randomTensor({1, 4, 8, 300}, 29);
  NetRun run(layers, 1, x);
  const Tensor& out = run.blob("out0");
  ASSERT_EQ(shapeText(out.shape), shapeText(x.shape));
  for (size_t i = 0; i < x.data.size(); ++i) ASSERT_EQ(out.data[i], 2 * std::max(x.data[i], 0.f)) << i;
  EXPECT_EQ(run.blob("in0").data, x.data);
}

TEST(LayersTest, StructureFilesRoundTripAndRejectDamage) {
  LayerDesc conv = desc("Conv", {{"in", {3}}, {"out", {2}}, {"kernel", {3, 3}}, {"pad", {1, 1, 1, 1}}, {"bias", {1}},
                                 {"alpha", {0.1f}}});
  conv.inputs = {"in0"};
  conv.outputs = {"out0"};
  LayerDesc in = desc("Input");
  in.name = "in0";
  in.outputs = {"in0"};
  std::string text = formatParam({in, conv});
  auto back = parseParam(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(formatLayer(back[1]), formatLayer(conv));
  EXPECT_EQ(back[1].num("alpha", 0), double(0.1f));  // floats survive exactly
  EXPECT_EQ(weightCount(back[1]), 2u * 3 * 9 + 2);

  const std::string damaged[] = {
      "",
      "something else\n2 2\n",
      "zrnet 1\n",
      "zrnet 1\n2 2\nInput in0 0 1 in0\n",                                    // count says 2 layers
      "zrnet 1\n2 2\nInput in0 0 1 in0\nReLU r 1 1 nothere out0\n",           // reads an unknown blob
      "zrnet 1\n2 1\nInput in0 0 1 in0\nReLU r 1 1 in0 in0\n",                // makes a blob twice
      "zrnet 1\n2 2\nInput in0 0 1 in0\nReLU r 1 1 in0\n",                    // missing output name
      "zrnet 1\n2 2\nInput in0 0 1 in0\nClip r 1 1 in0 out0 max=x\n",         // bad number
      "zrnet 1\n2 2\nInput in0 0 1 in0\nConv c 1 1 in0 out0 in=3 out=2\n",    // no kernel
      "zrnet 1\n2 2\nInput in0 0 1 in0\nConv c 1 1 in0 out0 in=3 out=2 kernel=3,3 group=2\n",
      "zrnet 1\n2 2\nInput in0 0 1 in0\nWarp w 1 1 in0 out0\n",                       // unknown type
  };
  for (const auto& t : damaged) EXPECT_THROW(parseParam(t), Error) << t;

  Net net;
  EXPECT_THROW(net.loadModel({}), Error);  // no structure yet
  net.loadParam(text);
  EXPECT_THROW(net.loadModel(std::vector<float>(2 * 3 * 9 + 1)), Error);  // one short
  EXPECT_THROW(net.loadModel(std::vector<float>(2 * 3 * 9 + 3)), Error);  // one too many
  net.loadModel(std::vector<float>(2 * 3 * 9 + 2));
  EXPECT_TRUE(net.ready());
}

}  // namespace
}  // namespace zrnn

namespace zrnn {
namespace {

// A convolution's following multiplication and addition by constants are done by
// the convolution, on every kernel family; a step whose input another layer also
// reads, or whose constant is not one value, stays a layer of its own.
TEST_P(KernelSets, AffineStepsAfterAConvolutionGiveTheSameResult) {
  auto conv = [](const std::string& in, const std::string& out, int64_t group) {
    LayerDesc c = layer("Conv", {in}, out,
                        {{"in", {8}}, {"out", {8}}, {"group", {double(group)}}, {"kernel", {3, 3}},
                         {"pad", {1, 1, 1, 1}}, {"bias", {1}}, {"act", {2}}});
    c.weights = randomValues(size_t(8 * (8 / group) * 9 + 8), uint32_t(7 + group));
    return c;
  };
  auto step = [](const std::string& in, const std::string& out, int op, std::vector<float> value) {
    std::vector<double> shape = value.size() == 1 ? std::vector<double>{1} : std::vector<double>{1, 8, 1, 1};
    LayerDesc d = layer("BinaryOp", {in}, out, {{"op", {double(op)}}, {"const_shape", shape}, {"const_index", {0}}});
    d.weights = std::move(value);
    return d;
  };
  std::vector<LayerDesc> layers = {
      layer("Input", {}, "in0"),
      conv("in0", "c1", 1), step("c1", "m1", 2, {0.75f}), step("m1", "a1", 0, {-0.5f}),       // fused
      conv("a1", "c2", 8), step("c2", "m2", 2, {1.5f}), step("m2", "a2", 0, {0.25f}),         // fused, depthwise
      conv("a2", "c3", 1), step("c3", "m3", 2, {0.5f}), step("m3", "a3", 0, randomValues(8, 3)),  // per channel: kept
      conv("a3", "c4", 1), step("c4", "m4", 2, {0.5f}), step("m4", "a4", 0, {1.f}),  // c4 read twice: kept
      layer("BinaryOp", {"a4", "c4"}, "out0", {{"op", {0}}}),
  };
  // The same net with every step as a layer, run layer by layer.
  Tensor x = randomTensor({1, 8, 20, 37}, 41);
  std::map<std::string, Tensor> want{{"in0", x}};
  for (size_t i = 1; i < layers.size(); ++i) {
    std::vector<Tensor> in;
    for (auto& b : layers[i].inputs) in.push_back(want.at(b));
    want[layers[i].outputs[0]] = runLayer(layers[i], in);
  }
  Net net(3);
  net.load(layers);
  EXPECT_EQ(net.blobIndex("c1"), -1);
  EXPECT_EQ(net.blobIndex("m2"), -1);
  EXPECT_GE(net.blobIndex("m3"), 0);
  EXPECT_GE(net.blobIndex("m4"), 0);
  std::vector<std::optional<Tensor>> blobs(net.blobCount());
  blobs[size_t(net.blobIndex("in0"))] = x;
  net.compute(blobs, net.blobIndex("out0"));
  expectNear(*blobs[size_t(net.blobIndex("out0"))], want.at("out0"), "fused net");
}

// Blocks released side by side serve a later request as large as all of them,
// without the arena taking fresh memory: a run whose tensors differ in size from
// the last run's still finds its pages. The blocks are never touched.
TEST(TensorArena, ReleasedNeighboursServeALargerBlock) {
  if (bufferStats().mapped == 0 && bufferStats().live == 0) {
    void* probe = bufferAllocate(size_t{1} << 20);
    const bool arena = bufferStats().live != 0;
    bufferFree(probe, size_t{1} << 20);
    if (!arena) GTEST_SKIP() << "no arena in this build";
  }
  constexpr size_t kBlock = size_t{24} << 20;
  const size_t live = bufferStats().live;
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(bufferAllocate(kBlock - 100));  // rounded up to whole pages
  EXPECT_EQ(bufferStats().live, live + 4 * kBlock);
  const size_t held = bufferStats().mapped;
  for (void* b : blocks) bufferFree(b, kBlock - 100);
  EXPECT_EQ(bufferStats().live, live);
  void* whole = bufferAllocate(4 * kBlock);
  EXPECT_LE(bufferStats().mapped, held);
  bufferFree(whole, 4 * kBlock);
  // Small blocks stay with the heap.
  void* small = bufferAllocate(1000);
  EXPECT_EQ(bufferStats().live, live);
  bufferFree(small, 1000);
}

TEST(PoolTest, CoversEveryIndexOnceAndPassesErrorsOn) {
  Pool pool(4);
  struct Case {
    int64_t n, grain;
  };
  for (auto c : {Case{1, 1}, Case{7, 1}, Case{1000, 1}, Case{1000, 64}, Case{3, 10}}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.n));
    pool.runChunks(c.n, c.grain, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) ++hits[static_cast<size_t>(i)];
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << c.n << "/" << c.grain;
  }
  EXPECT_THROW(pool.runChunks(100, 1, [](int64_t b, int64_t) {
    if (b == 37) throw Error("chunk 37");
  }), Error);
  // The pool still works after a failed loop.
  std::atomic<int64_t> sum = 0;
  pool.run(100, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) sum += i;
  });
  EXPECT_EQ(sum.load(), 4950);
}

}  // namespace
}  // namespace zrnn
