/*
 * Reaches Metal and the Objective-C runtime without linking to them: libraries are opened at run
 * time and their symbols stored in one Platform table. load() fills that table once and has to
 * succeed before the other functions are used, since they call through its pointers. Messages go
 * through send, which looks up the selector in a shared, locked cache and calls objc_msgSend. The
 * remaining helpers build on send for strings, errors, ownership, capability checks and layer
 * transactions.
 */
#include "ruvi/internal/gpu/metal/bridge.hpp"

#include <map>
#include <mutex>
#include <optional>

#include "base/dynlib.hpp"

namespace ruvi::metal {
namespace {

struct Binding {
  Platform p;
  std::optional<base::Error> err;  // the first binding error, kept for good
};

Binding& binding() {
  static Binding b;
  return b;
}

// Opens a library for good (platform libraries are never unloaded); the first
// failure is kept.
base::Library open(std::string_view path, std::optional<base::Error>& err) {
  auto lib = base::Library::Open(path, {.global = true});
  if (!lib) {
    if (!err) err = base::Wrapf(lib.error(), "metal: cannot load {}: {}", path, lib.error().Message());
    // The unopened library returned here makes each later bindSym on it a no-op, so the first
    // error stays the one reported.
    return {};
  }
  return std::move(*lib);
}

// T is deduced from the field, so the symbol's address takes the field's own pointer type. For a
// data symbol that is the address of the variable, not its value.
template <typename T>
void bindSym(const base::Library& lib, T& out, std::string_view name, std::optional<base::Error>& err) {
  if (!lib.IsOpen()) return;  // its opening failed and was recorded
  auto sym = lib.Symbol(name);
  if (!sym) {
    if (!err) err = base::Wrapf(sym.error(), "metal: {}", sym.error().Message());
    return;
  }
  out = reinterpret_cast<T>(*sym);
}

void bindAll(Binding& b) {
  Platform& p = b.p;
  auto& err = b.err;
  base::Library objc = open(internal::kObjcPath, err);
  base::Library metal = open(internal::kMetalPath, err);
  // No symbol is bound from this one; loading it makes classes such as CATransaction known to
  // getClass.
  base::Library quartz = open(internal::kQuartzCorePath, err);
  base::Library graphics = open(internal::kCoreGraphicsPath, err);
  if (err) return;
  bindSym(objc, p.msgSend, "objc_msgSend", err);
  bindSym(objc, p.poolPush, "objc_autoreleasePoolPush", err);
  bindSym(objc, p.poolPop, "objc_autoreleasePoolPop", err);
  bindSym(objc, p.selRegisterName, "sel_registerName", err);
  bindSym(objc, p.getClass, "objc_getClass", err);
  bindSym(objc, p.stackBlockClass, "_NSConcreteStackBlock", err);
  bindSym(metal, p.createSystemDefaultDevice, "MTLCreateSystemDefaultDevice", err);
  bindSym(graphics, p.srgbName, "kCGColorSpaceSRGB", err);
  bindSym(graphics, p.extendedSRGBName, "kCGColorSpaceExtendedSRGB", err);
  bindSym(graphics, p.colorSpaceCreateWithName, "CGColorSpaceCreateWithName", err);
  base::Library system = open(internal::kSystemPath, err);
  base::Library cf = open(internal::kCoreFoundationPath, err);
  if (err) return;
  bindSym(system, p.dispatchDataCreate, "dispatch_data_create", err);
  bindSym(system, p.dispatchRelease, "dispatch_release", err);
  bindSym(cf, p.absoluteTimeGetCurrent, "CFAbsoluteTimeGetCurrent", err);
  bindSym(cf, p.runLoopTimerCreate, "CFRunLoopTimerCreate", err);
  bindSym(cf, p.runLoopTimerSetNextFireDate, "CFRunLoopTimerSetNextFireDate", err);
  bindSym(cf, p.runLoopAddTimer, "CFRunLoopAddTimer", err);
  bindSym(cf, p.runLoopGetMain, "CFRunLoopGetMain", err);
  bindSym(cf, p.runLoopTimerInvalidate, "CFRunLoopTimerInvalidate", err);
  bindSym(cf, p.cfRelease, "CFRelease", err);
  const void* const* commonModes = nullptr;
  bindSym(cf, commonModes, "kCFRunLoopCommonModes", err);
#if defined(__x86_64__)
  // On x86-64 a struct over 16 bytes, such as the rectangle bounds returns, comes back through a
  // hidden pointer and needs this entry point. Arm64 has no such function.
  bindSym(objc, p.msgSendStret, "objc_msgSend_stret", err);
#endif
  // Has to come before the lines below, which dereference and call what was just bound.
  if (err) return;
  // The symbol is a variable holding a string reference, so one dereference gives the string. The
  // colour space names below work the same way.
  p.commonModes = *commonModes;
  p.srgb = reinterpret_cast<Handle>(p.colorSpaceCreateWithName(*p.srgbName));
  p.extendedSRGB = reinterpret_cast<Handle>(p.colorSpaceCreateWithName(*p.extendedSRGBName));
  // Gives up the handles so that leaving this function cannot unload the code the table points
  // into.
  for (base::Library* lib : {&objc, &metal, &quartz, &graphics, &system, &cf}) lib->Leak();
}

std::mutex selMu;
std::map<std::string, Handle, std::less<>>& selectors() {
  // Allocated and never freed, so selectors can still be looked up while static objects are being
  // destroyed. std::less<> allows a find by string_view without building a string.
  static auto* m = new std::map<std::string, Handle, std::less<>>;
  return *m;
}

}  // namespace

// Concurrent callers wait for the first one to finish. A failure is not retried: each later call
// returns the same error.
base::Status load() {
  static std::once_flag once;
  std::call_once(once, [] { bindAll(binding()); });
  if (binding().err) return base::Fail(*binding().err);
  return {};
}

const Platform& platform() { return binding().p; }

Handle sel(std::string_view name) {
  std::lock_guard lock(selMu);
  auto& m = selectors();
  if (auto it = m.find(name); it != m.end()) return it->second;
  // selRegisterName needs a terminating NUL, which a string_view does not promise.
  const std::string key(name);
  const Handle s = reinterpret_cast<Handle>(platform().selRegisterName(key.c_str()));
  m.emplace(key, s);
  return s;
}

Handle getClass(const char* name) { return reinterpret_cast<Handle>(platform().getClass(name)); }

// Takes integers, pointers and handles only; floating-point arguments travel in other registers
// and cannot go this way. Unused slots are 0, and values past the eighth are dropped. A receiver
// of 0 yields 0, as Objective-C defines for nil.
Handle send(Handle receiver, std::string_view selector, std::initializer_list<std::uintptr_t> args) {
  std::uintptr_t a[8]{};
  std::size_t n = 0;
  for (std::uintptr_t v : args) {
    if (n == 8) break;
    a[n++] = v;
  }
  // Arguments past the ones a method declares are ignored by it (the caller cleans up).
  using Fn = Handle (*)(Handle, Handle, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                        std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
  // The cast to a fixed signature matters: on Apple's arm64 a variadic call would put the
  // arguments on the stack, where the method does not look.
  return reinterpret_cast<Fn>(platform().msgSend)(receiver, sel(selector), a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                  a[7]);
}

cgRect bounds(Handle layer) {
  using Fn = cgRect (*)(Handle, Handle);
#if defined(__x86_64__)
  return reinterpret_cast<Fn>(platform().msgSendStret)(layer, sel("bounds"));
#else
  return reinterpret_cast<Fn>(platform().msgSend)(layer, sel("bounds"));
#endif
}

// Gives back one reference and zeroes the caller's handle, so a second call does nothing.
void release(Handle& ref) {
  if (!ref) return;
  send(ref, "release");
  ref = 0;
}

// The pool is popped in a destructor, so it also drains when fn throws. Autoreleased objects made
// inside fn must be retained to outlive the call.
void pool(const std::function<void()>& fn) {
  struct Popper {
    void* token;
    ~Popper() { platform().poolPop(token); }
  } popper{platform().poolPush()};
  fn();
}

// The result is autoreleased: it needs a surrounding pool, and the caller must not release it. The
// string object copies the bytes, so the local copy may go. Text is cut at an embedded NUL.
Handle nsString(std::string_view text) {
  const std::string copy(text);  // with its terminating NUL
  return send(getClass("NSString"), "stringWithUTF8String:", {reinterpret_cast<std::uintptr_t>(copy.c_str())});
}

std::string describe(Handle error) {
  if (!error) return "unknown error";
  const Handle text = send(error, "localizedDescription");
  const auto* utf8 = text ? reinterpret_cast<const char*>(send(text, "UTF8String")) : nullptr;
  // Copied at once, because the UTF8String buffer lives no longer than the string object or the
  // pool around it.
  return utf8 ? std::string(utf8) : "unknown error";
}

// Checks the object first, then its selectors in the order given, and names the first one missing.
base::Status need(Handle obj, std::string_view what, std::initializer_list<std::string_view> selectors) {
  if (!obj) return base::Fail(base::Errorf("metal: no {}", what));
  for (std::string_view s : selectors) {
    if (!respondsTo(obj, s)) return base::Fail(base::Errorf("metal: {} has no {}", what, s));
  }
  return {};
}

bool respondsTo(Handle obj, std::string_view selector) { return sendBool(obj, "respondsToSelector:", {sel(selector)}); }

void transaction(const std::function<void()>& fn) {
  const Handle ca = getClass("CATransaction");
  send(ca, "begin");
  // Turns off implicit layer animations for the current transaction, so it has to follow begin and
  // precede the changes made in fn.
  send(ca, "setDisableActions:", {1});
  fn();
  send(ca, "commit");
}

}  // namespace ruvi::metal
