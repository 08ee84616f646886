// Global hot keys are not delivered yet: the functions exist so the platform binding
// finds them, and answer "nothing" (no target, a failure status, no output).
#include "standin/Carbon/Carbon.h"

extern "C" {

EventTargetRef GetApplicationEventTarget(void) { return nullptr; }

OSStatus RegisterEventHotKey(uint32_t, uint32_t, EventHotKeyID, EventTargetRef, uint32_t, EventHotKeyRef* outRef) {
  if (outRef) *outRef = nullptr;
  return zrcarbon_unimplemented;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef) { return zrcarbon_unimplemented; }

OSStatus InstallEventHandler(EventTargetRef, EventHandlerUPP, size_t, const EventTypeSpec*, void*,
                             EventHandlerRef* outRef) {
  if (outRef) *outRef = nullptr;
  return zrcarbon_unimplemented;
}

OSStatus GetEventParameter(EventRef, uint32_t, uint32_t, uint32_t* outActualType, size_t, size_t* outActualSize,
                           void*) {
  if (outActualType) *outActualType = 0;
  if (outActualSize) *outActualSize = 0;
  return zrcarbon_unimplemented;
}

}  // extern "C"
