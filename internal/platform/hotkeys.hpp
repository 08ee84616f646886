#pragma once
// What the user sees of a hotkey: a one-line label, key caps for the settings view and
// an accelerator for menu items; the key names of the macOS virtual key codes (US
// layout) and the rule for acceptable recorded key combinations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "internal/core/settings.hpp"

namespace zindrel::platform {

// The display name of a modifier key code; empty when it is not one of the nine.
std::string_view modifierName(std::uint16_t keycode);
// The display name of a key code; empty when the code has no row.
std::string_view keyName(std::uint16_t keycode);

// "单击「右 Option」", "⌃⌥ S", "⌘ 键 10"...
std::string HotkeyLabel(const core::Hotkey& k);

struct HotkeyCapsResult {
  std::vector<std::string> caps;
  std::string note;  // "单击"/"双击" for modifier taps, else empty
};
HotkeyCapsResult HotkeyCaps(const core::Hotkey& k);

// "Ctrl+Alt+S"; empty for hotkeys other than combinations and for keys without a
// usable accelerator name (keypad keys, unnamed codes).
std::string HotkeyAccelerator(const core::Hotkey& k);

// A modifier key or Caps Lock.
bool IsModifierKey(std::uint16_t keycode);
// F1 to F20.
bool isFunctionKey(std::uint16_t keycode);
// ValidateCombo's answer for a combination it refuses.
constinit inline const base::Sentinel ErrComboNeedsModifier("组合键需要包含 ⌃、⌥ 或 ⌘（F1–F20 可以单独使用）");
// A combination needs Control, Option or Command, unless its key is a function key.
base::Status ValidateCombo(std::uint16_t keycode, std::uint8_t modifiers);

}  // namespace zindrel::platform
