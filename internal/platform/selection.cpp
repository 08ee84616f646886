/*
 * Reads and replaces the selection of the focused field through the accessibility API, posts
 * Command shortcuts as keyboard events, and adjusts native windows by sending them messages. Both
 * selection functions start from focusedElement and release what they obtain before returning. A
 * replacement is judged by comparing the field before and after the write, since a successful
 * status does not prove that the text changed. The shortcuts first wait for the user's own
 * modifiers.
 */
#include "internal/platform/selection.hpp"

#include <optional>
#include <thread>

#include "internal/platform/tap.hpp"

namespace zindrel::platform {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kHIDSystemState = 1;
// Caps Lock is not in the mask, so leaving it on does not delay a shortcut.
constexpr std::uint64_t kHeldModifiers =
    kCGEventFlagMaskShift | kCGEventFlagMaskControl | kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand;
constexpr long kAnimationNone = 2;
// Borderless adds no bit: 0x80 is the non-activating panel and 0x8000 the full-size content.
constexpr unsigned long kOverlayStyle = 0x8080;  // borderless | non-activating panel | full-size content
constexpr long kScreenSaverLevel = 1000;

std::optional<cfRange> SelectedRange(CFTypeRef element) {
  CFTypeRef v = axAttr(element, "AXSelectedTextRange");
  auto [range, ok] = axRead<cfRange>(v, axRangeType);
  release(v);
  if (!ok) return std::nullopt;
  return range;
}

// Two unreadable ranges count as equal, so they are no sign of a change; one that appears or
// disappears is.
bool SameRange(const std::optional<cfRange>& a, const std::optional<cfRange>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->Location == b->Location && a->Length == b->Length);
}

template <typename... A>
void SendWindow(WindowHandle w, const char* selector, A... args) {
  if (w == 0 || !ensureLoaded()) return;
  send<void>(reinterpret_cast<id>(w), sel(selector), args...);
}

}  // namespace

// Uses api() without a check, so callers must have had ensureLoaded succeed. The timeout keeps a
// slow application from blocking the caller for long: one that needs 0.4 s gives null.
CFTypeRef focusedElement() {
  CFTypeRef system = api().AXUIElementCreateSystemWide();
  api().AXUIElementSetMessagingTimeout(system, 0.25f);
  CFTypeRef el = axAttr(system, "AXFocusedUIElement");
  release(system);
  return el;
}

base::Result<Selection> FocusedSelection() {
  if (auto st = ensureLoaded(); !st) return base::Fail(st.error());
  CFTypeRef el = focusedElement();
  if (!el) return base::Fail(ErrNoFocus);
  Selection s;
  s.Text = axString(el, "AXSelectedText");
  // The box is asked for by range, so a field without a readable range still returns its text,
  // with Rect left at its default.
  if (CFTypeRef range = axAttr(el, "AXSelectedTextRange")) {
    CFTypeRef bounds = axParam(el, "AXBoundsForRange", range);
    if (auto [r, ok] = axRead<cgRect>(bounds, axRectType); ok) s.Rect = {r.Origin.X, r.Origin.Y, r.Size.W, r.Size.H};
    release(bounds, range);
  }
  release(el);
  return s;
}

bool ReplaceSelection(std::string_view text) {
  if (!ensureLoaded()) return false;
  CFTypeRef el = focusedElement();
  if (!el) return false;
  // Value and range must be read before the write, or there is nothing to compare with afterwards.
  const std::string before = axString(el, "AXValue");
  const auto rangeBefore = SelectedRange(el);
  CFTypeRef value = cfString(text);
  bool changed = false;
  if (value && api().AXUIElementSetAttributeValue(el, axName("AXSelectedText"), value) == 0) {
    // The value alone misses fields that hide it and replacements equal to the
    // selection; a caret that moved shows the write landed there too.
    changed = axString(el, "AXValue") != before || !SameRange(SelectedRange(el), rangeBefore);
  }
  release(value, el);
  return changed;
}

// Polls 25 times, 20 ms apart, and returns even if a key is still down, so callers cannot take
// released modifiers for granted.
void waitModifiersUp() {
  for (int i = 0; i < 25; ++i) {
    if ((api().CGEventSourceFlagsState(kHIDSystemState) & kHeldModifiers) == 0) return;
    std::this_thread::sleep_for(20ms);
  }
}

void sendCommand(std::uint16_t keycode) {
  if (!ensureLoaded()) return;
  waitModifiersUp();
  const Api& a = api();
  for (bool down : {true, false}) {
    void* e = a.CGEventCreateKeyboardEvent(nullptr, keycode, down);
    // Sets the flags outright, so a modifier still held after the wait does not turn the shortcut
    // into another one.
    a.CGEventSetFlags(e, kCGEventFlagMaskCommand);
    a.CGEventPost(0, e);  // kCGHIDEventTap
    release(e);
    std::this_thread::sleep_for(10ms);
  }
}

// These are virtual key codes: 8 is C and 9 is V on a US layout.
void SendCopy() { sendCommand(8); }
void SendPaste() { sendCommand(9); }

void PreparePopup(WindowHandle w) { SendWindow(w, "setAnimationBehavior:", kAnimationNone); }
void FocusPanel(WindowHandle w) { SendWindow(w, "makeKeyWindow"); }
void PrepareOverlay(WindowHandle w) {
  SendWindow(w, "setStyleMask:", kOverlayStyle);
  SendWindow(w, "setLevel:", kScreenSaverLevel);
  SendWindow(w, "setAnimationBehavior:", kAnimationNone);
}

}  // namespace zindrel::platform
