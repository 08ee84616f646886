#pragma once
// The input hook's recogniser: one normalised record per native keyboard or mouse event
// of the desktop (from the event-tap adapter, tap.hpp) in, a swallow-or-pass answer
// out. It recognises the three configured hotkeys, counts repeated lookup triggers,
// reports pointer, click and Escape events while the result card or the region
// selector is up, and records new hotkeys for the settings view. Platform-neutral: the
// clock is injectable and the records can be synthetic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/queue.hpp"
#include "internal/core/settings.hpp"

namespace zindrel::platform {

enum EventKind : int {
  EventTrigger = 0,      // the lookup hotkey fired; Count 1 to 3
  EventPointerMove = 1,  // pointer moved or wheel turned while the popup is visible
  EventClick = 2,        // left or right button down while the popup is visible
  EventEscape = 3,       // Escape while the region selector or the popup is up; at 0, 0
  EventRegion = 4,       // the region-translation hotkey fired
  EventWrite = 5,        // the writing-aid hotkey fired
};

// What the hook reports to the controller.
struct InputEvent {
  EventKind Kind = EventTrigger;
  double X = 0, Y = 0;  // global screen points
  int Count = 0;        // EventTrigger only
  bool operator==(const InputEvent&) const = default;
};

enum RecordKind : int {
  RecordTap = 0,        // a single tap of a modifier (Keycode: the modifier)
  RecordDoubleTap = 1,  // a double tap of a modifier
  RecordCombo = 2,      // a key with the modifiers held
  RecordMouse = 3,      // a button other than left and right, with the modifiers held
  RecordCancel = 4,     // Escape alone
};

// A hotkey recorded for the settings view.
struct Recorded {
  RecordKind Kind = RecordTap;
  std::uint16_t Keycode = 0;
  std::uint8_t Modifiers = 0;  // core::Hotkey bits
  bool operator==(const Recorded&) const = default;
};

enum rawKind : int {
  rawModifierDown = 0,
  rawModifierUp = 1,
  rawKeyDown = 2,
  rawKeyUp = 3,
  rawButtonDown = 4,  // left or right button
  rawPointerMove = 5,  // pointer moved or scroll wheel
  rawOtherButtonDown = 6,
  rawOtherButtonUp = 7,
};

// A native event as the recogniser sees it.
struct rawEvent {
  rawKind Kind = rawModifierDown;
  std::uint16_t Keycode = 0;  // key, modifier key or button number
  std::uint8_t Mods = 0;      // modifiers held (core::Hotkey bits); 0 at modifier presses and releases
  bool Other = false;         // at a modifier press: another modifier is held too
  bool Repeat = false;        // an auto-repeated key-down
  double X = 0, Y = 0;
};

using InputQueue = base::Queue<InputEvent>;
using RecordQueue = base::Queue<Recorded>;

class Hook {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  explicit Hook(Clock now = &std::chrono::steady_clock::now);
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  // The state machine; true swallows the event. Only the tap thread calls it.
  bool handle(const rawEvent& e);

  void SetHotkeys(const core::Hotkey& lookup, const core::Hotkey& region, const core::Hotkey& write);
  // A new recording queue (capacity 8) replacing any earlier one.
  std::shared_ptr<RecordQueue> StartRecording();
  // Ends recording; the queue is not closed.
  void StopRecording();
  bool recording() const;

  // Escape's key code; 65535 (no key) until the adapter sets the platform's.
  std::atomic<std::uint16_t> escKey{65535};
  // The controller's queue; set once before the tap starts.
  std::shared_ptr<InputQueue> out;
  std::atomic<bool> paused{false}, popup{false}, selecting{false}, active{false};

 private:
  // A hotkey as the recogniser compares it (an unknown type never matches).
  struct Trigger {
    enum Type : std::uint8_t { none, modifierTap, combo, mouse } type = none;
    std::uint16_t keycode = 0;
    bool dbl = false;
    std::uint8_t mods = 0;
  };
  static Trigger triggerOf(const core::Hotkey& k);
  struct Match {
    bool found = false;
    EventKind kind = EventTrigger;
    Trigger hotkey;
  };
  // The first of lookup, region, writing aid (in that order) satisfying pred.
  template <typename Pred>
  Match match(Pred pred) const;
  void record(RecordKind kind, std::uint16_t keycode, std::uint8_t mods);
  // Sends the lookup trigger with its tap count.
  void fire(const rawEvent& e, bool counting, TimePoint now);
  void send(const InputEvent& ev);
  // A region or writing-aid event, or the lookup trigger counting presses.
  void fireMatch(const Match& m, const rawEvent& e, bool counting, TimePoint now);

  const Clock now_;
  mutable std::mutex mu_;
  Trigger lookup_, region_, write_;    // guarded by mu_
  std::shared_ptr<RecordQueue> rec_;   // guarded by mu_

  // Tap thread only.
  std::uint16_t modKey_ = 0;
  TimePoint modAt_{};
  bool armed_ = false;
  std::uint16_t tapKey_ = 0;
  TimePoint tapAt_{};
  bool pending_ = false;
  std::uint16_t swallowKey_ = 0;
  bool swallowKeyUp_ = false;
  std::uint16_t swallowButton_ = 0;
  bool swallowButtonUp_ = false;
  TimePoint lastFire_{};
  int count_ = 0;
};

// The process's one hook (Escape is key code 53).
Hook& hook();

// Stores the controller's queue (capacity 64) and starts the event-tap adapter; once
// at start-up.
void StartInput(std::shared_ptr<InputQueue> queue);
void SetHotkeys(const core::Hotkey& lookup, const core::Hotkey& region, const core::Hotkey& write);
void SetPaused(bool paused);
void SetPopupVisible(bool visible);
void SetSelecting(bool selecting);
// Whether the event tap is running.
bool InputActive();
std::shared_ptr<RecordQueue> StartRecording();
void StopRecording();

}  // namespace zindrel::platform
