/*
 * Averages blocks of an image area into a smaller float image, then blurs its rows and columns
 * with one symmetric list of weights. blurImages picks the operations that need this and hands
 * them to blurImage, which builds the small image and calls blurLines once for rows and once for
 * columns. blurLines splits the lines among workers that run blurLine. Each of these stages rounds
 * its results through texel, so the float buffers hold 8-bit levels between passes.
 */
#include "ruvi/internal/raster/blur.hpp"

#include <algorithm>

#include "ruvi/internal/raster/image.hpp"
#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/team.hpp"

namespace ruvi::raster {

float texel(float v) { return static_cast<float>(to8(v)) / 255; }

// weights[0] belongs to the pixel itself and weights[j] to both neighbours at distance j. dst and
// src must not overlap, since later pixels still read the unblurred values of earlier ones.
void blurLine(std::span<float> dst, std::span<const float> src, std::span<const float> weights, float total,
              int64_t step, int64_t offset, int64_t n) {
  const int64_t r = static_cast<int64_t>(weights.size()) - 1;
  auto at = [&](int64_t i) { return static_cast<size_t>(offset + i * step); };
  for (int64_t i = 0; i < n; i++) {
    const size_t o = at(i);
    for (size_t ch = 0; ch < 4; ch++) {
      float acc = src[o + ch] * weights[0];
      // Away from the ends both taps of a pair exist, so the bounds checks can be skipped. With n
      // = 10 and r = 3 that holds for i from 3 to 6.
      if (i >= r && i + r < n) {
        for (int64_t j = 1; j <= r; j++)
          acc += (src[at(i - j) + ch] + src[at(i + j) + ch]) * weights[static_cast<size_t>(j)];
      } else {
        for (int64_t j = 1; j <= r; j++) {
          if (i - j >= 0) acc += src[at(i - j) + ch] * weights[static_cast<size_t>(j)];
          if (i + j < n) acc += src[at(i + j) + ch] * weights[static_cast<size_t>(j)];
        }
      }
      dst[o + ch] = texel(acc / total);
    }
  }
}

void blurLines(std::span<float> dst, std::span<const float> src, std::span<const float> weights, float total,
               int64_t step, int64_t stride, int64_t n, int64_t lines) {
  if (lines <= 0 || n <= 0 || weights.empty()) return;
  // One worker per 65536 weighted taps, up to the processors and 8.
  const int64_t taps = lines * n * (2 * static_cast<int64_t>(weights.size()) - 1);
  // For example, 64 lines of 300 pixels with 4 weights make 64 × 300 × 7 = 134400 taps, enough for
  // 2 workers. Small jobs divide to 0 and are raised to 1.
  const int64_t workers = std::max<int64_t>(std::min<int64_t>({cpuCount(), taps / 65536, kMaxMembers}), 1);
  auto some = [&](int64_t from, int64_t to) {
    for (int64_t l = from; l < to; l++) blurLine(dst, src, weights, total, step, l * stride, n);
  };
  if (workers == 1) {
    some(0, lines);
    return;
  }
  // One part per worker, run on the process-wide pool.
  const int64_t per = (lines + workers - 1) / workers;
  team t;
  // Rounding per up can leave fewer parts than workers: 9 lines for 8 workers give 2 lines a part
  // and 5 parts, the last cut to 1 line by the min.
  t.do_ = [&](int, int part) { some(part * per, std::min((part + 1) * per, lines)); };
  t.run(static_cast<int>(workers), static_cast<int>((lines + per - 1) / per));
}

std::unique_ptr<blurredImage> blurImage(const scene::Image& img, const scene::Rect& src, float sigma) {
  const scene::Backdrop b = scene::ImageBlur(src, img.W, img.H, sigma);
  const auto [w, h] = b.Size();
  auto out = std::make_unique<blurredImage>();
  out->img = std::make_shared<scene::Image>(w, h);
  out->src = b.ImageSrc(src);
  if (w <= 0 || h <= 0 || !drawable(&img)) {
    out->img->W = out->img->H = 0;
    return out;
  }
  const int64_t D = b.Down;
  const size_t len = static_cast<size_t>(w * h * 4);
  std::vector<float> first(len), second(len);
  // A block cut by the area's edge still divides by D × D, so its lacking pixels count as
  // transparent: with D = 2 and one column inside, opaque pixels come out at half alpha.
  const float scale = 1 / static_cast<float>(D * D);
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      float sum[4] = {0, 0, 0, 0};
      for (int64_t dy = 0; dy < D; dy++) {
        const int64_t sy = b.Area.Y0 + y * D + dy;
        if (sy >= b.Area.Y1) break;
        for (int64_t dx = 0; dx < D; dx++) {
          const int64_t sx = b.Area.X0 + x * D + dx;
          if (sx >= b.Area.X1) break;
          const uint8_t* p = img.Pix.data() + (sy * img.W + sx) * 4;
          for (int ch = 0; ch < 4; ch++) sum[ch] += static_cast<float>(p[ch]) / 255;
        }
      }
      float* q = first.data() + (y * w + x) * 4;
      for (int ch = 0; ch < 4; ch++) q[ch] = texel(sum[ch] * scale);
    }
  }
  if (b.Radius > 0) {
    // A tap further out than the longest line never lands on a texel, so the list
    // of weights stops there while the divisor sums the whole kernel. A divisor
    // above 510 × the weights that can land makes every texel round to 0; summing
    // further changes nothing, which bounds the work of a huge Blur.
    const int64_t reach = std::min(b.Radius, std::max(w, h) - 1);
    // For a single texel reach is 0 and the limit is 510: a weighted value of 1 over a larger
    // divisor stays below 1/510, half of one 8-bit step.
    const float zero = 510 * static_cast<float>(2 * reach + 1);
    std::vector<float> weights(static_cast<size_t>(reach) + 1);
    weights[0] = scene::BlurWeight(0, b.Sigma);
    float sides = 0;
    for (int64_t i = 1; i <= b.Radius && weights[0] + 2 * sides <= zero; i++) {
      const float wi = scene::BlurWeight(i, b.Sigma);
      if (i <= reach) weights[static_cast<size_t>(i)] = wi;
      sides += wi;
    }
    const float total = weights[0] + 2 * sides;
    if (total > zero) {
      std::fill(first.begin(), first.end(), 0.0f);
    } else {
      // The second pass writes back into first, where the result is read below whether or not a
      // pass ran. Step and stride swap between the calls to turn rows into columns.
      blurLines(second, first, weights, total, 4, 4 * w, w, h);  // rows
      blurLines(first, second, weights, total, 4 * w, 4, h, w);  // columns
    }
  }
  out->img->Pix.resize(len);
  for (size_t i = 0; i < len; i++) out->img->Pix[i] = to8(first[i]);
  return out;
}

blurredList blurImages(const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds) {
  blurredList list;
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    // Written as a negated comparison so that a NaN Blur is skipped too.
    if (op.Kind != scene::KindImage || !(op.Blur > 0) || !op.Image || op.Image->W == 0 || op.Image->H == 0) continue;
    if (i >= bounds.size() || !bounds[i].Overlaps(area)) continue;
    if (list.empty()) list.resize(s.Ops.size());
    list[i] = blurImage(*op.Image, op.Src, op.Blur);
  }
  return list;
}

}  // namespace ruvi::raster
