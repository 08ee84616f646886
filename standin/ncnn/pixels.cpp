/*
 * Turns 4-byte pixels into planar float matrices and normalises them. pixelsToBGR() first works
 * out, per destination column and row, which two source pixels to mix and how, then resizes row by
 * row, horizontally into two buffered rows and vertically between them. subtractMeanNormalize()
 * then changes such a matrix in place, leaving the padding between planes alone.
 */
#include "standin/ncnn/pixels.hpp"

#include <algorithm>
#include <cmath>

namespace zrnn {

Mat::Mat(int w_, int h_, int c_) : w(w_), h(h_), c(c_) {
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Rounded up to a multiple of 4: a plane of 10 values takes 12, and the 2 left over are zeroed
  // below.
  cstep = (plane + 3) / 4 * 4;
  data.resize(cstep * static_cast<size_t>(c));
  for (size_t i = 0; i < static_cast<size_t>(c); ++i)
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(i * cstep + plane),
              data.begin() + static_cast<std::ptrdiff_t>((i + 1) * cstep), 0.f);
}

namespace {

struct Tap {
  int i0, i1;
  float a;  // weight of i1
};

// Source taps of each destination index: centre of destination i maps to
// (i + 0.5) × src / dst - 0.5 in the source, clamped to the edge pixels.
std::vector<Tap> taps(int src, int dst) {
  std::vector<Tap> t(static_cast<size_t>(dst));
  // Halving 4 pixels to 2 gives scale 2; destination 0 lands at 0.5, so pixels 0 and 1 count half
  // each.
  double scale = static_cast<double>(src) / dst;
  for (int i = 0; i < dst; ++i) {
    double f = (i + 0.5) * scale - 0.5;
    if (f <= 0) {
      t[i] = {0, 0, 0.f};
    } else if (f >= src - 1) {
      // Past the last centre both taps are the last pixel, which keeps i0 + 1 inside the image in
      // the case below.
      t[i] = {src - 1, src - 1, 0.f};
    } else {
      int i0 = static_cast<int>(std::floor(f));
      t[i] = {i0, i0 + 1, static_cast<float>(f - i0)};
    }
  }
  return t;
}

}  // namespace

bool pixelsToBGR(const unsigned char* pixels, bool bgra, int w, int h, int stride, int tw, int th, Mat& out) {
  if (!pixels || w <= 0 || h <= 0 || tw <= 0 || th <= 0 || stride < 4 * static_cast<int64_t>(w)) return false;
  // Refuse sizes whose planes would not fit comfortably in memory.
  if (static_cast<int64_t>(tw) * th > (int64_t{1} << 28)) return false;
  out = Mat(tw, th, 3);
  auto xs = taps(w, tw), ys = taps(h, th);
  // Byte offsets of blue, green and red in a pixel.
  const int off[3] = {bgra ? 0 : 2, 1, bgra ? 2 : 0};
  std::vector<float> row0(static_cast<size_t>(tw) * 3), row1(static_cast<size_t>(tw) * 3);
  auto horizontal = [&](int y, std::vector<float>& row) {
    const unsigned char* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < tw; ++x) {
      const Tap& t = xs[x];
      for (int ch = 0; ch < 3; ++ch) {
        float v0 = src[4 * t.i0 + off[ch]], v1 = src[4 * t.i1 + off[ch]];
        row[3 * x + ch] = v0 + (v1 - v0) * t.a;
      }
    }
  };
  int have0 = -1, have1 = -1;
  for (int y = 0; y < th; ++y) {
    const Tap& t = ys[y];
    if (have0 != t.i0) {
      // Source rows only move down, so the old lower row often becomes the new upper one; swapping
      // saves resampling it. When enlarging, several output rows reuse both.
      if (have1 == t.i0) {
        std::swap(row0, row1);
        std::swap(have0, have1);
      } else {
        horizontal(t.i0, row0);
        have0 = t.i0;
      }
    }
    if (have1 != t.i1) {
      horizontal(t.i1, row1);
      have1 = t.i1;
    }
    for (int ch = 0; ch < 3; ++ch) {
      float* dst = out.data.data() + out.cstep * ch + static_cast<size_t>(y) * tw;
      for (int x = 0; x < tw; ++x) {
        float v0 = row0[3 * x + ch], v1 = row1[3 * x + ch];
        dst[x] = v0 + (v1 - v0) * t.a;
      }
    }
  }
  return true;
}

void subtractMeanNormalize(Mat& m, const float* mean, const float* norm) {
  const size_t plane = static_cast<size_t>(m.w) * static_cast<size_t>(m.h);
  for (int ch = 0; ch < m.c; ++ch) {
    float* p = m.data.data() + m.cstep * ch;
    float mv = mean ? mean[ch] : 0.f, nv = norm ? norm[ch] : 1.f;
    for (size_t i = 0; i < plane; ++i) p[i] = (p[i] - mv) * nv;
  }
}

}  // namespace zrnn
