// Convolution, transposed convolution and matrix products over OpenBLAS sgemm.
// The thread count of a run splits each product into column (or row) blocks, one
// sgemm call per block on the pool's threads. OpenBLAS is the threaded build (safe
// to call from several threads at once) held to one thread of its own.
#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "standin/ncnn/kernels.hpp"

namespace zrnn {

namespace {

// Columns per block of an im2col product: small enough that the K × block column
// buffer stays in cache, and enough blocks to keep every thread busy. Never 0, also
// for no columns (an empty input's), as it divides the column count.
int64_t columnBlock(int64_t k, int64_t cols, int threads) {
  int64_t b = std::max<int64_t>(64, (int64_t{1} << 17) / std::max<int64_t>(1, k));
  b = std::min(b, (cols + threads - 1) / threads);
  b = std::max<int64_t>(16, (b + 15) / 16 * 16);
  return std::max<int64_t>(1, std::min(b, cols));
}

// c = a × b (m × k by k × n, row-major) on the widest vectors the processor has.
void product(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
             int64_t ldc) {
  if (wideAvailable()) return wideGemm(m, n, k, a, lda, b, ldb, c, ldc);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
              static_cast<blasint>(k), 1.f, a, static_cast<blasint>(lda), b, static_cast<blasint>(ldb), 0.f, c,
              static_cast<blasint>(ldc));
}

void finishRows(float* out, int64_t rows, int64_t cols, int64_t ld, const float* bias, const ConvParams& p) {
  if (!bias && p.act == Act::None && !p.affine) return;
  for (int64_t r = 0; r < rows; ++r) finishOutput(out + r * ld, cols, bias ? bias[r] : 0.f, p);
}

}  // namespace

void applyAct(float* p, int64_t n, Act act) {
  switch (act) {
    case Act::None:
      break;
    case Act::Relu:
      for (int64_t i = 0; i < n; ++i) p[i] = p[i] > 0.f ? p[i] : 0.f;
      break;
    case Act::HardSwish:
      for (int64_t i = 0; i < n; ++i) {
        float x = p[i];
        p[i] = x * std::clamp(x + 3.f, 0.f, 6.f) / 6.f;
      }
      break;
  }
}

namespace {

// The input side of a convolution's geometry, after checking the input's layout.
ConvGeom inputGeom(const Shape& in, const ConvParams& p, const char* what) {
  if (in.size() != 4) throw Error(std::string(what) + " input must be NCHW, got " + shapeText(in));
  if (in[1] != p.in)
    throw Error(std::string(what) + " expects " + std::to_string(p.in) + " channels, got " + shapeText(in));
  ConvGeom g;
  g.n = in[0];
  g.h = in[2];
  g.w = in[3];
  return g;
}

}  // namespace

ConvGeom convGeom(const Shape& in, const ConvParams& p) {
  ConvGeom g = inputGeom(in, p, "convolution");
  int64_t ekh = p.dh * (p.kh - 1) + 1, ekw = p.dw * (p.kw - 1) + 1;
  g.ho = (g.h + p.pt + p.pb - ekh) / p.sh + 1;
  g.wo = (g.w + p.pl + p.pr - ekw) / p.sw + 1;
  if (g.h + p.pt + p.pb < ekh || g.w + p.pl + p.pr < ekw || g.ho <= 0 || g.wo <= 0)
    throw Error("convolution input too small: " + shapeText(in));
  return g;
}

namespace {

// OpenBLAS would otherwise split each product over threads of its own, next to the
// pool's threads that already split the work.
void blasOnOwnThreadOnly() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

std::atomic<long> convolutionsBySet[3];

void ranOn(Kernels k) { convolutionsBySet[static_cast<int>(k)].fetch_add(1, std::memory_order_relaxed); }

}  // namespace

long convolutionsOn(Kernels k) { return convolutionsBySet[static_cast<int>(k)].load(std::memory_order_relaxed); }

void conv2d(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
            const float* bias, float* out, Pool& pool) {
  blasOnOwnThreadOnly();
  const int64_t cg = p.in / p.group, og = p.out / p.group;
  const int64_t hw = g.h * g.w, p_out = g.ho * g.wo;
  const bool depthwise = p.group == p.in && p.group == p.out;
  const bool pointwise = p.kh == 1 && p.kw == 1 && p.sh == 1 && p.sw == 1 && p.pt == 0 &&
                         p.pl == 0 && p.pb == 0 && p.pr == 0;
  // 1x1 products stay with sgemm, faster there than the direct kernel.
  if (directConvAvailable() && (depthwise || !pointwise) && directWorkFits(p, g, pool.threads())) {
    ranOn(kernelsInUse());
    (depthwise ? directDepthwise : directDense)(in, p, g, weight, bias, out, pool);
    return;
  }
  if (depthwise) {
    ranOn(Kernels::Baseline);
    for (int64_t n = 0; n < g.n; ++n) {
      pool.run(p.out, [&](int64_t c0, int64_t c1) {
        for (int64_t c = c0; c < c1; ++c)
          depthwiseChannel(in + (n * p.in + c) * hw, p, g, weight + c * p.kh * p.kw,
                           bias ? bias[c] : 0.f, out + (n * p.out + c) * p_out);
      });
    }
    return;
  }
  const int64_t k = cg * p.kh * p.kw;
  const bool finishing = bias || p.act != Act::None || p.affine;
  if (pointwise && wideAvailable()) {
    ranOn(Kernels::Avx512);
    // One product per share of the columns, as few as keep every thread busy: the
    // product lays the weights out once per call and finishes its outputs itself.
    const int64_t share = std::min(p_out, ((p_out + pool.threads() - 1) / pool.threads() + 31) / 32 * 32);
    const int64_t shares = (p_out + share - 1) / share;
    for (int64_t n = 0; n < g.n; ++n)
      for (int64_t gi = 0; gi < p.group; ++gi) {
        const float* src = in + (n * p.in + gi * cg) * hw;
        float* dst = out + (n * p.out + gi * og) * p_out;
        const float* bg = bias ? bias + gi * og : nullptr;
        pool.runChunks(shares, 1, [&](int64_t s0, int64_t s1) {
          for (int64_t s = s0; s < s1; ++s) {
            const int64_t c0 = s * share, nb = std::min(share, p_out - c0);
            wideGemm(og, nb, k, weight + gi * og * k, k, src + c0, p_out, dst + c0, p_out, bg,
                     finishing ? &p : nullptr);
          }
        });
      }
    return;
  }
  ranOn(wideAvailable() ? Kernels::Avx512 : Kernels::Baseline);  // as product chooses
  const int64_t block = columnBlock(k, p_out, pool.threads());
  const int64_t blocks = (p_out + block - 1) / block;
  (void)mulSize(k, block);  // the column scratch is bounded as tensors are
  for (int64_t n = 0; n < g.n; ++n) {
    for (int64_t gi = 0; gi < p.group; ++gi) {
      const float* src = in + (n * p.in + gi * cg) * hw;
      const float* wg = weight + gi * og * k;
      float* dst = out + (n * p.out + gi * og) * p_out;
      const float* bg = bias ? bias + gi * og : nullptr;
      pool.runChunks(blocks, 1, [&](int64_t b0, int64_t b1) {
        thread_local Buffer col;  // the im2col block of this thread, kept between calls
        for (int64_t b = b0; b < b1; ++b) {
          int64_t c0 = b * block, nb = std::min(block, p_out - c0);
          if (pointwise) {
            product(og, nb, k, wg, k, src + c0, p_out, dst + c0, p_out);
          } else {
            col.resize(static_cast<size_t>(k * nb));
            im2col(src, cg, p, g, c0, nb, col.data());
            product(og, nb, k, wg, k, col.data(), nb, dst + c0, p_out);
          }
          finishRows(dst + c0, og, nb, p_out, bg, p);
        }
      });
    }
  }
}

void im2col(const float* src, int64_t channels, const ConvParams& p, const ConvGeom& g, int64_t c0,
            int64_t nb, float* col) {
  for (int64_t ci = 0; ci < channels; ++ci) {
    const float* plane = src + ci * g.h * g.w;
    for (int64_t ky = 0; ky < p.kh; ++ky) {
      for (int64_t kx = 0; kx < p.kw; ++kx) {
        float* row = col + ((ci * p.kh + ky) * p.kw + kx) * nb;
        int64_t oy = c0 / g.wo, ox = c0 % g.wo;
        for (int64_t j = 0; j < nb;) {
          // One output row (or the part of it inside the block) at a time.
          int64_t run = std::min(nb - j, g.wo - ox);
          int64_t iy = oy * p.sh - p.pt + ky * p.dh;
          if (iy < 0 || iy >= g.h) {
            std::memset(row + j, 0, static_cast<size_t>(run) * sizeof(float));
          } else {
            const float* irow = plane + iy * g.w;
            int64_t ix = ox * p.sw - p.pl + kx * p.dw;
            for (int64_t t = 0; t < run; ++t, ix += p.sw)
              row[j + t] = (ix >= 0 && ix < g.w) ? irow[ix] : 0.f;
          }
          j += run;
          ox = 0;
          ++oy;
        }
      }
    }
  }
}

void depthwiseChannel(const float* in, const ConvParams& p, const ConvGeom& g, const float* w,
                      float bias, float* out) {
  for (int64_t oy = 0; oy < g.ho; ++oy) {
    float* orow = out + oy * g.wo;
    for (int64_t ox = 0; ox < g.wo; ++ox) orow[ox] = bias;
    for (int64_t ky = 0; ky < p.kh; ++ky) {
      int64_t iy = oy * p.sh - p.pt + ky * p.dh;
      if (iy < 0 || iy >= g.h) continue;
      const float* irow = in + iy * g.w;
      for (int64_t kx = 0; kx < p.kw; ++kx) {
        float wv = w[ky * p.kw + kx];
        int64_t off = kx * p.dw - p.pl;
        // Output columns whose input column ox * sw + off lies inside the row.
        int64_t lo = off >= 0 ? 0 : (-off + p.sw - 1) / p.sw;
        int64_t hi = (g.w - 1 - off) < 0 ? 0 : std::min(g.wo, (g.w - 1 - off) / p.sw + 1);
        if (p.sw == 1) {
          const float* src = irow + off;
          for (int64_t ox = lo; ox < hi; ++ox) orow[ox] += wv * src[ox];
        } else {
          for (int64_t ox = lo; ox < hi; ++ox) orow[ox] += wv * irow[ox * p.sw + off];
        }
      }
    }
    finishOutput(orow, g.wo, 0.f, p);
  }
}

ConvGeom deconvGeom(const Shape& in, const ConvParams& p) {
  ConvGeom g = inputGeom(in, p, "transposed convolution");
  g.ho = (g.h - 1) * p.sh - p.pt - p.pb + p.dh * (p.kh - 1) + 1;
  g.wo = (g.w - 1) * p.sw - p.pl - p.pr + p.dw * (p.kw - 1) + 1;
  if (g.ho <= 0 || g.wo <= 0) throw Error("transposed convolution output is empty");
  return g;
}

void deconv2d(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
              const float* bias, float* out, Pool& pool) {
  blasOnOwnThreadOnly();
  const int64_t cg = p.in / p.group, og = p.out / p.group;
  const int64_t hw = g.h * g.w, p_out = g.ho * g.wo, kk = p.kh * p.kw;
  const int64_t rows = og * kk;
  // Stride equal to the kernel, no padding or dilation: the taps never overlap.
  const bool tiles = p.kh == p.sh && p.kw == p.sw && p.dh == 1 && p.dw == 1 && p.pt == 0 && p.pl == 0 &&
                     p.pb == 0 && p.pr == 0;
  Buffer col(static_cast<size_t>(mulSize(rows, hw)));  // scratch is bounded as tensors are
  const int64_t block = columnBlock(cg, hw, pool.threads());
  const int64_t blocks = (hw + block - 1) / block;
  for (int64_t n = 0; n < g.n; ++n) {
    for (int64_t gi = 0; gi < p.group; ++gi) {
      const float* src = in + (n * p.in + gi * cg) * hw;
      const float* wg = weight + gi * cg * rows;  // [cg][og * kk]
      pool.runChunks(blocks, 1, [&](int64_t b0, int64_t b1) {
        for (int64_t b = b0; b < b1; ++b) {
          int64_t c0 = b * block, nb = std::min(block, hw - c0);
          cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, rows, nb, cg, 1.f, wg, rows, src + c0,
                      hw, 0.f, col.data() + c0, hw);
        }
      });
      float* dst = out + (n * p.out + gi * og) * p_out;
      pool.run(og, [&](int64_t o0, int64_t o1) {
        for (int64_t o = o0; o < o1; ++o) {
          float* plane = dst + o * p_out;
          float b = bias ? bias[gi * og + o] : 0.f;
          if (tiles) {
            // Each input pixel owns one kh × kw block of the output: a plain interleave.
            for (int64_t iy = 0; iy < g.h; ++iy)
              for (int64_t ky = 0; ky < p.kh; ++ky) {
                float* orow = plane + (iy * p.sh + ky) * g.wo;
                for (int64_t kx = 0; kx < p.kw; ++kx) {
                  const float* c = col.data() + ((o * p.kh + ky) * p.kw + kx) * hw + iy * g.w;
                  for (int64_t ix = 0; ix < g.w; ++ix) orow[ix * p.sw + kx] = b + c[ix];
                }
              }
            finishOutput(plane, p_out, 0.f, p);
            continue;
          }
          std::fill(plane, plane + p_out, b);
          for (int64_t ky = 0; ky < p.kh; ++ky)
            for (int64_t kx = 0; kx < p.kw; ++kx) {
              const float* c = col.data() + ((o * p.kh + ky) * p.kw + kx) * hw;
              for (int64_t iy = 0; iy < g.h; ++iy) {
                int64_t oy = iy * p.sh - p.pt + ky * p.dh;
                if (oy < 0 || oy >= g.ho) continue;
                for (int64_t ix = 0; ix < g.w; ++ix) {
                  int64_t ox = ix * p.sw - p.pl + kx * p.dw;
                  if (ox >= 0 && ox < g.wo) plane[oy * g.wo + ox] += c[iy * g.w + ix];
                }
              }
            }
          finishOutput(plane, p_out, 0.f, p);
        }
      });
    }
  }
}

void matmul(const float* a, const float* b, float* c, int64_t batches, const int64_t* aOff,
            const int64_t* bOff, int64_t m, int64_t k, int64_t n, Pool& pool) {
  blasOnOwnThreadOnly();
  // Rows of each product are split so that there are about two tasks per thread; on
  // one thread not at all, so that b is laid out once per product.
  int64_t want = pool.threads() == 1 ? 1 : std::max<int64_t>(1, 2 * pool.threads() / std::max<int64_t>(1, batches));
  int64_t rowBlock = std::max<int64_t>(4, (m + want - 1) / want);
  int64_t per = (m + rowBlock - 1) / rowBlock;
  pool.runChunks(batches * per, 1, [&](int64_t t0, int64_t t1) {
    for (int64_t t = t0; t < t1; ++t) {
      int64_t bi = t / per, r0 = (t % per) * rowBlock, rows = std::min(rowBlock, m - r0);
      if (k == 0) {
        std::fill(c + bi * m * n + r0 * n, c + bi * m * n + (r0 + rows) * n, 0.f);
        continue;
      }
      product(rows, n, k, a + aOff[bi] + r0 * k, k, b + bOff[bi], n, c + bi * m * n + r0 * n, n);
    }
  });
}

}  // namespace zrnn
