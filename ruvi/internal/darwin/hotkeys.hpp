#pragma once
// Global hot keys on Carbon's event manager: an accelerator becomes a virtual key code
// with Carbon modifiers, registered on the application target under the program's
// signature; one event handler, installed on the first registration that gets that far,
// reports each press to the framework by id (the id truncated to 32 bits).
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace ruvi::darwin {

// The signature every hot key of the program carries ('Ruvi').
inline constexpr std::uint32_t kHotkeySignature = 0x52757669;

// The virtual key code of a key name as accelerator::Parse gives it; none for keys a
// hot key cannot use (F21 to F24, the lock keys, PrintScreen, the media keys).
std::optional<std::uint32_t> hotkeyCode(std::string_view key);

// A key code with its Carbon modifiers (Command 0x100, Shift 0x200, Option 0x800,
// Control 0x1000).
struct hotkeyCombo {
  std::uint32_t Code = 0, Modifiers = 0;
  bool operator==(const hotkeyCombo&) const = default;
};
// The combination of an accelerator parsed for "darwin": the parser's errors unchanged,
// "ruvi: key %q cannot be used in a global shortcut" for a key without a code. "+" is
// the "=" key with Shift.
base::Result<hotkeyCombo> hotkeyComboOf(std::string_view accelerator);

}  // namespace ruvi::darwin
