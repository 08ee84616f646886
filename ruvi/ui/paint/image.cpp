// Images in elements: the fit geometry, the bitmap level chosen by density, the
// image op of element content, of Painter::Image and of Painter::ImageRegion, and
// the natural size of image and icon leaves.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {

// Places the whole image centred in the box, so with cover or natural size the result can reach
// past it. Fit 0 contains, 1 covers, 2 stretches, 3 contains without enlarging, and other values
// keep the natural size. For 100 × 50 in a 50 × 50 box the ratios are 0.5 and 1, so contain gives
// 50 × 25 at y 12.5.
Rect fitPlacement(Rect box, float iw, float ih, Fit fit) {
  if (fit == 2) return box;
  const float rx = box.W / iw, ry = box.H / ih;
  float k = 1;
  if (fit == 0) {
    k = std::min(rx, ry);
  } else if (fit == 1) {
    k = std::max(rx, ry);
  } else if (fit == 3) {
    k = std::min(std::min(rx, ry), 1.0f);
  }
  const float fw = iw * k, fh = ih * k;
  return {box.X + (box.W - fw) * 0.5f, box.Y + (box.H - fh) * 0.5f, fw, fh};
}

// Cuts the placement to the box and gives the visible part as fractions of the image, which hold
// for whatever level is drawn. Covering 50 × 50 with 100 × 50 places it at x -25, so u is 25 / 100
// = 0.25 and uw is 0.5.
fitted fitIn(Rect box, float iw, float ih, Fit fit) {
  if (fit == 2) return {box.X, box.Y, box.W, box.H, 0, 0, 1, 1};
  const Rect p = fitPlacement(box, iw, ih, fit);
  const float ox = p.X, oy = p.Y, fw = p.W, fh = p.H;
  const float left = std::max(ox, box.X), top = std::max(oy, box.Y);
  const float right = std::min(ox + fw, box.X + box.W), bottom = std::min(oy + fh, box.Y + box.H);
  // Also empty for NaN edges.
  if (!(left < right) || !(top < bottom)) return {left, top, 0, 0, 0, 0, 0, 0};
  return {left, top, right - left, bottom - top, (left - ox) / fw, (top - oy) / fh, (right - left) / fw,
          (bottom - top) / fh};
}

void Painter::drawBitmap(Bitmap& b, Rect box, Fit fit, const std::array<float, 4>& rad, bool gray) {
  if (!s) return;
  const float iw = static_cast<float>(b.w), ih = static_cast<float>(b.h);
  const fitted f = fitIn(box, iw, ih, fit);
  if (!(f.w > 0) || !(f.h > 0)) return;
  // Source pixels per device pixel on the less reduced axis: 400 pixels shown 100 wide at scale 2
  // give 2. Taking the smaller ratio keeps the level sharp enough for both axes.
  const float m = std::min(iw * f.uw / (scale * f.w), ih * f.vh / (scale * f.h));
  const std::shared_ptr<scene::Image>& level = b.smaller(m);
  if (!level) return;
  const float lw = static_cast<float>(level->W), lh = static_cast<float>(level->H);
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = snap({f.x, f.y, f.w, f.h});
  op.Radii = radii(rad);
  op.Continuous = true;
  op.Image = level;
  op.Src = {f.u * lw, f.v * lh, f.uw * lw, f.vh * lh};
  // Hard pixel edges are kept only at natural size or enlarged; a reduced bitmap is sampled
  // smoothly.
  op.Pixelated = b.pixelated && m <= 1;
  op.Grayscale = gray;
  op.Opacity = opacity;
  add(std::move(op));
}

void Painter::image(node* n) {
  const Rect box = n->contentBox();
  if (n->svg) {
    drawSVG(n->svg, box, n->fit, n->gray, n->radius, n->resolvedText().ts.color);
  } else if (n->image && n->image->w != 0 && n->image->h != 0) {
    drawBitmap(*n->image, box, n->fit, n->radius, n->gray);
  }
}

void Painter::Image(const std::shared_ptr<ImageSource>& src, Rect r, Fit fit) {
  if (!src) return;
  if (auto* b = dynamic_cast<Bitmap*>(src.get())) {
    // A zero side would make fitPlacement divide by zero.
    if (b->w > 0 && b->h > 0) drawBitmap(*b, r, fit, {}, false);
  } else if (auto sv = std::dynamic_pointer_cast<SVG>(src)) {
    Color text;
    if (rt) text = rt->c.theme ? rt->c.theme->Text : rt->theme.Text;
    drawSVG(sv, r, fit, false, {}, text);
  }
}

void Painter::ImageRegion(const std::shared_ptr<Bitmap>& b, Rect src, Rect dst, const ImageOptions& opts) {
  if (!s || !b || b->w == 0 || b->h == 0 || !(dst.W > 0) || !(dst.H > 0) || !visible(dst, 1)) return;
  // An empty source rectangle stands for the whole bitmap.
  if (!(src.W > 0) || !(src.H > 0)) src = {0, 0, static_cast<float>(b->w), static_cast<float>(b->h)};
  const float m = std::min(src.W / (dst.W * scale), src.H / (dst.H * scale));
  const std::shared_ptr<scene::Image>& level = b->smaller(m);
  if (!level) return;
  // The source is given in pixels of the full bitmap and has to follow the chosen level: 40 wide
  // drawn from a level 10 wide gives kx = 0.25.
  const float kx = static_cast<float>(level->W) / static_cast<float>(b->w);
  const float ky = static_cast<float>(level->H) / static_cast<float>(b->h);
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Image = level;
  op.Src = {src.X * kx, src.Y * ky, src.W * kx, src.H * ky};
  // A flip starts at the far edge and runs backwards, so x 4 with width 10 becomes x 14 with width
  // -10.
  if (opts.FlipX) op.Src.X += op.Src.W, op.Src.W = -op.Src.W;
  if (opts.FlipY) op.Src.Y += op.Src.H, op.Src.H = -op.Src.H;
  if (!(opts.Tint == Color{})) op.Color = opts.Tint.scene();
  // Under a transform the local edges are not the final pixel edges, so the rectangle is scaled
  // but not snapped.
  op.Rect = transform.Set ? scene::Rect{dst.X * scale, dst.Y * scale, dst.W * scale, dst.H * scale} : snap(dst);
  op.Pixelated = b->pixelated && m <= 1;
  op.Opacity = opacity;
  add(std::move(op));
}

std::pair<float, float> intrinsicSize(const node* n) {
  switch (n->kind) {
    case kindImage:
      if (n->image) return {static_cast<float>(n->image->w), static_cast<float>(n->image->h)};
      if (n->svg) return {n->svg->w, n->svg->h};
      return {0, 0};
    case kindIcon: {
      const float fs = n->resolvedText().ts.size;
      // An icon is as high as the font size and keeps its proportions: 24 × 12 at size 13 gives 26
      // × 13.
      if (n->svg && n->svg->h > 0) return {n->svg->w * fs / n->svg->h, fs};
      return {fs, fs};
    }
    default:
      return {0, 0};
  }
}

}  // namespace ruvi::ui
