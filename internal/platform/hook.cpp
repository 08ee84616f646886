/*
 * Turns raw keyboard and mouse records into hotkey triggers, popup events or recorded hotkeys, and
 * decides for each record whether it is swallowed. handle() drives this: it updates the tap and
 * swallow state, asks match() which configured hotkey fits, and queues the result through
 * fireMatch(), send() or record() without waiting. Hotkeys and the recording queue are shared
 * between threads under one mutex, the mode flags are atomics, and the timing state belongs to the
 * thread that calls handle(). The free functions at the end forward to a single shared Hook.
 */
#include "internal/platform/hook.hpp"

#include "base/log.hpp"
#include "internal/platform/tap.hpp"

namespace zindrel::platform {

namespace {

using std::chrono::milliseconds;

constexpr auto kTapHold = milliseconds(450);    // longest press that is still a tap
constexpr auto kDoubleTap = milliseconds(400);  // second tap's end after the first's
constexpr auto kRepeat = milliseconds(500);     // next lookup trigger still counts
constexpr std::size_t kRecordCapacity = 8;

}  // namespace

Hook::Hook(Clock now) : now_(std::move(now)) {}

Hook::Trigger Hook::triggerOf(const core::Hotkey& k) {
  Trigger t;
  if (k.Type == "modifier_tap") {
    t.type = Trigger::modifierTap;
  } else if (k.Type == "combo") {
    t.type = Trigger::combo;
  } else if (k.Type == "mouse") {
    t.type = Trigger::mouse;
  }
  t.keycode = k.Keycode;
  t.dbl = k.Double;
  t.mods = k.Modifiers;
  return t;
}

void Hook::SetHotkeys(const core::Hotkey& lookup, const core::Hotkey& region, const core::Hotkey& write) {
  Trigger l = triggerOf(lookup), r = triggerOf(region), w = triggerOf(write);
  std::lock_guard lock(mu_);
  lookup_ = l;
  region_ = r;
  write_ = w;
}

std::shared_ptr<RecordQueue> Hook::StartRecording() {
  auto q = std::make_shared<RecordQueue>(kRecordCapacity);
  std::lock_guard lock(mu_);
  rec_ = q;
  return q;
}

void Hook::StopRecording() {
  std::shared_ptr<RecordQueue> old;
  std::lock_guard lock(mu_);
  old.swap(rec_);  // released after the lock
}

bool Hook::recording() const {
  std::lock_guard lock(mu_);
  return rec_ != nullptr;
}

template <typename Pred>
Hook::Match Hook::match(Pred pred) const {
  // Copied so that pred runs outside the lock. keys and kinds are paired by index, so both must
  // keep the same order.
  Trigger keys[3];
  {
    std::lock_guard lock(mu_);
    keys[0] = lookup_;
    keys[1] = region_;
    keys[2] = write_;
  }
  static constexpr EventKind kinds[3] = {EventTrigger, EventRegion, EventWrite};
  for (int i = 0; i < 3; ++i)
    if (keys[i].type != Trigger::none && pred(keys[i])) return {true, kinds[i], keys[i]};
  return {};
}

void Hook::record(RecordKind kind, std::uint16_t keycode, std::uint8_t mods) {
  std::shared_ptr<RecordQueue> q;
  {
    std::lock_guard lock(mu_);
    q = rec_;
  }
  if (q) q->TrySend(Recorded{kind, keycode, mods});  // dropped when full
}

void Hook::send(const InputEvent& ev) {
  if (out) out->TrySend(ev);  // dropped when full: the input path never waits
}

void Hook::fire(const rawEvent& e, bool counting, TimePoint now) {
  // Counts run 1, 2, 3 and then restart: with count_ at 3 the test fails, so a fourth trigger
  // within 500 ms is 1 again. The gap is measured from the previous trigger, not from the start of
  // the series.
  int n = counting && (count_ == 1 || count_ == 2) && now - lastFire_ <= kRepeat ? count_ + 1 : 1;
  lastFire_ = now;
  count_ = n;
  send({EventTrigger, e.X, e.Y, n});
}

void Hook::fireMatch(const Match& m, const rawEvent& e, bool counting, TimePoint now) {
  if (m.kind == EventTrigger) {
    fire(e, counting, now);
  } else {
    send({m.kind, e.X, e.Y, 0});
  }
}

bool Hook::handle(const rawEvent& e) {
  const TimePoint now = now_();
  const bool rec = recording();
  switch (e.Kind) {
    case rawModifierDown:
      // A modifier pressed while another is held belongs to a chord. With Option down and then
      // Shift, this disarms the tap and replaces modKey_, so neither release fires.
      armed_ = !e.Other;
      modKey_ = e.Keycode;
      modAt_ = now;
      return false;

    case rawModifierUp: {
      if (!armed_ || modKey_ != e.Keycode || now - modAt_ > kTapHold) {
        armed_ = pending_ = false;
        return false;
      }
      armed_ = false;
      // Both times are releases: the second must follow the first by at most 400 ms. A completed
      // double clears pending_, so a third tap starts a new pair.
      const bool dbl = pending_ && tapKey_ == e.Keycode && now - tapAt_ <= kDoubleTap;
      pending_ = !dbl;
      tapKey_ = e.Keycode;
      tapAt_ = now;
      if (rec) {
        record(dbl ? RecordDoubleTap : RecordTap, e.Keycode, 0);
        return false;
      }
      if (paused) return false;
      Match m = match([&](const Trigger& t) { return t.type == Trigger::modifierTap && t.keycode == e.Keycode && t.dbl == dbl; });
      if (!m.found) return false;  // a first tap that fired nothing can still open a double tap
      fireMatch(m, e, !m.hotkey.dbl, now);
      // A tap that fired is used up and cannot open a double tap. With single and double tap set
      // on one key, the single one therefore fires each time.
      pending_ = false;
      return false;
    }

    case rawKeyDown: {
      // A modifier held for a shortcut must not count as a tap at its release, nor may typing sit
      // between the two halves of a double tap.
      armed_ = pending_ = false;
      const std::uint16_t esc = escKey.load(std::memory_order_relaxed);
      if (rec) {
        if (e.Repeat) return true;
        if (e.Keycode == esc && e.Mods == 0) {
          record(RecordCancel, 0, 0);
        } else {
          record(RecordCombo, e.Keycode, e.Mods);
        }
        return true;
      }
      if (!paused) {
        Match m = match([&](const Trigger& t) { return t.type == Trigger::combo && t.keycode == e.Keycode && t.mods == e.Mods; });
        if (m.found) {
          // Auto-repeats are swallowed without firing; otherwise a held combo would run through
          // the counts by itself.
          if (!e.Repeat) fireMatch(m, e, true, now);
          swallowKey_ = e.Keycode;
          swallowKeyUp_ = true;
          return true;
        }
      }
      // Reached while paused as well, and only after a configured combo on Escape has had its
      // turn.
      if (e.Keycode == esc && selecting) {
        send({EventEscape, 0, 0, 0});
        swallowKey_ = e.Keycode;
        swallowKeyUp_ = true;
        return true;
      }
      if (e.Keycode == esc && popup) send({EventEscape, 0, 0, 0});  // the application sees it too
      return false;
    }

    case rawKeyUp:
      // The release of a swallowed press is swallowed too, so the application does not see a
      // key-up without its key-down.
      if (rec || (swallowKeyUp_ && swallowKey_ == e.Keycode)) {
        swallowKeyUp_ = false;
        return true;
      }
      return false;

    case rawButtonDown:
      armed_ = pending_ = false;
      if (popup) send({EventClick, e.X, e.Y, 0});
      return false;

    case rawPointerMove:
      if (popup) send({EventPointerMove, e.X, e.Y, 0});
      return false;

    case rawOtherButtonDown: {
      armed_ = pending_ = false;
      if (rec) {
        record(RecordMouse, e.Keycode, e.Mods);
        swallowButton_ = e.Keycode;
        swallowButtonUp_ = true;
        return true;
      }
      if (paused) return false;
      Match m = match([&](const Trigger& t) { return t.type == Trigger::mouse && t.keycode == e.Keycode && t.mods == e.Mods; });
      if (!m.found) return false;
      fireMatch(m, e, true, now);
      swallowButton_ = e.Keycode;
      swallowButtonUp_ = true;
      return true;
    }

    case rawOtherButtonUp:
      if (swallowButtonUp_ && swallowButton_ == e.Keycode) {
        swallowButtonUp_ = false;
        return true;
      }
      return false;
  }
  return false;
}

Hook& hook() {
  // Never destroyed: the tap thread runs until the process ends.
  static Hook* h = [] {
    auto* made = new Hook();
    made->escKey = kEscapeKey;
    return made;
  }();
  return *h;
}

void StartInput(std::shared_ptr<InputQueue> queue) {
  // The queue must be in place before the tap starts, because out is a plain pointer that handle()
  // reads without a lock.
  hook().out = std::move(queue);
  startInput();
}

void SetHotkeys(const core::Hotkey& lookup, const core::Hotkey& region, const core::Hotkey& write) {
  hook().SetHotkeys(lookup, region, write);
}
void SetPaused(bool paused) { hook().paused = paused; }
void SetPopupVisible(bool visible) {
  bool was = hook().popup.exchange(visible);
  if (was != visible) base::Debugf("浮窗可见：{}", visible);
}
void SetSelecting(bool selecting) { hook().selecting = selecting; }
bool InputActive() { return hook().active; }
std::shared_ptr<RecordQueue> StartRecording() { return hook().StartRecording(); }
void StopRecording() { hook().StopRecording(); }

}  // namespace zindrel::platform
