/*
 * Creates images and canvases with unique ids, manages the lists of a frame's scene, and computes
 * the shared radius, text coverage, blur and colour values. A scene is reset, filled by appending
 * to its lists, and then read through checked lookups that return nothing for a bad index or
 * range. Canvases are images that own a sub-scene, so scenes nest, and the canvas walk delivers
 * inner ones before those that show them. The id counter is the only state shared between calls on
 * different objects.
 */
#include "ruvi/internal/scene/scene.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ruvi/internal/gamut/gamut.hpp"

namespace ruvi::scene {

namespace {

// One process-wide counter for every image and canvas: ids are never reused.
std::atomic<uint64_t> nextImageID{0};

// Negative sizes count as 0, so a -3 × 2 image needs no bytes.
size_t byteCount(int64_t w, int64_t h) {
  return static_cast<size_t>(std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0) * 4);
}

// One straight RGBA pixel premultiplied (s and d may be the same pixel).
void premultiplied(const uint8_t* s, uint8_t* d) {
  // Adding 127 rounds to the nearest value: 128 at alpha 128 gives (16384 + 127) / 255 = 64.
  // Working in place is possible because each channel reads only its own byte and the alpha, which
  // does not change.
  for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>((s[c] * s[3] + 127) / 255);
  d[3] = s[3];
}

}  // namespace

// Adding 1 makes the first id 1, so 0 is not handed out. Pix stays empty here; the functions below
// fill it where pixels are wanted.
Image::Image(int64_t w, int64_t h) : W(w), H(h), id_(nextImageID.fetch_add(1) + 1) {}

void Image::Resize(int64_t w, int64_t h) {
  W = w;
  H = h;
  const size_t n = byteCount(w, h);
  if (Pix.capacity() >= n) {
    // Bytes keep their offsets, not their pixel positions, so a new width gives the old contents a
    // different row layout.
    Pix.resize(n);  // keeps the old bytes it still holds
  } else {
    Pix.assign(n, 0);
  }
  version_++;
}

std::shared_ptr<Image> NewImageRGBA(int64_t w, int64_t h) {
  auto img = std::make_shared<Image>(w, h);
  img->Pix.assign(byteCount(w, h), 0);
  return img;
}

std::shared_ptr<Image> NewCanvas(int64_t w, int64_t h) {
  auto img = std::make_shared<Image>(w, h);
  img->Scene = std::make_shared<Scene>();
  img->Scene->Width = w;
  img->Scene->Height = h;
  img->Scene->Scale = 1;
  return img;
}

std::shared_ptr<Image> NewImage(SourceImage src) {
  const int64_t w = std::max<int64_t>(src.MaxX - src.MinX, 0);
  const int64_t h = std::max<int64_t>(src.MaxY - src.MinY, 0);
  auto img = std::make_shared<Image>(w, h);
  // Packed RGBA at (0, 0), premultiplied or not, is taken over and premultiplied in
  // place: a decoded picture is then held once while it becomes an image.
  if ((src.Fmt == SourceImage::RGBA || src.Fmt == SourceImage::NRGBA) && src.MinX == 0 && src.MinY == 0 &&
      src.Stride == 4 * w && src.Pix.size() >= byteCount(w, h)) {
    // The source may be longer than needed; the resize below cuts the tail off without moving the
    // buffer.
    img->Pix = std::move(src.Pix);
    img->Pix.resize(byteCount(w, h));
    if (src.Fmt == SourceImage::NRGBA)
      for (size_t i = 0; i < img->Pix.size(); i += 4) premultiplied(&img->Pix[i], &img->Pix[i]);
    return img;
  }
  img->Pix.assign(byteCount(w, h), 0);
  const int64_t bpp = src.Fmt == SourceImage::Gray ? 1 : 4;
  const int64_t size = static_cast<int64_t>(src.Pix.size());
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      // Offsets count from the corner of the bounds, so Pix starts with the pixel at (MinX, MinY)
      // whatever those values are.
      const int64_t off = y * src.Stride + x * bpp;
      if (off < 0 || off + bpp > size) continue;  // missing source pixels stay transparent
      const uint8_t* s = src.Pix.data() + off;
      uint8_t* d = img->Pix.data() + (y * w + x) * 4;
      switch (src.Fmt) {
        case SourceImage::RGBA:
          std::copy(s, s + 4, d);
          break;
        case SourceImage::NRGBA:
          premultiplied(s, d);
          break;
        case SourceImage::Gray:
          d[0] = d[1] = d[2] = s[0];
          d[3] = 255;
          break;
      }
    }
  }
  return img;
}

void Scene::Reset(int64_t width, int64_t height, scene::Color clear) {
  Width = width;
  Height = height;
  Clear = clear;
  // clear() destroys the entries (so no image or effect stays referenced) and
  // keeps the storage.
  Ops.clear();
  Glyphs.clear();
  Stops.clear();
  Effects.clear();
  Words.clear();
  Wide.clear();
  Canvases.clear();
}

// The range holds a start and a count, not a pointer, so it survives growth of Words but not
// Reset. Two calls for 2 words on an empty arena give {0, 2} and {2, 2}.
WordRange Scene::AppendWords(uint32_t n) {
  const auto start = static_cast<uint32_t>(Words.size());
  Words.resize(Words.size() + n, 0);
  return {start, n};
}

namespace {

// Visits one canvas: first every canvas its own sub-scene shows, then the canvas.
// Plain recursion (no std::function) keeps a frame without canvases free of
// allocation.
void visitCanvas(const std::shared_ptr<Image>& img, std::vector<const Image*>& seen,
                 const std::function<void(const std::shared_ptr<Image>&)>& fn) {
  if (!img || !img->Scene || std::find(seen.begin(), seen.end(), img.get()) != seen.end()) return;
  // Marking the canvas before descending ends cycles. If A shows B and B shows A, a walk from A
  // finds A already seen inside B, then delivers B and A. In a cycle one canvas therefore comes
  // before something it shows.
  seen.push_back(img.get());
  // Only what the sub-scene's operations and effects show is followed; its own Canvases list is
  // not.
  img->Scene->eachShown([&](const std::shared_ptr<Image>& c) { visitCanvas(c, seen, fn); });
  fn(img);
}

}  // namespace

void Scene::EachCanvas(const std::function<void(const std::shared_ptr<scene::Image>&)>& fn) const {
  // One list serves both passes, so a canvas that is listed and also shown is delivered once.
  std::vector<const scene::Image*> seen;
  for (const auto& c : Canvases) visitCanvas(c, seen, fn);
  eachShown([&](const std::shared_ptr<scene::Image>& c) { visitCanvas(c, seen, fn); });
}

// A range that runs past the end is refused whole, not shortened. The view becomes invalid when
// Glyphs reallocates or is cleared.
std::span<const Glyph> Scene::GlyphsOf(int64_t start, int64_t end) const {
  const int64_t n = static_cast<int64_t>(Glyphs.size());
  if (start < 0 || end > n || start >= end) return {};
  return std::span<const Glyph>(Glyphs).subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

const EffectOp* Scene::EffectAt(int64_t i) const {
  if (i < 0 || i >= static_cast<int64_t>(Effects.size())) return nullptr;
  return &Effects[static_cast<size_t>(i)];
}

std::span<const Stop> Scene::StopsOf(const Op& op) const {
  const int64_t first = op.Stops[0], end = op.Stops[1];
  if (first < 0 || end > static_cast<int64_t>(Stops.size()) || first >= end) return {};
  return std::span<const Stop>(Stops).subspan(static_cast<size_t>(first),
                                              static_cast<size_t>(std::min(end - first, kMaxStops)));
}

// Index 0 means no wide colour, which is what a zero-initialised op or glyph carries.
const WideColors* Scene::WideAt(uint16_t index) const {
  if (index == 0 || index > Wide.size()) return nullptr;
  return &Wide[index - 1];
}

bool HasBorder(const std::array<float, 4>& w) {
  return w[0] > 0 || w[1] > 0 || w[2] > 0 || w[3] > 0;
}

// One factor scales all four radii, so their proportions stay. Radii of 20 in a 100 × 20 box need
// 40 along the short side, so the factor is 0.5 and each becomes 10.
std::array<float, 4> FitRadii(const Rect& r, const std::array<float, 4>& rad) {
  float f = 1;
  const float sides[4][2] = {{rad[0] + rad[1], r.W}, {rad[2] + rad[3], r.W},
                             {rad[3] + rad[0], r.H}, {rad[2] + rad[1], r.H}};
  for (const auto& s : sides)
    if (s[0] > s[1] && s[0] > 0) f = std::min(f, s[1] / s[0]);
  std::array<float, 4> out;
  for (int i = 0; i < 4; i++) {
    const float v = rad[i] * f;
    out[i] = v > 0 ? v : 0;  // negatives and NaN become 0
  }
  return out;
}

// The sign carries the continuous flag; a radius of 0 cannot carry it, as -0 compares equal to 0.
std::array<float, 4> Corners(const Rect& r, const std::array<float, 4>& radii, bool continuous) {
  auto out = FitRadii(r, radii);
  if (continuous)
    for (float& v : out) v = -v;
  return out;
}

// Takes the signed form from Corners as well: one negative radius marks the whole box, sizes are
// computed from absolute values, and the sign returns at the end. Radii of 10 with borders 2, 4,
// 2, 4 lose the wider adjacent border and become 6.
std::pair<Rect, std::array<float, 4>> InnerRadii(const Rect& r, const std::array<float, 4>& radii,
                                                 const std::array<float, 4>& b) {
  const Rect in{r.X + b[3], r.Y + b[0], r.W - b[1] - b[3], r.H - b[0] - b[2]};
  bool neg = false;
  for (float v : radii) neg = neg || v < 0;
  // Adjacent borders of each corner: TL top+left, TR top+right, BR bottom+right, BL bottom+left.
  const float adj[4] = {std::max(b[0], b[3]), std::max(b[0], b[1]), std::max(b[2], b[1]),
                        std::max(b[2], b[3])};
  std::array<float, 4> ir;
  for (int i = 0; i < 4; i++) ir[i] = std::max(std::fabs(radii[i]) - adj[i], 0.0f);
  // Borders wider than the box give it a negative size; the fitting then turns the radii into 0.
  ir = FitRadii(in, ir);
  if (neg)
    for (float& v : ir) v = -v;
  return {in, ir};
}

namespace {

// The contrast depends on the text's brightness: full up to 0.5, none from 0.75, and 0.6 of it at
// 0.6. The boost is added regardless.
float contrastBoost(float contrast, float boost, float r, float g, float b) {
  return boost + contrast * std::clamp(3 - 4 * (0.30f * r + 0.59f * g + 0.11f * b), 0.0f, 1.0f);
}

// Both steps leave coverage 0 and 1 unchanged: the first is a curve through those points, and the
// gamma term has the factor A × (1 - A). With k = 1 and no gamma, 0.5 becomes 1 / 1.5 = 0.667.
float correct(float a, float k, float f, const std::array<float, 4>& gm) {
  const float A = a * (k + 1) / (a * k + 1);
  return std::clamp(A + A * (1 - A) * ((gm[0] * f + gm[1]) * A + (gm[2] * f + gm[3])), 0.0f, 1.0f);
}

}  // namespace

float TextCoverage(float a, float contrast, float boost, float r, float g, float b,
                   const std::array<float, 4>& gamma) {
  const float k = contrastBoost(contrast, boost, r, g, b);
  return correct(a, k, 0.25f * r + 0.5f * g + 0.25f * b, gamma);
}

std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, float contrast, float boost,
                                      float r, float g, float b, const std::array<float, 4>& gamma) {
  // The contrast comes from the whole colour, while the gamma step uses each channel's own
  // component, so equal coverages can come out different.
  const float k = contrastBoost(contrast, boost, r, g, b);
  return {correct(a[0], k, r, gamma), correct(a[1], k, g, gamma), correct(a[2], k, b, gamma)};
}

Backdrop ImageBlur(const Rect& src, int64_t w, int64_t h, float sigma) {
  // Only the blur values, which follow from sigma, are wanted from this call; the empty area is
  // replaced by the image's own.
  Backdrop b = BackdropOf(Rect{}, sigma, 0, 0);
  b.Area = ImageArea(src, w, h);
  return b;
}

float toLinear(float v) {
  if (v <= 0.04045f) return v / 12.92f;
  return static_cast<float>(std::pow(static_cast<double>((v + 0.055f) / 1.055f), 2.4));
}

std::array<float, 3> Oklab(scene::Color c) {
  const float r = toLinear(static_cast<float>(c.R) / 255);
  const float g = toLinear(static_cast<float>(c.G) / 255);
  const float b = toLinear(static_cast<float>(c.B) / 255);
  // Entries are narrowed to float before multiplying and summed left to right; changing either can
  // alter the last bits of the result. The matrices are read as three rows of three.
  auto row = [](const double* m, float x, float y, float z) {
    return (static_cast<float>(m[0]) * x + static_cast<float>(m[1]) * y) + static_cast<float>(m[2]) * z;
  };
  auto cbrt = [](float v) { return static_cast<float>(std::cbrt(static_cast<double>(v))); };
  const double* lms = gamut::kLinearToLMS;
  const double* lab = gamut::kLMSToOklab;
  const float l = cbrt(row(lms, r, g, b)), m = cbrt(row(lms + 3, r, g, b)), s = cbrt(row(lms + 6, r, g, b));
  return {row(lab, l, m, s), row(lab + 3, l, m, s), row(lab + 6, l, m, s)};
}

}  // namespace ruvi::scene
