// Launch Services' URL-scheme handlers over the desktop's table of default handlers
// (a refusal status may be scripted there).
#include <stdint.h>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t LSSetDefaultHandlerForURLScheme(CFStringRef scheme, CFStringRef bundleID) {
  return zrd_request_default_handler(cf::Text(scheme).c_str(), cf::Text(bundleID).c_str());
}

// The handler's bundle identifier (+1), or NULL when the scheme has none.
EXPORT CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef scheme) {
  const char* id = zrd_default_handler(cf::Text(scheme).c_str());
  return id ? cf::MakeString(id) : nullptr;
}
