// The desktop's drag and drop: one drag at a time, its items on the drag pasteboard, the
// application under the pointer told through its hook, other applications' drops as
// scripted. The state has its own lock; hooks and pasteboard reads run without it.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/desktop/internal.hpp"

namespace {

// The scripted answer of an application: types are read in this order for each item, and operation
// is what it would like to do.
struct Target {
  std::vector<std::string> types;
  uint64_t operation = 0;
};

// One successful read by a scripted target. The bytes are a copy, so they do not depend on the
// pasteboard's later content.
struct Read {
  size_t item;
  std::string type, bytes;
};

// mu guards all fields. It is a plain std::mutex, so code holding it must not call another
// function here that locks it.
struct Drags {
  std::mutex mu;
  bool active = false;
  int32_t source = 0;
  uint64_t operations = 0;
  double x = 0, y = 0;
  int32_t over = 0;  // the application with a hook whose window the drag is over, 0 none
  // Is -1 from the start of a drag until it ends, then the operation it ended with; 0 stands for a
  // drag that ended without one.
  int64_t result = -1;
  std::map<int32_t, zrd_drag_fn> hooks;
  std::map<int32_t, Target> targets;
  std::vector<Read> reads;
};

Drags& G() {
  // Allocated once and not deleted, so calls made while the process exits still find the state.
  static auto* g = new Drags;
  return *g;
}

// Copies for the calling thread, so the pointers zrd_dropped hands out stay valid after the lock
// is released.
thread_local std::string answerType, answerBytes;

zrd_drag_fn hookOf(Drags& g, int32_t pid) {
  const auto it = g.hooks.find(pid);
  return it == g.hooks.end() ? nullptr : it->second;
}

// The application whose window is under the point (0: none).
int32_t ownerAt(double x, double y) {
  const uint64_t w = zrd_window_at(x, y);
  return w ? zrd_window_pid(w) : 0;
}

}  // namespace

namespace zrd {

// Clears the scripted targets and their reads. Hooks, a running drag and the last result stay.
void ResetDrags() {
  Drags& g = G();
  std::lock_guard lk(g.mu);
  g.targets.clear();
  g.reads.clear();
}

}  // namespace zrd

extern "C" {

void zrd_set_drag_hook(int32_t pid, zrd_drag_fn fn) {
  std::lock_guard lk(G().mu);
  if (fn) {
    G().hooks[pid] = fn;
  } else {
    G().hooks.erase(pid);
  }
}

// Answers 0 and changes nothing while another drag runs.
int zrd_drag_start(int32_t pid, uint64_t operations, double x, double y) {
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    if (g.active) return 0;
    g.active = true;
    g.source = pid;
    g.operations = operations;
    g.x = x;
    g.y = y;
    g.over = 0;
    g.result = -1;
  }
  // The clearing is part of starting, so the source has to put its items on the pasteboard after
  // this call.
  zrd_board_clear(zrd_board_drag);
  return 1;
}

int zrd_drag_state(int32_t* pid, uint64_t* operations, double* x, double* y) {
  Drags& g = G();
  std::lock_guard lk(g.mu);
  if (!g.active) return 0;
  if (pid) *pid = g.source;
  if (operations) *operations = g.operations;
  if (x) *x = g.x;
  if (y) *y = g.y;
  return 1;
}

// The pointer moves even when no drag is active. Going from application 5 to 7, both with hooks,
// tells 5 it was exited and then 7 that the drag moved; within 7 only the latter is sent.
void zrd_drag_move(double x, double y) {
  const int32_t owner = ownerAt(x, y);
  zrd_set_pointer(x, y);
  zrd_drag_fn left = nullptr, entered = nullptr;
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    if (!g.active) return;
    g.x = x;
    g.y = y;
    entered = hookOf(g, owner);
    if (g.over && g.over != owner) left = hookOf(g, g.over);
    // Remembers only applications with a hook, since they alone can be told later that the drag
    // left.
    g.over = entered ? owner : 0;
  }
  // Hooks run after the lock is released, so they can call the drag functions without blocking on
  // mu.
  if (left) left(zrd_drag_exited, x, y, 0);
  if (entered) entered(zrd_drag_moved, x, y, 0);
}

// A hook goes before a scripted target. With neither, the drag ends with operation 0.
void zrd_drag_release(void) {
  double x, y;
  uint64_t allowed;
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    if (!g.active) return;
    x = g.x;
    y = g.y;
    allowed = g.operations;
  }
  const int32_t owner = ownerAt(x, y);
  zrd_drag_fn hook;
  Target target;
  bool scripted = false;
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    hook = hookOf(g, owner);
    // An owner of 0 means no window, so it never matches a target. The target is copied because
    // the pasteboard is read without the lock.
    if (const auto it = g.targets.find(owner); it != g.targets.end() && owner) {
      target = it->second;
      scripted = true;
    }
  }
  if (hook) {
    // The drag is still active when the hook is called; it lasts until zrd_drag_end.
    hook(zrd_drag_dropped, x, y, 0);  // the application ends the drag
    return;
  }
  uint64_t op = 0;
  if (scripted) {
    // The other application reads what it chose, item by item, before it answers.
    std::vector<Read> got;
    const size_t items = zrd_board_item_count(zrd_board_drag);
    for (size_t i = 0; i < items; ++i) {
      for (const auto& t : target.types) {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (zrd_board_data(zrd_board_drag, i, t.c_str(), &bytes, &length)) {
          got.push_back({i, t, std::string(reinterpret_cast<const char*>(bytes), length)});
        }
      }
    }
    {
      std::lock_guard lk(G().mu);
      G().reads.insert(G().reads.end(), got.begin(), got.end());
    }
    // The source's permission limits the target: wanting 3 with 1 allowed gives 1, and wanting 2
    // with 1 allowed gives 0.
    op = target.operation & allowed;
  }
  zrd_drag_end(op);
}

void zrd_drag_cancel(void) {
  zrd_drag_fn left = nullptr;
  double x, y;
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    if (!g.active) return;
    if (g.over) left = hookOf(g, g.over);
    // Cleared before the hook runs, so a cancel from inside the hook does not tell the application
    // again.
    g.over = 0;
    x = g.x;
    y = g.y;
  }
  if (left) left(zrd_drag_exited, x, y, 0);
  zrd_drag_end(0);
}

void zrd_drag_end(uint64_t operation) {
  zrd_drag_fn source;
  double x, y;
  {
    Drags& g = G();
    std::lock_guard lk(g.mu);
    // A second end does nothing, so the source hears of the end once per drag.
    if (!g.active) return;
    // State is settled before the source's hook is called, so the hook can read the result or
    // start the next drag.
    g.active = false;
    g.over = 0;
    g.result = static_cast<int64_t>(operation);
    source = hookOf(g, g.source);
    x = g.x;
    y = g.y;
  }
  if (source) source(zrd_drag_ended, x, y, operation);
}

int64_t zrd_drag_result(void) {
  std::lock_guard lk(G().mu);
  return G().active ? -1 : G().result;
}

// Replaces an earlier script for the application; null types or a count of 0 removes it.
void zrd_set_drop_target(int32_t pid, const char* const* types, size_t count, uint64_t operation) {
  std::lock_guard lk(G().mu);
  if (!types || count == 0) {
    G().targets.erase(pid);
    return;
  }
  Target t;
  for (size_t i = 0; i < count; ++i) t.types.emplace_back(types[i]);
  t.operation = operation;
  G().targets[pid] = std::move(t);
}

// n counts the reads of all drops since the last reset, not just the latest. The pointers hold
// until this thread's next successful call.
int zrd_dropped(size_t n, size_t* item, const char** type, const uint8_t** bytes, size_t* length) {
  std::lock_guard lk(G().mu);
  if (n >= G().reads.size()) return 0;
  const Read& r = G().reads[n];
  answerType = r.type;
  answerBytes = r.bytes;
  if (item) *item = r.item;
  if (type) *type = answerType.c_str();
  if (bytes) *bytes = reinterpret_cast<const uint8_t*>(answerBytes.data());
  if (length) *length = answerBytes.size();
  return 1;
}

}  // extern "C"
