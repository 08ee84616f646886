#include "ruvi/internal/vec/rasterizer.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::vec {

void Rasterizer::Reset(int64_t w, int64_t h) {
  w_ = std::max<int64_t>(w, 0);
  h_ = std::max<int64_t>(h, 0);
  acc_.assign(static_cast<size_t>(w_ * h_), 0.0f);
  open_ = false;
}

void Rasterizer::MoveTo(float x, float y) {
  ClosePath();
  firstX_ = penX_ = x;
  firstY_ = penY_ = y;
  open_ = true;
}

void Rasterizer::LineTo(float x, float y) {
  float px = penX_, py = penY_;
  penX_ = x;
  penY_ = y;
  edge(px, py, x, y);
}

void Rasterizer::ClosePath() {
  if (!open_) return;
  LineTo(firstX_, firstY_);
  open_ = false;
}

void Rasterizer::QuadTo(float cx, float cy, float x, float y) {
  const float x0 = penX_, y0 = penY_;
  const float dx = x0 - 2 * cx + x, dy = y0 - 2 * cy + y;
  const float len2 = dx * dx + dy * dy;
  const double len = std::sqrt(static_cast<double>(len2));
  const int64_t n = std::clamp<int64_t>(CeilTo<int64_t>(std::sqrt(2 * len)), 1, 100);
  for (int64_t i = 1; i <= n; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1 - t;
    LineTo(u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y);
  }
}

void Rasterizer::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  const float x0 = penX_, y0 = penY_;
  const float d1x = x0 - 2 * c1x + c2x, d1y = y0 - 2 * c1y + c2y;
  const float d2x = c1x - 2 * c2x + x, d2y = c1y - 2 * c2y + y;
  const float m = std::max(d1x * d1x + d1y * d1y, d2x * d2x + d2y * d2y);
  const double root = std::sqrt(static_cast<double>(m));
  const int64_t n = std::clamp<int64_t>(CeilTo<int64_t>(std::sqrt(3 * root)), 1, 100);
  for (int64_t i = 1; i <= n; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1 - t;
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    LineTo(a * x0 + b * c1x + c * c2x + d * x, a * y0 + b * c1y + c * c2y + d * y);
  }
}

namespace {

constexpr float kNarrow = 4194304;  // 2^22

// Whole-number floor and ceiling of a float, as floats. Wide keeps every value
// (through double, saturating where it must); narrow takes values below 2^22 in
// magnitude, where truncation to an int is exact and cheap, and hands anything else
// (a crossing that rounding pushed out of range, infinity, NaN) to the wide way.
struct wideCells {
  static float floor(float v) { return static_cast<float>(std::floor(static_cast<double>(v))); }
  static float ceil(float v) { return static_cast<float>(std::ceil(static_cast<double>(v))); }
  static int64_t index(double cell) { return Saturate<int64_t>(cell); }
};
struct narrowCells {
  static float floor(float v) {
    if (!(std::fabs(v) < kNarrow)) return wideCells::floor(v);
    const auto t = static_cast<int32_t>(v);
    return static_cast<float>(static_cast<float>(t) > v ? t - 1 : t);
  }
  static float ceil(float v) {
    if (!(std::fabs(v) < kNarrow)) return wideCells::ceil(v);
    const auto t = static_cast<int32_t>(v);
    return static_cast<float>(static_cast<float>(t) < v ? t + 1 : t);
  }
  static int64_t index(double cell) {
    return std::fabs(cell) < kNarrow ? static_cast<int64_t>(cell) : wideCells::index(cell);
  }
};

}  // namespace

void Rasterizer::edge(float px, float py, float qx, float qy) {
  // Edges of ordinary drawings lie far inside the narrow range (the negated test also
  // sends NaN the wide way, in either coordinate).
  if (std::fabs(px) < kNarrow && std::fabs(qx) < kNarrow && std::fabs(py) < kNarrow && std::fabs(qy) < kNarrow) {
    edgeCells<narrowCells>(px, py, qx, qy);
  } else {
    edgeCells<wideCells>(px, py, qx, qy);
  }
}

template <class Cells>
void Rasterizer::edgeCells(float px, float py, float qx, float qy) {
  float dir = 1, xt = px, yt = py, xb = qx, yb = qy;
  if (py > qy) {
    dir = -1;
    xt = qx, yt = qy, xb = px, yb = py;
  }
  // The negated tests also reject NaN coordinates.
  // A mask without columns has no cell for anything (not even the folded column 0).
  if (w_ == 0 || !(yb - yt > 0) || !(yb > 0) || !(yt < static_cast<float>(h_))) return;
  const float dxdy = (xb - xt) / (yb - yt);
  float x = xt;
  float yf = static_cast<float>(std::floor(static_cast<double>(yt)));
  const double ybCeil = std::ceil(static_cast<double>(yb));
  const int64_t yMax = ybCeil >= static_cast<double>(h_) ? h_ : Saturate<int64_t>(ybCeil);
  if (yf < 0) {
    x = xt + (0 - yt) * dxdy;
    yt = 0;
    yf = 0;
  }
  const int64_t w = w_;
  for (int64_t y = Saturate<int64_t>(yf); y < yMax; y++) {
    const float fy = static_cast<float>(y);
    float* row = acc_.data() + y * w;
    // Adds v to a cell of the row: columns left of the mask fold into the first one,
    // columns right of it are dropped.
    auto add = [row, w](double cell, float v) {
      int64_t i = Cells::index(cell);
      if (i >= w) return;
      if (i < 0) i = 0;
      row[i] += v;
    };
    const float dy = std::min(fy + 1, yb) - std::max(fy, yt);
    const float xNext = x + dy * dxdy;
    const float d = dy * dir;
    const float x0 = std::min(x, xNext), x1 = std::max(x, xNext);
    const float x0i = Cells::floor(x0);
    const float x1i = Cells::ceil(x1);
    if (x1i <= x0i + 1) {
      const float m = 0.5f * (x + xNext) - x0i;
      add(x0i, d - d * m);
      add(static_cast<double>(x0i) + 1, d * m);
    } else {
      const float s = 1 / (x1 - x0);
      const float f0 = x0 - x0i;
      const float a0 = 0.5f * s * (1 - f0) * (1 - f0);
      const float f1 = x1 - x1i + 1;
      const float am = 0.5f * s * f1 * f1;
      add(x0i, d * a0);
      if (x1i == x0i + 2) {
        add(static_cast<double>(x0i) + 1, d * (1 - a0 - am));
      } else {
        const float a1 = s * (1.5f - f0);
        add(static_cast<double>(x0i) + 1, d * (a1 - a0));
        // The full cells between; those left of the mask all land in column 0, so
        // they are added at once, and those right of it are skipped.
        const float full = d * s;
        const double first = static_cast<double>(x0i) + 2, last = static_cast<double>(x1i) - 2;
        if (first < 0) {
          const double n = std::min(last, -1.0) - first + 1;
          if (n > 0) row[0] += static_cast<float>(n * full);
        }
        const int64_t lo = std::max<int64_t>(Cells::index(first), 0);
        const int64_t hi = std::min<int64_t>(Cells::index(last), w - 1);
        for (int64_t i = lo; i <= hi; i++) row[i] += full;
        const float a2 = a1 + s * (x1i - x0i - 3);
        add(static_cast<double>(x1i) - 1, d * (1 - a2 - am));
      }
      add(x1i, d * am);
    }
    x = xNext;
  }
}

void Rasterizer::Mask(std::span<uint8_t> dst, int64_t stride) { mask(dst, stride, false); }
void Rasterizer::MaskEvenOdd(std::span<uint8_t> dst, int64_t stride) { mask(dst, stride, true); }

void Rasterizer::mask(std::span<uint8_t> dst, int64_t stride, bool evenOdd) {
  ClosePath();
  if (stride < 0) return;
  const int64_t size = static_cast<int64_t>(dst.size());
  for (int64_t y = 0; y < h_; y++) {
    int64_t off;
    if (__builtin_mul_overflow(y, stride, &off) || off >= size) return;
    const int64_t n = std::min(w_, size - off);
    const float* row = acc_.data() + y * w_;
    uint8_t* out = dst.data() + off;
    float sum = 0;
    for (int64_t x = 0; x < n; x++) {
      sum += row[x];
      float a = std::fabs(sum);
      if (evenOdd) {
        a = a - 2 * static_cast<float>(Saturate<int64_t>(a / 2));
        if (a > 1) a = 2 - a;
      } else {
        a = std::min(a, 1.0f);
      }
      out[x] = Saturate<uint8_t>(a * 255 + 0.5f);
    }
  }
}

}  // namespace ruvi::vec
