// Carbon's keyboard type: the physical keyboard of the desktop (ISO or ANSI), as the
// layout type of the keyboard type the system reports.
#include <cstdint>

#include "standin/Carbon/Carbon.h"
#include "standin/desktop/desktop.h"

extern "C" {

// The desktop's keyboard: 41 for an ISO keyboard, 40 for an ANSI one.
ZR_CARBON_EXPORT uint8_t LMGetKbdType(void) { return zrd_keyboard_iso() ? 41 : 40; }

// 'ISO ' for the ISO keyboard types, 'ANSI' for the others.
ZR_CARBON_EXPORT uint32_t KBGetLayoutType(int16_t keyboardType) {
  return keyboardType == 41 ? 0x49534F20u : 0x414E5349u;
}

}  // extern "C"
