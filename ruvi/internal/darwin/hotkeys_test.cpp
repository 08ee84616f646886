// Global hot keys: the key table, accelerators as Carbon combinations, and registration
// against the desktop's event manager (taken combinations, scripted failures, the
// handler installed again after a failure, ids truncated to 32 bits).
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "ruvi/internal/accelerator/accelerator.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/hotkeys.hpp"
#include "standin/desktop/desktop.h"

namespace ruvi::darwin::backendtest {
namespace {

// Checks the path from an accelerator string to a reported press in stages. The first suites test
// the table lookup and the parsed combinations without a backend; the fixture suites then register
// through the backend, simulate key presses and wait for the HotkeyPressed calls. Those suites
// share the desktop's hot key script, whose two numbers are the statuses returned for installing
// the handler and for registering a key, with 0 for success. Failed registrations are checked on
// both sides: the backend's map and the desktop's count for this process.
TEST(HotkeyTable, TellingRows) {
  const std::pair<std::string_view, std::uint32_t> rows[] = {
      {"a", 0},          {"s", 1},          {"z", 6},         {"b", 11},          {"q", 12},       {"=", 24},
      {"-", 27},         {"`", 50},         {"\\", 42},       {"Enter", 36},      {"Tab", 48},     {"Space", 49},
      {"Backspace", 51}, {"Escape", 53},    {"Delete", 117},  {"Insert", 114},    {"Home", 115},   {"End", 119},
      {"PageUp", 116},   {"PageDown", 121}, {"Left", 123},    {"Right", 124},     {"Down", 125},   {"Up", 126},
      {"F1", 122},       {"F2", 120},       {"F5", 96},       {"F12", 111},       {"F13", 105},    {"F17", 64},
      {"F20", 90},       {"VolumeUp", 72},  {"VolumeDown", 73}, {"VolumeMute", 74}, {"Num0", 82},  {"Num8", 91},
      {"NumDec", 65},    {"NumMult", 67},   {"NumAdd", 69},   {"NumDiv", 75},     {"NumSub", 78},
  };
  for (const auto& [key, code] : rows) EXPECT_EQ(hotkeyCode(key), code) << key;
  // The lookup is an exact, case-sensitive match, so "A" and "enter" miss although "a" and "Enter"
  // are in the table. "+" misses too, because hotkeyComboOf rewrites it to "=" with Shift before
  // it looks up the code.
  for (std::string_view key : {"F21", "F24", "CapsLock", "NumLock", "ScrollLock", "PrintScreen", "MediaPlayPause",
                               "MediaNextTrack", "MediaPreviousTrack", "MediaStop", "+", "A", "enter"}) {
    EXPECT_EQ(hotkeyCode(key), std::nullopt) << key;
  }
}

// Every key of the table is one the parser gives, and no two keys share a code.
TEST(HotkeyTable, EveryParsedKeyHasItsOwnCode) {
  // The list is built apart from the table: 26 letters, 10 digits, 11 punctuation keys, 23 named
  // keys, F1 to F20 and Num0 to Num9, 100 in all.
  std::vector<std::string> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (std::string_view p : {"=", "-", "]", "[", "'", ";", "\\", ",", "/", ".", "`"}) keys.emplace_back(p);
  for (std::string_view k : {"Enter", "Tab", "Space", "Backspace", "Escape", "Delete", "Home", "End", "PageUp",
                             "PageDown", "Insert", "Left", "Right", "Down", "Up", "VolumeUp", "VolumeDown",
                             "VolumeMute", "NumDec", "NumMult", "NumAdd", "NumDiv", "NumSub"}) {
    keys.emplace_back(k);
  }
  for (int i = 1; i <= 20; ++i) keys.push_back("F" + std::to_string(i));
  for (int i = 0; i <= 9; ++i) keys.push_back("Num" + std::to_string(i));
  // Equal to the table's size. As each of these distinct keys must be found below, no table entry
  // can be left out of the check; a key added to the table has to be added here as well.
  ASSERT_EQ(keys.size(), 100u);
  std::set<std::uint32_t> codes;
  for (const auto& key : keys) {
    auto parsed = accelerator::Parse("Cmd+" + key, "darwin");
    ASSERT_TRUE(parsed) << key;
    // The parser must hand back the very spelling the table uses, since hotkeyCode does no
    // normalising.
    EXPECT_EQ(parsed->Key, key);
    const auto code = hotkeyCode(key);
    ASSERT_TRUE(code) << key;
    // insert reports false in second when the code is already in the set, which catches two keys
    // with one code.
    EXPECT_TRUE(codes.insert(*code).second) << key << " shares code " << *code;
  }
}

TEST(HotkeyCombo, AcceleratorsAsCarbonCombinations) {
  // Command 0x100 and Shift 0x200 combine to 0x300.
  EXPECT_EQ(hotkeyComboOf("Cmd+Shift+Space"), (hotkeyCombo{49, 0x300}));
  // Plus brings its own Shift: Option 0x800 with 0x200 gives 0xA00, on the code of "=".
  EXPECT_EQ(hotkeyComboOf("Option+Plus"), (hotkeyCombo{24, 0xA00}));
  // The written Shift and the one implied by Plus are the same bit, so they are or-ed to 0x200 and
  // not added up.
  EXPECT_EQ(hotkeyComboOf("Shift+Plus"), (hotkeyCombo{24, 0x200}));
  EXPECT_EQ(hotkeyComboOf("Ctrl+F13"), (hotkeyCombo{105, 0x1000}));
  // CmdOrCtrl means Command when parsed for "darwin", so the sum is 0x100 + 0x800 + 0x1000. The
  // code of "a" is 0, a valid result, which is why a missing key is told by an empty optional and
  // not by zero.
  EXPECT_EQ(hotkeyComboOf("CmdOrCtrl+Alt+Ctrl+a"), (hotkeyCombo{0, 0x1900}));
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"F24", "ruvi: key \"F24\" cannot be used in a global shortcut"},
      {"Cmd+PrintScreen", "ruvi: key \"PrintScreen\" cannot be used in a global shortcut"},
      {"Cmd+CapsLock", "ruvi: key \"CapsLock\" cannot be used in a global shortcut"},
  };
  for (const auto& [accel, message] : refused) {
    // These keys parse without error and are refused only by the table lookup, so the message
    // comes from hotkeyComboOf and quotes the parsed key without its modifiers.
    auto combo = hotkeyComboOf(accel);
    ASSERT_FALSE(combo) << accel;
    EXPECT_EQ(combo.error().Message(), message);
  }
  // The parser's error comes back unchanged.
  for (std::string_view bad : {"Cmd+Nope", "", "Cmd+Shift"}) {
    auto combo = hotkeyComboOf(bad);
    auto parsed = accelerator::Parse(bad, "darwin");
    ASSERT_FALSE(parsed) << bad;
    ASSERT_FALSE(combo) << bad;
    EXPECT_EQ(combo.error().Message(), parsed.error().Message());
  }
}

// The stand-in's event manager over the desktop, driven through the backend.
class Hotkeys : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    desktop<void (*)(std::int32_t, std::int32_t)>("zrd_set_hotkey_script")(0, 0);
  }
  void TearDown() override {
    // The script lives in the desktop and not in the fixture, so a failure scripted by one test
    // would otherwise carry over to later ones.
    desktop<void (*)(std::int32_t, std::int32_t)>("zrd_set_hotkey_script")(0, 0);
    Service::TearDown();
  }
  void press(const std::string& accelerator) { contract::darwinWorld().pressKeys(accelerator); }
  std::vector<std::string> presses(std::size_t want) {
    return contract::stepUntilCalls(contract::darwinWorld(), "HotkeyPressed", want);
  }
  // Counts only the combinations held under this process's id; one registered for another process
  // id does not show up here.
  std::size_t held() { return desktop<std::size_t (*)(std::int32_t)>("zrd_hotkey_count")(::getpid()); }
};

TEST_F(Hotkeys, IdIsReportedTruncatedTo32Bits) {
  // 2^32 + 7 needs 33 bits; the cast to 32 bits in RegisterHotkey drops the top one and leaves 7.
  const std::int64_t id = (std::int64_t{1} << 32) + 7;
  ASSERT_TRUE(b_->RegisterHotkey(id, "Cmd+Alt+J"));
  // The stream's length before the press is the index of the first event the press adds, which
  // zrd_delivered looks up below.
  const std::size_t before = desktop<std::size_t (*)()>("zrd_stream_length")();
  press("Cmd+Alt+J");
  EXPECT_EQ(presses(1), std::vector<std::string>{"HotkeyPressed(7)"});
  // The press left the stream before any tap or application saw it.
  zrd_event e;
  int outcome = -9;
  ASSERT_TRUE(desktop<int (*)(std::size_t, zrd_event*, int*)>("zrd_delivered")(before, &e, &outcome));
  EXPECT_EQ(outcome, zrd_hotkey);
  // The map is keyed by the full 64-bit id, so unregistering takes the original value and not the
  // 7 that was reported.
  b_->UnregisterHotkey(id);
  EXPECT_FALSE(b_->hotkeys.contains(id));
}

TEST_F(Hotkeys, TakenCombinationStoresNothing) {
  // Another application holds Cmd+Shift+K (k is 40; command and shift flags).
  const auto reg = desktop<std::uint64_t (*)(std::uint32_t, std::uint64_t, std::int32_t)>("zrd_hotkey_register");
  // Any process id other than our own makes the desktop treat the combination as taken by someone
  // else.
  const std::uint64_t other = reg(40, 0x100000 | 0x20000, ::getpid() + 1);
  ASSERT_NE(other, 0u);
  const std::size_t before = held();
  auto st = b_->RegisterHotkey(3, "Cmd+Shift+K");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: cannot register shortcut Cmd+Shift+K, it may be used by another application (-9878)");
  // RegisterHotkey writes to the map only after the system has accepted the key, so a refusal
  // leaves no entry.
  EXPECT_FALSE(b_->hotkeys.contains(3));
  EXPECT_EQ(held(), before);
  desktop<int (*)(std::uint64_t)>("zrd_hotkey_unregister")(other);
}

TEST_F(Hotkeys, RegistrationStatusesAreReported) {
  // Only the second status is set, so the failure comes from registering the key and not from
  // installing the handler.
  desktop<void (*)(std::int32_t, std::int32_t)>("zrd_set_hotkey_script")(0, -9868);
  auto st = b_->RegisterHotkey(4, "Cmd+Shift+Space");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: cannot register shortcut Cmd+Shift+Space, it may be used by another application (-9868)");
  EXPECT_FALSE(b_->hotkeys.contains(4));
}

TEST_F(Hotkeys, RefusedKeyAndParseErrorsRegisterNothing) {
  const std::size_t before = held();
  // "F24" parses but has no code, while "Cmd+Nope" below already fails in the parser. Both return
  // before RegisterHotkey touches the handler or an earlier registration of the id.
  auto st = b_->RegisterHotkey(5, "F24");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: key \"F24\" cannot be used in a global shortcut");
  st = b_->RegisterHotkey(5, "Cmd+Nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), accelerator::Parse("Cmd+Nope", "darwin").error().Message());
  EXPECT_FALSE(b_->hotkeys.contains(5));
  EXPECT_EQ(held(), before);
}

// Its own suite: the handler is installed once per process, so this must run first.
class HotkeyHandler : public Hotkeys {};

TEST_F(HotkeyHandler, FailedInstallationIsTriedAgain) {
  ASSERT_FALSE(b_->hkInstalled) << "a hot key was registered earlier in this process";
  // The first status makes InstallEventHandler fail, so RegisterHotkey returns before it asks for
  // the key itself.
  desktop<void (*)(std::int32_t, std::int32_t)>("zrd_set_hotkey_script")(-50, 0);
  auto st = b_->RegisterHotkey(9, "Ctrl+F13");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: cannot install hot key handler (-50)");
  // The flag is set only after a successful installation; staying false is what makes the next
  // registration try again.
  EXPECT_FALSE(b_->hkInstalled);
  EXPECT_FALSE(b_->hotkeys.contains(9));
  EXPECT_EQ(held(), 0u);

  desktop<void (*)(std::int32_t, std::int32_t)>("zrd_set_hotkey_script")(0, 0);
  ASSERT_TRUE(b_->RegisterHotkey(9, "Ctrl+F13"));
  EXPECT_TRUE(b_->hkInstalled);
  // The press arriving shows that the second attempt really installed a working handler, beyond
  // setting the flag.
  press("Ctrl+F13");
  EXPECT_EQ(presses(1), std::vector<std::string>{"HotkeyPressed(9)"});
  b_->UnregisterHotkey(9);
  EXPECT_EQ(held(), 0u);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
