/*
 * Sets up a renderer in two stages and switches its output format. New checks the binding, device
 * and layer, and hangs the layer under the host only once those checks have passed, so a failure
 * leaves the host untouched. initGPU adds the queue, sampler and placeholder texture later, on
 * request. SetWide settles whether wide output can work and builds its pipelines in formats[1],
 * while setLayerWide separately moves the layer itself between the two formats.
 */
#include "ruvi/internal/gpu/metal/renderer.hpp"

#include "base/log.hpp"
#include "ruvi/internal/gpu/shader.hpp"

namespace ruvi::metal {
namespace {

constexpr unsigned kStorageManaged = 1;
constexpr unsigned kFilterLinear = 1;
constexpr unsigned kAutoresizeWidthHeight = 2 | 16;

}  // namespace

base::Result<std::unique_ptr<Renderer>> New(Handle hostLayer, Options opts) {
  if (!hostLayer) return base::Fail(base::Errorf("metal: no layer"));
  if (auto st = load(); !st) return base::Fail(st.error());
  std::unique_ptr<Renderer> r(new Renderer());
  r->source_ = opts.Source.empty() ? std::string(gpu::ShaderSource()) : std::string(opts.Source);
  r->clock = opts.Clock ? std::move(opts.Clock) : [] { return std::chrono::steady_clock::now(); };
  r->ds.b.Classes = true;
  r->ds.b.Opaque = true;
  r->formats[0].format = kFormatSRGB;
  r->formats[1].format = kFormatWide;
  r->cur = &r->formats[0];

  base::Status st;
  pool([&] {
    r->device = reinterpret_cast<Handle>(platform().createSystemDefaultDevice());
    st = need(r->device, "Metal device",
              {"newCommandQueue", "newLibraryWithSource:options:error:", "newRenderPipelineStateWithDescriptor:error:",
               "newSamplerStateWithDescriptor:", "newTextureWithDescriptor:", "newBufferWithLength:options:"});
  });
  if (!st) {
    r->Release();
    return base::Fail(st.error());
  }
  pool([&] {
    const Handle cls = getClass("CAMetalLayer");
    Handle layer = cls ? send(send(cls, "alloc"), "init") : 0;
    if (!layer) {
      // This return only leaves the pool block, so the failure travels out in st and is handled
      // below it.
      st = base::Fail(base::Errorf("metal: no CAMetalLayer"));
      return;
    }
    st = need(layer, "CAMetalLayer",
              {"setDevice:", "setPixelFormat:", "setFramebufferOnly:", "setPresentsWithTransaction:", "setColorspace:",
               "setDrawableSize:", "setContentsScale:", "setFrame:", "setAutoresizingMask:", "nextDrawable"});
    if (!st) {
      // r->layer is not set yet, so Release could not give this layer back.
      release(layer);
      return;
    }
    send(layer, "setDevice:", {r->device});
    send(layer, "setPixelFormat:", {kFormatSRGB});
    send(layer, "setFramebufferOnly:", {0});
    // Optional, so it is asked about here instead of being required above; sending a message the
    // layer lacks would raise an Objective-C exception.
    if (respondsTo(layer, "setMaximumDrawableCount:")) send(layer, "setMaximumDrawableCount:", {3});
    send(layer, "setPresentsWithTransaction:", {1});
    r->synced = true;
    send(layer, "setColorspace:", {platform().srgb});
    send(layer, "setOpaque:", {0});
    send(layer, "setAutoresizingMask:", {kAutoresizeWidthHeight});
    send(hostLayer, "addSublayer:", {layer});
    r->layer = layer;
    r->superlayer = hostLayer;
  });
  if (!st) {
    r->Release();
    return base::Fail(st.error());
  }
  return r;
}

Renderer::~Renderer() {
  if (!released_) Release();
}

// The descriptor comes autoreleased, so callers need a pool around this; the texture returned is
// theirs to release. Pixels, when given, fill the whole of level 0.
Handle Renderer::newTexture(unsigned format, int w, int h, unsigned usage, const void* pixels,
                            std::size_t bytesPerRow) {
  const Handle desc = send(getClass("MTLTextureDescriptor"), "texture2DDescriptorWithPixelFormat:width:height:mipmapped:",
                           {format, u(w), u(h), 0});
  if (!desc) return 0;
  send(desc, "setUsage:", {usage});
  if (usage & kUsageRenderTarget) send(desc, "setStorageMode:", {kStorageManaged});
  const Handle tex = send(device, "newTextureWithDescriptor:", {desc});
  if (!tex || !pixels) return tex;
  const mtlRegion whole{0, 0, 0, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 1};
  sendTyped<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", whole, std::uint64_t{0}, pixels,
                  static_cast<std::uint64_t>(bytesPerRow));
  return tex;
}

base::Status Renderer::initGPU() {
  // queue is assigned only after all three objects exist, so a set queue means they are ready, and
  // a failed attempt leaves the fields at 0 for another try.
  if (queue) return {};
  Handle q = send(device, "newCommandQueue");
  if (!q) return base::Fail(base::Errorf("metal: no command queue"));
  Handle desc = send(send(getClass("MTLSamplerDescriptor"), "alloc"), "init");
  Handle smp = 0;
  if (desc) {
    send(desc, "setMinFilter:", {kFilterLinear});
    send(desc, "setMagFilter:", {kFilterLinear});
    smp = send(device, "newSamplerStateWithDescriptor:", {desc});
    release(desc);
  }
  static constexpr unsigned char kClear[4] = {0, 0, 0, 0};
  Handle tex = newTexture(kFormatRGBA8, 1, 1, kUsageShaderRead, kClear, 4);
  if (!tex || !smp) {
    release(tex);
    release(smp);
    release(q);
    return base::Fail(base::Errorf("metal: cannot create a texture"));
  }
  queue = q;
  sampler = smp;
  empty = tex;
  return {};
}

// The outcome is kept as a pipeline or as wideErr, so later calls answer from it and neither
// rebuild nor log again. The result is the state now in force, so switching off answers false.
bool Renderer::SetWide(bool on) {
  if (!on) {
    wide = false;
    return false;
  }
  formatState& fs = formats[1];
  if (fs.pipeline) {
    wide = !wideErr;
    return wide;
  }
  if (wideErr) {
    wide = false;
    return false;
  }
  // Assumed to fail until proven otherwise: without the color space this message stands, and a
  // pipeline attempt either clears it or puts its own error in its place.
  wideErr = base::Errorf("metal: no extended sRGB color space");
  if (platform().extendedSRGB) {
    base::Status st;
    pool([&] { st = makePipelines(fs); });
    if (st) {
      wideErr.reset();
    } else {
      wideErr = st.error();
    }
  }
  if (wideErr) base::Logf("{}: drawing the nearest sRGB colors", wideErr->Message());
  wide = !wideErr;
  return wide;
}

bool Renderer::setLayerWide(bool on) {
  if (layerWide == on || !layer) return false;
  // Format and color space change in one transaction, so the layer is not shown with one new and
  // the other old.
  transaction([&] {
    send(layer, "setPixelFormat:", {on ? kFormatWide : kFormatSRGB});
    send(layer, "setColorspace:", {on ? platform().extendedSRGB : platform().srgb});
  });
  layerWide = on;
  return true;
}

}  // namespace ruvi::metal
