// The frame: the layer sized to the scene, presentation in a Core Animation transaction
// when the layer changes or holes show the views below, a frame skipped to catch up
// with the display, two frame slots, canvases before the scene, the sticky failure of
// a frame on the GPU; and the idle trim on a main run-loop timer that gives back GPU
// memory 2 s after the last frame, and Release.
#include <string>

#include "base/block.hpp"
#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kStatusCompleted = 4, kStatusError = 5;
constexpr double kPark = 1e9;  // seconds: a fire date that never comes
constexpr std::chrono::duration<double> kIdle = 2s;

// The context a run-loop timer is made with.
struct cfTimerContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  const void* (*copyDescription)(const void*) = nullptr;
};
using TimerCallback = void (*)(void* timer, void* info);
using TimerCreateFn = void* (*)(const void* alloc, double fireDate, double interval, unsigned long flags, long order,
                                TimerCallback callout, cfTimerContext* context);
using TimerSetFn = void (*)(void* timer, double fireDate);
using AddTimerFn = void (*)(void* loop, void* timer, const void* mode);
using InvalidateFn = void (*)(void* timer);

void* asPtr(Handle h) { return reinterpret_cast<void*>(h); }

double cfNow() { return platform().absoluteTimeGetCurrent(); }

void setFireDate(Handle timer, double at) {
  reinterpret_cast<TimerSetFn>(platform().runLoopTimerSetNextFireDate)(asPtr(timer), at);
}

// The renderers the trim timers reach, by handle: a released renderer's handle is gone,
// so a late callback finds nothing.
std::mutex trimMu;
std::uintptr_t trimCounter = 0;
std::map<std::uintptr_t, Renderer*>& trimRegistry() {
  static auto* m = new std::map<std::uintptr_t, Renderer*>;
  return *m;
}

void trimFired(void*, void* info) {
  Renderer* r = nullptr;
  {
    std::lock_guard lock(trimMu);
    auto& m = trimRegistry();
    if (auto it = m.find(reinterpret_cast<std::uintptr_t>(info)); it != m.end()) r = it->second;
  }
  if (r) r->trimIfIdle();
}

bool hasHole(const scene::Scene& s) {
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == scene::KindHole) return true;
  }
  return false;
}

}  // namespace

base::Status Renderer::Render(const scene::Scene& s) {
  if (s.Width <= 0 || s.Height <= 0 || !layer) return {};
  base::Status st;
  pool([&] { st = render(s); });
  return st;
}

bool Renderer::Presented() const {
  for (const Handle cb : inflight)
    if (cb && send(cb, "status") < kStatusCompleted) return false;
  return true;
}

std::string Renderer::FrameInfo() const {
  std::string info = ds.b.Summary();
  if (pipes.fallbacks > 0) info += ", " + std::to_string(pipes.fallbacks) + " batches awaiting specialized pipelines";
  return info;
}

base::Status Renderer::render(const scene::Scene& s) {
  if (err) return base::Fail(*err);
  const double sc = s.Scale > 0 ? static_cast<double>(s.Scale) : 1.0;
  cur = wide ? &formats[1] : &formats[0];
  const bool changed = setLayerWide(wide);
  const bool resized = fit(s.Width, s.Height, sc);
  const bool holed = hasHole(s);
  // The frame after the last one with holes is presented in a transaction too, so
  // that the views below and the layer change together.
  const bool transact = changed || resized || holed || holes;
  holes = holed;

  const auto now = clock();
  const bool skip = !transact && waited && now - lastRender < 50ms && now - skippedAt > 1s;
  behind = skip;
  waited = false;
  if (skip) {
    skippedAt = now;
    return {};
  }
  if (synced != transact) {
    send(layer, "setPresentsWithTransaction:", {transact ? 1u : 0u});
    synced = transact;
  }
  const Handle drawable = send(layer, "nextDrawable");
  if (!drawable) {
    // Nothing shown: like a skipped frame, the host asks for another.
    behind = true;
    return {};
  }
  waited = !transact && clock() - now > 4ms;

  auto cb = encode(s, send(drawable, "texture"));
  if (!cb) return base::Fail(cb.error());
  if (whenPresented) {
    // Told by the buffer's completion, not at its commit: until then the display
    // still shows the frame before.
    auto told = base::MakeBlock<void(void*)>(platform().stackBlockClass,
                                          [done = std::move(whenPresented)](void* buffer) {
                                            if (send(reinterpret_cast<Handle>(buffer), "status") == kStatusCompleted)
                                              done();
                                          });
    whenPresented = nullptr;
    send(*cb, "addCompletedHandler:", {reinterpret_cast<std::uintptr_t>(told.get())});
  }
  if (transact) {
    send(*cb, "commit");
    send(*cb, "waitUntilScheduled");
    send(drawable, "present");
  } else {
    send(*cb, "presentDrawable:", {drawable});
    send(*cb, "commit");
  }
  inflight[inUse] = send(*cb, "retain");
  slot = (inUse + 1) % 2;
  lastRender = clock();
  armTrim();
  if (frame % kSweepEvery == 0) sweep();
  return {};
}

bool Renderer::fit(std::int64_t nw, std::int64_t nh, double sc) {
  const cgRect hb = metal::bounds(superlayer);
  if (nw == w && nh == h && sc == scale && hb.X == bounds.X && hb.Y == bounds.Y && hb.W == bounds.W &&
      hb.H == bounds.H && !trimmed) {
    return false;
  }
  transaction([&] {
    sendTyped<void>(layer, "setFrame:", hb);
    sendTyped<void>(layer, "setContentsScale:", sc);
    sendTyped<void>(layer, "setDrawableSize:", cgSize{static_cast<double>(nw), static_cast<double>(nh)});
  });
  w = nw;
  h = nh;
  scale = sc;
  bounds = hb;
  trimmed = false;
  return true;
}

base::Result<Handle> Renderer::encode(const scene::Scene& s, Handle target) {
  if (auto st = initGPU(); !st) return base::Fail(st.error());
  if (!cur->pipeline) {
    if (auto st = makePipelines(*cur); !st) return base::Fail(st.error());
  }
  inUse = slot;
  waitSlot(inUse);
  if (err) return base::Fail(*err);
  frame++;
  if (auto st = syncAtlas(mask, s.MaskAtlas, kFormatR8); !st) return base::Fail(st.error());
  if (auto st = syncAtlas(color, s.ColorAtlas, kFormatRGBA8); !st) return base::Fail(st.error());
  pipes.fallbacks = 0;
  used = 0;

  const Handle cb = send(queue, "commandBuffer");
  if (!cb) return base::Fail(base::Errorf("metal: no command buffer"));
  if (!checked) {
    auto st = need(cb, "command buffer",
                   {"renderCommandEncoderWithDescriptor:", "commit", "presentDrawable:", "waitUntilScheduled",
                    "waitUntilCompleted", "status", "blitCommandEncoder"});
    if (!st) return base::Fail(st.error());
  }
  // Canvases first, so that the scene's batches showing them sample finished textures.
  base::Status canvasSt;
  s.EachCanvas([&](const std::shared_ptr<scene::Image>& img) {
    if (canvasSt) canvasSt = drawCanvas(cb, img);
  });
  if (!canvasSt) return base::Fail(canvasSt.error());
  ds.b.Wide = cur->format == kFormatWide;
  if (auto st = drawInto(cb, s, target, ds); !st) return base::Fail(st.error());
  return cb;
}

base::Status Renderer::drawCanvas(Handle cb, const std::shared_ptr<scene::Image>& img) {
  if (!img || !img->Scene || img->W <= 0 || img->H <= 0) return {};  // an empty canvas shows nothing
  canvasTexture& c = canvases[img->ID()];
  if (c.canvas.expired()) c.canvas = img;
  c.t.lastFrame = frame;
  const int iw = static_cast<int>(img->W), ih = static_cast<int>(img->H);
  if (c.t.tex && c.t.w == iw && c.t.h == ih && c.t.ver == img->Version()) return {};
  if (!c.t.tex || c.t.w != iw || c.t.h != ih) {
    c.t.release();
    c.t.tex = newTexture(kFormatSRGB, iw, ih, kUsageTarget, nullptr, 0);
    if (!c.t.tex) return base::Fail(base::Errorf("metal: cannot create a canvas's texture"));
    c.t.w = iw;
    c.t.h = ih;
    c.t.ver = ~std::uint64_t{0};  // nothing drawn yet
    c.t.lastFrame = frame;
  }
  // Canvases are drawn in sRGB whatever the window's format.
  formatState* const windowFormat = cur;
  cur = &formats[0];
  struct Restore {
    formatState*& cur;
    formatState* saved;
    ~Restore() { cur = saved; }
  } restore{cur, windowFormat};
  if (!cur->pipeline) {
    if (auto st = makePipelines(*cur); !st) return st;
  }
  img->Scene->Width = img->W;
  img->Scene->Height = img->H;
  gpu::Builder& b = c.ds.b;
  const gpu::Builder& wb = ds.b;
  b.NoShadowSplit = wb.NoShadowSplit;
  b.NoRingSplit = wb.NoRingSplit;
  b.NoClasses = wb.NoClasses;
  b.Classes = wb.Classes;
  b.GeneralClasses = wb.GeneralClasses;
  b.Opaque = wb.Opaque;
  b.NoCull = wb.NoCull;
  b.GeneralFill = wb.GeneralFill;
  b.NoClipSkip = wb.NoClipSkip;
  b.Wide = false;
  if (auto st = drawInto(cb, *img->Scene, c.t.tex, c.ds); !st) return st;
  c.t.ver = img->Version();
  return {};
}

void Renderer::armTrim() {
  if (trimArmed) return;
  if (!trimTimer) {
    {
      std::lock_guard lock(trimMu);
      trimHandle = ++trimCounter;
    }
    cfTimerContext ctx;
    ctx.info = reinterpret_cast<void*>(trimHandle);
    void* timer = reinterpret_cast<TimerCreateFn>(platform().runLoopTimerCreate)(nullptr, cfNow() + kPark, kPark, 0, 0,
                                                                                  trimFired, &ctx);
    if (!timer) return;  // never trimmed; the next frame tries again
    trimTimer = reinterpret_cast<Handle>(timer);
    {
      std::lock_guard lock(trimMu);
      trimRegistry()[trimHandle] = this;
    }
    reinterpret_cast<AddTimerFn>(platform().runLoopAddTimer)(platform().runLoopGetMain(), timer, platform().commonModes);
  }
  // Frames while armed leave the fire date alone: the timer moves itself on.
  setFireDate(trimTimer, cfNow() + kIdle.count());
  trimArmed = true;
}

void Renderer::trimIfIdle() {
  const std::chrono::duration<double> idle = clock() - lastRender;
  if (idle < kIdle) {
    setFireDate(trimTimer, cfNow() + (kIdle - idle).count());
    return;
  }
  trimArmed = false;
  setFireDate(trimTimer, cfNow() + kPark);
  trim();
}

void Renderer::trim() {
  if (!layer || trimmed) return;
  pool([&] {
    for (int i = 0; i < 2; i++) waitSlot(i);
    releaseTextures();
    transaction([&] { sendTyped<void>(layer, "setDrawableSize:", cgSize{1, 1}); });
  });
  trimmed = true;
}

void Renderer::Release() {
  if (released_) return;
  released_ = true;
  ds.b.Release();
  if (trimTimer) {
    reinterpret_cast<InvalidateFn>(platform().runLoopTimerInvalidate)(asPtr(trimTimer));
    platform().cfRelease(asPtr(trimTimer));
    {
      std::lock_guard lock(trimMu);
      trimRegistry().erase(trimHandle);
    }
    trimTimer = 0;
    trimArmed = false;
  }
  stopPipelines();
  pool([&] {
    for (int i = 0; i < 2; i++) waitSlot(i);
    if (layer) {
      transaction([&] { send(layer, "removeFromSuperlayer"); });
      release(layer);
    }
    releaseTextures();
    release(empty);
    release(sampler);
    for (formatState& fs : formats) {
      for (Handle* h : {&fs.pipeline, &fs.holePipe, &fs.opaquePipe, &fs.downPipe, &fs.blurPipe}) release(*h);
      for (auto& [effect, entry] : fs.effects) release(entry.pipe);
    }
    release(lib);
    release(queue);
    release(device);
  });
}

}  // namespace ruvi::metal
