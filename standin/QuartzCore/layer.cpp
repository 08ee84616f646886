// QuartzCore stand-in: a plain layer tree (CALayer) for host layers, CAMetalLayer with
// the settings a Metal renderer makes (kept and read back) and its drawables (textures
// of the layer's device, at most three alive at once; each layer keeps the picture its
// last presented drawable shows, and the process the last presented image, for tests),
// and CATransaction, whose calls are recorded. Contents set and drawables presented are
// counted (zrqc_changes), so AppKit's composer knows when to draw the layers again.
// Scripted by $ZR_METAL_SCRIPT ("layer_lacks", "no_metal_layer", "no_drawable",
// "drawable_wait_ms", which follows the tests' fake clock of the CoreFoundation stand-in
// when it is on).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/Metal/lent.hpp"
#include "standin/Metal/script.hpp"
#include "standin/QuartzCore/QuartzCore.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using NSUInteger = unsigned long;

struct LayerState {
  CGRect bounds{}, frame{};
  id superlayer = nullptr;      // not retained
  std::vector<id> sublayers;    // retained
  id background = nullptr;      // a CGColor, retained
  id contents = nullptr;        // retained
  bool masksToBounds = false, hidden = false;
  CGFloat cornerRadius = 0, opacity = 1;
  CGFloat contentsScale = 1;
  id gravity = nullptr;  // retained; nil answers "resize"
  bool needsDisplay = false;
  ~LayerState() {
    objc_release(gravity);
    for (id s : sublayers) objc_release(s);
    objc_release(background);
    objc_release(contents);
  }
};
// A presented drawable's packed rows as the GPU left them, lent by its texture
// (copied only if the texture changes them afterwards): shared by the layer's
// picture and the process's last presented image.
struct Frame {
  standin::metal::LentRef pixels;
  size_t w = 0, h = 0;
  NSUInteger format = 0;
};
using FrameRef = std::shared_ptr<const Frame>;

// What a Metal layer shows: its last presented drawable, converted to the
// unpremultiplied RGBA rows the composer draws when someone first asks for it (a
// frame nobody looks at costs no conversion), shared with the drawables it gave out
// (which may be presented after it is gone).
struct LayerPicture {
  std::mutex mu;
  unsigned long serial = 0;  // 0: nothing presented yet
  FrameRef frame;
  unsigned long converted = 0;  // the serial rgba shows
  size_t w = 0, h = 0;
  std::vector<unsigned char> rgba;
};

struct MetalLayerState {
  id device = nullptr;          // retained
  id colorspace = nullptr;      // retained
  NSUInteger pixelFormat = 80, maximumDrawableCount = 3, autoresizingMask = 0;
  bool framebufferOnly = true, presentsWithTransaction = false, opaque = true;
  CGSize drawableSize{};
  CGFloat contentsScale = 1;
  CGRect frame{};
  std::shared_ptr<std::atomic<int>> drawables = std::make_shared<std::atomic<int>>(0);  // alive now
  std::shared_ptr<LayerPicture> picture = std::make_shared<LayerPicture>();
  ~MetalLayerState() {
    objc_release(device);
    objc_release(colorspace);
  }
};

struct DrawableState {
  id texture = nullptr;  // owned
  std::shared_ptr<std::atomic<int>> alive;
  std::shared_ptr<LayerPicture> picture;  // the layer's that made it
  bool presented = false;
  ~DrawableState() {
    objc_release(texture);
    if (alive) --*alive;
  }
};

objc::Slot<LayerState> layerState;
objc::Slot<MetalLayerState> metalState;
objc::Slot<DrawableState> drawableState;

// The last presented image.
struct Presented {
  long count = 0;
  int w = 0, h = 0;
  NSUInteger format = 0;
  FrameRef frame;
};
std::mutex presentMu;
Presented& LastPresented() {
  static auto* p = new Presented;
  return *p;
}

// Changes the composer has to show: contents set, drawables presented, sublayers
// added or removed.
std::atomic<unsigned long> g_changes{0};
void Changed() { g_changes.fetch_add(1, std::memory_order_relaxed); }

size_t BytesPerPixel(NSUInteger format) {
  switch (format) {
    case 10: return 1;
    case 70: case 80: case 81: return 4;
    case 115: return 8;
    case 125: return 16;
    default: return 0;
  }
}

float HalfToFloat(uint16_t v) {
  const uint32_t sign = (v >> 15) & 1, exp = (v >> 10) & 0x1F, frac = v & 0x3FF;
  float f = exp == 0 ? std::ldexp(static_cast<float>(frac), -24)
            : exp == 31 ? (frac ? NAN : INFINITY)
                        : std::ldexp(static_cast<float>(frac | 0x400), static_cast<int>(exp) - 25);
  return sign ? -f : f;
}

// Straight values of premultiplied bytes, (c × 255 + a / 2) / a at most 255, by alpha
// and value.
struct Unpremultiplied {
  unsigned char v[256][256];
  Unpremultiplied() {
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c)
        v[a][c] = static_cast<unsigned char>(a == 0 || a == 255 ? c : std::min(255u, (c * 255u + a / 2) / a));
  }
};
const Unpremultiplied& UnpremultiplyTable() {
  static const auto* t = new Unpremultiplied;
  return *t;
}

// One pixel of 8-bit rows to straight RGBA: BGRA swaps red and blue.
void PixelToRGBA(const unsigned char* p, bool bgra, unsigned char* o) {
  const auto& t = UnpremultiplyTable().v[p[3]];
  o[0] = t[bgra ? p[2] : p[0]];
  o[1] = t[p[1]];
  o[2] = t[bgra ? p[0] : p[2]];
  o[3] = p[3];
}

// A drawable's packed rows as the unpremultiplied RGBA the composer draws: BGRA and RGBA
// bytes, or half floats of extended sRGB clamped to the displayable range (the colours
// are premultiplied in every format). False for formats that show nothing here.
bool ToRGBA(const unsigned char* in, size_t w, size_t h, NSUInteger format, std::vector<unsigned char>& out) {
  if (format != 70 && format != 80 && format != 81 && format != 115) return false;
  out.resize(w * h * 4);
  const size_t n = w * h;
  if (format == 115) {
    const auto& table = UnpremultiplyTable();
    for (size_t i = 0; i < n; ++i) {
      unsigned char* o = &out[i * 4];
      uint16_t half[4];
      std::memcpy(half, &in[i * 8], sizeof half);
      for (int k = 0; k < 4; ++k) {
        const float f = HalfToFloat(half[k]);
        o[k] = static_cast<unsigned char>(std::lround(std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f) * 255));
      }
      for (int k = 0; k < 3; ++k) o[k] = table.v[o[3]][o[k]];
    }
    return true;
  }
  const bool bgra = format != 70;
  unsigned char* o = out.data();
  size_t i = 0;
  // Four pixels at a time while all four are opaque: nothing to divide, only (for
  // BGRA) red and blue to swap.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i middle = _mm_set1_epi32(0x0000ff00), low = _mm_set1_epi32(0x000000ff);
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) != 0xffff) {
      for (size_t k = i; k < i + 4; ++k) PixelToRGBA(in + k * 4, bgra, o + k * 4);
      continue;
    }
    __m128i r = v;
    if (bgra) {
      r = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, _mm_or_si128(alpha, middle)), _mm_and_si128(_mm_srli_epi32(v, 16), low)),
                       _mm_slli_epi32(_mm_and_si128(v, low), 16));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i * 4), r);
  }
  for (; i < n; ++i) PixelToRGBA(in + i * 4, bgra, o + i * 4);
  return true;
}

id NextDrawable(id self, SEL) {
  if (standin::metal::Flag("no_drawable", false)) return nullptr;
  const auto wait = standin::metal::Member(standin::metal::Script(), "drawable_wait_ms");
  if (wait.is_number() && wait.get<double>() > 0) {
    // Under the tests' fake clock the wait moves that clock instead of taking time.
    if (zrcf_fake_time_on()) {
      zrcf_advance(wait.get<double>() / 1000);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait.get<double>()));
    }
  }
  MetalLayerState& m = metalState(self);
  const auto w = static_cast<NSUInteger>(std::lround(m.drawableSize.width));
  const auto h = static_cast<NSUInteger>(std::lround(m.drawableSize.height));
  // A layer with every drawable in use gives none (the system waits a second first).
  if (!m.device || w == 0 || h == 0 || *m.drawables >= static_cast<int>(std::min<NSUInteger>(m.maximumDrawableCount, 3))) {
    return nullptr;
  }
  id desc = objc::Send(objc_getClass("MTLTextureDescriptor"), "texture2DDescriptorWithPixelFormat:width:height:mipmapped:",
                       m.pixelFormat, w, h, BOOL{0});
  if (!desc) return nullptr;
  objc::Send<void>(desc, "setUsage:", NSUInteger{5});
  id tex = objc::Send(m.device, "newTextureWithDescriptor:", desc);
  if (!tex) return nullptr;
  id d = objc::Send(objc_getClass("CAMetalDrawable"), "alloc");
  drawableState(d).texture = tex;
  drawableState(d).alive = m.drawables;
  drawableState(d).picture = m.picture;
  ++*m.drawables;
  return objc_autorelease(d);
}

void Present(id self, SEL) {
  DrawableState& d = drawableState(self);
  if (d.presented || !d.texture) return;
  d.presented = true;
  const auto w = objc::Send<NSUInteger>(d.texture, "width");
  const auto h = objc::Send<NSUInteger>(d.texture, "height");
  const auto format = objc::Send<NSUInteger>(d.texture, "pixelFormat");
  auto made = std::make_shared<Frame>();
  made->w = w, made->h = h, made->format = format;
  objc::Send<void>(d.texture, "_zrLendPixels:", static_cast<void*>(&made->pixels));
  FrameRef frame = std::move(made);
  FrameRef replaced;
  if (d.picture) {
    static std::atomic<unsigned long> serials{0};
    std::lock_guard lock(d.picture->mu);
    d.picture->serial = serials.fetch_add(1) + 1;
    replaced = std::exchange(d.picture->frame, frame);
  }
  Changed();
  {
    std::lock_guard lock(presentMu);
    Presented& p = LastPresented();
    p.count++;
    p.w = static_cast<int>(w);
    p.h = static_cast<int>(h);
    p.format = format;
    std::swap(p.frame, frame);
  }
  // The frames replaced go back to the pool here, outside the locks.
}

std::mutex logMu;
std::string& Log() {
  static auto* s = new std::string;
  return *s;
}
void Note(const std::string& line) {
  std::lock_guard lock(logMu);
  Log() += line;
  Log() += '\n';
}

void RemoveFromSuperlayer(id self, SEL) {
  id super = layerState(self).superlayer;
  if (!super) return;
  auto& subs = layerState(super).sublayers;
  layerState(self).superlayer = nullptr;
  if (auto it = std::find(subs.begin(), subs.end(), self); it != subs.end()) {
    subs.erase(it);
    objc_release(self);
  }
  Changed();
}

void AddSublayer(id self, SEL, id layer) {
  if (!layer || layer == self) return;
  objc_retain(layer);
  RemoveFromSuperlayer(layer, nullptr);
  layerState(layer).superlayer = self;
  layerState(self).sublayers.push_back(layer);
  Changed();
}

id Sublayers(id self, SEL) {
  const auto& subs = layerState(self).sublayers;
  return objc::Send(objc_getClass("NSArray"), "arrayWithObjects:count:", subs.data(),
                    static_cast<NSUInteger>(subs.size()));
}

void Dealloc(id self, SEL) {
  // Sublayers outliving their superlayer forget it.
  for (id s : layerState(self).sublayers) layerState(s).superlayer = nullptr;
  objc::SendSuper<void>(self, objc_getClass("CALayer"), sel_registerName("dealloc"));
}

id MetalLayerInit(id self, SEL) {
  if (standin::metal::Flag("no_metal_layer", false)) {
    objc_release(self);
    return nullptr;
  }
  return self;
}

BOOL MetalLayerResponds(id self, SEL, SEL sel) {
  if (!sel || standin::metal::Listed("layer_lacks", sel_getName(sel))) return 0;
  return class_respondsToSelector(object_getClass(self), sel);
}

void Retained(id& slot, id v) {
  objc_retain(v);
  objc_release(slot);
  slot = v;
}

__attribute__((constructor)) void RegisterClasses() {
  objc::ClassDef("CALayer")
      .State(layerState)
      .Method("bounds", +[](id self, SEL) { return layerState(self).bounds; })
      .Method("setBounds:", +[](id self, SEL, CGRect r) { layerState(self).bounds = r; })
      .Method("addSublayer:", AddSublayer)
      .Method("removeFromSuperlayer", RemoveFromSuperlayer)
      .Method("sublayers", Sublayers)
      .Method("superlayer", +[](id self, SEL) { return layerState(self).superlayer; })
      // What the AppKit stand-in's composer draws of a view's layer.
      .Method("setFrame:",
              +[](id self, SEL, CGRect r) {
                layerState(self).frame = r;
                layerState(self).bounds.size = r.size;
              })
      .Method("frame", +[](id self, SEL) { return layerState(self).frame; })
      .Method("setBackgroundColor:", +[](id self, SEL, id c) { Retained(layerState(self).background, c); })
      .Method("backgroundColor", +[](id self, SEL) { return layerState(self).background; })
      .Method("setContents:",
              +[](id self, SEL, id c) {
                Retained(layerState(self).contents, c);
                Changed();
              })
      .Method("contents", +[](id self, SEL) { return layerState(self).contents; })
      .Method("setContentsScale:", +[](id self, SEL, CGFloat v) { layerState(self).contentsScale = v; })
      .Method("contentsScale", +[](id self, SEL) { return layerState(self).contentsScale; })
      .Method("setContentsGravity:", +[](id self, SEL, id g) { Retained(layerState(self).gravity, g); })
      .Method("contentsGravity",
              +[](id self, SEL) -> id {
                id g = layerState(self).gravity;
                static id resize = [] {
                  id r = objc::AsId(cf::MakeString("resize"));
                  objc::MakeImmortal(r);
                  return r;
                }();
                return g ? g : resize;
              })
      .Method("setNeedsDisplay", +[](id self, SEL) { layerState(self).needsDisplay = true; })
      .Method("displayIfNeeded", +[](id self, SEL) { layerState(self).needsDisplay = false; })
      .Method("needsDisplay", +[](id self, SEL) -> BOOL { return layerState(self).needsDisplay; })
      .Method("setMasksToBounds:", +[](id self, SEL, BOOL v) { layerState(self).masksToBounds = v; })
      .Method("masksToBounds", +[](id self, SEL) -> BOOL { return layerState(self).masksToBounds; })
      .Method("setCornerRadius:", +[](id self, SEL, CGFloat v) { layerState(self).cornerRadius = v; })
      .Method("cornerRadius", +[](id self, SEL) { return layerState(self).cornerRadius; })
      .Method("setHidden:", +[](id self, SEL, BOOL v) { layerState(self).hidden = v; })
      .Method("isHidden", +[](id self, SEL) -> BOOL { return layerState(self).hidden; })
      .Method("setOpacity:", +[](id self, SEL, float v) { layerState(self).opacity = v; })
      .Method("opacity", +[](id self, SEL) -> float { return static_cast<float>(layerState(self).opacity); })
      .Method("dealloc", Dealloc)
      .Register();
  objc::ClassDef("CAMetalLayer", "CALayer")
      .State(metalState)
      .Method("init", MetalLayerInit)
      .Method("respondsToSelector:", MetalLayerResponds)
      .Method("setDevice:", +[](id self, SEL, id d) { Retained(metalState(self).device, d); })
      .Method("device", +[](id self, SEL) { return metalState(self).device; })
      .Method("setPixelFormat:", +[](id self, SEL, NSUInteger f) { metalState(self).pixelFormat = f; })
      .Method("pixelFormat", +[](id self, SEL) { return metalState(self).pixelFormat; })
      .Method("setFramebufferOnly:", +[](id self, SEL, BOOL v) { metalState(self).framebufferOnly = v; })
      .Method("framebufferOnly", +[](id self, SEL) -> BOOL { return metalState(self).framebufferOnly; })
      .Method("setMaximumDrawableCount:",
              +[](id self, SEL, NSUInteger n) {
                // A layer that does not answer it would end the process, as here.
                if (standin::metal::Listed("layer_lacks", "setMaximumDrawableCount:")) {
                  objc::detail::Die("-[CAMetalLayer setMaximumDrawableCount:]", "unrecognized selector");
                }
                metalState(self).maximumDrawableCount = n;
              })
      .Method("maximumDrawableCount", +[](id self, SEL) { return metalState(self).maximumDrawableCount; })
      .Method("setPresentsWithTransaction:",
              +[](id self, SEL, BOOL v) { metalState(self).presentsWithTransaction = v; })
      .Method("presentsWithTransaction", +[](id self, SEL) -> BOOL { return metalState(self).presentsWithTransaction; })
      .Method("setColorspace:", +[](id self, SEL, id cs) { Retained(metalState(self).colorspace, cs); })
      .Method("colorspace", +[](id self, SEL) { return metalState(self).colorspace; })
      .Method("setDrawableSize:", +[](id self, SEL, CGSize s) { metalState(self).drawableSize = s; })
      .Method("drawableSize", +[](id self, SEL) { return metalState(self).drawableSize; })
      .Method("setContentsScale:", +[](id self, SEL, CGFloat s) { metalState(self).contentsScale = s; })
      .Method("contentsScale", +[](id self, SEL) { return metalState(self).contentsScale; })
      .Method("setFrame:", +[](id self, SEL, CGRect r) { metalState(self).frame = r; })
      .Method("frame", +[](id self, SEL) { return metalState(self).frame; })
      .Method("setAutoresizingMask:", +[](id self, SEL, NSUInteger v) { metalState(self).autoresizingMask = v; })
      .Method("autoresizingMask", +[](id self, SEL) { return metalState(self).autoresizingMask; })
      .Method("setOpaque:", +[](id self, SEL, BOOL v) { metalState(self).opaque = v; })
      .Method("isOpaque", +[](id self, SEL) -> BOOL { return metalState(self).opaque; })
      .Method("nextDrawable", NextDrawable)
      .Register();
  objc::ClassDef("CAMetalDrawable")
      .State(drawableState)
      .Method("texture", +[](id self, SEL) { return drawableState(self).texture; })
      .Method("present", Present)
      .Register();
  objc::ClassDef("CATransaction")
      .ClassMethod("begin", +[](id, SEL) { Note("begin"); })
      .ClassMethod("commit", +[](id, SEL) { Note("commit"); })
      .ClassMethod("setDisableActions:",
                   +[](id, SEL, BOOL v) { Note(std::string("setDisableActions:") + (v ? "1" : "0")); })
      .Register();
}

}  // namespace

EXPORT size_t zrqc_transactions(char* out, size_t size) {
  std::lock_guard lock(logMu);
  const std::string& s = Log();
  if (out && size) {
    const size_t n = std::min(size - 1, s.size());
    s.copy(out, n);
    out[n] = 0;
  }
  return s.size();
}

// The GPU presents drawables on its own thread: a read of what is shown first waits
// for the command buffers committed so far.
void WaitForGPU() {
  Class queue = objc_getClass("MTLCommandQueue");
  if (queue && class_respondsToSelector(object_getClass(reinterpret_cast<id>(queue)), sel_registerName("_zrWaitUntilIdle"))) {
    objc::Send<void>(reinterpret_cast<id>(queue), "_zrWaitUntilIdle");
  }
}

EXPORT long zrqc_presented(int* w, int* h, unsigned long* format, void* out, size_t size) {
  WaitForGPU();
  std::lock_guard lock(presentMu);
  const Presented& p = LastPresented();
  if (w) *w = p.w;
  if (h) *h = p.h;
  if (format) *format = p.format;
  if (out && p.frame && p.frame->pixels)
    p.frame->pixels->Read([&](const uint8_t* bytes, size_t n) { std::memcpy(out, bytes, std::min(size, n)); });
  return p.count;
}

EXPORT unsigned long zrqc_changes(void) { return g_changes.load(std::memory_order_relaxed); }

EXPORT int zrqc_layer_picture(const void* layer, void (*fn)(void*, unsigned long, const unsigned char*, size_t, size_t),
                              void* context) {
  id l = static_cast<id>(const_cast<void*>(layer));
  static Class metal = objc_getClass("CAMetalLayer");
  if (!l || !objc::Send<BOOL>(l, "isKindOfClass:", metal)) return 0;
  WaitForGPU();
  const std::shared_ptr<LayerPicture> p = metalState(l).picture;
  std::lock_guard lock(p->mu);
  if (p->serial == 0) return 0;
  if (p->converted != p->serial) {
    const Frame& f = *p->frame;
    bool shown = false;
    if (f.pixels) {
      f.pixels->Read([&](const uint8_t* bytes, size_t n) {
        shown = n >= f.w * f.h * BytesPerPixel(f.format) && ToRGBA(bytes, f.w, f.h, f.format, p->rgba);
      });
    }
    if (!shown) p->rgba.clear();
    p->w = shown ? f.w : 0;
    p->h = shown ? f.h : 0;
    p->converted = p->serial;
    p->frame.reset();  // the rows hold all of it now
  }
  if (fn) fn(context, p->serial, p->rgba.empty() ? nullptr : p->rgba.data(), p->w, p->h);
  return 1;
}

EXPORT void zrqc_clear_transactions(void) {
  std::lock_guard lock(logMu);
  Log().clear();
}
