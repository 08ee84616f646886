#pragma once
// The platform frameworks, opened by absolute path and bound by name at run time
// (once per process), and the small Objective-C runtime helpers every caller needs:
// selectors, classes, strings both ways, arrays, an autorelease-pool scope and the
// accessibility attribute helpers.
//
// Every platform-bound operation calls ensureLoaded() first and answers "not
// available" when it reports an error; nothing else here is usable after a failure.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/dynlib.hpp"
#include "base/error.hpp"

namespace zindrel::platform {

using id = void*;
using SEL = void*;
using CFTypeRef = const void*;

// Values passed by value to and from the platform's C functions (C layout).
struct cgPoint {
  double X = 0, Y = 0;
};
struct cgSize {
  double W = 0, H = 0;
};
struct cgRect {
  cgPoint Origin;
  cgSize Size;
};
// A text range in UTF-16 code units.
struct cfRange {
  std::int64_t Location = 0, Length = 0;
};
struct nsRange {
  std::uint64_t Location = 0, Length = 0;
};

// Accessibility value type codes.
enum : std::uint32_t { axPointType = 1, axSizeType = 2, axRectType = 3, axRangeType = 4 };

// The platform library paths, in loading order.
inline constexpr std::string_view kCoreFoundation = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
inline constexpr std::string_view kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr std::string_view kApplicationServices =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
inline constexpr std::string_view kAppKit = "/System/Library/Frameworks/AppKit.framework/AppKit";
inline constexpr std::string_view kScreenCaptureKit =
    "/System/Library/Frameworks/ScreenCaptureKit.framework/ScreenCaptureKit";
inline constexpr std::string_view kNaturalLanguage =
    "/System/Library/Frameworks/NaturalLanguage.framework/NaturalLanguage";
inline constexpr std::string_view kObjc = "/usr/lib/libobjc.A.dylib";
// Opened by speech on its first use, not by ensureLoaded.
inline constexpr std::string_view kAVFoundation = "/System/Library/Frameworks/AVFoundation.framework/AVFoundation";

// The bound functions and data symbols, with the platform's C types (objects as
// pointers, booleans as bool, enumerations as their integer types).
struct Api {
  // CoreFoundation
  void (*CFRelease)(CFTypeRef);
  CFTypeRef (*CFRetain)(CFTypeRef);
  long (*CFArrayGetCount)(CFTypeRef);
  CFTypeRef (*CFArrayGetValueAtIndex)(CFTypeRef, long);
  CFTypeRef (*CFStringCreateWithBytes)(CFTypeRef, const std::uint8_t*, long, std::uint32_t, unsigned char);
  long (*CFStringGetLength)(CFTypeRef);
  long (*CFStringGetMaximumSizeForEncoding)(long, std::uint32_t);
  unsigned char (*CFStringGetCString)(CFTypeRef, char*, long, std::uint32_t);
  unsigned long (*CFGetTypeID)(CFTypeRef);
  unsigned long (*CFStringGetTypeID)();
  unsigned char (*CFNumberGetValue)(CFTypeRef, long, void*);
  unsigned long (*CFNumberGetTypeID)();  // so a number is read only from a number
  CFTypeRef (*CFDictionaryCreate)(CFTypeRef, const void**, const void**, long, const void*, const void*);
  void* (*CFRunLoopGetCurrent)();
  void (*CFRunLoopAddSource)(void*, void*, CFTypeRef);
  void (*CFRunLoopRun)();
  void* (*CFMachPortCreateRunLoopSource)(CFTypeRef, void*, long);
  CFTypeRef kCFBooleanTrue;
  CFTypeRef kCFRunLoopCommonModes;
  const void* kCFTypeDictionaryKeyCallBacks;
  const void* kCFTypeDictionaryValueCallBacks;
  // CoreGraphics
  void* (*CGEventTapCreate)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, void*, void*);
  void (*CGEventTapEnable)(void*, bool);
  std::uint64_t (*CGEventGetFlags)(void*);
  std::uint64_t (*CGEventSourceFlagsState)(std::int32_t);
  std::int64_t (*CGEventGetIntegerValueField)(void*, std::uint32_t);
  cgPoint (*CGEventGetLocation)(void*);
  void* (*CGEventCreate)(void*);
  void* (*CGEventCreateKeyboardEvent)(void*, std::uint16_t, bool);
  void (*CGEventSetType)(void*, std::uint32_t);
  void (*CGEventSetFlags)(void*, std::uint64_t);
  void (*CGEventPost)(std::uint32_t, void*);
  bool (*CGPreflightScreenCaptureAccess)();
  bool (*CGRequestScreenCaptureAccess)();
  std::size_t (*CGImageGetWidth)(void*);
  std::int32_t (*CGGetDisplaysWithPoint)(cgPoint, std::uint32_t, std::uint32_t*, std::uint32_t*);
  cgRect (*CGDisplayBounds)(std::uint32_t);
  std::size_t (*CGImageGetHeight)(void*);
  void* (*CGImageRetain)(void*);
  void (*CGImageRelease)(void*);
  void* (*CGColorSpaceCreateDeviceRGB)();
  void* (*CGBitmapContextCreate)(void*, std::size_t, std::size_t, std::size_t, std::size_t, void*, std::uint32_t);
  void (*CGContextDrawImage)(void*, cgRect, void*);
  // ApplicationServices
  CFTypeRef (*AXUIElementCreateSystemWide)();
  CFTypeRef (*AXUIElementCreateApplication)(std::int32_t);
  std::int32_t (*AXUIElementCopyElementAtPosition)(CFTypeRef, float, float, CFTypeRef*);
  std::int32_t (*AXUIElementCopyAttributeValue)(CFTypeRef, CFTypeRef, CFTypeRef*);
  std::int32_t (*AXUIElementCopyParameterizedAttributeValue)(CFTypeRef, CFTypeRef, CFTypeRef, CFTypeRef*);
  std::int32_t (*AXUIElementCopyParameterizedAttributeNames)(CFTypeRef, CFTypeRef*);
  std::int32_t (*AXUIElementSetAttributeValue)(CFTypeRef, CFTypeRef, CFTypeRef);
  std::int32_t (*AXUIElementGetPid)(CFTypeRef, std::int32_t*);
  std::int32_t (*AXUIElementSetMessagingTimeout)(CFTypeRef, float);
  CFTypeRef (*AXValueCreate)(std::uint32_t, const void*);
  bool (*AXValueGetValue)(CFTypeRef, std::uint32_t, void*);
  bool (*AXIsProcessTrustedWithOptions)(CFTypeRef);
  CFTypeRef kAXTrustedCheckOptionPrompt;
  // The Objective-C runtime
  void* (*objc_autoreleasePoolPush)();
  void (*objc_autoreleasePoolPop)(void*);
  void* (*objc_getClass)(const char*);
  void* (*sel_registerName)(const char*);
  void* objc_msgSend;  // its address; sends cast it to their own C type
  void* stackBlockClass;  // the address of _NSConcreteStackBlock, the isa of block literals
};

// Loads and binds everything on the first call; every call returns that first answer.
// The error reads "加载 <platform path> 失败：<loader's message>" when a library cannot
// be opened, or the loader's message for a missing symbol.
base::Status ensureLoaded();
// The bound functions; valid after ensureLoaded() succeeded.
const Api& api();

// True when ZINDREL_DEBUG was non-empty at start.
extern const bool debug;

// An open library, kept for the life of the process.
using Handle = const base::Library*;
// Opens path (RTLD_NOW | RTLD_GLOBAL); the error is "加载 <path> 失败：<loader's message>".
base::Result<Handle> dlopen(std::string_view path);
// The pointer-sized value stored at the data symbol name.
base::Result<const void*> dataSymbol(Handle lib, std::string_view name);
// The address of the symbol name.
base::Result<void*> symbolAddr(Handle lib, std::string_view name);

// The selector of name, registered once and cached.
SEL sel(std::string_view name);
// The class named name; null when there is none.
id cls(const char* name);

// Message sends (receiver and selector first), all casts of objc_msgSend's address.
template <typename R = id, typename... A>
R send(id self, SEL op, A... args) {
  return reinterpret_cast<R (*)(id, SEL, A...)>(api().objc_msgSend)(self, op, args...);
}
// The four typed sends the platform features use.
inline void sendRectBlock(id self, SEL op, cgRect rect, void* block) { send<void>(self, op, rect, block); }
inline id sendObjects(id self, SEL op, const id* objects, std::uint64_t count) {
  return send<id>(self, op, objects, count);
}
inline const char* sendCString(id self, SEL op) { return send<const char*>(self, op); }
inline nsRange sendRangeAt(id self, SEL op, std::uint64_t index) { return send<nsRange>(self, op, index); }

// A new immutable CFString (the caller releases it); null when utf8 is not valid UTF-8.
CFTypeRef cfString(std::string_view utf8);
// The same object used as an NSString (toll-free bridged); the caller releases it.
inline id newNSString(std::string_view utf8) { return const_cast<void*>(cfString(utf8)); }
// The text of a CFString: ("", false) for null, a non-string or a failed conversion.
std::pair<std::string, bool> goString(CFTypeRef ref);
// The text of an NSString; empty for null.
std::string nsString(id str);
// An autoreleased NSArray holding objects in order (an empty one for none).
id nsArray(std::span<const id> objects);

namespace detail {
class PoolScope {
 public:
  PoolScope() : pool_(api().objc_autoreleasePoolPush()) {}
  ~PoolScope() { api().objc_autoreleasePoolPop(pool_); }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  void* pool_;
};
}  // namespace detail

// Runs fn inside an autorelease pool that is popped on every way out, exceptions
// included (a C++ thread never changes its system thread, so the pool is pushed and
// popped on the same one).
template <typename F>
auto withPool(F&& fn) -> std::invoke_result_t<F> {
  detail::PoolScope scope;
  return std::forward<F>(fn)();
}

// Accessibility helpers. References they copy or create belong to the caller, except
// axName's strings, which live for the whole process.
CFTypeRef axName(std::string_view name);
CFTypeRef axAttr(CFTypeRef element, std::string_view name);
CFTypeRef axParam(CFTypeRef element, std::string_view name, CFTypeRef param);
std::string axString(CFTypeRef element, std::string_view name);
// CFRelease on each non-null reference, in order.
void release(std::initializer_list<CFTypeRef> refs);
template <typename... R>
void release(R... refs) {
  release({static_cast<CFTypeRef>(refs)...});
}

// The accessibility value type code of T.
template <typename T>
constexpr std::uint32_t axCodeOf() {
  if constexpr (std::is_same_v<T, cgPoint>) return axPointType;
  if constexpr (std::is_same_v<T, cgSize>) return axSizeType;
  if constexpr (std::is_same_v<T, cgRect>) return axRectType;
  if constexpr (std::is_same_v<T, cfRange>) return axRangeType;
  return 0;
}

// AXValueCreate with that code; the caller releases it. A code that is not T's gives
// null (the platform would read a value of the code's size from &value).
template <typename T>
CFTypeRef axNewValue(std::uint32_t code, const T& value) {
  static_assert(axCodeOf<T>() != 0, "a point, size, rectangle or text range");
  if (code != axCodeOf<T>()) return nullptr;
  return api().AXValueCreate(code, &value);
}
// The value of an accessibility value: false for null, when it holds another code, or
// when code is not T's (the platform would write a value of the code's size).
template <typename T>
std::pair<T, bool> axRead(CFTypeRef ref, std::uint32_t code) {
  static_assert(axCodeOf<T>() != 0, "a point, size, rectangle or text range");
  T out{};
  if (!ref || code != axCodeOf<T>() || !api().AXValueGetValue(ref, code, &out)) return {T{}, false};
  return {out, true};
}

}  // namespace zindrel::platform
