// Launch Services' URL-scheme handlers: no application is registered for any scheme
// yet, so setting one fails with unimpErr (-4) and asking for one answers NULL.
#include <stdint.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

typedef const void* CFStringRef;

EXPORT int32_t LSSetDefaultHandlerForURLScheme(CFStringRef, CFStringRef) { return -4; }
EXPORT CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef) { return nullptr; }
