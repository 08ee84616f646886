/* C interface of the Carbon stand-in (libCarbon.so): the event manager's global hot-key
 * functions. No event reaches a handler yet: the target is NULL and every call answers
 * the status unimpErr (-4), so a caller reports hot keys as unavailable. */
#ifndef ZR_STANDIN_CARBON_H
#define ZR_STANDIN_CARBON_H

#include <stddef.h>
#include <stdint.h>

#define ZR_CARBON_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHotKeyRef* EventHotKeyRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventRef* EventRef;
typedef OSStatus (*EventHandlerUPP)(EventHandlerCallRef call, EventRef event, void* userData);

typedef struct {
  uint32_t signature;
  uint32_t id;
} EventHotKeyID;

typedef struct {
  uint32_t eventClass;
  uint32_t eventKind;
} EventTypeSpec;

enum { zrcarbon_unimplemented = -4 };

ZR_CARBON_EXPORT EventTargetRef GetApplicationEventTarget(void);
ZR_CARBON_EXPORT OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID,
                                              EventTargetRef target, uint32_t options, EventHotKeyRef* outRef);
ZR_CARBON_EXPORT OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);
ZR_CARBON_EXPORT OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                                              const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
ZR_CARBON_EXPORT OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t desiredType, uint32_t* outActualType,
                                            size_t bufferSize, size_t* outActualSize, void* outData);

#ifdef __cplusplus
}
#endif

#endif
