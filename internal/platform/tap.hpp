#pragma once
// The platform side of the input hook: a session event tap on a thread of its own that
// turns every native keyboard and mouse event into a rawEvent for the recogniser and
// swallows or passes it by the recogniser's answer; synthetic modifier taps and the
// pointer position.
#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/platform/binding.hpp"

namespace zindrel::platform {

inline constexpr std::uint16_t kEscapeKey = 53;

// Native event types (CoreGraphics numbering).
enum : std::uint32_t {
  kCGEventLeftMouseDown = 1,
  kCGEventRightMouseDown = 3,
  kCGEventMouseMoved = 5,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};

// Event flags.
inline constexpr std::uint64_t kCGEventFlagMaskShift = 0x20000;
inline constexpr std::uint64_t kCGEventFlagMaskControl = 0x40000;
inline constexpr std::uint64_t kCGEventFlagMaskAlternate = 0x80000;
inline constexpr std::uint64_t kCGEventFlagMaskCommand = 0x100000;
inline constexpr std::uint64_t kCGEventFlagMaskNonCoalesced = 0x100;
// The device-dependent bits of the nine modifier keys.
inline constexpr std::uint64_t kModifierKeyBits = 0x80207F;

// The device-dependent flag bit a modifier key sets while down; 0 for other keys.
std::uint64_t modifierMasks(std::uint16_t keycode);
// The generic flag of a modifier key (Command, Shift, Option, Control); 0 for others.
std::uint64_t mask_to_generic(std::uint16_t keycode);
// An event's flags as core::Hotkey modifier bits (Caps Lock and Fn are not modifiers).
std::uint8_t macMods(std::uint64_t flags);

// Starts the tap thread (after loading the frameworks) and returns at once.
void startInput();
// The C-callable callback of the tap: the event to pass it, null to swallow it.
void* tapCallback(void* proxy, std::uint32_t type, void* event, void* userInfo);
// One debug line for an event (debug mode only); never an ordinary key's code.
void debugEvent(std::uint32_t type, void* event);

// Posts a press and a release of the modifier key into the system's event stream.
void SimulateModifierTap(std::uint16_t keycode);
// The trigger's self-test: a tap of the right Option key.
void SelfTest();
// The pointer in global screen points; nullopt when the frameworks are not loaded or no
// event could be made.
std::optional<cgPoint> MouseLocation();

// Tests shorten the wait between attempts to create the tap (2 s).
void setTapRetryForTest(std::chrono::milliseconds every);

}  // namespace zindrel::platform
