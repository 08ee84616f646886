// Screen capture over the virtual desktop: SCScreenshotManager's one-shot capture of a
// rectangle. The handler is copied and called on a thread of its own after the
// desktop's delay, with an image of the pixels under the rectangle or with an error,
// then released; a request the desktop never answers keeps its handler for good.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

typedef struct CGImageOpaque* CGImageRef;
// From the CoreGraphics stand-in: an image holding a copy of unpremultiplied RGBA pixels.
extern "C" CGImageRef zrcg_image_from_rgba(const uint8_t* rgba, size_t width, size_t height);
extern "C" void CGImageRelease(CGImageRef img);

namespace {

using Handler = void (*)(void* block, CGImageRef image, id error);

id NewError(const std::string& description) {
  id domain = objc::AsId(cf::MakeString("SCStreamErrorDomain"));
  id text = objc::AsId(cf::MakeString(description));
  if (!text) text = objc::AsId(cf::MakeString(""));
  id key = objc::AsId(NSLocalizedDescriptionKey);
  id info = objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &text, &key, 1UL);
  id err = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", domain, -3801L, info);
  objc_release(domain);
  objc_release(text);
  return err;  // autoreleased
}

void Capture(Class, SEL, CGRect rect, void* handler) {
  double delay = 0;
  const char* description = nullptr;
  const int outcome = zrd_capture_request(&delay, &description);
  std::string why = description ? description : "";
  void* block = _Block_copy(handler);
  if (!block) return;
  if (outcome == zrd_capture_never) {
    static std::mutex mu;
    static auto* kept = new std::vector<void*>;
    std::lock_guard lock(mu);
    kept->push_back(block);
    return;
  }
  std::thread([=] {
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    void* pool = objc_autoreleasePoolPush();
    CGImageRef img = nullptr;
    id err = nullptr;
    if (outcome == zrd_capture_image) {
      size_t w = 0, h = 0;
      uint8_t* px = zrd_capture_pixels(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height, &w, &h);
      img = zrcg_image_from_rgba(px, w, h);
      std::free(px);
    } else {
      err = NewError(why);
    }
    auto* lit = static_cast<void**>(block);
    reinterpret_cast<Handler>(lit[2])(block, img, err);  // isa, flags + reserved, invoke
    CGImageRelease(img);
    objc_autoreleasePoolPop(pool);
    _Block_release(block);
    zrd_capture_finished();
  }).detach();
}

__attribute__((constructor)) void RegisterScreencapturekit() {
  objc::ClassDef("SCScreenshotManager").ClassMethod("captureImageInRect:completionHandler:", Capture).Register();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zr_screencapturekit_standin(void) {
  return zrd_permission(zrd_permission_screen_recording);
}
