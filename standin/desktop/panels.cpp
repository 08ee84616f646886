// The desktop's panel script and the record of panels shown (panels.h).
#include "standin/desktop/panels.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Step {
  int kind = 0, index = 0;
  std::string text;
  std::vector<std::string> paths;
};

struct Shown {
  std::string kind, mode, settings;
  uintptr_t parent = 0;
};

// One mutex guards every field here, and the strings handed out point into taken and shown, so
// code that changes either decides how long callers' pointers last.
struct Panels {
  std::mutex mu;
  std::deque<Step> script;
  Step taken;  // the step last handed out, whose texts the caller reads
  std::vector<const char*> takenPaths;
  std::deque<Shown> shown;  // a deque: texts handed out stay where they are
  zrd_panel_listener listener = nullptr;
};

Panels& P() {
  static auto* p = new Panels;  // never destroyed: the main thread may still answer at exit
  return *p;
}

}  // namespace

extern "C" {

void zrd_panel_script(const zrd_panel_step* step) {
  if (!step) return;
  Step s{step->kind, step->index, step->text ? step->text : "", {}};
  // With npaths 0 paths is never read and may be null; otherwise each path must be a non-null
  // string.
  for (size_t i = 0; i < step->npaths; ++i) s.paths.emplace_back(step->paths[i]);
  zrd_panel_listener tell;
  {
    std::lock_guard lock(P().mu);
    P().script.push_back(std::move(s));
    // Copied under the lock but called after it is released: the mutex is not recursive, so a
    // listener that takes the step at once would otherwise deadlock.
    tell = P().listener;
  }
  if (tell) tell();
}

int zrd_panel_take_step(zrd_panel_step* out) {
  Panels& p = P();
  std::lock_guard lock(p.mu);
  if (p.script.empty() || !out) return 0;
  // Moved into taken before the pointers are gathered, since they must point at strings that
  // outlive the pop.
  p.taken = std::move(p.script.front());
  p.script.pop_front();
  p.takenPaths.clear();
  for (const auto& path : p.taken.paths) p.takenPaths.push_back(path.c_str());
  *out = {p.taken.kind, p.taken.index, p.taken.text.c_str(), p.takenPaths.data(), p.takenPaths.size()};
  return 1;
}

size_t zrd_panel_steps_left(void) {
  std::lock_guard lock(P().mu);
  return P().script.size();
}

void zrd_set_panel_listener(zrd_panel_listener f) {
  // A scripting thread that has already copied the old listener may still call it after this
  // returns.
  std::lock_guard lock(P().mu);
  P().listener = f;
}

void zrd_record_panel(const char* kind, const char* mode, uintptr_t parent, const char* settings) {
  std::lock_guard lock(P().mu);
  P().shown.push_back({kind ? kind : "", mode ? mode : "", settings ? settings : "{}", parent});
}

size_t zrd_panel_count(void) {
  std::lock_guard lock(P().mu);
  return P().shown.size();
}

int zrd_panel(size_t n, const char** kind, const char** mode, uintptr_t* parent, const char** settings) {
  std::lock_guard lock(P().mu);
  // Counts from 0: with two panels shown, n = 1 gives the second and n = 2 returns 0, leaving the
  // outputs untouched.
  if (n >= P().shown.size()) return 0;
  const Shown& s = P().shown[n];
  if (kind) *kind = s.kind.c_str();
  if (mode) *mode = s.mode.c_str();
  if (parent) *parent = s.parent;
  if (settings) *settings = s.settings.c_str();
  return 1;
}

// The listener stays set, and so does the step last taken, whose texts remain readable.
void zrd_panel_reset(void) {
  std::lock_guard lock(P().mu);
  P().script.clear();
  P().shown.clear();
}

}  // extern "C"
