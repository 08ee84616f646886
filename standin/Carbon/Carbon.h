/* C interface of the Carbon stand-in (libCarbon.so): the event manager's global hot
 * keys over the virtual desktop. The application event target takes event handlers;
 * hot keys registered on it live in the desktop (a combination another application
 * holds answers eventHotKeyExistsErr), and a press injected into the desktop's stream
 * reaches every handler installed for {kEventClassKeyboard, kEventHotKeyPressed} on
 * the main run loop, where GetEventParameter reads the pressed hot key's id. The
 * desktop's hot-key script makes installation or registration fail with a status. */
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

enum {
  zrcarbon_param_err = -50,
  zrcarbon_parameter_not_found = -9870,
  zrcarbon_hot_key_exists = -9878,
  zrcarbon_hot_key_invalid = -9879,
  zrcarbon_keyboard_class = 0x6B657962, /* 'keyb' */
  zrcarbon_hot_key_pressed = 5,
  zrcarbon_direct_object = 0x2D2D2D2D, /* '----' */
  zrcarbon_hot_key_id_type = 0x686B6964 /* 'hkid' */
};

ZR_CARBON_EXPORT EventTargetRef GetApplicationEventTarget(void);
ZR_CARBON_EXPORT OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID,
                                              EventTargetRef target, uint32_t options, EventHotKeyRef* outRef);
ZR_CARBON_EXPORT OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);
ZR_CARBON_EXPORT OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                                              const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
ZR_CARBON_EXPORT OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t desiredType, uint32_t* outActualType,
                                            size_t bufferSize, size_t* outActualSize, void* outData);

/* The keyboard type of the desktop's keyboard (41 ISO, 40 ANSI) and its layout type
 * ('ISO ' or 'ANSI'). */
ZR_CARBON_EXPORT uint8_t LMGetKbdType(void);
ZR_CARBON_EXPORT uint32_t KBGetLayoutType(int16_t keyboardType);

#ifdef __cplusplus
}
#endif

#endif
