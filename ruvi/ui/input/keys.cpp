// Keyboard routing: what a key press does (a fixed order of consumers, from a
// drag's cancel to the scroll keys), and shortcuts, which are declared in every
// pass and routed in two phases: a press queued in one frame is matched at the
// start of the next against the registrations of the frame before, picked up in
// the first pass, and retried once a frame later when only that frame registered it;
// a plain Escape that nothing registered goes to the host's escape.
#include <algorithm>
#include <chrono>

#include "base/utf8.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/value_inputs.hpp"

namespace ruvi::ui {

namespace {

using keyCode = platform::Key;
using platform::Modifiers;

// Enough for any real tree; stops a walk over a broken parent chain.
constexpr int maxFocusChain = 10000;
// Control, Option or Command: the modifiers under which a key is taken by position.
constexpr Modifiers positionMods = platform::ModControl | platform::ModOption | platform::ModCommand;
constexpr keyCode keyF10 = platform::KeyF1 + 9;
// Type-ahead text older than this starts afresh.
constexpr auto typeAheadPause = std::chrono::seconds(1);

bool matches(const shortcutReg& r, Modifiers m, keyCode key) { return r.mods == m && r.key == key; }

}  // namespace

bool typesText(Modifiers m, keyCode key) {
  if (m & ~(platform::ModShift | platform::ModOption)) return false;
  return key == platform::KeyNone || key == platform::KeySpace ||
         (key >= platform::KeyMinus && key <= platform::KeyBackquote) || (key >= platform::Key0 && key <= platform::Key9) ||
         (key >= platform::KeyA && key <= platform::KeyZ);
}

char typedRune(Modifiers m, keyCode key) {
  if (m & ~platform::ModShift) return 0;
  if (key >= platform::KeyA && key <= platform::KeyZ) return static_cast<char>('a' + (key - platform::KeyA));
  if (key >= platform::Key0 && key <= platform::Key9) return static_cast<char>('0' + (key - platform::Key0));
  if (key == platform::KeySpace) return ' ';
  return 0;
}

std::pair<uint64_t, bool> routeKey(const std::vector<shortcutReg>& regs, const std::vector<uint64_t>& chain, Modifiers m,
                                   keyCode key) {
  for (uint64_t id : chain)
    for (const shortcutReg& r : regs)
      if (r.id == id && !r.overlay && matches(r, m, key)) return {id, true};
  const shortcutReg* best = nullptr;
  for (const shortcutReg& r : regs)
    if (r.overlay && matches(r, m, key) && (!best || r.serial >= best->serial)) best = &r;
  if (best) return {best->id, true};
  for (const shortcutReg& r : regs)
    if (r.id == 0 && !r.overlay && matches(r, m, key)) return {0, true};
  return {0, false};
}

void engine::focusChain(std::vector<uint64_t>& out) {
  out.clear();
  uint64_t at = focused;
  for (int i = 0; i < maxFocusChain && at != 0; i++) {
    auto it = states.find(at);
    if (it == states.end()) break;
    out.push_back(at);
    at = it->second->parent;
  }
}

state* engine::focusedState() {
  if (focused == 0) return nullptr;
  auto it = states.find(focused);
  return it == states.end() ? nullptr : it->second.get();
}

bool engine::claimedBy(Modifiers m, keyCode key, bool window) {
  bool chainMade = false;
  for (const shortcutReg& r : regs) {
    if (r.overlay || !matches(r, m, key)) continue;
    if (r.id == 0) {
      if (window) return true;
      continue;
    }
    if (!chainMade) {
      focusChain(focusIDs);
      chainMade = true;
    }
    if (std::find(focusIDs.begin(), focusIDs.end(), r.id) != focusIDs.end()) return true;
  }
  return false;
}

bool engine::keyDownPhysical(Modifiers m, keyCode key, keyCode physical, bool repeat) {
  // A layout without a code for the key (a non-Latin one) still gives shortcuts
  // their key by its position; the key up must find the same code.
  if (key == platform::KeyNone && physical != platform::KeyNone && (m & positionMods)) {
    key = physical;
    if (std::find(byPosition.begin(), byPosition.end(), physical) == byPosition.end()) byPosition.push_back(physical);
  } else if (!repeat) {
    std::erase(byPosition, physical);
  }

  if (key == platform::KeyEscape && m == 0 && dragCancel()) return true;

  if (state* hs = focusHandler(); hs && !claimed(m, key)) {
    InputEvent ev;
    ev.Kind = InputKeyDown;
    ev.Key = key;
    ev.PhysicalKey = physical;
    ev.Mods = m;
    ev.Repeat = repeat;
    if (deliver(hs, ev)) {
      blinkStart = now();
      return true;
    }
  }

  // The handler may have changed focus or the states.
  state* st = focusedState();
  textEditor* ed = st ? st->editor.get() : nullptr;
  if (ed && ed->onTextKey && (st->flags & flagTakesText) && !typesText(m, key) &&
      (ed->wants(m, key) || !claimed(m, key)) && ed->textKey(m, key)) {
    blinkStart = now();
    requestFrame();
    return true;
  }

  if (((key == platform::KeyContextMenu && m == 0) || (key == keyF10 && m == platform::ModShift)) && !claimed(m, key) &&
      menuKey())
    return false;

  if (ed && (st->flags & (flagTakesText | flagSelectable)) && ed->wants(m, key)) {
    if (textSelectionKey(st, m, key)) {
      requestFrame();
      return false;
    }
    ed->queue.push_back({.kind = editKey, .mods = m, .key = key});
    blinkStart = now();
    requestFrame();
    return false;
  }

  if (st && (st->flags & flagNavKeys) && !claimed(m, key)) {
    const timePoint t = now();
    if (t - st->typedAt >= typeAheadPause) st->typed.clear();
    const char r = typedRune(m, key);
    // A leading space is not typed, so Space can still activate the element.
    if (r != 0 && (r != ' ' || !st->typed.empty())) {
      st->typed.push_back(r);
      st->typedAt = t;
      st->typing = true;
      notice(st);
      requestFrame();
      return false;
    }
  }

  if (!claimedBy(m, key, false) && groupKey(m, key)) return false;

  if (key == platform::KeyTab && (m == 0 || m == platform::ModShift) && !claimed(m, key)) {
    moveFocus(m == platform::ModShift);
    requestFrame();
    return false;
  }

  st = focusedState();
  if (st && (st->flags & flagMenuButton) && !(st->flags & flagDisabled) && !claimedBy(m, key, false) &&
      ((m == 0 && (key == platform::KeyEnter || key == platform::KeySpace || key == platform::KeyDown)) ||
       (m == platform::ModOption && key == platform::KeyDown))) {
    focusVisible = true;
    openMenuButton(st);
    return false;
  }

  if ((key == platform::KeyEnter || key == platform::KeySpace) && m == 0 && st) {
    // Enter on a check box yields to a window-wide Enter (a default action); on a
    // button only to the shortcuts of its own focus chain.
    const bool window = key == platform::KeyEnter && (st->flags & flagToggle);
    if (!claimedBy(m, key, window) && (st->flags & flagClickable) && !(st->flags & flagDisabled)) {
      st->clicks++;
      st->clickMods = 0;
      focusVisible = true;
      requestFrame();
      return false;
    }
  }

  if (!claimed(m, key) && scrollKey(m, key)) return false;

  keys.push_back({0, m, key, false, 0, false});
  requestFrame();
  return false;
}

void engine::routeKeys() {
  unrouted.clear();
  if (keys.empty() && retried.empty()) return;
  focusChain(focusIDs);
  const auto route = [&](const shortcutReg& k, bool again) {
    shortcutReg press{0, k.mods, k.key, false, 0, again};
    const auto [id, found] = routeKey(regs, focusIDs, k.mods, k.key);
    press.id = id;
    (found ? delivered : unrouted).push_back(press);
  };
  for (const shortcutReg& k : retried) route(k, true);
  for (const shortcutReg& k : keys) route(k, false);
  keys.clear();
  retried.clear();
}

void engine::settleKeys() {
  if (unrouted.empty()) return;
  focusChain(focusIDs);
  for (const shortcutReg& p : unrouted) {
    const bool found = routeKey(nextRegs, focusIDs, p.mods, p.key).second;
    if (found) {
      if (!p.retried) retried.push_back({0, p.mods, p.key, false, 0, false});
    } else if (p.mods == 0 && p.key == platform::KeyEscape) {
      host->escape();
    }
  }
  unrouted.clear();
}

}  // namespace ruvi::ui
