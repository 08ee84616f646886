// The event-tap adapter over the desktop stand-in. The tap thread lives for the
// process, so every test shares one start (ctest runs each test in a process of its own).
#include "internal/platform/tap.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "internal/platform/hook.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

using namespace std::chrono_literals;

// Guards logLines, which the sink fills from the tap thread as well as from the test's own.
std::mutex logMu;
std::vector<std::string> logLines;  // without the time prefix

// The lines logged, without reports of slow callbacks (a busy machine's, not the code's).
std::vector<std::string> Lines() {
  std::lock_guard lock(logMu);
  std::vector<std::string> out;
  for (const auto& l : logLines)
    if (!l.starts_with("[调试] 钩子回调慢")) out.push_back(l);
  return out;
}
void ClearLines() {
  std::lock_guard lock(logMu);
  logLines.clear();
}
std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::size_t(std::count(lines.begin(), lines.end(), line));
}

// Polls every 5 ms until done holds or the limit has passed. The last call, after the deadline,
// still catches a condition that came true during the final sleep.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 3s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Key 61 is the right Option key. The two combos need Option and Shift, which the cases below send
// as flags 0xA0000 (0x80000 | 0x20000).
const core::Hotkey kLookup{"modifier_tap", 61, false, 0};
const core::Hotkey kRegion{"combo", 1, false, core::kModOption | core::kModShift};
const core::Hotkey kWrite{"combo", 13, false, core::kModOption | core::kModShift};

// Starts the hook once: first without the accessibility permission, then grants it.
InputQueue& Started() {
  // The first caller runs the whole start and later ones get the same queue. The sink and the
  // short retry must be set before StartInput: otherwise the first log line could be missed, or
  // the tap thread could begin with a 2 s sleep.
  static std::shared_ptr<InputQueue> queue = [] {
    base::SetLogSink([](std::string_view line) {
      std::lock_guard lock(logMu);
      // Cuts off 20 bytes of prefix; a shorter line becomes empty instead of making substr throw.
      logLines.emplace_back(line.substr(std::min<std::size_t>(20, line.size())));
    });
    zrd_reset();
    setTapRetryForTest(20ms);
    auto q = std::make_shared<InputQueue>(64);
    StartInput(q);
    EXPECT_TRUE(WaitFor([] { return !Lines().empty(); }));
    // The attempts refused during this pause must not log the warning again, which the first test
    // checks by its count of 1.
    std::this_thread::sleep_for(60ms);  // a few more attempts
    zrd_set_permission(zrd_permission_accessibility, 1);
    // Waits for the log line as well as the flag, because the tap thread logs it after setting
    // active; a test that clears the lines later cannot then be surprised by it.
    EXPECT_TRUE(WaitFor([] { return InputActive() && Count(Lines(), "全局键盘监听已启动") == 1; }));
    return q;
  }();
  return *queue;
}

class Tap : public ::testing::Test {
 protected:
  // Hotkeys, popup and pause state outlive a test in the shared hook, so they are set to known
  // values here.
  void SetUp() override {
    Started();
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    SetHotkeys(kLookup, kRegion, kWrite);
    SetPopupVisible(false);
    SetPaused(false);
    // Lookup triggers of an earlier test must not count on into this one.
    std::this_thread::sleep_until(lastTrigger + 510ms);
  }
  void TearDown() override {
    base::SetDebugEnabled(false);
    SetPopupVisible(false);
    zrd_reset();
  }

  static std::uint64_t Inject(std::uint32_t type, std::int64_t keycode, std::uint64_t flags, double x = 100,
                              double y = 200, std::int64_t button = 0) {
    zrd_event e{};
    e.type = type;
    e.keycode = keycode;
    e.flags = flags;
    e.x = x;
    e.y = y;
    e.button = button;
    return zrd_inject(&e);
  }
  // The events the hook sent, once the tap has answered everything.
  static std::vector<InputEvent> Drain() {
    EXPECT_EQ(zrd_wait_idle(3), 1);
    std::vector<InputEvent> got;
    while (auto ev = Started().TryReceive()) {
      // Taken at receipt, a little after the trigger itself, so a pause of 510 ms counted from
      // here is not too short.
      if (ev->Kind == EventTrigger) lastTrigger = std::chrono::steady_clock::now();
      got.push_back(*ev);
    }
    return got;
  }
  static std::vector<int> Outcomes() {
    std::vector<int> out;
    int o = 0;
    for (std::size_t n = 0; zrd_delivered(n, nullptr, &o); ++n) out.push_back(o);
    return out;
  }
  // Static because gtest makes a new fixture object for each test, while the hook and its memory
  // of triggers live on.
  static inline std::chrono::steady_clock::time_point lastTrigger{};
};

// The start itself ran in SetUp through Started; this test reads the traces it left.
TEST_F(Tap, StartsByItselfOnceAccessibilityIsGranted) {
  auto lines = Lines();
  EXPECT_EQ(Count(lines, "⚠️  无法创建全局键盘监听：等待 辅助功能 授权（授权后自动生效）"), 1u);
  EXPECT_EQ(Count(lines, "全局键盘监听已启动"), 1u);
  EXPECT_TRUE(InputActive());
  EXPECT_EQ(zrd_tap_enabled(), 1);
}

TEST_F(Tap, NativeEventsBecomeRecogniserRecords) {
  // shiftL and optR join a generic flag with the key's own bit: 0x80040 is Option's 0x80000 plus
  // the right key's 0x40. fn is the bit of key 63 alone, and caps matches no key in the tap's
  // table.
  constexpr std::uint64_t shiftL = 0x20002, optR = 0x80040, fn = 0x800000, caps = 0x10000;
  // The events go in, want is what the queue must then hold, and outcomes has one entry for each
  // event, swallowed or not.
  struct Case {
    const char* name;
    core::Hotkey lookup;
    bool popup;
    std::vector<zrd_event> events;
    std::vector<InputEvent> want;
    std::vector<int> outcomes;
  };
  auto ev = [](std::uint32_t type, std::int64_t key, std::uint64_t flags, std::int64_t button = 0) {
    zrd_event e{};
    e.type = type;
    e.keycode = key;
    e.flags = flags;
    e.x = 100;
    e.y = 200;
    e.button = button;
    return e;
  };
  // Passed: the callback returned the event. Swallowed: it returned null. Untapped: the type is
  // not in the tap's mask, so the callback was not asked.
  const int P = zrd_passed, S = zrd_swallowed, U = zrd_untapped;
  // In the region combo the key-up that follows the swallowed key-down is swallowed too, so no
  // application sees half a keystroke. The second key-up has no such press before it and passes.
  const Case cases[] = {
      {"a right Option tap", kLookup, false,
       {ev(kCGEventFlagsChanged, 61, optR), ev(kCGEventFlagsChanged, 61, 0)}, {{EventTrigger, 100, 200, 1}}, {P, P}},
      {"right Option with left Shift held is no tap", kLookup, false,
       {ev(kCGEventFlagsChanged, 56, shiftL), ev(kCGEventFlagsChanged, 61, shiftL | optR),
        ev(kCGEventFlagsChanged, 61, shiftL), ev(kCGEventFlagsChanged, 56, 0)},
       {}, {P, P, P, P}},
      {"Caps Lock never reaches the recogniser", {"modifier_tap", 57, false, 0}, false,
       {ev(kCGEventFlagsChanged, 57, caps), ev(kCGEventFlagsChanged, 57, 0)}, {}, {P, P}},
      {"an Fn-only change is key 63", {"modifier_tap", 63, false, 0}, false,
       {ev(kCGEventFlagsChanged, 63, fn), ev(kCGEventFlagsChanged, 63, 0)}, {{EventTrigger, 100, 200, 1}}, {P, P}},
      {"a scroll is a pointer move", kLookup, true, {ev(kCGEventScrollWheel, 0, 0)},
       {{EventPointerMove, 100, 200, 0}}, {P}},
      {"a right click while the popup is up", kLookup, true, {ev(kCGEventRightMouseDown, 0, 0)},
       {{EventClick, 100, 200, 0}}, {P}},
      {"the region combo is swallowed with its key-up", kLookup, false,
       {ev(kCGEventKeyDown, 1, 0xA0000), ev(kCGEventKeyUp, 1, 0xA0000), ev(kCGEventKeyUp, 1, 0)},
       {{EventRegion, 100, 200, 0}}, {S, S, P}},
      {"an auto-repeat of the writing-aid combo is swallowed silently", kLookup, false,
       {[&] {
          // Set by hand, as ev has no parameter for it; Translate takes a value other than 0 as a
          // repeat.
          auto e = ev(kCGEventKeyDown, 13, 0xA0000);
          e.autorepeat = 1;
          return e;
        }()},
       {}, {S}},
      {"a middle-button hotkey", {"mouse", 2, false, core::kModCommand}, false,
       {ev(kCGEventOtherMouseDown, 0, 0x100000, 2), ev(kCGEventOtherMouseUp, 0, 0x100000, 2)},
       {{EventTrigger, 100, 200, 1}}, {S, S}},
      {"left button up is not in the tap's mask", kLookup, true, {ev(2, 0, 0)}, {}, {U}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    SetHotkeys(c.lookup, kRegion, kWrite);
    SetPopupVisible(c.popup);
    // Several cases fire the lookup trigger and expect 1 in its last field, so they too must keep
    // the distance used in SetUp.
    std::this_thread::sleep_until(lastTrigger + 510ms);
    for (const auto& e : c.events) zrd_inject(&e);
    EXPECT_EQ(Drain(), c.want);
    EXPECT_EQ(Outcomes(), c.outcomes);
  }
}

TEST_F(Tap, DisabledNoticesReenableTheTapAndPass) {
  for (std::uint32_t notice : {kCGEventTapDisabledByTimeout, kCGEventTapDisabledByUserInput}) {
    zrd_reset();
    std::this_thread::sleep_until(lastTrigger + 510ms);
    // Translate returns a notice before it reaches the hook, so it is passed on and the queue
    // stays empty.
    Inject(notice, 0, 0);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Outcomes(), std::vector<int>{zrd_passed});
    EXPECT_EQ(zrd_tap_enabled(), 1);
    // Events after it reach the recogniser again.
    Inject(kCGEventFlagsChanged, 61, 0x80040);
    Inject(kCGEventFlagsChanged, 61, 0);
    EXPECT_EQ(Drain(), (std::vector<InputEvent>{{EventTrigger, 100, 200, 1}}));
  }
}

TEST_F(Tap, MouseLocationIsTheDesktopsPointer) {
  zrd_set_pointer(12.5, 99);
  auto at = MouseLocation();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->X, 12.5);
  EXPECT_EQ(at->Y, 99);
}

TEST_F(Tap, SelfTestPostsATapThatFiresTheTrigger) {
  // The trigger must carry 40, 50: SimulateModifierTap sets no position, so the location has to
  // come from the pointer.
  zrd_set_pointer(40, 50);
  ClearLines();
  SelfTest();
  EXPECT_EQ(Drain(), (std::vector<InputEvent>{{EventTrigger, 40, 50, 1}}));
  ASSERT_EQ(zrd_stream_length(), 2u);
  zrd_event press{}, release{};
  int o1 = -1, o2 = -1;
  zrd_delivered(0, &press, &o1);
  zrd_delivered(1, &release, &o2);
  EXPECT_EQ(press.type, kCGEventFlagsChanged);
  EXPECT_EQ(press.keycode, 61);
  // Option's generic 0x80000, the right key's own 0x40 and the non-coalesced 0x100; the release
  // keeps just the last.
  EXPECT_EQ(press.flags, 0x80140u);
  EXPECT_EQ(release.flags, 0x100u);
  EXPECT_EQ(press.posted + release.posted, 2);
  EXPECT_EQ(o1, zrd_passed);
  EXPECT_EQ(o2, zrd_passed);
  // The two posts are 60 ms apart by the sleep between them; 0.055 s leaves a small margin for
  // timing.
  EXPECT_GE(release.at - press.at, 0.055);
  EXPECT_EQ(Count(Lines(), "[自检] 已模拟 单击 键码 61"), 1u);
}

TEST_F(Tap, DebugModeNeverLogsOrdinaryKeys) {
  base::SetDebugEnabled(true);
  ClearLines();
  for (std::int64_t key : {0, 1, 2}) {
    Inject(kCGEventKeyDown, key, 0);
    Inject(kCGEventKeyUp, key, 0);
  }
  Inject(kCGEventKeyDown, 8, 0x20000);  // Shift alone is ordinary typing too
  // Debug mode must stay on until the tap has answered, or lines still due from its thread would
  // be lost.
  Drain();
  base::SetDebugEnabled(false);
  // Seven events leave four lines: the key-downs of 0, 1, 2 and the shifted 8. An ordinary key-up
  // logs nothing.
  const std::vector<std::string> want(4, "[调试] 普通按键（不记录键码）");
  EXPECT_EQ(Lines(), want);

  base::SetDebugEnabled(true);
  ClearLines();
  // The three events take three branches of debugEvent: a key with Command, whose code may be
  // logged, a modifier change and a disabled notice.
  Inject(kCGEventKeyDown, 8, 0x100000);
  Inject(kCGEventFlagsChanged, 58, 0x80020);
  Inject(kCGEventTapDisabledByTimeout, 0, 0);
  Drain();
  base::SetDebugEnabled(false);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[调试] 组合键 类型=10 键码=8 标志=0x100000",
                                               "[调试] 修饰键 键码=58 标志=0x80020",
                                               "[调试] 钩子被系统停用：0xfffffffe"}));
}

}  // namespace
}  // namespace zindrel::platform
