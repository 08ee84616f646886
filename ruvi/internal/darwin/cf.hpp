#pragma once
// The C functions the macOS backend calls outside the Objective-C runtime: the main run
// loop and its source, Launch Services' URL-scheme handlers, power sources (IOKit,
// optional), idle time and display facts (CoreGraphics), the beep (AppKit) and global
// hot keys (Carbon). `loadCF` binds them; `load` calls it last, so they are set once
// `load` has returned. CoreFoundation objects are passed as plain pointers.
#include <cstddef>
#include <cstdint>

namespace ruvi::darwin {

// Binds the functions below; a function missing from an opened library stops the
// program. IOKit is opened here and may be missing: its two functions then stay null.
void loadCF();

// The version-0 run-loop source context (CFRunLoopSourceCreate).
struct CFRunLoopSourceContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void* info) = nullptr;
  void (*release)(const void* info) = nullptr;
  const void* (*copyDescription)(const void* info) = nullptr;
  unsigned char (*equal)(const void* a, const void* b) = nullptr;
  unsigned long (*hash)(const void* info) = nullptr;
  void (*schedule)(void* info, void* runLoop, const void* mode) = nullptr;
  void (*cancel)(void* info, void* runLoop, const void* mode) = nullptr;
  void (*perform)(void* info) = nullptr;
};

// Carbon's hot-key records.
struct EventHotKeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};
struct EventTypeSpec {
  std::uint32_t eventClass = 0;
  std::uint32_t eventKind = 0;
};
using EventHandlerProc = std::int32_t (*)(void* callRef, void* event, void* userData);

// CoreFoundation.
extern void* (*CFRunLoopGetMain)();
extern void* (*CFRunLoopSourceCreate)(const void* allocator, long order, CFRunLoopSourceContext* context);
extern void (*CFRunLoopAddSource)(void* runLoop, void* source, const void* mode);
extern void (*CFRunLoopSourceSignal)(void* source);
extern void (*CFRunLoopWakeUp)(void* runLoop);
extern void (*CFRelease)(const void* object);
extern const void* kCFRunLoopCommonModes;  // the constant's value

// Launch Services (CoreServices): status 0 on success; the copied handler is owned by
// the caller (CFRelease), or null.
extern std::int32_t (*LSSetDefaultHandlerForURLScheme)(const void* scheme, const void* bundleID);
extern const void* (*LSCopyDefaultHandlerForURLScheme)(const void* scheme);

// IOKit power sources; null when IOKit is absent.
extern const void* (*IOPSCopyPowerSourcesInfo)();
extern const void* (*IOPSGetProvidingPowerSourceType)(const void* info);

// CoreGraphics.
extern double (*CGEventSourceSecondsSinceLastEventType)(std::int32_t sourceState, std::uint32_t eventType);
extern int (*CGDisplayIsBuiltin)(std::uint32_t display);
extern double (*CGDisplayRotation)(std::uint32_t display);

// AppKit.
extern void (*NSBeep)();

// Carbon's event manager: status 0 on success.
extern void* (*GetApplicationEventTarget)();
extern std::int32_t (*RegisterEventHotKey)(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                                           void* target, std::uint32_t options, void** outRef);
extern std::int32_t (*UnregisterEventHotKey)(void* ref);
extern std::int32_t (*InstallEventHandler)(void* target, EventHandlerProc handler, std::size_t numTypes,
                                           const EventTypeSpec* list, void* userData, void** outRef);
extern std::int32_t (*GetEventParameter)(void* event, std::uint32_t name, std::uint32_t desiredType,
                                         std::uint32_t* outActualType, std::size_t bufferSize,
                                         std::size_t* outActualSize, void* outData);

}  // namespace ruvi::darwin
