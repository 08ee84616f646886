#pragma once
// The bridge to the platform's graphics libraries: nothing is linked at build time.
// The runtime, Metal, QuartzCore, CoreGraphics, libSystem's dispatch data and
// CoreFoundation are opened once per process by path, their C functions bound by
// name, and Metal and QuartzCore are reached only by Objective-C messages (selectors
// registered by name and cached, classes looked up by name each time).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ruvi::metal {

// An Objective-C object, class or selector reference (0 = nil).
using Handle = std::uintptr_t;

// Metal's pixel formats and texture usages the renderer asks for.
constexpr unsigned kFormatR8 = 10, kFormatRGBA8 = 70, kFormatRGBA32Float = 125;
constexpr unsigned kUsageShaderRead = 1, kUsageRenderTarget = 4;
constexpr unsigned kUsageTarget = kUsageShaderRead | kUsageRenderTarget;  // shader read and render target

// A number or enumeration value as a message argument.
inline Handle u(auto v) { return static_cast<Handle>(v); }

// Structures passed by value in messages (all fields 64-bit).
struct cgSize {
  double W = 0, H = 0;
};
struct cgRect {
  double X = 0, Y = 0, W = 0, H = 0;
};
struct mtlClearColor {
  double R = 0, G = 0, B = 0, A = 0;
};
struct mtlScissorRect {
  std::uint64_t X = 0, Y = 0, W = 0, H = 0;
};
struct mtlRegion {
  std::uint64_t X = 0, Y = 0, Z = 0, W = 0, H = 0, D = 0;
};

// What the binding made: the bound functions and constants, and the two colour spaces
// (created once, never released).
struct Platform {
  void* msgSend = nullptr;
  void* msgSendStret = nullptr;
  void* (*poolPush)() = nullptr;
  void (*poolPop)(void*) = nullptr;
  void* (*selRegisterName)(const char*) = nullptr;
  void* (*getClass)(const char*) = nullptr;
  void* (*createSystemDefaultDevice)() = nullptr;
  void* (*colorSpaceCreateWithName)(const void*) = nullptr;
  const void* const* srgbName = nullptr;
  const void* const* extendedSRGBName = nullptr;
  void* (*dispatchDataCreate)(const void*, std::size_t, void*, void*) = nullptr;
  void (*dispatchRelease)(void*) = nullptr;
  double (*absoluteTimeGetCurrent)() = nullptr;
  void* runLoopTimerCreate = nullptr;
  void* runLoopTimerSetNextFireDate = nullptr;
  void* runLoopAddTimer = nullptr;
  void* (*runLoopGetMain)() = nullptr;
  void* runLoopTimerInvalidate = nullptr;
  void (*cfRelease)(const void*) = nullptr;
  const void* commonModes = nullptr;  // the value of kCFRunLoopCommonModes
  void* stackBlockClass = nullptr;    // _NSConcreteStackBlock, what block literals are made of
  Handle srgb = 0, extendedSRGB = 0;  // colour spaces; extendedSRGB may be 0
};

// Binds the platform once per process; every call answers the first binding error,
// or nothing. After success, platform() holds the bindings.
base::Status load();
const Platform& platform();

// The registered selector of a name (cached behind a mutex).
Handle sel(std::string_view name);
// The class of that name, or 0 (not cached).
Handle getClass(const char* name);

// Sends a message with up to 8 pointer-sized arguments (more are not passed) and
// answers the first integer result register.
Handle send(Handle receiver, std::string_view selector, std::initializer_list<std::uintptr_t> args = {});
// A BOOL result: true when its low byte is not zero.
inline bool sendBool(Handle receiver, std::string_view selector, std::initializer_list<std::uintptr_t> args = {}) {
  return (send(receiver, selector, args) & 0xff) != 0;
}

// Messages whose arguments are structures or floats, through a typed objc_msgSend.
template <typename R = void, typename... A>
R sendTyped(Handle receiver, std::string_view selector, A... args) {
  using Fn = R (*)(Handle, Handle, A...);
  return reinterpret_cast<Fn>(platform().msgSend)(receiver, sel(selector), args...);
}

// The one message that answers a structure: a layer's bounds.
cgRect bounds(Handle layer);

// Sends release to a stored reference that is set, and zeroes it.
void release(Handle& ref);

// Runs fn inside a fresh autorelease pool, popped on every way out (on this thread).
void pool(const std::function<void()>& fn);

// Runs fn inside a Core Animation transaction without implicit animations.
void transaction(const std::function<void()>& fn);

// An autoreleased NSString of text.
Handle nsString(std::string_view text);
// An NSError's localised description; "unknown error" for nil or a description
// without a UTF-8 form.
std::string describe(Handle error);
// "metal: no <what>" for a nil object; else the first selector of the list it does
// not answer gives "metal: <what> has no <selector>".
base::Status need(Handle obj, std::string_view what, std::initializer_list<std::string_view> selectors);
// Whether obj answers respondsToSelector: for the selector's name.
bool respondsTo(Handle obj, std::string_view selector);

namespace internal {
// The library paths bound, in binding order (for tests).
inline constexpr std::string_view kObjcPath = "/usr/lib/libobjc.A.dylib";
inline constexpr std::string_view kMetalPath = "/System/Library/Frameworks/Metal.framework/Metal";
inline constexpr std::string_view kQuartzCorePath = "/System/Library/Frameworks/QuartzCore.framework/QuartzCore";
inline constexpr std::string_view kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr std::string_view kSystemPath = "/usr/lib/libSystem.B.dylib";
inline constexpr std::string_view kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
}  // namespace internal

}  // namespace ruvi::metal
