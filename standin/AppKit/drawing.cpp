// AppKit stand-in: graphics contexts on bitmaps. NSGraphicsContext made on an
// NSBitmapImageRep, the thread's current context with a stack of saved ones, and the
// image interpolation that drawing reads (NSImage's drawing is in image.cpp).
#include <vector>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

struct ContextState {
  id bitmap = nullptr;  // retained
  long interpolation = 0;  // default
  ~ContextState() { objc_release(bitmap); }
};
objc::Slot<ContextState> contextState;

// The thread's current context and the saved ones (each retained; what a thread leaves
// current when it ends is not released, as the runtime may be gone by then).
struct Current {
  id context = nullptr;
  std::vector<id> saved;
};
thread_local Current t_current;

void SetCurrent(id context) {
  objc_retain(context);
  objc_release(t_current.context);
  t_current.context = context;
}

void Save(id, SEL) { t_current.saved.push_back(objc_retain(t_current.context)); }

void Restore(id, SEL) {
  if (t_current.saved.empty()) return;
  id was = t_current.saved.back();
  t_current.saved.pop_back();
  SetCurrent(was);
  objc_release(was);
}

__attribute__((constructor)) void RegisterDrawing() {
  objc::ClassDef("NSGraphicsContext")
      .State(contextState)
      .ClassMethod("graphicsContextWithBitmapImageRep:",
                   +[](Class cls, SEL, id rep) -> id {
                     if (!BitmapPixels(rep)) return nullptr;
                     id c = class_createInstance(cls, 0);
                     contextState(c).bitmap = objc_retain(rep);
                     return objc_autorelease(c);
                   })
      .ClassMethod("currentContext", +[](Class, SEL) { return t_current.context; })
      .ClassMethod("setCurrentContext:", +[](Class, SEL, id c) { SetCurrent(c); })
      .ClassMethod("saveGraphicsState", Save)
      .ClassMethod("restoreGraphicsState", Restore)
      .Method("saveGraphicsState", Save)
      .Method("restoreGraphicsState", Restore)
      .Method("setImageInterpolation:", +[](id self, SEL, long v) { contextState(self).interpolation = v; })
      .Method("imageInterpolation", +[](id self, SEL) { return contextState(self).interpolation; })
      .Register();
}

}  // namespace

id CurrentBitmap() { return t_current.context ? contextState(t_current.context).bitmap : nullptr; }

long CurrentInterpolation() { return t_current.context ? contextState(t_current.context).interpolation : 0; }

}  // namespace appkit
