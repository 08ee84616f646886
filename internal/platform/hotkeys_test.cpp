/*
 * Checks the hotkey texts and the rules for recorded keys with two tables of cases. The first runs
 * each hotkey through label, caps and accelerator together, so the three outputs are compared for
 * the same input; the second covers which combinations are accepted and which codes count as
 * modifier or function keys.
 */
#include "internal/platform/hotkeys.hpp"

#include <gtest/gtest.h>

namespace zindrel::platform {
namespace {

TEST(Hotkeys, LabelsCapsAndAccelerators) {
  const std::uint8_t ctrl = core::kModControl, opt = core::kModOption, shift = core::kModShift,
                     cmd = core::kModCommand;
  struct Case {
    core::Hotkey k;
    std::string label;
    std::vector<std::string> caps;
    std::string note, accelerator;
  };
  // The button name belongs to core, so the expectation is built from the same call instead of
  // repeating its text.
  const std::string middle = core::MouseButtonName(2);
  // Hotkey fields are given in the order type, code, double tap, modifier bits. Codes 117 and 51
  // have different labels but share the accelerator "Cmd+Delete"; 10 lies inside the name table
  // without a row, and 200 lies beyond its end.
  const Case cases[] = {
      {{"modifier_tap", 61, false, 0}, "单击「右 Option」", {"右 Option"}, "单击", ""},
      {{"modifier_tap", 61, true, 0}, "双击「右 Option」", {"右 Option"}, "双击", ""},
      {{"modifier_tap", 57, false, 0}, "单击「未知键」", {"未知键"}, "单击", ""},
      {{"combo", 1, false, std::uint8_t(ctrl | opt)}, "⌃⌥ S", {"⌃", "⌥", "S"}, "", "Ctrl+Alt+S"},
      {{"combo", 96, false, 0}, "F5", {"F5"}, "", "F5"},
      {{"combo", 123, false, std::uint8_t(cmd | shift)}, "⇧⌘ ←", {"⇧", "⌘", "←"}, "", "Shift+Cmd+Left"},
      {{"combo", 36, false, opt}, "⌥ Return", {"⌥", "Return"}, "", "Alt+Enter"},
      {{"combo", 53, false, ctrl}, "⌃ Esc", {"⌃", "Esc"}, "", "Ctrl+Escape"},
      {{"combo", 117, false, cmd}, "⌘ ⌦", {"⌘", "⌦"}, "", "Cmd+Delete"},
      {{"combo", 51, false, cmd}, "⌘ Delete", {"⌘", "Delete"}, "", "Cmd+Delete"},
      {{"combo", 83, false, cmd}, "⌘ 小键盘 1", {"⌘", "小键盘 1"}, "", ""},
      {{"combo", 10, false, cmd}, "⌘ 键 10", {"⌘", "键 10"}, "", ""},
      {{"combo", 200, false, 0}, "键 200", {"键 200"}, "", ""},
      {{"mouse", 2, false, cmd}, "⌘ " + middle, {"⌘", middle}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(HotkeyLabel(c.k), c.label);
    auto caps = HotkeyCaps(c.k);
    EXPECT_EQ(caps.caps, c.caps);
    EXPECT_EQ(caps.note, c.note);
    EXPECT_EQ(HotkeyAccelerator(c.k), c.accelerator);
  }
}

TEST(Hotkeys, CombinationsAndModifierKeys) {
  struct Case {
    std::uint16_t key;
    std::uint8_t mods;
    bool valid;
  };
  // Codes 122 and 90 are F1 and F20, the two ends of the function keys that need no modifier. Code
  // 1 shows that Shift alone is not enough.
  const Case cases[] = {
      {1, core::kModShift, false}, {1, core::kModOption, true}, {1, core::kModControl, true},
      {1, core::kModCommand, true}, {122, 0, true},            {90, 0, true},
      {111, core::kModShift, true}, {49, 0, false},            {53, 0, false},
  };
  for (const auto& c : cases) {
    auto st = ValidateCombo(c.key, c.mods);
    // The cast makes the modifier bits print as a number, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(st.has_value(), c.valid) << c.key << " with " << int(c.mods);
    if (!st) {
      EXPECT_TRUE(st.error().Is(ErrComboNeedsModifier));
      EXPECT_EQ(st.error().Message(), "组合键需要包含 ⌃、⌥ 或 ⌘（F1–F20 可以单独使用）");
    }
  }
  // The range includes 57, which has no modifier name and passes only through its own test in
  // IsModifierKey.
  for (std::uint16_t k = 54; k <= 63; ++k) EXPECT_TRUE(IsModifierKey(k)) << k;
  EXPECT_FALSE(IsModifierKey(53));
  EXPECT_FALSE(IsModifierKey(0));
  EXPECT_FALSE(isFunctionKey(65)) << "小键盘 .";
  EXPECT_FALSE(isFunctionKey(3)) << "F, the letter";
  EXPECT_TRUE(isFunctionKey(64));
}

}  // namespace
}  // namespace zindrel::platform
