// Global hot keys: the key table, registration on the application target and the
// handler that reports presses. Main thread only: the backend's hotkeys map and
// hkInstalled have no lock, and the handler runs from the main loop's event dispatch.
#include "ruvi/internal/darwin/hotkeys.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "ruvi/internal/accelerator/accelerator.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"

namespace ruvi::darwin {
namespace {

// The keyboard event class ('keyb') and its hot-key-pressed kind.
constexpr std::uint32_t kKeyboardClass = 0x6B657962, kHotKeyPressed = 5;
// The direct-object parameter ('----') of type hot-key id ('hkid').
constexpr std::uint32_t kDirectObject = 0x2D2D2D2D, kHotKeyIDType = 0x686B6964;
constexpr std::uint32_t kCmdKey = 0x100, kShiftKey = 0x200, kOptionKey = 0x800, kControlKey = 0x1000;

// The platform's virtual key codes: ANSI key positions of the US layout and the fixed
// codes of the other keys; "Insert" is the Help key's position.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 100> kHotkeyCodes{{
    {"a", 0},          {"s", 1},          {"d", 2},          {"f", 3},         {"h", 4},
    {"g", 5},          {"z", 6},          {"x", 7},          {"c", 8},         {"v", 9},
    {"b", 11},         {"q", 12},         {"w", 13},         {"e", 14},        {"r", 15},
    {"y", 16},         {"t", 17},         {"1", 18},         {"2", 19},        {"3", 20},
    {"4", 21},         {"6", 22},         {"5", 23},         {"=", 24},        {"9", 25},
    {"7", 26},         {"-", 27},         {"8", 28},         {"0", 29},        {"]", 30},
    {"o", 31},         {"u", 32},         {"[", 33},         {"i", 34},        {"p", 35},
    {"Enter", 36},     {"l", 37},         {"j", 38},         {"'", 39},        {"k", 40},
    {";", 41},         {"\\", 42},        {",", 43},         {"/", 44},        {"n", 45},
    {"m", 46},         {".", 47},         {"Tab", 48},       {"Space", 49},    {"`", 50},
    {"Backspace", 51}, {"Escape", 53},    {"F17", 64},       {"NumDec", 65},   {"NumMult", 67},
    {"NumAdd", 69},    {"VolumeUp", 72},  {"VolumeDown", 73}, {"VolumeMute", 74}, {"NumDiv", 75},
    {"NumSub", 78},    {"F18", 79},       {"F19", 80},       {"Num0", 82},     {"Num1", 83},
    {"Num2", 84},      {"Num3", 85},      {"Num4", 86},      {"Num5", 87},     {"Num6", 88},
    {"Num7", 89},      {"F20", 90},       {"Num8", 91},      {"Num9", 92},     {"F5", 96},
    {"F6", 97},        {"F7", 98},        {"F3", 99},        {"F8", 100},      {"F9", 101},
    {"F11", 103},      {"F13", 105},      {"F16", 106},      {"F14", 107},     {"F10", 109},
    {"F12", 111},      {"F15", 113},      {"Insert", 114},   {"Home", 115},    {"PageUp", 116},
    {"Delete", 117},   {"F4", 118},       {"End", 119},      {"F2", 120},      {"PageDown", 121},
    {"F1", 122},       {"Left", 123},     {"Right", 124},    {"Down", 125},    {"Up", 126},
}};

// Called by the event manager for each press, on the main thread. A press whose id
// cannot be read is still handled (and ignored).
std::int32_t hotkeyHandler(void*, void* event, void*) {
  EventHotKeyID pressed;
  if (GetEventParameter(event, kDirectObject, kHotKeyIDType, nullptr, sizeof pressed, nullptr, &pressed) == 0) {
    if (Backend* b = current(); b && b->h) b->h->HotkeyPressed(static_cast<std::int64_t>(pressed.id));
  }
  return 0;
}

}  // namespace

std::optional<std::uint32_t> hotkeyCode(std::string_view key) {
  for (const auto& [name, code] : kHotkeyCodes) {
    if (name == key) return code;
  }
  return std::nullopt;
}

base::Result<hotkeyCombo> hotkeyComboOf(std::string_view accelerator) {
  auto parsed = accelerator::Parse(accelerator, "darwin");
  if (!parsed) return std::unexpected(parsed.error());
  std::uint32_t modifiers = 0;
  std::string_view key = parsed->Key;
  if (key == "+") {
    key = "=";
    modifiers |= kShiftKey;
  }
  const auto code = hotkeyCode(key);
  if (!code) return base::Fail(base::Errorf("ruvi: key {} cannot be used in a global shortcut", base::Quote(parsed->Key)));
  if (parsed->Has(accelerator::Command)) modifiers |= kCmdKey;
  if (parsed->Has(accelerator::Control)) modifiers |= kControlKey;
  if (parsed->Has(accelerator::Alt)) modifiers |= kOptionKey;
  if (parsed->Has(accelerator::Shift)) modifiers |= kShiftKey;
  return hotkeyCombo{*code, modifiers};
}

base::Status Backend::RegisterHotkey(std::int64_t id, const std::string& accelerator) {
  auto combo = hotkeyComboOf(accelerator);
  if (!combo) return std::unexpected(combo.error());
  if (!hkInstalled) {
    const EventTypeSpec pressed{kKeyboardClass, kHotKeyPressed};
    void* handlerRef = nullptr;
    if (const std::int32_t status =
            InstallEventHandler(GetApplicationEventTarget(), hotkeyHandler, 1, &pressed, nullptr, &handlerRef)) {
      return base::Fail(base::Errorf("ruvi: cannot install hot key handler ({})", status));
    }
    hkInstalled = true;
  }
  // An id registered again gives up its earlier combination first: otherwise that one
  // would go on reporting the id after UnregisterHotkey, which forgets only the newest.
  UnregisterHotkey(id);
  void* ref = nullptr;
  const EventHotKeyID hotKeyID{kHotkeySignature, static_cast<std::uint32_t>(id)};
  if (const std::int32_t status =
          RegisterEventHotKey(combo->Code, combo->Modifiers, hotKeyID, GetApplicationEventTarget(), 0, &ref)) {
    return base::Fail(base::Errorf("ruvi: cannot register shortcut {}, it may be used by another application ({})",
                                   accelerator, status));
  }
  hotkeys[id] = ref;
  return {};
}

void Backend::UnregisterHotkey(std::int64_t id) {
  const auto it = hotkeys.find(id);
  if (it == hotkeys.end()) return;
  UnregisterEventHotKey(it->second);
  hotkeys.erase(it);
}

}  // namespace ruvi::darwin
