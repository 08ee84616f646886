// Direct convolution kernels for processors with AVX2 and FMA (chosen at run time).
//
// Both kernels first copy the input, padded, into a per-thread buffer split into
// stride phases: phase (qy, qx) holds the padded input's rows qy, qy + sh, ... and
// columns qx, qx + sw, .... Every tap (ky, kx) of a strided kernel then reads one
// phase at a fixed offset, so the output is walked with plain unit-stride vector
// loads and no bounds checks: the padding and the zero slack after each phase
// stand for everything outside the image.
//
// Dense convolutions lay a band of output rows out on the phase's row width, so
// one flat index runs over the whole band (the columns past the output's width
// are computed and dropped). A register tile of 4 output channels × 24 positions
// accumulates over every input channel and tap before it is stored: the input is
// read straight from the band, with no column matrix and no packing.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/cpus.hpp"
#include "standin/ncnn/kernels.hpp"

namespace zrnn {

namespace {
std::atomic<Kernels>& inUse() {
  static std::atomic<Kernels> k{kernelsSupported()};
  return k;
}
}  // namespace

Kernels kernelsSupported() {
  static const Kernels k = [] {
    // The program held to the baseline (the switch every processor path shares), so
    // one run of the tests covers a processor without AVX2 on any machine.
    if (base::CPUBaseline()) return Kernels::Baseline;
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) return Kernels::Baseline;
    return __builtin_cpu_supports("avx512f") ? Kernels::Avx512 : Kernels::Avx2;
  }();
  return k;
}

Kernels limitKernels(Kernels widest) {
  const Kernels k = std::min(widest, kernelsSupported());
  inUse().store(k, std::memory_order_relaxed);
  return k;
}

Kernels kernelsInUse() { return inUse().load(std::memory_order_relaxed); }

bool directConvAvailable() { return kernelsInUse() >= Kernels::Avx2; }

namespace {

constexpr int64_t kMR = 4;        // output channels of a register tile
constexpr int64_t kNR = 24;       // positions of a register tile (three vectors)
constexpr int64_t kBandBytes = int64_t{256} << 10;  // input of one band: about half the L2 cache
// How much more work than the portable kernels' the direct kernels may take on one
// layer, and the work below which any layer may take them. The recognition
// networks' layers take at most 1.3 times above the floor (their smallest, whose
// rows are shorter than one register tile, up to 10 times below it).
constexpr double kDirectWorkFactor = 8;
constexpr int64_t kDirectWorkFloor = int64_t{1} << 24;

// Where the phases of a padded input lie in a buffer.
struct Phases {
  int64_t sh, sw;       // strides: sh × sw phases
  int64_t wq;           // row width of a phase (the padded width over sw, rounded up)
  int64_t rows;         // rows of each phase held
  int64_t stride;       // floats from one phase to the next (rows × wq plus slack)
};

// Copies rows [y0, y0 + rows) of every phase of one input plane (h × w, padded by
// pt/pl) into dst, zeros everywhere outside the image.
void fillPhases(const float* plane, int64_t h, int64_t w, int64_t pt, int64_t pl, const Phases& ph,
                int64_t y0, float* dst) {
  for (int64_t qy = 0; qy < ph.sh; ++qy)
    for (int64_t qx = 0; qx < ph.sw; ++qx) {
      float* d = dst + (qy * ph.sw + qx) * ph.stride;
      // Phase columns i whose image column i * sw + qx - pl lies in [0, w).
      const int64_t off = qx - pl;
      const int64_t lo = std::min(ph.wq, off >= 0 ? 0 : (-off + ph.sw - 1) / ph.sw);
      const int64_t hi = std::max(lo, std::min(ph.wq, w - off <= 0 ? 0 : (w - off + ph.sw - 1) / ph.sw));
      for (int64_t j = 0; j < ph.rows; ++j) {
        const int64_t iy = (y0 + j) * ph.sh + qy - pt;
        float* row = d + j * ph.wq;
        if (iy < 0 || iy >= h || lo == hi) {
          std::fill(row, row + ph.wq, 0.f);
          continue;
        }
        std::fill(row, row + lo, 0.f);
        std::fill(row + hi, row + ph.wq, 0.f);
        const float* src = plane + iy * w + off;
        if (ph.sw == 1) {
          std::memcpy(row + lo, src + lo, static_cast<size_t>(hi - lo) * sizeof(float));
        } else {
          for (int64_t i = lo; i < hi; ++i) row[i] = src[i * ph.sw];
        }
      }
      std::fill(d + ph.rows * ph.wq, d + ph.stride, 0.f);  // the slack
    }
}

// The offset of tap (ky, kx) in a channel's phases.
int64_t tapOffset(const ConvParams& p, const Phases& ph, int64_t ky, int64_t kx) {
  const int64_t dy = ky * p.dh, dx = kx * p.dw;
  return ((dy % p.sh) * p.sw + dx % p.sw) * ph.stride + (dy / p.sh) * ph.wq + dx / p.sw;
}

// out[i][q] for i < 4 and q in [0, 24) of one tile: the sum over channels c and
// taps t of w[(c * taps + t) * 4 + i] × in[c * cstride + off[t] + q].
__attribute__((target("avx2,fma"))) void denseTile(const float* in, int64_t channels, int64_t cstride,
                                                   const int64_t* off, int64_t taps, const float* w,
                                                   float* out, int64_t ostride) {
  __m256 a00 = _mm256_setzero_ps(), a01 = a00, a02 = a00, a10 = a00, a11 = a00, a12 = a00;
  __m256 a20 = a00, a21 = a00, a22 = a00, a30 = a00, a31 = a00, a32 = a00;
  for (int64_t c = 0; c < channels; ++c, in += cstride) {
    for (int64_t t = 0; t < taps; ++t, w += kMR) {
      const float* s = in + off[t];
      const __m256 x0 = _mm256_loadu_ps(s), x1 = _mm256_loadu_ps(s + 8), x2 = _mm256_loadu_ps(s + 16);
      __m256 b = _mm256_broadcast_ss(w);
      a00 = _mm256_fmadd_ps(b, x0, a00), a01 = _mm256_fmadd_ps(b, x1, a01), a02 = _mm256_fmadd_ps(b, x2, a02);
      b = _mm256_broadcast_ss(w + 1);
      a10 = _mm256_fmadd_ps(b, x0, a10), a11 = _mm256_fmadd_ps(b, x1, a11), a12 = _mm256_fmadd_ps(b, x2, a12);
      b = _mm256_broadcast_ss(w + 2);
      a20 = _mm256_fmadd_ps(b, x0, a20), a21 = _mm256_fmadd_ps(b, x1, a21), a22 = _mm256_fmadd_ps(b, x2, a22);
      b = _mm256_broadcast_ss(w + 3);
      a30 = _mm256_fmadd_ps(b, x0, a30), a31 = _mm256_fmadd_ps(b, x1, a31), a32 = _mm256_fmadd_ps(b, x2, a32);
    }
  }
  _mm256_storeu_ps(out, a00), _mm256_storeu_ps(out + 8, a01), _mm256_storeu_ps(out + 16, a02);
  out += ostride;
  _mm256_storeu_ps(out, a10), _mm256_storeu_ps(out + 8, a11), _mm256_storeu_ps(out + 16, a12);
  out += ostride;
  _mm256_storeu_ps(out, a20), _mm256_storeu_ps(out + 8, a21), _mm256_storeu_ps(out + 16, a22);
  out += ostride;
  _mm256_storeu_ps(out, a30), _mm256_storeu_ps(out + 8, a31), _mm256_storeu_ps(out + 16, a32);
}

void finishPortable(float* p, int64_t n, float bias, const ConvParams& cp) {
  if (bias != 0.f)
    for (int64_t i = 0; i < n; ++i) p[i] += bias;
  applyAct(p, n, cp.act);
  if (cp.affine)
    for (int64_t i = 0; i < n; ++i) p[i] = p[i] * cp.scale + cp.shift;
}

// `n` outputs of one row of a depthwise convolution, from vectors of 8:
// out[q] = bias + Σ w[t] × in[off[t] + q]. V vectors at a time keep V chains of
// sums in flight.
template <int V>
__attribute__((target("avx2,fma"))) inline void depthwiseVectors(const float* in, const int64_t* off, int64_t taps,
                                                                 const float* w, float bias, float* out) {
  __m256 a[V];
  for (int v = 0; v < V; ++v) a[v] = _mm256_set1_ps(bias);
  for (int64_t t = 0; t < taps; ++t) {
    const __m256 b = _mm256_broadcast_ss(w + t);
    const float* s = in + off[t];
    for (int v = 0; v < V; ++v) a[v] = _mm256_fmadd_ps(b, _mm256_loadu_ps(s + 8 * v), a[v]);
  }
  for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, a[v]);
}

__attribute__((target("avx2,fma"))) void depthwiseRow(const float* in, const int64_t* off, int64_t taps,
                                                      const float* w, float bias, int64_t n, float* out) {
  int64_t q = 0;
  for (; q + 64 <= n; q += 64) depthwiseVectors<8>(in + q, off, taps, w, bias, out + q);
  for (; q + 32 <= n; q += 32) depthwiseVectors<4>(in + q, off, taps, w, bias, out + q);
  for (; q + 8 <= n; q += 8) depthwiseVectors<1>(in + q, off, taps, w, bias, out + q);
  if (q < n) {
    alignas(32) float tail[8];
    depthwiseVectors<1>(in + q, off, taps, w, bias, tail);
    std::copy_n(tail, n - q, out + q);
  }
}

__attribute__((target("avx2,fma"))) void finishVectors(float* p, int64_t n, float bias, const ConvParams& cp) {
  const __m256 b = _mm256_set1_ps(bias), zero = _mm256_setzero_ps(), three = _mm256_set1_ps(3.f),
               six = _mm256_set1_ps(6.f), scale = _mm256_set1_ps(cp.scale), shift = _mm256_set1_ps(cp.shift);
  int64_t i = 0;
  // The same operations in the same order as the portable path.
  for (; i + 8 <= n; i += 8) {
    __m256 x = _mm256_add_ps(_mm256_loadu_ps(p + i), b);
    if (cp.act == Act::Relu) {
      x = _mm256_max_ps(x, zero);
    } else if (cp.act == Act::HardSwish) {
      const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(x, three), zero), six);
      x = _mm256_div_ps(_mm256_mul_ps(x, t), six);
    }
    if (cp.affine) x = _mm256_add_ps(_mm256_mul_ps(x, scale), shift);
    _mm256_storeu_ps(p + i, x);
  }
  finishPortable(p + i, n - i, bias, cp);
}

}  // namespace

void finishOutput(float* p, int64_t n, float bias, const ConvParams& cp) {
  if (directConvAvailable()) return wideAvailable() ? wideFinish(p, n, bias, cp) : finishVectors(p, n, bias, cp);
  finishPortable(p, n, bias, cp);
}

namespace {

// The phases hold the padded input over the rows a band reads: with a stride or
// padding far beyond the input that is far more than any tensor of the layer, so
// every size is checked against the tensors' limit before anything is allocated.
Phases phasesFor(const ConvParams& p, const ConvGeom& g, int64_t outRows, int64_t slack) {
  Phases ph;
  ph.sh = p.sh;
  ph.sw = p.sw;
  ph.wq = (g.w + p.pl + p.pr + p.sw - 1) / p.sw;
  ph.rows = addSize(outRows, (p.kh - 1) * p.dh / p.sh);
  ph.stride = addSize(mulSize(ph.rows, ph.wq), slack);
  return ph;
}

// A size check failed while sizing a kernel's scratch, said as such.
[[noreturn]] void scratchOutOfRange(const Error& e) { throw Error(std::string("convolution scratch: ") + e.what()); }

// The elements of a scratch buffer: the product of sizes, checked as tensors' are.
int64_t scratchSize(std::initializer_list<int64_t> sizes) {
  int64_t n = 1;
  try {
    for (int64_t s : sizes) n = mulSize(n, s);
  } catch (const Error& e) {
    scratchOutOfRange(e);
  }
  return n;
}

// How the direct dense kernel walks a layer: bands of output rows whose input
// stays in cache while every tile walks it, enough of them to keep every thread
// busy (the row's bytes as a double: only a guide, and no product may wrap).
struct DenseBands {
  int64_t wq;      // row width of a phase
  int64_t extra;   // phase rows the taps reach below a band
  int64_t band;    // output rows of the tallest band
  int64_t bands;
  int64_t nr;      // positions of the register tile: 24, or 48 on 512-bit vectors
};

DenseBands denseBands(const ConvParams& p, const ConvGeom& g, int threads) {
  DenseBands b;
  const int64_t cg = p.in / p.group;
  b.wq = (g.w + p.pl + p.pr + p.sw - 1) / p.sw;
  const double rowBytes = static_cast<double>(cg) * static_cast<double>(p.sh) * static_cast<double>(p.sw) *
                          static_cast<double>(b.wq) * sizeof(float);
  b.extra = (p.kh - 1) * p.dh / p.sh;
  const double fit = std::floor(static_cast<double>(kBandBytes) / std::max(1.0, rowBytes));
  b.band = std::clamp<int64_t>(static_cast<int64_t>(fit) - b.extra, 1, g.ho);
  if (threads > 1) b.band = std::min(b.band, std::max<int64_t>(1, g.ho / (2 * threads)));
  b.bands = (g.ho + b.band - 1) / b.band;
  b.nr = wideAvailable() ? kWideDenseCols : kNR;
  return b;
}

void tapOffsets(const ConvParams& p, const Phases& ph, std::vector<int64_t>& off) {
  off.clear();
  for (int64_t ky = 0; ky < p.kh; ++ky)
    for (int64_t kx = 0; kx < p.kw; ++kx) off.push_back(tapOffset(p, ph, ky, kx));
}

}  // namespace

// The work of the direct kernels, counted in elements written or products summed,
// against the portable kernels' (a column matrix and a product, or plain sums per
// tap), which follows the layer's real sizes: each output costs its channels ×
// taps, each input element a copy per tap at most. The direct kernels copy every
// stride phase of the padded input, read or not, and compute whole phase rows and
// register tiles: with a stride, padding or dilation far beyond the kernel and the
// input that is far more (a stride of 2 × 6553 over 65535 of padding: about 10^11
// elements copied for an output of 3 million). Counted in doubles: nothing wraps.
bool directWorkFits(const ConvParams& p, const ConvGeom& g, int threads) {
  const double cg = double(p.in / p.group), og = double(p.out / p.group), taps = double(p.kh) * double(p.kw);
  const double sh = double(p.sh), sw = double(p.sw), ho = double(g.ho), wo = double(g.wo);
  const double wq = std::ceil((double(g.w) + double(p.pl) + double(p.pr)) / sw);
  const double extra = double((p.kh - 1) * p.dh / p.sh), reach = double((p.kw - 1) * p.dw / p.sw);
  double direct, portable;
  if (p.group == p.in && p.group == p.out) {  // per channel (a group each)
    const double fill = sh * sw * ((ho + extra) * wq + 8 + double(p.kw) * double(p.dw));
    direct = fill + ho * wq * taps + 2 * ho * wo;
    portable = ho * (wo * (taps + 2) + taps);
  } else {  // per group
    const DenseBands b = denseBands(p, g, threads);
    const double nr = double(b.nr), rows = double(b.band);
    const double lenR = std::ceil(rows * wq / nr) * nr;
    const double tiles = std::ceil(og / double(kMR)) * double(kMR);
    direct = double(b.bands) * (cg * sh * sw * (lenR + extra * wq + reach) + tiles * cg * taps * lenR) +
             2 * og * ho * wo;
    portable = ho * wo * (cg * taps * (og + 1) + 2 * og);
  }
  // A small layer costs little whatever its shape; beyond that the direct kernels'
  // waste (partial tiles, unread phases, the rows the taps reach) stays a small factor.
  const double units = double(g.n) * double(p.group);
  return direct * units <= std::max(kDirectWorkFactor * portable * units, double(kDirectWorkFloor));
}

void directDepthwise(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
                     const float* bias, float* out, Pool& pool) {
  const int64_t hw = g.h * g.w, p_out = g.ho * g.wo;
  const int64_t grain = std::max<int64_t>(1, p.out / (4 * pool.threads()));
  // The whole plane as one band; 8 floats of slack for the last vector's reads.
  // Output row oy reads phase rows from oy on, so the rows run as one flat stretch
  // on the phase's width (long vector runs, few tails); the columns past the
  // output's width are dropped when the rows are copied out.
  Phases ph;
  try {
    ph = phasesFor(p, g, g.ho, addSize(8, mulSize(p.kw, p.dw)));
  } catch (const Error& e) {
    scratchOutOfRange(e);
  }
  const int64_t bufSize = scratchSize({ph.stride, p.sh, p.sw}), len = scratchSize({g.ho, ph.wq});
  for (int64_t n = 0; n < g.n; ++n) {
    pool.runChunks(p.out, grain, [&](int64_t c0, int64_t c1) {
      thread_local std::vector<float> buf, flat;  // scratch stays out of the tensor arena
      thread_local std::vector<int64_t> off;
      buf.resize(static_cast<size_t>(bufSize));
      tapOffsets(p, ph, off);
      flat.resize(static_cast<size_t>(len));
      for (int64_t c = c0; c < c1; ++c) {
        fillPhases(in + (n * p.in + c) * hw, g.h, g.w, p.pt, p.pl, ph, 0, buf.data());
        (wideAvailable() ? wideDepthwiseRow : depthwiseRow)(buf.data(), off.data(), p.kh * p.kw,
                                                            weight + c * p.kh * p.kw, bias ? bias[c] : 0.f, len,
                                                            flat.data());
        float* o = out + (n * p.out + c) * p_out;
        for (int64_t oy = 0; oy < g.ho; ++oy) {
          std::copy_n(flat.data() + oy * ph.wq, g.wo, o + oy * g.wo);
          finishOutput(o + oy * g.wo, g.wo, 0.f, p);
        }
      }
    });
  }
}

void directDense(const float* in, const ConvParams& p, const ConvGeom& g, const float* weight,
                 const float* bias, float* out, Pool& pool) {
  const int64_t cg = p.in / p.group, og = p.out / p.group, taps = p.kh * p.kw;
  const int64_t hw = g.h * g.w, p_out = g.ho * g.wo;
  const int64_t tiles = (og + kMR - 1) / kMR;
  // Weights as [tile][channel][tap][4], the missing channels of the last tile zero.
  Buffer packed(static_cast<size_t>(scratchSize({p.group, tiles, cg, taps, kMR})), 0.f);
  for (int64_t gi = 0; gi < p.group; ++gi)
    for (int64_t o = 0; o < og; ++o)
      for (int64_t c = 0; c < cg; ++c)
        for (int64_t t = 0; t < taps; ++t)
          packed[static_cast<size_t>((((gi * tiles + o / kMR) * cg + c) * taps + t) * kMR + o % kMR)] =
              weight[((gi * og + o) * cg + c) * taps + t];
  const DenseBands db = denseBands(p, g, pool.threads());
  const int64_t wq = db.wq, extra = db.extra, band = db.band, bands = db.bands, nr = db.nr;
  const bool wide = wideAvailable();
  // The scratch of the tallest band: each phase holds the band's flat stretch
  // rounded up to whole tiles, the rows the taps reach below it, and the taps'
  // reach to the right.
  int64_t lenR = 0, stride = 0;
  try {
    lenR = addSize(mulSize(band, wq), nr - 1) / nr * nr;
    stride = addSize(addSize(lenR, mulSize(extra, wq)), (p.kw - 1) * p.dw / p.sw);
  } catch (const Error& e) {
    scratchOutOfRange(e);
  }
  scratchSize({cg, p.sh, p.sw, stride});
  scratchSize({tiles, kMR, lenR});
  auto* const tile = wide ? wideDenseTile : denseTile;
  for (int64_t n = 0; n < g.n; ++n)
    for (int64_t gi = 0; gi < p.group; ++gi) {
      const float* src = in + (n * p.in + gi * cg) * hw;
      const float* wg = packed.data() + gi * tiles * cg * taps * kMR;
      float* dst = out + (n * p.out + gi * og) * p_out;
      pool.runChunks(bands, 1, [&](int64_t b0, int64_t b1) {
        thread_local std::vector<float> buf, acc;  // scratch stays out of the tensor arena
        thread_local std::vector<int64_t> off;
        for (int64_t b = b0; b < b1; ++b) {
          const int64_t y0 = b * band, rows = std::min(band, g.ho - y0);
          const int64_t len = rows * wq, lenR = (len + nr - 1) / nr * nr;
          Phases ph = phasesFor(p, g, rows, 0);
          ph.stride = lenR + extra * wq + (p.kw - 1) * p.dw / p.sw;
          // Within the tallest band's sizes, checked above.
          buf.resize(static_cast<size_t>(cg * p.sh * p.sw * ph.stride));
          acc.resize(static_cast<size_t>(tiles * kMR * lenR));
          tapOffsets(p, ph, off);
          const int64_t cstride = p.sh * p.sw * ph.stride;
          for (int64_t c = 0; c < cg; ++c)
            fillPhases(src + c * hw, g.h, g.w, p.pt, p.pl, ph, y0, buf.data() + c * cstride);
          for (int64_t t = 0; t < tiles; ++t)
            for (int64_t q = 0; q < lenR; q += nr)
              tile(buf.data() + q, cg, cstride, off.data(), taps, wg + t * cg * taps * kMR,
                        acc.data() + t * kMR * lenR + q, lenR);
          for (int64_t o = 0; o < og; ++o) {
            const float bo = bias ? bias[gi * og + o] : 0.f;
            for (int64_t j = 0; j < rows; ++j) {
              const float* a = acc.data() + o * lenR + j * wq;
              float* d = dst + o * p_out + (y0 + j) * g.wo;
              std::copy_n(a, g.wo, d);
              finishOutput(d, g.wo, bo, p);
            }
          }
        }
      });
    }
}

}  // namespace zrnn
