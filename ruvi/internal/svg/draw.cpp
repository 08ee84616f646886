// Drawing a compiled document into an image: the view transform, a pooled
// renderer and its scratch layer, and the final blend over the image's pixels.
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "base/log.hpp"
#include "ruvi/internal/svg/render.hpp"

namespace ruvi::svg {

const base::Error ErrNoMemory("svg: not enough memory to draw the image");

namespace {

matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }

// Gives the layer and the renderer back on every way out.
class lease {
 public:
  lease() : r_(takeRenderer()) {}
  ~lease() {
    if (!r_) return;
    if (l_) r_->release(std::move(l_));
    giveRenderer(std::move(r_));
  }
  lease(const lease&) = delete;
  lease& operator=(const lease&) = delete;

  renderer& r() { return *r_; }
  layer& l() {
    if (!l_) l_ = r_->layer();
    return *l_;
  }
  // After a draw cut short: its layers and buffers are in no state to keep.
  void discard() {
    l_.reset();
    r_.reset();
  }

 private:
  std::unique_ptr<renderer> r_;
  std::unique_ptr<layer> l_;
};

}  // namespace

base::Status Doc::Draw(const Image& img, Color c, bool stretch) const {
  aspect fit = par;
  if (stretch) fit = {true, 0, 0, false};
  return draw(img, c,
       viewBoxTransform(view, fit, static_cast<double>(img.Width()),
                        static_cast<double>(img.Height())));
}

base::Status Doc::DrawRotated(const Image& img, Color c, double boxW, double boxH, double degrees) const {
  const double theta = std::numbers::pi * degrees / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const matrix F = viewBoxTransform(view, par, boxW, boxH);
  const matrix R{cs, sn, -sn, cs, 0, 0};
  const matrix m = translate(static_cast<double>(img.Width()) / 2, static_cast<double>(img.Height()) / 2)
                       .mul(R)
                       .mul(translate(-boxW / 2, -boxH / 2))
                       .mul(F);
  return draw(img, c, m);
}

base::Status Doc::draw(const Image& img, Color c, const matrix& m) const {
  const int64_t W = img.Width(), H = img.Height();
  if (W <= 0 || H <= 0 || !root) return {};
  int64_t rowBytes, last, need;
  if (__builtin_mul_overflow(W, int64_t{4}, &rowBytes) || img.Stride < rowBytes ||
      __builtin_mul_overflow(H - 1, img.Stride, &last) ||
      __builtin_add_overflow(last, rowBytes, &need) ||
      static_cast<uint64_t>(need) > img.Pix.size() ||
      __builtin_mul_overflow(rowBytes, H, &need)) {
    base::Fatalf("svg: a {}×{} image with stride {} and {} bytes of pixels: the stride must hold "
                 "a row of 4-byte pixels and the pixels every row",
                 W, H, img.Stride, img.Pix.size());
  }

  lease ls;
  renderer& r = ls.r();
  if (r.w != W || r.h != H) {
    r.w = W;
    r.h = H;
    r.free.clear();  // layers of another size are never reused
  }
  r.current = {c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0};
  // Every layer, mask and coverage buffer is taken before the image is touched, so
  // a draw that runs out of memory leaves the image as it was.
  try {
    r.node(*root, ls.l(), m, 1);
  } catch (const std::bad_alloc&) {
    ls.discard();
    return base::Fail(ErrNoMemory);
  }

  const layer& l = ls.l();
  const irect d = l.dirty;
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* s = l.pix.data() + (y * W + d.x0) * 4;
    uint8_t* o = img.Pix.data() + y * img.Stride + d.x0 * 4;
    for (int64_t x = d.x0; x < d.x1; x++, s += 4, o += 4) {
      if (s[3] == 255) {
        std::memcpy(o, s, 4);
      } else if (s[3] != 0) {
        over(o, s[0], s[1], s[2], s[3]);
      }
    }
  }
  return {};
}

}  // namespace ruvi::svg
