// Compute kernels of the engine, on raw float buffers.
#pragma once

#include <cstdint>

#include "standin/ncnn/pool.hpp"
#include "standin/ncnn/tensor.hpp"

namespace zrnn {

// Activation fused into a convolution's output.
enum class Act { None = 0, Relu = 1, HardSwish = 2 };
void applyAct(float* p, int64_t n, Act act);


struct ConvParams {
  int64_t in = 0, out = 0, group = 1;
  int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
  int64_t pt = 0, pl = 0, pb = 0, pr = 0;
  Act act = Act::None;
  // A scalar affine step after the activation (out = act(x) * scale + shift), taken
  // over from the multiplication and addition that followed the layer.
  bool affine = false;
  float scale = 1.f, shift = 0.f;
};

// What a convolution does to its sums: p[i] = act(p[i] + bias), then the affine
// step when it has one; in vectors where the processor has AVX2 (direct.cpp).
void finishOutput(float* p, int64_t n, float bias, const ConvParams& cp);

struct ConvGeom {
  int64_t n = 0, h = 0, w = 0, ho = 0, wo = 0;
};

ConvGeom convGeom(const Shape& in, const ConvParams& p);
ConvGeom deconvGeom(const Shape& in, const ConvParams& p);

// weight: [out][in / group][kh][kw]; bias may be null.
void conv2d(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
            const float* bias, float* out, Pool& pool);
// weight: [in][out / group][kh][kw]; bias may be null.
void deconv2d(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
              const float* bias, float* out, Pool& pool);

// The kernel sets, narrowest first: Baseline is portable code and OpenBLAS's
// products; Avx2 adds the direct kernels on 256-bit vectors (AVX2 and FMA); Avx512
// adds the 512-bit products, rows and tiles (AVX-512F). Every set gives the same
// values; the widest the processor runs is used unless limited.
enum class Kernels { Baseline = 0, Avx2 = 1, Avx512 = 2 };
// The widest set the processor runs; Baseline on any processor when the environment
// variable ZR_CPU_BASELINE is set to anything but "" or "0" (read once), which is how
// a whole program (one that reaches the engine through libncnn.so included) is held
// to the baseline.
Kernels kernelsSupported();
// The one switch over the sets, process-wide: the engine uses at most `widest` (and
// at most what the processor runs) from now on; returns the set then in use. Tests
// run each set the processor has through it.
Kernels limitKernels(Kernels widest);
Kernels kernelsInUse();
// The convolutions run since the library was loaded on each set: the widest set
// whose kernels each one took (a test control of which path a run takes).
long convolutionsOn(Kernels k);

// The direct kernels (direct.cpp): dense and depthwise convolutions without a
// column matrix, in use from Kernels::Avx2 on.
bool directConvAvailable();
// Whether the direct kernels' work on a layer, run on `threads` threads, stays
// within a small factor of the portable kernels' (which always follows the layer's
// output and input sizes); a layer whose stride, padding or dilation would make it
// explode runs on the portable kernels instead, to the same values.
bool directWorkFits(const ConvParams& p, const ConvGeom& g, int threads);
void directDense(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
                 const float* bias, float* out, Pool& pool);
void directDepthwise(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
                     const float* bias, float* out, Pool& pool);

// Columns [c0, c0 + nb) of the im2col matrix of one group's `channels` input planes.
void im2col(const float* src, int64_t channels, const ConvParams& p, const ConvGeom& g, int64_t c0,
            int64_t nb, float* col);
void depthwiseChannel(const float* in, const ConvParams& p, const ConvGeom& g, const float* w,
                      float bias, float* out);

// Products on 512-bit vectors (wide.cpp), for processors with AVX-512: c = a × b
// of an m × k by a k × n row-major matrix (rows lda, ldb and ldc floats apart), each
// element summed over k in order from zero. With `finish`, row i of c then goes
// through finishOutput with bias[i] (0 without bias). In use from Kernels::Avx512 on.
bool wideAvailable();
void wideGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
              int64_t ldc, const float* bias = nullptr, const ConvParams* finish = nullptr);
// The 512-bit forms of the direct kernels' depthwise rows (out[q] = bias + Σ w[t] ×
// in[off[t] + q] for q < n) and of finishOutput, giving the same values.
void wideDepthwiseRow(const float* in, const int64_t* off, int64_t taps, const float* w, float bias, int64_t n,
                      float* out);
void wideFinish(float* p, int64_t n, float bias, const ConvParams& cp);
// The direct dense kernel's register tile on 512-bit vectors: 4 output channels ×
// kWideDenseCols positions, out[i][q] = Σ over channels c and taps t of
// w[(c × taps + t) × 4 + i] × in[c × cstride + off[t] + q], summed in that order.
inline constexpr int64_t kWideDenseCols = 48;
void wideDenseTile(const float* in, int64_t channels, int64_t cstride, const int64_t* off, int64_t taps,
                   const float* w, float* out, int64_t ostride);

// `batches` products c[i] = a[i] × b[i] of m × k by k × n row-major matrices; the
// operands of product i start at a + aOff[i] and b + bOff[i], c is packed.
void matmul(const float* a, const float* b, float* c, int64_t batches, const int64_t* aOff,
            const int64_t* bOff, int64_t m, int64_t k, int64_t n, Pool& pool);

}  // namespace zrnn
