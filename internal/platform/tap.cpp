/*
 * Feeds the system's keyboard and mouse events to the hook and returns its verdict to the system.
 * startInput launches one detached thread that tries until a tap can be created and then stays in
 * its run loop, where the system calls tapCallback. Translate does the callback's work and finds
 * the tap through an atomic, so it can switch a disabled tap on again. One table of modifier keys
 * serves both directions: reading a modifier change and building the synthetic one in
 * SimulateModifierTap.
 */
#include "internal/platform/tap.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "internal/platform/hook.hpp"

namespace zindrel::platform {

namespace {

using namespace std::chrono_literals;

// Integer fields of an event.
constexpr std::uint32_t kMouseEventButtonNumber = 3;
constexpr std::uint32_t kKeyboardEventAutorepeat = 8;
constexpr std::uint32_t kKeyboardEventKeycode = 9;
// Tap placement.
constexpr std::uint32_t kCGSessionEventTap = 1, kCGHeadInsertEventTap = 0, kCGEventTapOptionDefault = 0;
constexpr std::uint32_t kCGHIDEventTap = 0;

// An event type is a bit position: key down, type 10, gives 0x400. The two tap-disabled types are
// far above 63 and cannot be shifted into the mask; the system delivers them without it.
constexpr std::uint64_t Bit(std::uint32_t type) { return std::uint64_t{1} << type; }
constexpr std::uint64_t kEventMask = Bit(kCGEventLeftMouseDown) | Bit(kCGEventRightMouseDown) |
                                     Bit(kCGEventMouseMoved) | Bit(kCGEventScrollWheel) | Bit(kCGEventKeyDown) |
                                     Bit(kCGEventKeyUp) | Bit(kCGEventFlagsChanged) | Bit(kCGEventOtherMouseDown) |
                                     Bit(kCGEventOtherMouseUp);

// bit tells the left key from the right one (0x20 for 58, 0x40 for 61), while generic is the flag
// both sides share. Key 63 has no generic flag here.
struct Mask {
  std::uint16_t code;
  std::uint64_t bit, generic;
};
constexpr Mask kMasks[] = {
    {54, 0x10, kCGEventFlagMaskCommand},    {55, 0x08, kCGEventFlagMaskCommand},
    {56, 0x02, kCGEventFlagMaskShift},      {60, 0x04, kCGEventFlagMaskShift},
    {58, 0x20, kCGEventFlagMaskAlternate},  {61, 0x40, kCGEventFlagMaskAlternate},
    {59, 0x01, kCGEventFlagMaskControl},    {62, 0x2000, kCGEventFlagMaskControl},
    {63, 0x800000, 0},
};
// Translate uses kModifierKeyBits to see whether other modifiers are held, so a key added to the
// table alone would be missed there. The seven low bits make 0x7F; 0x2000 and 0x800000 complete
// 0x80207F.
static_assert([] {
  std::uint64_t all = 0;
  for (const auto& m : kMasks) all |= m.bit;
  return all == kModifierKeyBits;
}());

const Mask* FindMask(std::uint16_t code) {
  for (const auto& m : kMasks)
    if (m.code == code) return &m;
  return nullptr;
}

// Null until the tap thread has created the tap; the callback reads it to re-enable the tap.
std::atomic<void*> tapRef{nullptr};
// Milliseconds between attempts, atomic because a test may change it while the tap thread is
// reading it.
std::atomic<std::int64_t> retryMs{2000};

// Creation gives null while the permission is missing, so the loop keeps trying and logs the wait
// a single time. Afterwards CFRunLoopRun holds the thread, as the tap lives on this thread's run
// loop.
void TapThread() {
  const Api& a = api();
  bool warned = false;
  void* tap = nullptr;
  for (;;) {
    tap = a.CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, kEventMask,
                             reinterpret_cast<void*>(&tapCallback), nullptr);
    if (tap) break;
    if (!warned) {
      base::Logf("⚠️  无法创建全局键盘监听：等待 辅助功能 授权（授权后自动生效）");
      warned = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(retryMs.load()));
  }
  // Stored before the run loop starts, so the first callback already finds the reference.
  tapRef.store(tap);
  void* source = a.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
  a.CFRunLoopAddSource(a.CFRunLoopGetCurrent(), source, a.kCFRunLoopCommonModes);
  a.CGEventTapEnable(tap, true);
  hook().active = true;
  base::Logf("全局键盘监听已启动");
  a.CFRunLoopRun();
}

// The callback's own work, without the debug timing.
void* Translate(std::uint32_t type, void* event) {
  const Api& a = api();
  // These are notices and not input, so they are answered before any field of the event is read.
  // Unless the tap is enabled again, no more events arrive.
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    if (void* tap = tapRef.load()) a.CGEventTapEnable(tap, true);
    return event;
  }
  const cgPoint at = a.CGEventGetLocation(event);
  rawEvent r;
  r.X = at.X;
  r.Y = at.Y;
  // The key code or button number, and the modifiers held.
  auto codeAndMods = [&](std::uint32_t field) {
    r.Keycode = std::uint16_t(a.CGEventGetIntegerValueField(event, field));
    r.Mods = macMods(a.CGEventGetFlags(event));
  };
  switch (type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
      r.Kind = rawButtonDown;
      break;
    case kCGEventMouseMoved:
    case kCGEventScrollWheel:
      r.Kind = rawPointerMove;
      break;
    case kCGEventKeyDown:
    case kCGEventKeyUp:
      r.Kind = type == kCGEventKeyDown ? rawKeyDown : rawKeyUp;
      codeAndMods(kKeyboardEventKeycode);
      r.Repeat = a.CGEventGetIntegerValueField(event, kKeyboardEventAutorepeat) != 0;
      break;
    case kCGEventFlagsChanged: {
      r.Keycode = std::uint16_t(a.CGEventGetIntegerValueField(event, kKeyboardEventKeycode));
      const Mask* m = FindMask(r.Keycode);
      if (!m) return event;  // Caps Lock and other keys never reach the recogniser
      const std::uint64_t f = a.CGEventGetFlags(event);
      // Press and release of a modifier share one event type, and the key's own bit tells them
      // apart: for key 61, flags 0x80040 contain 0x40 and mean down, flags 0 mean up. The generic
      // flag would not do, since it stays set while the other Option key is held.
      if (f & m->bit) {
        r.Kind = rawModifierDown;
        // With left Shift held, right Option arrives as 0xA0042; without its own 0x40 and the
        // generic flags 0x02 remains, so Other is true.
        r.Other = ((f & ~m->bit) & kModifierKeyBits) != 0;
      } else {
        r.Kind = rawModifierUp;
      }
      break;
    }
    case kCGEventOtherMouseDown:
    case kCGEventOtherMouseUp:
      r.Kind = type == kCGEventOtherMouseDown ? rawOtherButtonDown : rawOtherButtonUp;
      codeAndMods(kMouseEventButtonNumber);
      break;
    default:
      return event;
  }
  // Null makes the system drop the event, so a true answer from the hook keeps it from the
  // applications.
  return hook().handle(r) ? nullptr : event;
}

}  // namespace

std::uint64_t modifierMasks(std::uint16_t keycode) {
  const Mask* m = FindMask(keycode);
  return m ? m->bit : 0;
}

std::uint64_t mask_to_generic(std::uint16_t keycode) {
  const Mask* m = FindMask(keycode);
  return m ? m->generic : 0;
}

std::uint8_t macMods(std::uint64_t flags) {
  std::uint8_t m = 0;
  // Generic flags make left and right alike: 0x80020 and 0x80040 both give kModOption.
  if (flags & kCGEventFlagMaskControl) m |= core::kModControl;
  if (flags & kCGEventFlagMaskAlternate) m |= core::kModOption;
  if (flags & kCGEventFlagMaskShift) m |= core::kModShift;
  if (flags & kCGEventFlagMaskCommand) m |= core::kModCommand;
  return m;
}

void startInput() {
  // A failure returns before the once_flag is touched, so a later call can still start the thread.
  if (auto st = ensureLoaded(); !st) {
    base::Logf("加载系统框架失败：{}", st.error().Message());
    return;
  }
  // One tap thread for the rest of the process, however often this is called.
  static std::once_flag started;
  std::call_once(started, [] { std::thread(TapThread).detach(); });
}

void* tapCallback(void*, std::uint32_t type, void* event, void*) {
  if (!base::DebugEnabled()) return Translate(type, event);
  debugEvent(type, event);
  // Started after debugEvent, so writing that log line does not count towards the 5 ms.
  const auto start = std::chrono::steady_clock::now();
  void* answer = Translate(type, event);
  const auto took = std::chrono::steady_clock::now() - start;
  if (took > 5ms)
    base::Debugf("钩子回调慢：类型={} 耗时={:.3f}ms", type, std::chrono::duration<double, std::milli>(took).count());
  return answer;
}

void debugEvent(std::uint32_t type, void* event) {
  if (!base::DebugEnabled()) return;
  const Api& a = api();
  switch (type) {
    case kCGEventFlagsChanged:
      base::Debugf("修饰键 键码={} 标志=0x{:X}", a.CGEventGetIntegerValueField(event, kKeyboardEventKeycode),
                   a.CGEventGetFlags(event));
      return;
    case kCGEventKeyDown:
    case kCGEventKeyUp: {
      const std::uint64_t f = a.CGEventGetFlags(event);
      // Shift is not in this list: a key with Shift alone is treated as typing and its code stays
      // out of the log.
      if (f & (kCGEventFlagMaskControl | kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand)) {
        base::Debugf("组合键 类型={} 键码={} 标志=0x{:X}", type,
                     a.CGEventGetIntegerValueField(event, kKeyboardEventKeycode), f);
      } else if (type == kCGEventKeyDown) {
        base::Debugf("普通按键（不记录键码）");  // ordinary typing never reaches the log
      }
      return;
    }
    case kCGEventOtherMouseDown:
    case kCGEventOtherMouseUp:
      base::Debugf("鼠标按键 类型={} 编号={} 标志=0x{:X}", type,
                   a.CGEventGetIntegerValueField(event, kMouseEventButtonNumber), a.CGEventGetFlags(event));
      return;
    case kCGEventTapDisabledByTimeout:
    case kCGEventTapDisabledByUserInput:
      base::Debugf("钩子被系统停用：{:#x}", type);
      return;
    default:
      return;
  }
}

void SimulateModifierTap(std::uint16_t keycode) {
  if (!ensureLoaded()) return;  // only used once the tap runs, so loaded
  const Api& a = api();
  // For key 61 this is 0x40 | 0x80000 | 0x100 = 0x80140. The release carries 0x100 alone, and the
  // missing 0x40 is what Translate reads as up.
  const std::uint64_t press = modifierMasks(keycode) | mask_to_generic(keycode) | kCGEventFlagMaskNonCoalesced;
  for (std::uint64_t flags : {press, kCGEventFlagMaskNonCoalesced}) {
    // Made as a key-down both times; the type is replaced on the next line, so the flags alone
    // tell press from release.
    void* e = a.CGEventCreateKeyboardEvent(nullptr, keycode, true);
    a.CGEventSetType(e, kCGEventFlagsChanged);
    a.CGEventSetFlags(e, flags);
    // The HID level lies ahead of the session tap, so the event runs through our own callback as a
    // real key would.
    a.CGEventPost(kCGHIDEventTap, e);
    release(e);
    std::this_thread::sleep_for(60ms);
  }
  base::Logf("[自检] 已模拟 单击 键码 {}", keycode);
}

void SelfTest() { SimulateModifierTap(61); }

std::optional<cgPoint> MouseLocation() {
  if (!ensureLoaded()) return std::nullopt;
  // An event created without a source carries the current pointer position.
  void* e = api().CGEventCreate(nullptr);
  if (!e) return std::nullopt;
  cgPoint at = api().CGEventGetLocation(e);
  release(e);
  return at;
}

void setTapRetryForTest(std::chrono::milliseconds every) { retryMs = every.count(); }

}  // namespace zindrel::platform
