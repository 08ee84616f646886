// Matrix products, depthwise rows and the finishing of outputs on 512-bit vectors,
// for processors with AVX-512 (chosen at run time). OpenBLAS picks its kernels from the processors it knows; on newer ones with
// 512-bit vectors it falls back to its 256-bit kernels, which do half the work per
// instruction. The recognition network spends most of its time in such products
// (its 1 × 1 convolutions and its last, class-wide product).
//
// The product is cut into panels of 32 columns of b, each copied once into a
// contiguous block that stays in the first-level cache while every tile of 12 rows of
// a walks it; a is copied once per call as [tile][k][12]. A register tile holds 12
// rows × 32 columns (24 vectors) and sums each element over k in order, one fused
// multiply-add per term, from zero: the same sums a plain product forms.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "standin/ncnn/kernels.hpp"

namespace zrnn {

namespace {

constexpr int64_t kWideRows = 12;  // rows of a register tile
constexpr int64_t kWideCols = 32;  // columns of a register tile: two vectors

// finishOutput's operations on one vector, in their order: bias, activation, the
// affine step. max and min in their masked forms, all lanes set: the plain ones start
// from an undefined vector that GCC 12 reports as used uninitialized.
__attribute__((target("avx512f,avx2,fma"))) inline __m512 finishVector(__m512 x, __m512 bias, const ConvParams& cp) {
  const __m512 zero = _mm512_setzero_ps(), three = _mm512_set1_ps(3.f), six = _mm512_set1_ps(6.f);
  x = _mm512_add_ps(x, bias);
  if (cp.act == Act::Relu) {
    x = _mm512_mask_max_ps(zero, 0xFFFF, x, zero);
  } else if (cp.act == Act::HardSwish) {
    const __m512 t =
        _mm512_mask_min_ps(zero, 0xFFFF, _mm512_mask_max_ps(zero, 0xFFFF, _mm512_add_ps(x, three), zero), six);
    x = _mm512_div_ps(_mm512_mul_ps(x, t), six);
  }
  if (cp.affine) x = _mm512_add_ps(_mm512_mul_ps(x, _mm512_set1_ps(cp.scale)), _mm512_set1_ps(cp.shift));
  return x;
}

// c[0..rows)[0..32) (columns past the masks left alone) = Σ over t < k of
// a[t * 12 + i] × b[t * 32 + j], finished in registers with bias[i] when `finish` is
// given (a masked store read back at once waits for the store to complete).
__attribute__((target("avx512f,avx2,fma"))) void wideTile(const float* a, const float* b, int64_t k, float* c,
                                                          int64_t ldc, int64_t rows, __mmask16 m0, __mmask16 m1,
                                                          const float* bias, const ConvParams* finish) {
  __m512 acc[kWideRows][2];
  for (auto& r : acc) r[0] = r[1] = _mm512_setzero_ps();
  for (int64_t t = 0; t < k; ++t, a += kWideRows, b += kWideCols) {
    const __m512 x0 = _mm512_loadu_ps(b), x1 = _mm512_loadu_ps(b + 16);
    for (int64_t i = 0; i < kWideRows; ++i) {
      const __m512 w = _mm512_set1_ps(a[i]);
      acc[i][0] = _mm512_fmadd_ps(w, x0, acc[i][0]);
      acc[i][1] = _mm512_fmadd_ps(w, x1, acc[i][1]);
    }
  }
  for (int64_t i = 0; i < rows; ++i, c += ldc) {
    if (finish) {
      const __m512 bi = _mm512_set1_ps(bias ? bias[i] : 0.f);
      acc[i][0] = finishVector(acc[i][0], bi, *finish);
      acc[i][1] = finishVector(acc[i][1], bi, *finish);
    }
    _mm512_mask_storeu_ps(c, m0, acc[i][0]);
    _mm512_mask_storeu_ps(c + 16, m1, acc[i][1]);
  }
}

__attribute__((target("avx512f,avx2,fma"))) void wideProduct(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda,
                                                             const float* b, int64_t ldb, float* c, int64_t ldc,
                                                             const float* bias, const ConvParams* finish) {
  thread_local std::vector<float> packedA, packedB;  // scratch stays out of the tensor arena
  const int64_t tiles = (m + kWideRows - 1) / kWideRows;
  // Bounded as tensors are: the operands are tensors or weights, but rounding the
  // rows up to whole tiles may still pass the limit.
  packedA.resize(static_cast<size_t>(mulSize(mulSize(tiles, k), kWideRows)));
  packedB.resize(static_cast<size_t>(mulSize(k, kWideCols)));
  // Thread-local storage is reached through a call in a shared library: once.
  float* const pa = packedA.data();
  float* const pb = packedB.data();
  for (int64_t tile = 0; tile < tiles; ++tile) {
    float* d = pa + tile * k * kWideRows;
    const int64_t rows = std::min(kWideRows, m - tile * kWideRows);
    for (int64_t t = 0; t < k; ++t, d += kWideRows) {
      for (int64_t i = 0; i < rows; ++i) d[i] = a[(tile * kWideRows + i) * lda + t];
      for (int64_t i = rows; i < kWideRows; ++i) d[i] = 0.f;
    }
  }
  for (int64_t j0 = 0; j0 < n; j0 += kWideCols) {
    const int64_t cols = std::min(kWideCols, n - j0);
    const __mmask16 m0 = static_cast<__mmask16>(cols >= 16 ? 0xFFFF : (1u << cols) - 1);
    const __mmask16 m1 = static_cast<__mmask16>(cols >= 32 ? 0xFFFF : cols <= 16 ? 0 : (1u << (cols - 16)) - 1);
    // The panel's rows, zeros past the last column.
    for (int64_t t = 0; t < k; ++t) {
      const float* src = b + t * ldb + j0;
      _mm512_storeu_ps(pb + t * kWideCols, _mm512_maskz_loadu_ps(m0, src));
      _mm512_storeu_ps(pb + t * kWideCols + 16, _mm512_maskz_loadu_ps(m1, src + 16));
    }
    for (int64_t tile = 0; tile < tiles; ++tile) {
      const int64_t rows = std::min(kWideRows, m - tile * kWideRows);
      float* ct = c + tile * kWideRows * ldc + j0;
      wideTile(pa + tile * k * kWideRows, pb, k, ct, ldc, rows, m0, m1, bias ? bias + tile * kWideRows : nullptr,
               finish);
    }
  }
}

// `n` outputs of one row of a depthwise convolution (see depthwiseRow in direct.cpp),
// V vectors of 16 at a time: the same sums, each element's in the same order.
template <int V>
__attribute__((target("avx512f,avx2,fma"))) inline void depthwiseWideVectors(const float* in, const int64_t* off,
                                                                            int64_t taps, const float* w, float bias,
                                                                            float* out) {
  __m512 a[V];
  for (int v = 0; v < V; ++v) a[v] = _mm512_set1_ps(bias);
  for (int64_t t = 0; t < taps; ++t) {
    const __m512 b = _mm512_set1_ps(w[t]);
    const float* s = in + off[t];
    for (int v = 0; v < V; ++v) a[v] = _mm512_fmadd_ps(b, _mm512_loadu_ps(s + 16 * v), a[v]);
  }
  for (int v = 0; v < V; ++v) _mm512_storeu_ps(out + 16 * v, a[v]);
}

}  // namespace

__attribute__((target("avx512f,avx2,fma"))) void wideDepthwiseRow(const float* in, const int64_t* off, int64_t taps,
                                                                  const float* w, float bias, int64_t n, float* out) {
  int64_t q = 0;
  for (; q + 128 <= n; q += 128) depthwiseWideVectors<8>(in + q, off, taps, w, bias, out + q);
  for (; q + 64 <= n; q += 64) depthwiseWideVectors<4>(in + q, off, taps, w, bias, out + q);
  for (; q + 16 <= n; q += 16) depthwiseWideVectors<1>(in + q, off, taps, w, bias, out + q);
  if (q < n) {
    // The last columns under a mask: nothing read or written past them.
    const __mmask16 m = static_cast<__mmask16>((1u << (n - q)) - 1);
    __m512 a = _mm512_set1_ps(bias);
    for (int64_t t = 0; t < taps; ++t)
      a = _mm512_fmadd_ps(_mm512_set1_ps(w[t]), _mm512_maskz_loadu_ps(m, in + q + off[t]), a);
    _mm512_mask_storeu_ps(out + q, m, a);
  }
}

__attribute__((target("avx512f,avx2,fma"))) void wideFinish(float* p, int64_t n, float bias, const ConvParams& cp) {
  const __m512 b = _mm512_set1_ps(bias);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(p + i, finishVector(_mm512_loadu_ps(p + i), b, cp));
  if (i < n) {
    const __mmask16 m = static_cast<__mmask16>((1u << (n - i)) - 1);
    _mm512_mask_storeu_ps(p + i, m, finishVector(_mm512_maskz_loadu_ps(m, p + i), b, cp));
  }
}

__attribute__((target("avx512f,avx2,fma"))) void wideDenseTile(const float* in, int64_t channels, int64_t cstride,
                                                               const int64_t* off, int64_t taps, const float* w,
                                                               float* out, int64_t ostride) {
  __m512 acc[4][3];
  for (auto& r : acc) r[0] = r[1] = r[2] = _mm512_setzero_ps();
  for (int64_t c = 0; c < channels; ++c, in += cstride) {
    for (int64_t t = 0; t < taps; ++t, w += 4) {
      const float* s = in + off[t];
      const __m512 x0 = _mm512_loadu_ps(s), x1 = _mm512_loadu_ps(s + 16), x2 = _mm512_loadu_ps(s + 32);
      for (int i = 0; i < 4; ++i) {
        const __m512 b = _mm512_set1_ps(w[i]);
        acc[i][0] = _mm512_fmadd_ps(b, x0, acc[i][0]);
        acc[i][1] = _mm512_fmadd_ps(b, x1, acc[i][1]);
        acc[i][2] = _mm512_fmadd_ps(b, x2, acc[i][2]);
      }
    }
  }
  for (int i = 0; i < 4; ++i, out += ostride) {
    _mm512_storeu_ps(out, acc[i][0]);
    _mm512_storeu_ps(out + 16, acc[i][1]);
    _mm512_storeu_ps(out + 32, acc[i][2]);
  }
}

bool wideAvailable() { return kernelsInUse() >= Kernels::Avx512; }

void wideGemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
              int64_t ldc, const float* bias, const ConvParams* finish) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    for (int64_t i = 0; i < m; ++i) {
      std::fill(c + i * ldc, c + i * ldc + n, 0.f);
      if (finish) finishOutput(c + i * ldc, n, bias ? bias[i] : 0.f, *finish);
    }
    return;
  }
  wideProduct(m, n, k, a, lda, b, ldb, c, ldc, bias, finish);
}

}  // namespace zrnn
