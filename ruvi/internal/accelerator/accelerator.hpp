#pragma once
// Accelerator text: modifier names and one key name joined by plus signs
// ("Shift+CmdOrCtrl+Z", "Alt+Cmd+H", "CmdOrCtrl+Plus"). Backends parse it when they
// build a menu item's shortcut or register a hot key, and map the result to their
// key codes. Pure: no state besides one constant table.
//
//   auto a = accelerator::Parse("Shift+CmdOrCtrl+Z", "darwin");
//   if (a && a->Has(accelerator::Command)) ... a->Key == "z"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ruvi::accelerator {

// A set of modifier bits.
using Modifier = std::uint8_t;
inline constexpr Modifier Command = 1;  // the platform's command or super key
inline constexpr Modifier Control = 2;
inline constexpr Modifier Alt = 4;  // Option on macOS
inline constexpr Modifier Shift = 8;

struct Accelerator {
  Modifier Modifiers = 0;
  std::string Key;  // canonical key name, never empty in a parse result
  bool Has(Modifier m) const { return (Modifiers & m) != 0; }
  bool operator==(const Accelerator&) const = default;
};

// Parses text for the operating system goos; goos matters only for "CmdOrCtrl"
// (Command for exactly "darwin", Control elsewhere).
base::Result<Accelerator> Parse(std::string_view text, std::string_view goos);

// The steps of Parse.
std::vector<std::string> splitParts(std::string_view text);
// The bit a modifier name stands for (any letter case), or 0 when it names none.
Modifier modifier(std::string_view part, std::string_view goos);
// The canonical key of one trimmed part, or "unknown key %q".
base::Result<std::string> parseKey(std::string_view part);

}  // namespace ruvi::accelerator
