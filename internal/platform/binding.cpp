/*
 * Finds the system functions and constants the program needs at run time and keeps them in one
 * table, so that nothing here links against the frameworks. ensureLoaded fills the table once and
 * must have succeeded before the string, selector and accessibility helpers are called, because
 * they call straight through it. Selectors and attribute names are looked up in caches that are
 * read under a shared lock and extended under an exclusive one. References from the create and
 * copy helpers belong to the caller, while those from axName belong to the cache.
 */
#include "internal/platform/binding.hpp"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace zindrel::platform {

// Read once during static initialisation, so later changes of the environment have no effect. An
// empty variable counts as off, but "0" counts as on.
const bool debug = [] {
  const char* v = std::getenv("ZINDREL_DEBUG");
  return v && *v;
}();

namespace {

constexpr std::uint32_t kUTF8 = 0x08000100;

// Written by Load alone, inside the once-guarded step; after ensureLoaded has returned it is just
// read, so readers need no lock.
Api bound{};

// Libraries opened so far; never unloaded, not even at exit (objects and classes of the
// frameworks outlive every static destructor).
std::mutex librariesMu;
// A deque leaves its elements in place when it grows at the end. Handles are pointers to these
// elements, and a vector would invalidate them when it reallocates.
std::deque<base::Library>& Libraries() {
  static auto* libs = new std::deque<base::Library>;
  return *libs;
}

// A failure while loading, caught at the end of the once-guarded step.
struct LoadFailure {
  base::Error error;
};

// Turns an error into an exception so that Load can be a plain list of steps. Use it only below
// the try block in ensureLoaded, which catches LoadFailure.
template <typename T>
T Must(base::Result<T> r) {
  if (!r) throw LoadFailure{r.error()};
  return *r;
}

// The cast takes the function type from the table field and nothing checks it against the library,
// so the field must be declared with the exact signature.
template <typename F>
void Function(Handle lib, F*& out, std::string_view name) {
  out = reinterpret_cast<F*>(Must(symbolAddr(lib, name)));
}
// Data stores the reference held in the exported variable, Addr the address of the symbol itself.
// The dictionary callbacks are structures that are passed by address, so they need Addr.
void Data(Handle lib, CFTypeRef& out, std::string_view name) { out = Must(dataSymbol(lib, name)); }
void Addr(Handle lib, const void*& out, std::string_view name) { out = Must(symbolAddr(lib, name)); }

// One name serves as table field and as exported symbol, so a field must be spelled exactly like
// the function it holds.
#define ZR_BIND(lib, name) Function(lib, bound.name, #name)

// The first missing library or symbol stops the loading and leaves the fields after it unset, so
// the table may be used only when ensureLoaded reports success.
void Load() {
  Handle cf = Must(dlopen(kCoreFoundation));
  ZR_BIND(cf, CFRelease);
  ZR_BIND(cf, CFRetain);
  ZR_BIND(cf, CFArrayGetCount);
  ZR_BIND(cf, CFArrayGetValueAtIndex);
  ZR_BIND(cf, CFStringCreateWithBytes);
  ZR_BIND(cf, CFStringGetLength);
  ZR_BIND(cf, CFStringGetMaximumSizeForEncoding);
  ZR_BIND(cf, CFStringGetCString);
  ZR_BIND(cf, CFGetTypeID);
  ZR_BIND(cf, CFStringGetTypeID);
  ZR_BIND(cf, CFNumberGetValue);
  ZR_BIND(cf, CFNumberGetTypeID);
  ZR_BIND(cf, CFDictionaryCreate);
  ZR_BIND(cf, CFRunLoopGetCurrent);
  ZR_BIND(cf, CFRunLoopAddSource);
  ZR_BIND(cf, CFRunLoopRun);
  ZR_BIND(cf, CFMachPortCreateRunLoopSource);
  Data(cf, bound.kCFBooleanTrue, "kCFBooleanTrue");
  Data(cf, bound.kCFRunLoopCommonModes, "kCFRunLoopCommonModes");
  Addr(cf, bound.kCFTypeDictionaryKeyCallBacks, "kCFTypeDictionaryKeyCallBacks");
  Addr(cf, bound.kCFTypeDictionaryValueCallBacks, "kCFTypeDictionaryValueCallBacks");

  Handle cg = Must(dlopen(kCoreGraphics));
  ZR_BIND(cg, CGEventTapCreate);
  ZR_BIND(cg, CGEventTapEnable);
  ZR_BIND(cg, CGEventGetFlags);
  ZR_BIND(cg, CGEventSourceFlagsState);
  ZR_BIND(cg, CGEventGetIntegerValueField);
  ZR_BIND(cg, CGEventGetLocation);
  ZR_BIND(cg, CGEventCreate);
  ZR_BIND(cg, CGEventCreateKeyboardEvent);
  ZR_BIND(cg, CGEventSetType);
  ZR_BIND(cg, CGEventSetFlags);
  ZR_BIND(cg, CGEventPost);
  ZR_BIND(cg, CGPreflightScreenCaptureAccess);
  ZR_BIND(cg, CGRequestScreenCaptureAccess);
  ZR_BIND(cg, CGImageGetWidth);
  ZR_BIND(cg, CGGetDisplaysWithPoint);
  ZR_BIND(cg, CGDisplayBounds);
  ZR_BIND(cg, CGImageGetHeight);
  ZR_BIND(cg, CGImageRetain);
  ZR_BIND(cg, CGImageRelease);
  ZR_BIND(cg, CGColorSpaceCreateDeviceRGB);
  ZR_BIND(cg, CGBitmapContextCreate);
  ZR_BIND(cg, CGContextDrawImage);

  Handle as = Must(dlopen(kApplicationServices));
  ZR_BIND(as, AXUIElementCreateSystemWide);
  ZR_BIND(as, AXUIElementCreateApplication);
  ZR_BIND(as, AXUIElementCopyElementAtPosition);
  ZR_BIND(as, AXUIElementCopyAttributeValue);
  ZR_BIND(as, AXUIElementCopyParameterizedAttributeValue);
  ZR_BIND(as, AXUIElementCopyParameterizedAttributeNames);
  ZR_BIND(as, AXUIElementSetAttributeValue);
  ZR_BIND(as, AXUIElementGetPid);
  ZR_BIND(as, AXUIElementSetMessagingTimeout);
  ZR_BIND(as, AXValueCreate);
  ZR_BIND(as, AXValueGetValue);
  ZR_BIND(as, AXIsProcessTrustedWithOptions);
  Data(as, bound.kAXTrustedCheckOptionPrompt, "kAXTrustedCheckOptionPrompt");

  // Opened only: their classes are reached through the runtime.
  Must(dlopen(kAppKit));
  Must(dlopen(kScreenCaptureKit));
  Must(dlopen(kNaturalLanguage));

  Handle objc = Must(dlopen(kObjc));
  ZR_BIND(objc, objc_autoreleasePoolPush);
  ZR_BIND(objc, objc_autoreleasePoolPop);
  ZR_BIND(objc, objc_getClass);
  ZR_BIND(objc, sel_registerName);
  // Kept as a bare address because it has no single signature: a call has to cast it to the type
  // of the method being sent.
  bound.objc_msgSend = Must(symbolAddr(objc, "objc_msgSend"));
  // A block's class field holds the address of this symbol, so it is not read through like the
  // constants above.
  bound.stackBlockClass = Must(symbolAddr(objc, "_NSConcreteStackBlock"));
}

#undef ZR_BIND

std::shared_mutex selMu;
std::unordered_map<std::string, SEL> selectors;

// Attribute-name strings live for the process: the map is never destroyed, so they stay
// reachable after exit begins.
std::shared_mutex namesMu;
std::unordered_map<std::string, CFTypeRef>& names = *new std::unordered_map<std::string, CFTypeRef>;

}  // namespace

base::Status ensureLoaded() {
  // The static's initialiser runs once and concurrent first callers wait for it. A failure is kept
  // as well, so later calls return the same error without another attempt.
  static const base::Status answer = []() -> base::Status {
    try {
      Load();
    } catch (const LoadFailure& f) {
      return base::Fail(f.error);
    }
    return {};
  }();
  return answer;
}

const Api& api() { return bound; }

base::Result<Handle> dlopen(std::string_view path) {
  auto lib = base::Library::Open(path, {.global = true});
  if (!lib) return base::Fail(base::Errorf("加载 {} 失败：{}", path, lib.error().Message()));
  std::lock_guard lock(librariesMu);
  return &Libraries().emplace_back(std::move(*lib));
}

// The symbol is the address of a variable holding the reference, so one read through it gives the
// constant itself.
base::Result<const void*> dataSymbol(Handle lib, std::string_view name) {
  auto addr = lib->Symbol(name);
  if (!addr) return base::Fail(addr.error());
  return *static_cast<const void* const*>(*addr);
}

base::Result<void*> symbolAddr(Handle lib, std::string_view name) { return lib->Symbol(name); }

SEL sel(std::string_view name) {
  std::string key(name);
  {
    std::shared_lock lock(selMu);
    if (auto it = selectors.find(key); it != selectors.end()) return it->second;
  }
  // Registered without a lock, so two threads may both get here for one name. The runtime gives
  // both the same selector, and the second emplace changes nothing.
  SEL s = bound.sel_registerName(key.c_str());
  std::unique_lock lock(selMu);
  selectors.emplace(std::move(key), s);
  return s;
}

id cls(const char* name) { return bound.objc_getClass(name); }

// The size is in bytes, not characters. The caller owns the new string; bytes that are not valid
// UTF-8 give null.
CFTypeRef cfString(std::string_view utf8) {
  const auto* bytes = utf8.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(utf8.data());
  return bound.CFStringCreateWithBytes(nullptr, bytes, static_cast<long>(utf8.size()), kUTF8, 0);
}

// The flag tells an empty string, {"", true}, from null, another type or a failed conversion, {"",
// false}. The reference is not released.
std::pair<std::string, bool> goString(CFTypeRef ref) {
  if (!ref || bound.CFGetTypeID(ref) != bound.CFStringGetTypeID()) return {"", false};
  long n = bound.CFStringGetLength(ref);
  // The length counts UTF-16 units, each needing up to 3 bytes in UTF-8, and one byte is added for
  // the terminator: 5 units give a buffer of 16.
  long size = bound.CFStringGetMaximumSizeForEncoding(n, kUTF8) + 1;
  std::vector<char> buf(static_cast<std::size_t>(size), '\0');
  if (!bound.CFStringGetCString(ref, buf.data(), size, kUTF8)) return {"", false};
  return {std::string(buf.data()), true};
}

std::string nsString(id str) {
  if (!str) return "";
  const char* s = sendCString(str, sel("UTF8String"));
  // The characters belong to the Objective-C side and may go away with the autorelease pool, so
  // they are copied at once.
  return s ? std::string(s) : std::string();
}

// The array is autoreleased: use it inside the current pool or retain it.
id nsArray(std::span<const id> objects) {
  id cls_ = cls("NSArray");
  if (objects.empty()) return send<id>(cls_, sel("array"));
  return sendObjects(cls_, sel("arrayWithObjects:count:"), objects.data(), objects.size());
}

CFTypeRef axName(std::string_view name) {
  std::string key(name);
  {
    std::shared_lock lock(namesMu);
    if (auto it = names.find(key); it != names.end()) return it->second;
  }
  std::unique_lock lock(namesMu);
  auto [it, added] = names.try_emplace(std::move(key), nullptr);
  // Created under the exclusive lock and only for a new entry. A thread that lost the race finds
  // the entry present and makes no second string, which nobody would release.
  if (added) it->second = cfString(it->first);  // lives for the process
  return it->second;
}

// An AXError other than 0 becomes null, so callers can't tell a missing attribute from a time-out.
// A value that is returned must be released by the caller.
CFTypeRef axAttr(CFTypeRef element, std::string_view name) {
  CFTypeRef out = nullptr;
  if (bound.AXUIElementCopyAttributeValue(element, axName(name), &out) != 0) return nullptr;
  return out;
}

CFTypeRef axParam(CFTypeRef element, std::string_view name, CFTypeRef param) {
  CFTypeRef out = nullptr;
  if (bound.AXUIElementCopyParameterizedAttributeValue(element, axName(name), param, &out) != 0) return nullptr;
  return out;
}

// A missing attribute, a value that is not a string and an empty string all come back as "". The
// value may be null here, which both goString and release accept.
std::string axString(CFTypeRef element, std::string_view name) {
  CFTypeRef v = axAttr(element, name);
  std::string text = goString(v).first;
  release(v);
  return text;
}

// Null entries are skipped because CFRelease crashes on null, so results of failed lookups can be
// passed in unchecked.
void release(std::initializer_list<CFTypeRef> refs) {
  for (CFTypeRef r : refs)
    if (r) bound.CFRelease(r);
}

}  // namespace zindrel::platform
