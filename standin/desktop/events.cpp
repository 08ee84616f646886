// The event stream: what is injected (the user's input) and posted (by programs),
// the event tap that is offered it first, the pointer and the modifier keys.
#include "standin/desktop/state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

// The machine (machine.cpp): an injected event is the user's input.
void zrd_note_input();
// The hot keys (hotkeys.cpp): whether an injected event is a hot key's press.
bool zrd_match_hotkey(const zrd_event* e, zrd_hotkey_fn* hook, uint64_t* registration);

using zrd::Clock;
using zrd::StreamEntry;
using zrd::Desktop;
using zrd::State;
using zrd::D;
using zrd::resets;
using zrd::streamChanged;
using zrd::Mutex;

namespace {

// The tap is the CoreGraphics stand-in's connection, not desktop state: it survives resets.
struct Tap {
  // Tells one connection from another: detaching and enabling act only when it matches.
  void* ctx = nullptr;
  // Bit n stands for event type n, so type 5 is offered when 0x20 is set.
  uint64_t mask = 0;
  zrd_tap_fn fn = nullptr;
  bool enabled = false;
};

// Guarded by Mutex(), like the desktop state.
Tap tap;

// Applies the scheduled modifier changes whose time has come.
void ApplySchedule(Desktop& d) {
  // The schedule is sorted by time, so the last due entry wins: with changes due at 1 and 2
  // seconds, a call at 3 takes the second and erases both. Only zrd_modifiers calls this, so a due
  // change waits there until someone asks.
  auto now = Clock::now();
  size_t n = 0;
  while (n < d.schedule.size() && d.schedule[n].first <= now) d.modifiers = d.schedule[n++].second;
  d.schedule.erase(d.schedule.begin(), d.schedule.begin() + long(n));
}

// A stream entry of the event as it enters now.
StreamEntry Stamp(const zrd_event* in, bool posted, int outcome) {
  StreamEntry entry{*in, outcome};
  // The caller's own posted and at are overwritten; at is in seconds of Clock.
  entry.event.posted = posted ? 1 : 0;
  entry.event.at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  return entry;
}

// Adds an injected event that nobody is offered, with its outcome.
uint64_t Record(const zrd_event* in, int outcome) {
  auto& d = D();
  d.stream.push_back(Stamp(in, false, outcome));
  streamChanged.notify_all();
  // An event's number is its index plus d.first, so numbers from before a reset can be told from
  // later ones.
  return d.first + d.stream.size() - 1;
}

// Needs Mutex() held. Only injected events move the pointer or set the modifiers; posted ones
// leave both alone.
uint64_t Enter(const zrd_event* in, bool posted) {
  auto& d = D();
  StreamEntry entry = Stamp(in, posted, zrd_pending);
  if (!posted) {
    switch (in->type) {
      case zrd_event_flags_changed:
        d.modifiers = in->flags;
        break;
      case zrd_event_left_down:
      case zrd_event_left_up:
      case zrd_event_right_down:
      case zrd_event_right_up:
      case zrd_event_mouse_moved:
      case zrd_event_scroll:
      case zrd_event_other_down:
      case zrd_event_other_up:
        d.pointer[0] = in->x;
        d.pointer[1] = in->y;
        break;
      default:
        break;
    }
  }
  // A notice that the tap was disabled goes to the tap whatever its mask, and even if it is
  // already off.
  const bool notice = in->type == ZRD_TAP_DISABLED_BY_TIMEOUT || in->type == ZRD_TAP_DISABLED_BY_USER_INPUT;
  if (notice && tap.fn) tap.enabled = false;
  // The test against 64 has to come before the shift, since the mask has 64 bits.
  const bool tapped = tap.fn && (notice || (tap.enabled && in->type < 64 && (tap.mask >> in->type) & 1));
  if (!tapped) entry.outcome = zrd_untapped;
  // The entry is stored, and counted as pending, before the tap is called, so an answer given from
  // inside tap.fn finds it.
  d.stream.push_back(entry);
  const uint64_t number = d.first + d.stream.size() - 1;
  if (tapped) {
    ++d.pending;
    // Runs with Mutex() held. The event pointer is to a local copy, good only during the call.
    tap.fn(tap.ctx, number, &entry.event);
  } else {
    streamChanged.notify_all();
    // An event with no tap to wait for is routed at once; a tapped one is routed by
    // zrd_tap_answer.
    zrd::RouteEvent(entry.event);
  }
  return number;
}

}  // namespace

namespace zrd {

// The _any kind waits on lock types other than std::unique_lock<std::mutex>, as Mutex() needs.
std::condition_variable_any streamChanged;

}  // namespace zrd

extern "C" {

void zrd_set_pointer(double x, double y) {
  std::lock_guard lock(Mutex());
  D().pointer[0] = x;
  State().pointer[1] = y;
}

void zrd_get_pointer(double* x, double* y) {
  std::lock_guard lock(Mutex());
  *x = D().pointer[0];
  *y = State().pointer[1];
}

void zrd_set_modifiers(uint64_t flags) {
  std::lock_guard lock(Mutex());
  D().modifiers = flags;
}

uint64_t zrd_modifiers(void) {
  std::lock_guard lock(Mutex());
  ApplySchedule(D());
  return State().modifiers;
}

void zrd_schedule_modifiers(double after_seconds, uint64_t flags) {
  std::lock_guard lock(Mutex());
  auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::max(0.0, after_seconds)));
  auto& s = D().schedule;
  // upper_bound puts an entry behind those with the same time, so of two equal times the later
  // call wins.
  auto pos = std::upper_bound(s.begin(), s.end(), at, [](auto t, const auto& e) { return t < e.first; });
  s.insert(pos, {at, flags});
}

// A hot key's press is recorded in the stream but neither offered to the tap nor routed, and
// leaves pointer and modifiers alone.
uint64_t zrd_inject(const zrd_event* e) {
  if (!e) return 0;
  zrd_note_input();
  zrd_hotkey_fn hook = nullptr;
  uint64_t registration = 0;
  const bool hotkey = zrd_match_hotkey(e, &hook, &registration);
  uint64_t number;
  {
    std::lock_guard lock(Mutex());
    number = hotkey ? Record(e, zrd_hotkey) : Enter(e, false);
  }
  // Called after the lock is released, so this function does not make the hook run under Mutex().
  if (hook && registration) hook(registration);
  return number;
}

// Skips the input note and the hot key match, which belong to the user's input.
uint64_t zrd_post(const zrd_event* e) {
  if (!e) return 0;
  std::lock_guard lock(Mutex());
  return Enter(e, true);
}

size_t zrd_stream_length(void) {
  std::lock_guard lock(Mutex());
  return D().stream.size();
}

// n is the index in the present stream, not the number zrd_inject returned. The outcome may still
// be pending.
int zrd_delivered(size_t n, zrd_event* e, int* outcome) {
  std::lock_guard lock(Mutex());
  auto& s = D().stream;
  if (n >= s.size()) return 0;
  if (e) *e = s[n].event;
  if (outcome) *outcome = s[n].outcome;
  return 1;
}

// Answers 1 once no tapped event awaits its answer, 0 if the timeout passes first. The wait
// releases the lock, so answers can arrive.
int zrd_wait_idle(double timeout) {
  std::unique_lock lock(Mutex());
  D();
  return streamChanged.wait_for(lock, std::chrono::duration<double>(timeout), [] { return State().pending == 0; });
}

// Replaces a tap already attached and starts enabled.
void zrd_tap_attach(void* ctx, uint64_t mask, zrd_tap_fn fn) {
  std::lock_guard lock(Mutex());
  tap = Tap{ctx, mask, fn, true};
}

void zrd_tap_detach(void* ctx) {
  std::lock_guard lock(Mutex());
  // A late detach by a connection that has been replaced leaves the new tap in place.
  if (tap.ctx == ctx) tap = Tap{};
}

void zrd_tap_set_enabled(void* ctx, int on) {
  std::lock_guard lock(Mutex());
  if (tap.ctx == ctx) tap.enabled = on != 0;
}

// Three answers: -1 without a tap, 0 for a disabled one, 1 for an enabled one.
int zrd_tap_enabled(void) {
  std::lock_guard lock(Mutex());
  return tap.fn ? tap.enabled : -1;
}

// A null event swallows it; otherwise the returned event, perhaps changed, takes its place and is
// routed.
void zrd_tap_answer(uint64_t number, const zrd_event* returned) {
  std::lock_guard lock(Mutex());
  auto& d = D();
  // Answers for events of a stream since reset are dropped.
  if (number < d.first || number - d.first >= d.stream.size()) return;
  auto& entry = d.stream[number - d.first];
  // Only the first answer counts, so pending falls once for each event.
  if (entry.outcome != zrd_pending) return;
  if (returned) {
    // The tap may change the event but not where it came from or when: posted and at are put back.
    const zrd_event in = entry.event;
    entry.event = *returned;
    entry.event.posted = in.posted;
    entry.event.at = in.at;
  }
  entry.outcome = returned ? zrd_passed : zrd_swallowed;
  --d.pending;
  streamChanged.notify_all();
  if (returned) zrd::RouteEvent(entry.event);
}

}  // extern "C"
