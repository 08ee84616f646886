#pragma once
// ui::Bitmap, a raster picture over one scene image (premultiplied RGBA), with the
// chain of halved copies that keeps strongly reduced drawings smooth; decoding of
// PNG, JPEG (EXIF orientation applied), GIF, BMP and WebP files; and ui::Canvas,
// an image recorded as a sub-scene and shown through a bitmap over it.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

struct Painter;

class Bitmap : public ImageSource, public std::enable_shared_from_this<Bitmap> {
 public:
  // Use NewBitmap, DecodeBitmap or a canvas.
  explicit Bitmap(std::shared_ptr<scene::Image> base);

  // Replaces the pixels. An image of the same size goes into the base image, whose
  // id stays and whose version rises (the levels are recomputed when next needed);
  // another size replaces the base image and drops the levels. A canvas's bitmap
  // ignores the call.
  void Update(scene::SourceImage src);
  std::pair<int64_t, int64_t> Size() const { return {w, h}; }
  std::pair<float, float> imageSize() const override { return {static_cast<float>(w), static_cast<float>(h)}; }
  // Shows enlarged pixels as sharp squares; answers the same bitmap.
  std::shared_ptr<Bitmap> Pixelated();

  // The image to sample at ratio source pixels per device pixel: the base below 2
  // (and for NaN or a canvas), else the level after floor(log2 ratio) halvings, or
  // the last one that could be made; levels are made or refreshed on demand.
  const std::shared_ptr<scene::Image>& smaller(float ratio);
  bool canvas() const { return img && img->Scene; }

  std::shared_ptr<scene::Image> img;
  int64_t w = 0, h = 0;
  std::vector<std::shared_ptr<scene::Image>> levels;  // entry i: the base halved i + 1 times
  size_t fresh = 0;  // leading levels that match the base pixels
  bool pixelated = false;
};

// A bitmap over src (taken over without copying when it is packed premultiplied
// RGBA at (0, 0)).
std::shared_ptr<Bitmap> NewBitmap(scene::SourceImage src);
// Decodes PNG, JPEG, GIF (its first frame), BMP or WebP bytes; a JPEG is turned by
// its EXIF orientation. The leading bytes pick the decoder; its error begins with the
// format ("png: ", "jpeg: ", "gif: ", "bmp: ", "webp: "), and anything else is
// "image: unknown format". A picture of more pixels than a bitmap may have, or than
// the file's bytes can describe in its format, is refused before it is decoded with
// "image: too large (W×H)...".
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const uint8_t> data);
// The most pixels DecodeBitmap lets a file of these bytes declare (0 when it does not
// know the format): what bounds the work and memory of decoding it.
int64_t mostPixels(std::span<const uint8_t> data);

// The 2 × 2 reduction: ceil(W / 2) × ceil(H / 2) pixels, each the rounded mean of
// its four sources (the last column or row counted twice at an odd edge).
std::shared_ptr<scene::Image> halve(const scene::Image& src);
void halveInto(scene::Image& dst, const scene::Image& src);

// The EXIF orientation of JPEG bytes, of a TIFF block; 0 when there is none or it
// cannot be read.
int exifOrientation(std::span<const uint8_t> data);
int tiffOrientation(std::span<const uint8_t> tiff);
// A new image: src turned by an EXIF orientation (1 to 8).
std::shared_ptr<scene::Image> orient(const scene::Image& src, int orientation);

// An offscreen canvas: drawing into it records a sub-scene that the renderer draws
// into a texture before the frame that shows it.
class Canvas {
 public:
  explicit Canvas(std::shared_ptr<scene::Image> image);

  const std::shared_ptr<ui::Bitmap>& Bitmap() const { return bm; }
  std::pair<int64_t, int64_t> Size() const { return {img->W, img->H}; }
  // Records what draw paints at scale 1; p is the painter of the window that shows
  // the canvas (its engine, text parameters and atlases).
  void Draw(Painter& p, const std::function<void(Painter&)>& draw) { this->draw(p, 1, draw); }
  void draw(Painter& p, float scale, const std::function<void(Painter&)>& draw);

  std::shared_ptr<scene::Image> img;
  std::shared_ptr<ui::Bitmap> bm;

 private:
  // The recording painter's list storage, kept between draws so that a canvas
  // recorded every frame (an effect layer) allocates nothing for it.
  std::vector<opaqueBox> under;
  std::vector<Rect> holes;
};

// A canvas of w × h device pixels (negative sizes count as 0).
std::shared_ptr<Canvas> NewCanvas(int64_t w, int64_t h);

struct node;
// The natural size in points of an image element's picture (zero without one) or
// of an icon at its font size (image.cpp); zero for other elements.
std::pair<float, float> intrinsicSize(const node* n);

}  // namespace ruvi::ui
