// Textures of what scenes refer to: the two glyph atlases (only changed rectangles are
// copied), images (once per version), canvases' render targets, gradient stops per
// frame slot, and the sweep that drops what is no longer used.
#include <algorithm>
#include <cstring>

#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/scene/atlas.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal {
namespace {

// Keeps GPU textures in step with their sources by comparing size, identity and version with what
// the last upload recorded. A match copies nothing, a new version is written into the existing
// texture once both frame slots are done, and a new size gets a new texture. Gradient stops go
// into the texture of the slot in use, with no wait here. Image lookups stamp the frame number by
// which sweep later measures age.
constexpr int kStopsWidth = 1024;

// Here pixels is the region's first pixel and bytesPerRow the stride of the source, which may be
// wider than w. The copy does not wait for the GPU, so callers must.
void replace(Handle tex, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const void* pixels,
             std::size_t bytesPerRow) {
  const mtlRegion r{static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, static_cast<std::uint64_t>(w),
                    static_cast<std::uint64_t>(h), 1};
  sendTyped<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", r, std::uint64_t{0}, pixels,
                  static_cast<std::uint64_t>(bytesPerRow));
}

// Whether the image holds the W × H × 4 bytes it claims.
bool hasPixels(const scene::Image& img) {
  // Signs are tested first: a negative size would become huge in the cast.
  return img.W > 0 && img.H > 0 && img.Pix.size() >= static_cast<std::size_t>(img.W) * static_cast<std::size_t>(img.H) * 4;
}

}  // namespace

void texture::release() {
  metal::release(tex);
  *this = texture();
}

void drawState::release() {
  for (int i = 0; i < 2; i++) {
    metal::release(instBufs[i]);
    instCaps[i] = 0;
    stops[i].release();
  }
  b = gpu::Builder();
}

// The reference lets release empty the slot itself, so a second wait returns at once. Status 5 is
// Metal's error state, and err keeps only the first failure.
void Renderer::waitSlot(int i) {
  Handle& cb = inflight[i];
  if (!cb) return;
  send(cb, "waitUntilCompleted");
  if (send(cb, "status") == 5 && !err) err = base::Errorf("metal: a frame failed: {}", describe(send(cb, "error")));
  release(cb);
}

base::Status Renderer::syncAtlas(texture& t, const scene::Atlas* a, unsigned format) {
  if (!a) return {};
  const auto bpp = static_cast<std::size_t>(a->BPP);
  const std::size_t row = bpp * static_cast<std::size_t>(a->W);
  // The atlas's identity is kept beside its generation: another atlas at the same
  // generation must not be mistaken for the one uploaded.
  if (t.tex && t.w == a->W && t.h == a->H && t.atlas == a->ID() && t.gen == a->Generation()) {
    std::vector<scene::IRect> rects;
    // True means the change log no longer reaches back to t.ver, so the whole atlas is copied.
    if (a->Changes(t.gen, t.ver, rects)) rects.assign(1, scene::IRect{0, 0, a->W, a->H});
    if (!rects.empty()) {
      // Written in place: no frame in flight may still read it.
      for (int i = 0; i < 2; i++) waitSlot(i);
      for (const scene::IRect& r : rects) {
        if (r.Empty()) continue;
        // With 1 byte per pixel and a width of 8, a rectangle at (2, 3) starts at byte 8 * 3 + 2 =
        // 26.
        replace(t.tex, r.X0, r.Y0, r.Dx(), r.Y1 - r.Y0, a->Pix.data() + bpp * static_cast<std::size_t>(a->W * r.Y0 + r.X0),
                row);
      }
    }
    t.ver = a->Version();
    return {};
  }
  // Cleared before the attempt, so after a failure tex is 0 and the next call tries again.
  t.release();
  if (a->W > 0 && a->H > 0 && a->Pix.size() >= row * static_cast<std::size_t>(a->H)) {
    t.tex = newTexture(format, static_cast<int>(a->W), static_cast<int>(a->H), kUsageShaderRead, a->Pix.data(), row);
  }
  if (!t.tex) return base::Fail(base::Errorf("metal: cannot create an atlas texture"));
  t.w = static_cast<int>(a->W);
  t.h = static_cast<int>(a->H);
  t.atlas = a->ID();
  t.gen = a->Generation();
  t.ver = a->Version();
  return {};
}

Handle Renderer::imageTexture(const std::shared_ptr<scene::Image>& img) {
  if (!img) return 0;
  if (img->Scene) {
    auto it = canvases.find(img->ID());
    return it == canvases.end() ? 0 : it->second.t.tex;
  }
  if (!hasPixels(*img)) return 0;
  const int w = static_cast<int>(img->W), h = static_cast<int>(img->H);
  const std::size_t row = 4 * static_cast<std::size_t>(w);
  auto it = images.find(img->ID());
  if (it == images.end() || it->second.w != w || it->second.h != h) {
    // Made before the old texture is released: if this fails, the cached entry stays intact.
    const Handle tex = newTexture(kFormatRGBA8, w, h, kUsageShaderRead, img->Pix.data(), row);
    if (!tex) return 0;
    texture& t = images[img->ID()];
    t.release();
    t.tex = tex;
    t.w = w;
    t.h = h;
    t.ver = img->Version();
    t.lastFrame = frame;
    return tex;
  }
  texture& t = it->second;
  if (t.ver != img->Version()) {
    for (int i = 0; i < 2; i++) waitSlot(i);
    replace(t.tex, 0, 0, w, h, img->Pix.data(), row);
    t.ver = img->Version();
  }
  t.lastFrame = frame;
  return t.tex;
}

// A stop is four floats and a row holds 1024 stops, so 1025 stops need (1025 + 1023) / 1024 = 2
// rows. The texture grows but does not shrink, and rows past those written keep older data. The
// resize pads the last row with zeros, because replace reads full rows.
base::Status Renderer::syncStops(drawState& d) {
  stopsTex = 0;
  const std::size_t n = d.b.Stops.size() / 4;
  if (n == 0) return {};
  const int rows = static_cast<int>((n + kStopsWidth - 1) / kStopsWidth);
  texture& t = d.stops[inUse];
  if (!t.tex || t.w != kStopsWidth || t.h < rows) {
    t.release();
    t.tex = newTexture(kFormatRGBA32Float, kStopsWidth, rows, kUsageShaderRead, nullptr, 0);
    if (!t.tex) return base::Fail(base::Errorf("metal: cannot create the texture of the stops of gradients"));
    t.w = kStopsWidth;
    t.h = rows;
  }
  d.b.Stops.resize(static_cast<std::size_t>(kStopsWidth) * static_cast<std::size_t>(rows) * 4, 0.0f);
  replace(t.tex, 0, 0, kStopsWidth, rows, d.b.Stops.data(), kStopsWidth * 4 * sizeof(float));
  stopsTex = t.tex;
  return {};
}

// An image used at frame 1 has age 239 at frame 240 and goes once its age exceeds kImageAge.
// Canvases ignore age and last as long as their image.
void Renderer::sweep() {
  for (auto it = images.begin(); it != images.end();) {
    if (frame - it->second.lastFrame <= kImageAge) {
      ++it;
      continue;
    }
    it->second.release();
    it = images.erase(it);
  }
  for (auto it = canvases.begin(); it != canvases.end();) {
    if (!it->second.canvas.expired()) {
      ++it;
      continue;
    }
    it->second.t.release();
    it->second.ds.release();
    it = canvases.erase(it);
  }
}

void Renderer::releaseTextures() {
  mask.release();
  color.release();
  for (auto& [id, t] : images) t.release();
  images.clear();
  for (auto& [id, c] : canvases) {
    c.t.release();
    c.ds.release();
  }
  canvases.clear();
  ds.release();
  for (texture& t : blurred) t.release();
  blurred.clear();
  used = 0;
  for (texture& t : blurTmp) t.release();
  for (formatState& fs : formats) {
    for (texture& t : fs.backdrop) t.release();
  }
  // Set after ds.release(), which replaces the builder and its flags.
  ds.b.Classes = true;
  ds.b.Opaque = true;
  stopsTex = 0;
}

}  // namespace ruvi::metal
