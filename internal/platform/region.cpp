/*
 * Turns a screen rectangle into text blocks with a background and a text colour, and crops or
 * compares shots. GrabScreen makes the Shot, and the methods after it only read it. Rectangles
 * arrive in screen points; pixel() converts them to pixel positions and at() fetches the colours
 * there. Recognize has the lines read and grouped into blocks, then asks colors() for each block's
 * pair.
 */
#include "internal/platform/region.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zindrel::platform {
namespace {

constexpr double kMargin = 3;        // points around a block where the background is sampled
constexpr int kMinBox = 2;           // pixels; a smaller box is not sampled
constexpr int kRingSteps = 200;      // the ring's step is (width + height) / this
constexpr double kGridPoints = 4000;  // about this many samples inside a block
constexpr int kTextShare = 10;       // the farthest tenth of the samples makes the text colour
constexpr int kMinTextDist = 80;
constexpr int kLightLuma = 140;
constexpr RGBA kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
constexpr RGBA kDarkText{20, 20, 20, 255}, kLightText{240, 240, 240, 255};

// One sample inside a block: its colour and distance from the background.
struct px {
  RGBA c;
  int d = 0;
};

}  // namespace

base::Result<Shot> GrabScreen(const core::Rect& r) {
  // grabShot takes a centre and half sizes: X 100 with W 60 is passed as 130 and 30.
  auto s = grabShot(r.X + r.W / 2, r.Y + r.H / 2, r.W / 2, r.H / 2);
  if (!s) return base::Fail(s.error());
  return Shot(std::move(*s));
}

std::pair<int, int> Shot::pixel(double x, double y) const {
  const int w = s.img.Width, h = s.img.Height;
  // The upper limit is n itself, not n - 1, so a right or bottom edge can serve as an exclusive
  // loop end. In a 200 pixel shot of 400 points from 0, x = 150 gives 75 and x = 900 gives 200.
  auto conv = [](double v, int n) {
    return static_cast<int>(std::clamp(std::trunc(v), 0.0, static_cast<double>(n)));
  };
  const double px = s.frame.W > 0 ? w * (x - s.frame.X) / s.frame.W : 0;
  const double py = s.frame.H > 0 ? h * (y - s.frame.Y) / s.frame.H : 0;
  return {conv(px, w), conv(py, h)};
}

RGBA Shot::at(int x, int y) const {
  // A position outside the picture reads as opaque black, so callers need no bounds test of their
  // own.
  if (x < 0 || y < 0 || x >= s.img.Width || y >= s.img.Height) return RGBA{0, 0, 0, 255};
  const std::size_t i = static_cast<std::size_t>(y) * s.img.Stride + 4 * static_cast<std::size_t>(x);
  if (i + 4 > s.img.Pix.size()) return RGBA{0, 0, 0, 255};
  const std::uint8_t* p = s.img.Pix.data() + i;
  if (s.img.Format == ppocr::Format::BGRA) return RGBA{p[2], p[1], p[0], 255};
  return RGBA{p[0], p[1], p[2], 255};
}

// Each channel's median is taken separately, so the result may be a colour that no sample has.
// With four values the third smallest is chosen. nth_element reorders ch, which is why it is
// refilled for each channel.
RGBA medianColor(const std::vector<RGBA>& colors) {
  if (colors.empty()) return kWhite;
  std::vector<std::uint8_t> ch(colors.size());
  auto median = [&](std::uint8_t RGBA::*c) {
    for (std::size_t i = 0; i < colors.size(); ++i) ch[i] = colors[i].*c;
    auto mid = ch.begin() + static_cast<std::ptrdiff_t>(ch.size() / 2);
    std::nth_element(ch.begin(), mid, ch.end());
    return *mid;
  };
  return RGBA{median(&RGBA::R), median(&RGBA::G), median(&RGBA::B), 255};
}

int colorDist(const RGBA& a, const RGBA& b) {
  return std::abs(int(a.R) - int(b.R)) + std::abs(int(a.G) - int(b.G)) + std::abs(int(a.B) - int(b.B));
}

// The weights add up to 1000, which keeps the result within 0 to 255.
int luma(const RGBA& c) { return (299 * int(c.R) + 587 * int(c.G) + 114 * int(c.B)) / 1000; }

Shot::Colors Shot::colors(const core::Rect& r) const {
  auto [x0, y0] = pixel(r.X - kMargin, r.Y - kMargin);
  auto [x1, y1] = pixel(r.X + r.W + kMargin, r.Y + r.H + kMargin);
  if (x1 - x0 < kMinBox || y1 - y0 < kMinBox) return {kWhite, kBlack};

  // A box of 300 by 100 pixels gives a step of 2; small boxes would give 0 and loop forever
  // without the minimum of 1.
  const int step = std::max(((x1 - x0) + (y1 - y0)) / kRingSteps, 1);
  std::vector<RGBA> ring;
  for (int x = x0; x < x1; x += step) {
    ring.push_back(at(x, y0));
    ring.push_back(at(x, y1 - 1));
  }
  for (int y = y0; y < y1; y += step) {
    ring.push_back(at(x0, y));
    ring.push_back(at(x1 - 1, y));
  }
  // The median ignores stray pixels on the ring, such as a neighbouring letter, as long as they
  // are a minority.
  const RGBA bg = medianColor(ring);

  auto [ix0, iy0] = pixel(r.X, r.Y);
  auto [ix1, iy1] = pixel(r.X + r.W, r.Y + r.H);
  const double area = static_cast<double>(std::max(ix1 - ix0, 0)) * std::max(iy1 - iy0, 0);
  // An area of 400 by 160 pixels gives 64000 / 4000 = 16, so every fourth pixel is read in both
  // directions, 4000 samples in all.
  const int t = std::max(static_cast<int>(std::sqrt(area / kGridPoints)), 1);
  std::vector<px> samples;
  for (int y = iy0; y < iy1; y += t) {
    for (int x = ix0; x < ix1; x += t) {
      const RGBA c = at(x, y);
      samples.push_back(px{c, colorDist(c, bg)});
    }
  }
  std::stable_sort(samples.begin(), samples.end(), [](const px& a, const px& b) { return a.d > b.d; });
  const std::size_t n = std::max<std::size_t>(samples.size() / kTextShare, 1);
  // With 4000 samples n is 400, so a text colour is measured only if the 400th farthest sample is
  // at least 80 away from the background. Otherwise a dark or light default is chosen by the
  // background's brightness. The empty test must come first, since n is at least 1.
  if (samples.empty() || samples[n - 1].d < kMinTextDist) {
    return {bg, luma(bg) > kLightLuma ? kDarkText : kLightText};
  }
  int sum[3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    sum[0] += samples[i].c.R;
    sum[1] += samples[i].c.G;
    sum[2] += samples[i].c.B;
  }
  const int m = static_cast<int>(n);
  return {bg, RGBA{std::uint8_t(sum[0] / m), std::uint8_t(sum[1] / m), std::uint8_t(sum[2] / m), 255}};
}

base::Result<std::vector<Block>> Shot::Recognize(const core::Rect& r, const base::Context& ctx) const {
  auto rec = s.recognizeIn(r, ctx);
  if (!rec) return base::Fail(rec.error());
  std::vector<Block> blocks = regionBlocks(rec->Lines);
  for (Block& b : blocks) {
    auto c = colors(b.Rect);
    b.Bg = c.Bg;
    b.Fg = c.Fg;
  }
  return blocks;
}

RGBAImage Shot::Crop(const core::Rect& r) const {
  auto [x0, y0] = pixel(r.X, r.Y);
  auto [x1, y1] = pixel(r.X + r.W, r.Y + r.H);
  // The picture is at least 1 by 1, even for a rectangle that covers no pixels; the loops then
  // write nothing.
  RGBAImage out = RGBAImage::New(std::max(x1 - x0, 1), std::max(y1 - y0, 1));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const RGBA c = at(x, y);
      std::uint8_t* d = out.At(x - x0, y - y0);
      d[0] = c.R;
      d[1] = c.G;
      d[2] = c.B;
      d[3] = 255;
    }
  }
  return out;
}

bool Shot::Same(const Shot& other) const {
  const ppocr::Image &a = s.img, &b = other.s.img;
  if (a.Width != b.Width || a.Height != b.Height || a.Pix.size() != b.Pix.size()) return false;
  // memcmp is skipped for empty buffers, whose data() may be null.
  return a.Pix.empty() || std::memcmp(a.Pix.data(), b.Pix.data(), a.Pix.size()) == 0;
}

}  // namespace zindrel::platform
