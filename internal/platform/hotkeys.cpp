/*
 * Turns a stored hotkey into display text, key caps or a menu accelerator, and decides which
 * recorded combinations are acceptable. Two constant name tables, indexed by key code, feed
 * modifierName and keyName, and the remaining functions build on these lookups. Label, caps and
 * accelerator walk the same modifier list, so their modifiers come out in the same order. The
 * accelerator starts from the last key cap and then renames or rejects it. Nothing here changes at
 * run time, so calls may come in any order.
 */
#include "internal/platform/hotkeys.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace zindrel::platform {

namespace {

struct Named {
  std::uint16_t code;
  std::string_view name;
};

constexpr Named kModifierNames[] = {
    {54, "右 Command"}, {55, "左 Command"}, {56, "左 Shift"},   {60, "右 Shift"}, {58, "左 Option"},
    {61, "右 Option"},  {59, "左 Control"}, {62, "右 Control"}, {63, "Fn"},
};

constexpr Named kKeyNames[] = {
    {0, "A"},           {1, "S"},           {2, "D"},           {3, "F"},           {4, "H"},
    {5, "G"},           {6, "Z"},           {7, "X"},           {8, "C"},           {9, "V"},
    {11, "B"},          {12, "Q"},          {13, "W"},          {14, "E"},          {15, "R"},
    {16, "Y"},          {17, "T"},          {18, "1"},          {19, "2"},          {20, "3"},
    {21, "4"},          {22, "6"},          {23, "5"},          {24, "="},          {25, "9"},
    {26, "7"},          {27, "-"},          {28, "8"},          {29, "0"},          {30, "]"},
    {31, "O"},          {32, "U"},          {33, "["},          {34, "I"},          {35, "P"},
    {36, "Return"},     {37, "L"},          {38, "J"},          {39, "'"},          {40, "K"},
    {41, ";"},          {42, "\\"},         {43, ","},          {44, "/"},          {45, "N"},
    {46, "M"},          {47, "."},          {48, "Tab"},        {49, "Space"},      {50, "`"},
    {51, "Delete"},     {53, "Esc"},        {64, "F17"},        {65, "小键盘 ."},   {67, "小键盘 *"},
    {69, "小键盘 +"},   {75, "小键盘 /"},   {76, "小键盘 Enter"}, {78, "小键盘 -"}, {79, "F18"},
    {80, "F19"},        {81, "小键盘 ="},   {82, "小键盘 0"},   {83, "小键盘 1"},   {84, "小键盘 2"},
    {85, "小键盘 3"},   {86, "小键盘 4"},   {87, "小键盘 5"},   {88, "小键盘 6"},   {89, "小键盘 7"},
    {90, "F20"},        {91, "小键盘 8"},   {92, "小键盘 9"},   {96, "F5"},         {97, "F6"},
    {98, "F7"},         {99, "F3"},         {100, "F8"},        {101, "F9"},        {103, "F11"},
    {105, "F13"},       {106, "F16"},       {107, "F14"},       {109, "F10"},       {111, "F12"},
    {113, "F15"},       {115, "Home"},      {116, "PageUp"},    {117, "⌦"},         {118, "F4"},
    {119, "End"},       {120, "F2"},        {121, "PageDown"},  {122, "F1"},        {123, "←"},
    {124, "→"},         {125, "↓"},         {126, "↑"},
};
static_assert(std::size(kKeyNames) == 98);

// Code-indexed tables, built once at compile time.
using Table = std::array<std::string_view, 128>;
template <std::size_t N>
constexpr Table Index(const Named (&rows)[N]) {
  Table t{};
  // Codes without a row keep an empty view, which callers read as "no name". A code of 128 or more
  // would index past the array and stop the build, while of two rows with one code the later would
  // silently win.
  for (const auto& r : rows) t[r.code] = r.name;
  return t;
}
constexpr Table kModifiers = Index(kModifierNames);
constexpr Table kKeys = Index(kKeyNames);

// Modifier bits in display order: Control, Option, Shift, Command.
struct Modifier {
  std::uint8_t bit;
  std::string_view symbol, word;
};
constexpr Modifier kOrder[] = {
    {core::kModControl, "⌃", "Ctrl"},
    {core::kModOption, "⌥", "Alt"},
    {core::kModShift, "⇧", "Shift"},
    {core::kModCommand, "⌘", "Cmd"},
};

// Display names that differ in an accelerator. No replacement is itself a left-hand entry, so the
// loop in HotkeyAccelerator cannot rename a key twice.
constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
    {"←", "Left"},    {"→", "Right"}, {"↑", "Up"},        {"↓", "Down"},
    {"Return", "Enter"}, {"Esc", "Escape"}, {"⌦", "Delete"},
};

// Caps Lock (57) has no modifier row, so a tap on it is shown with the fallback text.
std::string ModifierOrUnknown(std::uint16_t code) {
  std::string_view n = modifierName(code);
  return n.empty() ? "未知键" : std::string(n);
}

// The key part of a combination or mouse hotkey.
std::string KeyPart(const core::Hotkey& k) {
  // For a mouse hotkey Keycode holds a button number, so it must not reach the key table, where 2
  // would read as "D".
  if (k.Type == "mouse") return core::MouseButtonName(k.Keycode);
  std::string_view n = keyName(k.Keycode);
  // The fallback contains a space, and HotkeyAccelerator relies on that to reject unnamed codes.
  return n.empty() ? fmt::format("键 {}", k.Keycode) : std::string(n);
}

}  // namespace

// The bound check comes first because key codes are 16 bits wide and the table ends at 127.
std::string_view modifierName(std::uint16_t keycode) { return keycode < kModifiers.size() ? kModifiers[keycode] : ""; }
std::string_view keyName(std::uint16_t keycode) { return keycode < kKeys.size() ? kKeys[keycode] : ""; }

std::string HotkeyLabel(const core::Hotkey& k) {
  // A tap is described by its key code alone; the Modifiers bits are ignored.
  if (k.Type == "modifier_tap") return (k.Double ? "双击「" : "单击「") + ModifierOrUnknown(k.Keycode) + "」";
  std::string out;
  for (const auto& m : kOrder)
    if (k.Modifiers & m.bit) out += m.symbol;
  // The space separates symbols from the key, so a bare key gets none: "⌃⌥ S" but "F5".
  if (!out.empty()) out += ' ';
  return out + KeyPart(k);
}

HotkeyCapsResult HotkeyCaps(const core::Hotkey& k) {
  if (k.Type == "modifier_tap") return {{ModifierOrUnknown(k.Keycode)}, k.Double ? "双击" : "单击"};
  HotkeyCapsResult r;
  for (const auto& m : kOrder)
    if (k.Modifiers & m.bit) r.caps.emplace_back(m.symbol);
  // The key part must stay last, because HotkeyAccelerator takes it with back().
  r.caps.push_back(KeyPart(k));
  return r;
}

std::string HotkeyAccelerator(const core::Hotkey& k) {
  if (k.Type != "combo") return "";
  std::string key = HotkeyCaps(k).caps.back();
  for (const auto& [from, to] : kRenames)
    if (key == from) key = to;
  // Keypad names such as "小键盘 1" and fallbacks such as "键 10" contain a space and give no
  // accelerator. The key named "Space" passes.
  if (key.empty() || key.find(' ') != std::string::npos) return "";
  std::string out;
  for (const auto& m : kOrder)
    if (k.Modifiers & m.bit) (out += m.word) += '+';
  return out + key;
}

bool IsModifierKey(std::uint16_t keycode) { return keycode == 57 || !modifierName(keycode).empty(); }

// Decides by the key's name: an F followed by a digit from 1 to 9. The letter F fails on length,
// and "Fn" is not in the key table, so its code gives an empty name.
bool isFunctionKey(std::uint16_t keycode) {
  std::string_view n = keyName(keycode);
  return n.size() >= 2 && n[0] == 'F' && n[1] >= '1' && n[1] <= '9';
}

base::Status ValidateCombo(std::uint16_t keycode, std::uint8_t modifiers) {
  // Shift is left out on purpose of the mask: Shift with S is refused, Shift with F12 passes
  // through the next check. An empty result means success.
  if (modifiers & (core::kModControl | core::kModOption | core::kModCommand)) return {};
  if (isFunctionKey(keycode)) return {};
  return base::Fail(ErrComboNeedsModifier);
}

}  // namespace zindrel::platform
