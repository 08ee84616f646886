// SVG icons and pictures: parsing with process-wide ids, icon elements, icon masks
// (rotation quantised to 1/16 degree, the 21-byte key, the text system's mask
// cache), and pictures in the window's cache (recycled by size, evicted after 30
// frames unused).
#include "ruvi/ui/paint/svg.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <xxhash.h>

#include "base/log.hpp"
#include "ruvi/internal/vec/saturate.hpp"
#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// Turns parsed SVG documents into scene ops by two routes. An icon becomes a tintable coverage
// mask: drawIcon fills the window's shared job, then asks the text system for the mask by key, and
// a miss calls back into rasterizeIcon, which reads that job. The job must therefore be complete
// before the request and its SVG alive until it returns. A picture is drawn in full colour into an
// image that the window keeps by document, size, tint and stretch, and eviction drops those left
// unused.
std::atomic<uint64_t> nextSVG{0};

// Limits each side of an unrotated icon or a placed picture; anything larger is not drawn. A
// rotated canvas may exceed it: 4096 × 4096 at 45 degrees needs 5796 a side.
constexpr int64_t kMaxIcon = 4096;

svg::Color svgColor(const Color& c) { return {c.R, c.G, c.B, c.A}; }

// The whole-pixel size of a snapped rectangle; 0 for none.
int64_t pixels(float v) { return vec::Saturate<int64_t>(v); }

}  // namespace

SVG::SVG(std::shared_ptr<const svg::Doc> d, uint64_t id) : doc(std::move(d)), id(id) {
  // A null document leaves the size at 0 × 0, which coreIcon and drawSVG check before dividing or
  // placing.
  if (doc) {
    w = static_cast<float>(doc->w);
    h = static_cast<float>(doc->h);
  }
}

base::Result<std::shared_ptr<SVG>> ParseSVG(std::string_view source) {
  auto d = svg::Parse(source);
  if (!d) return base::Fail(d.error());
  // fetch_add returns the old count, so the first id is 1. Parsing the same source twice gives two
  // ids, hence separate masks.
  return std::make_shared<SVG>(std::move(*d), nextSVG.fetch_add(1) + 1);
}

std::shared_ptr<SVG> MustParseSVG(std::string_view source) {
  auto s = ParseSVG(source);
  if (!s) base::Fatalf("ui: {}", s.error().Message());
  return std::move(*s);
}

node* coreIcon(context& c, std::shared_ptr<SVG> s) {
  node* n = c.newElement(kindIcon);
  // Must come before s is moved from. A height of 0 leaves the aspect unset rather than dividing
  // by it.
  if (s && s->h > 0) n->aspect = s->w / s->h;
  n->svg = std::move(s);
  return n;
}

Element Icon(Context& ctx, std::shared_ptr<SVG> icon) {
  return buildElement(ctx, [&](context& c) { return coreIcon(c, std::move(icon)); });
}

float quantiseRotation(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  // fmod keeps the sign of its input, so -90 stays -90 here and the next line makes it 270.
  double r = std::fmod(static_cast<double>(degrees), 360.0);
  if (r < 0) r += 360;
  float q = std::round(static_cast<float>(r) * 16) / 16;
  // Rounding can reach the full turn: 359.98 × 16 rounds to 5760, which is 360, and becomes 0.
  if (q >= 360) q = 0;
  return q;
}

std::pair<int64_t, int64_t> iconCanvas(int64_t w, int64_t h, float q) {
  if (q == 0) return {w, h};
  const double a = static_cast<double>(q) * std::numbers::pi / 180;
  const double s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
  int64_t cw = static_cast<int64_t>(std::ceil(static_cast<double>(h) * s + static_cast<double>(w) * c)) + 2;
  int64_t ch = static_cast<int64_t>(std::ceil(static_cast<double>(w) * s + static_cast<double>(h) * c)) + 2;
  // Centred on whole pixels: the margins on both sides are equal.
  if ((cw - w) % 2 != 0) cw++;
  if ((ch - h) % 2 != 0) ch++;
  return {cw, ch};
}

// ---- scratch and the mask callback ----

svg::Image svgs::canvasFor(int64_t w, int64_t h) {
  const size_t n = static_cast<size_t>(w * h * 4);
  if (canvas.size() < n) canvas.resize(n);
  // The buffer still holds the previous icon, so the used part is cleared. The returned image
  // views this buffer and is good only until the next call.
  std::fill_n(canvas.begin(), n, uint8_t{0});
  return {0, 0, w, h, 4 * w, std::span<uint8_t>(canvas.data(), n)};
}

text::maskBitmap svgs::rasterizeIcon() {
  text::maskBitmap m;
  const iconJob& j = job;
  if (!j.s || !j.s->doc || j.cw <= 0 || j.ch <= 0) return m;
  const svg::Image img = canvasFor(j.cw, j.ch);
  // Only alpha is kept below, so the drawing colour is arbitrary as long as it is opaque. The tint
  // is applied when the glyph is placed, which lets one mask serve every colour.
  const svg::Color black{0, 0, 0, 255};
  if (j.rotate != 0) {
    // The icon's own size is passed since the canvas is larger; without rotation the two are
    // equal.
    j.s->doc->DrawRotated(img, black, static_cast<double>(j.w), static_cast<double>(j.h), j.rotate);
  } else {
    j.s->doc->Draw(img, black, false);
  }
  // The text system keeps nothing of the returned bytes but copies them, so each
  // miss hands over a buffer of its own; a steady frame has no miss.
  m.w = j.cw;
  m.h = j.ch;
  m.pix.resize(static_cast<size_t>(j.cw * j.ch));
  for (size_t i = 0; i < m.pix.size(); i++) m.pix[i] = canvas[i * 4 + 3];
  return m;
}

size_t pictureHash::operator()(const pictureKey& k) const {
  uint64_t v = reinterpret_cast<uintptr_t>(k.s.get());
  // Width and height each fit 32 bits because drawSVG caps them at kMaxIcon.
  v = mix(v, static_cast<uint64_t>(k.w) << 32 | static_cast<uint32_t>(k.h));
  v = mix(v, uint64_t{k.color.R} | uint64_t{k.color.G} << 8 | uint64_t{k.color.B} << 16 |
                 uint64_t{k.color.A} << 24 | uint64_t{k.stretch} << 32);
  return static_cast<size_t>(v);
}

const std::shared_ptr<scene::Image>& svgs::picture(const pictureKey& k, uint64_t frame) {
  if (auto it = pictures.find(k); it != pictures.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  // Recycle an entry of another tint (an animated colour leaves one behind every
  // frame) rather than allocate.
  std::shared_ptr<scene::Image> img;
  for (auto it = pictures.begin(); it != pictures.end(); ++it) {
    const pictureKey& o = it->first;
    // Everything but the tint must match. An image already used this frame is left alone, since an
    // op in the current scene may show it.
    if (o.s == k.s && o.w == k.w && o.h == k.h && o.stretch == k.stretch && it->second.used != frame) {
      img = std::move(it->second.img);
      pictures.erase(it);
      // Drawing goes over what is there, so the old tint's pixels must be wiped first.
      std::fill(img->Pix.begin(), img->Pix.end(), uint8_t{0});
      break;
    }
  }
  if (!img) img = scene::NewImageRGBA(k.w, k.h);
  if (k.s->doc) k.s->doc->Draw({0, 0, k.w, k.h, 4 * k.w, img->Pix}, svgColor(k.color), k.stretch);
  img->Changed();
  return pictures.insert_or_assign(k, ui::picture{std::move(img), frame}).first->second.img;
}

void svgs::evict(uint64_t frame) {
  // A picture last used in frame 10 survives frame 40 and goes in frame 41. The subtraction is
  // unsigned, so frame must not be behind the last use.
  std::erase_if(pictures, [&](const auto& e) { return frame - e.second.used > 30; });
}

void engine::evictPictures() { svgs.evict(frame); }

// ---- drawing ----

void Painter::Icon(const std::shared_ptr<SVG>& s, Rect r, Color c) { drawIcon(s, r, c, 0); }

void Painter::drawIcon(const std::shared_ptr<SVG>& sv, Rect r, Color c, float rotate) {
  if (!sv || c.A == 0 || !rt || !rt->text || !s) return;
  // The margin lets a rotated icon, whose corners reach outside r, still count as visible.
  if (!visible(r, r.W + r.H)) return;
  const scene::Rect sr = snap(r);
  const int64_t w = pixels(sr.W), h = pixels(sr.H);
  if (w <= 0 || h <= 0 || w > kMaxIcon || h > kMaxIcon) return;
  const float q = quantiseRotation(rotate);
  const auto [cw, ch] = iconCanvas(w, h, q);

  ui::svgs& sc = rt->svgs;
  iconJob& job = sc.job;
  job.s = sv.get();
  job.w = w, job.h = h, job.cw = cw, job.ch = ch;
  job.rotate = q;
  // The callback holds a reference to this svgs record, so the record must not move while the job
  // lives.
  if (!job.draw) job.draw = [&sc] { return sc.rasterizeIcon(); };

  static_assert(std::endian::native == std::endian::little, "key bytes are little-endian");
  // 1 tag byte, 8 of id, and 4 each for width, height and rotation make 21. Copying them one by
  // one keeps struct padding out of the hash.
  uint8_t key[21];
  key[0] = 's';
  const uint32_t w32 = static_cast<uint32_t>(w), h32 = static_cast<uint32_t>(h), q32 = std::bit_cast<uint32_t>(q);
  std::memcpy(key + 1, &sv->id, 8);
  std::memcpy(key + 9, &w32, 4);
  std::memcpy(key + 13, &h32, 4);
  std::memcpy(key + 17, &q32, 4);
  const uint64_t k = XXH3_64bits_withSeed(key, sizeof key, defaults().iconSeed);
  const text::GlyphImage img = rt->text->Mask(k, job.draw);
  // The pointer is only borrowed for the Mask call; clearing it leaves nothing dangling if the SVG
  // is freed later.
  job.s = nullptr;
  if (!img.OK) return;

  // Shifts the larger canvas so the icon stays centred: 24 pixels on a canvas of 36 start 6
  // further left and up.
  scene::Op op = maskGlyph(img, sr.X - static_cast<float>((cw - w) / 2), sr.Y - static_cast<float>((ch - h) / 2),
                           c.Alpha(opacity));
  add(std::move(op));
}

void Painter::drawSVG(const std::shared_ptr<SVG>& sv, Rect r, Fit fit, bool gray, const std::array<float, 4>& rad,
                      Color tint) {
  if (!sv || !rt || !s || !(sv->w > 0) || !(sv->h > 0) || !visible(r, 0)) return;
  const Rect placed = fitPlacement(r, sv->w, sv->h, fit);
  const scene::Rect sr = snap(placed);
  const int64_t w = pixels(sr.W), h = pixels(sr.H);
  if (w <= 0 || h <= 0 || w > kMaxIcon || h > kMaxIcon) return;

  // A document that ignores the tint gets an all-zero colour, so different tints share one
  // picture.
  const pictureKey key{sv, w, h, sv->doc && sv->doc->current ? tint.SRGB() : Color{}, fit == 2};
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = sr;
  op.Radii = radii(rad);
  op.Continuous = true;
  op.Image = rt->svgs.picture(key, rt->frame);
  op.Src = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  op.Grayscale = gray;
  op.Opacity = opacity;
  // These fits can spill past r, so the op is cut to the overlap. Picture pixels map 1:1 to device
  // pixels: placed at 0 to 200 in a box from 50 to 150, the source starts at 50 and is 100 wide.
  // No overlap gives an op of zero size.
  if (fit == 1 || fit >= 4) {
    const scene::Rect er = snap(r);
    const float x0 = std::max(sr.X, er.X), y0 = std::max(sr.Y, er.Y);
    const float x1 = std::min(sr.X + sr.W, er.X + er.W), y1 = std::min(sr.Y + sr.H, er.Y + er.H);
    const scene::Rect in = x0 < x1 && y0 < y1 ? scene::Rect{x0, y0, x1 - x0, y1 - y0} : scene::Rect{x0, y0, 0, 0};
    op.Rect = in;
    op.Src = {in.X - sr.X, in.Y - sr.Y, in.W, in.H};
  }
  add(std::move(op));
}

// The engine's icon scratch and picture cache (engine.hpp).
svgs* newRecord(svgs*) { return new svgs(); }
void deleteRecord(svgs* p) noexcept { delete p; }

}  // namespace ruvi::ui
