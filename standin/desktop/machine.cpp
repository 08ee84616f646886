// The desktop's machine: its network path and power source as tests or a scenario set
// them (else the stand-ins read the real machine), the system's power notices, the
// process activities that keep it awake, and the time of the last injected input.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Activity {
  uint64_t id;
  uint64_t options;
  std::string reason;
};

// pathSet decides whether the three path values count at all, and a powerSource of -1 is the state
// before one is set. lastInput starts when this object is first used.
struct Machine {
  std::mutex mu;
  int pathSet = 0, status = 0, expensive = 0, constrained = 0;
  int failMonitors = 0, holdFirst = 0;
  std::vector<zrd_network_fn> networkHooks;
  int powerSource = -1;
  zrd_notice_fn noticeHook = nullptr;
  std::vector<Activity> activities;
  uint64_t nextActivity = 1;
  Clock::time_point lastInput = Clock::now();
};
// The object is never deleted, so calls made while the process shuts down still find it alive.
Machine& M() {
  static auto* m = new Machine;
  return *m;
}
thread_local std::string answer;

// Tells every monitor's hook, without the lock (a hook reads the path back).
void NetworkChanged(int path) {
  std::vector<zrd_network_fn> hooks;
  {
    std::lock_guard lk(M().mu);
    // The mutex is not recursive, so a hook that reads the path back would deadlock if called
    // under it. A hook added during the round is first called in the next one.
    hooks = M().networkHooks;
  }
  for (auto fn : hooks) fn(path);
}

}  // namespace

// Called by the event stream for each injected event.
__attribute__((visibility("hidden"))) void zrd_note_input() {
  std::lock_guard lk(M().mu);
  M().lastInput = Clock::now();
}

extern "C" {

void zrd_set_network_path(int status, int expensive, int constrained) {
  {
    std::lock_guard lk(M().mu);
    M().pathSet = 1;
    M().status = status;
    M().expensive = expensive;
    M().constrained = constrained;
  }
  NetworkChanged(1);
}

void zrd_clear_network_path(void) {
  {
    std::lock_guard lk(M().mu);
    // The old values stay stored but are no longer reported, because zrd_network_path checks
    // pathSet first.
    M().pathSet = 0;
  }
  NetworkChanged(1);
}

// Returns 0 and leaves the outputs untouched when no path is set. Otherwise it writes all three,
// so none of the pointers may be null.
int zrd_network_path(int* status, int* expensive, int* constrained) {
  std::lock_guard lk(M().mu);
  if (!M().pathSet) return 0;
  *status = M().status;
  *expensive = M().expensive;
  *constrained = M().constrained;
  return 1;
}

void zrd_set_network_script(int fail_monitors, int hold_first) {
  {
    std::lock_guard lk(M().mu);
    M().failMonitors = fail_monitors;
    M().holdFirst = hold_first;
  }
  // Passes 0 where a path change passes 1, so a hook can tell the two apart.
  NetworkChanged(0);
}

void zrd_network_script(int* fail_monitors, int* hold_first) {
  std::lock_guard lk(M().mu);
  *fail_monitors = M().failMonitors;
  *hold_first = M().holdFirst;
}

void zrd_add_network_hook(zrd_network_fn fn) {
  std::lock_guard lk(M().mu);
  // Nothing here removes a hook or checks for repeats: one added twice is called twice per change.
  M().networkHooks.push_back(fn);
}

void zrd_set_power_source(int source) {
  std::lock_guard lk(M().mu);
  M().powerSource = source;
}

int zrd_power_source(void) {
  std::lock_guard lk(M().mu);
  return M().powerSource;
}

void zrd_set_notice_hook(zrd_notice_fn fn) {
  std::lock_guard lk(M().mu);
  M().noticeHook = fn;
}

int zrd_post_notice(int notice) {
  zrd_notice_fn fn;
  {
    std::lock_guard lk(M().mu);
    fn = M().noticeHook;
  }
  // Returns 0 when nobody listens, and 1 once the hook has run.
  if (!fn) return 0;
  fn(notice);
  return 1;
}

uint64_t zrd_begin_activity(uint64_t options, const char* reason) {
  std::lock_guard lk(M().mu);
  // Numbers start at 1 and are not reused after an activity ends, so an old number cannot end a
  // newer activity.
  const uint64_t id = M().nextActivity++;
  M().activities.push_back({id, options, reason ? reason : ""});
  return id;
}

int zrd_end_activity(uint64_t id) {
  std::lock_guard lk(M().mu);
  auto& a = M().activities;
  auto it = std::find_if(a.begin(), a.end(), [&](const Activity& x) { return x.id == id; });
  if (it == a.end()) return 0;
  a.erase(it);
  return 1;
}

size_t zrd_activity_count(void) {
  std::lock_guard lk(M().mu);
  return M().activities.size();
}

// The index counts live activities from the oldest, so ending one shifts those after it down. The
// reason text stays valid until this thread's next successful call.
int zrd_activity(size_t n, uint64_t* options, const char** reason) {
  std::lock_guard lk(M().mu);
  if (n >= M().activities.size()) return 0;
  if (options) *options = M().activities[n].options;
  answer = M().activities[n].reason;
  if (reason) *reason = answer.c_str();
  return 1;
}

double zrd_seconds_since_input(void) {
  std::lock_guard lk(M().mu);
  // Measured on the steady clock, so changing the system time does not affect it. Without any
  // input it counts from the first use of the machine state.
  return std::chrono::duration<double>(Clock::now() - M().lastInput).count();
}

}  // extern "C"
