/*
 * Resolves C entry points of the system frameworks at run time and stores them in the
 * namespace-level pointers that the rest of the backend calls through. The pointers start null and
 * are filled by one pass of loadCF, which takes most libraries from shared accessors and opens
 * IOKit itself. A symbol missing from an opened library is fatal, so after loadCF only the IOKit
 * pair can still be null and needs a test before use.
 */
#include "ruvi/internal/darwin/cf.hpp"

#include "base/dynlib.hpp"
#include "base/log.hpp"
#include "ruvi/internal/darwin/objc.hpp"

namespace ruvi::darwin {

void* (*CFRunLoopGetMain)() = nullptr;
void* (*CFRunLoopSourceCreate)(const void*, long, CFRunLoopSourceContext*) = nullptr;
void (*CFRunLoopAddSource)(void*, void*, const void*) = nullptr;
void (*CFRunLoopSourceSignal)(void*) = nullptr;
void (*CFRunLoopWakeUp)(void*) = nullptr;
void (*CFRelease)(const void*) = nullptr;
// Holds the constant's value rather than its address, so it can be passed straight to
// CFRunLoopAddSource.
const void* kCFRunLoopCommonModes = nullptr;
std::int32_t (*LSSetDefaultHandlerForURLScheme)(const void*, const void*) = nullptr;
const void* (*LSCopyDefaultHandlerForURLScheme)(const void*) = nullptr;
const void* (*IOPSCopyPowerSourcesInfo)() = nullptr;
const void* (*IOPSGetProvidingPowerSourceType)(const void*) = nullptr;
double (*CGEventSourceSecondsSinceLastEventType)(std::int32_t, std::uint32_t) = nullptr;
int (*CGDisplayIsBuiltin)(std::uint32_t) = nullptr;
double (*CGDisplayRotation)(std::uint32_t) = nullptr;
void (*NSBeep)() = nullptr;
void* (*GetApplicationEventTarget)() = nullptr;
std::int32_t (*RegisterEventHotKey)(std::uint32_t, std::uint32_t, EventHotKeyID, void*, std::uint32_t, void**) = nullptr;
std::int32_t (*UnregisterEventHotKey)(void*) = nullptr;
std::int32_t (*InstallEventHandler)(void*, EventHandlerProc, std::size_t, const EventTypeSpec*, void*, void**) = nullptr;
std::int32_t (*GetEventParameter)(void*, std::uint32_t, std::uint32_t, std::uint32_t*, std::size_t, std::size_t*,
                                  void*) = nullptr;

namespace {

constexpr std::string_view kIOKit = "/System/Library/Frameworks/IOKit.framework/IOKit";

// Binds a function of an opened library; a missing one stops the program with the
// loader's text.
template <typename R, typename... A>
void need(R (*&slot)(A...), const base::Library& lib, std::string_view name) {
  // The slot's own type supplies R and A, and the cast checks nothing: a signature declared
  // wrongly in the header would still bind and fail only when called.
  auto sym = lib.Symbol(name);
  if (!sym) base::Fatal(sym.error().Message());
  slot = reinterpret_cast<R (*)(A...)>(*sym);
}

// The same through mustDlsym ("ruvi: " and the loader's text).
template <typename R, typename... A>
void must(R (*&slot)(A...), const base::Library& lib, std::string_view name) {
  slot = reinterpret_cast<R (*)(A...)>(mustDlsym(lib, name));
}

}  // namespace

void loadCF() {
  const base::Library& cf = libCoreFoundation();
  need(CFRunLoopGetMain, cf, "CFRunLoopGetMain");
  need(CFRunLoopSourceCreate, cf, "CFRunLoopSourceCreate");
  need(CFRunLoopAddSource, cf, "CFRunLoopAddSource");
  must(CFRunLoopSourceSignal, cf, "CFRunLoopSourceSignal");
  must(CFRunLoopWakeUp, cf, "CFRunLoopWakeUp");
  need(CFRelease, cf, "CFRelease");
  // This symbol is a variable, not a function, so the lookup gives its address and one dereference
  // is needed to get the mode string it holds.
  auto modes = cf.Symbol("kCFRunLoopCommonModes");
  if (!modes) base::Fatal(modes.error().Message());
  kCFRunLoopCommonModes = *static_cast<const void* const*>(*modes);

  need(LSSetDefaultHandlerForURLScheme, libCoreServices(), "LSSetDefaultHandlerForURLScheme");
  need(LSCopyDefaultHandlerForURLScheme, libCoreServices(), "LSCopyDefaultHandlerForURLScheme");

  // A failed open skips the block without an error, but once IOKit is open both functions must be
  // in it.
  if (auto iokit = base::Library::Open(kIOKit, {.global = true})) {
    need(IOPSCopyPowerSourcesInfo, *iokit, "IOPSCopyPowerSourcesInfo");
    need(IOPSGetProvidingPowerSourceType, *iokit, "IOPSGetProvidingPowerSourceType");
    // The library object is local to this block; leaking it keeps IOKit loaded, so the pointers
    // just bound stay valid afterwards.
    iokit->Leak();
  }

  const base::Library& cg = libCoreGraphics();
  need(CGEventSourceSecondsSinceLastEventType, cg, "CGEventSourceSecondsSinceLastEventType");
  need(CGDisplayIsBuiltin, cg, "CGDisplayIsBuiltin");
  need(CGDisplayRotation, cg, "CGDisplayRotation");
  need(NSBeep, libAppKit(), "NSBeep");

  const base::Library& carbon = libCarbon();
  need(GetApplicationEventTarget, carbon, "GetApplicationEventTarget");
  need(RegisterEventHotKey, carbon, "RegisterEventHotKey");
  need(UnregisterEventHotKey, carbon, "UnregisterEventHotKey");
  need(InstallEventHandler, carbon, "InstallEventHandler");
  need(GetEventParameter, carbon, "GetEventParameter");
}

}  // namespace ruvi::darwin
