// QuartzCore stand-in: a plain layer tree (CALayer) for host layers, CAMetalLayer with
// the settings a Metal renderer makes (kept and read back), and CATransaction, whose
// calls are recorded. Scripted by $ZR_METAL_SCRIPT ("layer_lacks", "no_metal_layer").
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/Metal/script.hpp"
#include "standin/QuartzCore/QuartzCore.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using NSUInteger = unsigned long;

struct LayerState {
  CGRect bounds{};
  id superlayer = nullptr;      // not retained
  std::vector<id> sublayers;    // retained
  ~LayerState() {
    for (id s : sublayers) objc_release(s);
  }
};
struct MetalLayerState {
  id device = nullptr;          // retained
  id colorspace = nullptr;      // retained
  NSUInteger pixelFormat = 80, maximumDrawableCount = 3, autoresizingMask = 0;
  bool framebufferOnly = true, presentsWithTransaction = false, opaque = true;
  CGSize drawableSize{};
  CGFloat contentsScale = 1;
  CGRect frame{};
  ~MetalLayerState() {
    objc_release(device);
    objc_release(colorspace);
  }
};

objc::Slot<LayerState> layerState;
objc::Slot<MetalLayerState> metalState;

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
}

void AddSublayer(id self, SEL, id layer) {
  if (!layer || layer == self) return;
  objc_retain(layer);
  RemoveFromSuperlayer(layer, nullptr);
  layerState(layer).superlayer = self;
  layerState(self).sublayers.push_back(layer);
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
      // Drawables come with frames; until then a layer has none to give.
      .Method("nextDrawable", +[](id, SEL) -> id { return nullptr; })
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

EXPORT void zrqc_clear_transactions(void) {
  std::lock_guard lock(logMu);
  Log().clear();
}
