// The desktop's appearance: light or dark, the accent colour of each, and the
// accessibility display flags. Changes reach the AppKit stand-in through its hook, which
// posts the notices the system posts.
#include <algorithm>
#include <mutex>

#include "standin/desktop/desktop.h"

namespace {

struct Appearance {
  bool dark = false;
  // The system's blue in each appearance.
  double accent[2][4] = {{0.0, 0.478, 1.0, 1.0}, {0.039, 0.518, 1.0, 1.0}};
  int flags[3] = {0, 0, 0};  // reduce motion, reduce transparency, increase contrast
};

struct State {
  std::mutex mu;
  Appearance now;
  zrd_appearance_fn hook = nullptr;
};

State& S() {
  static auto* s = new State;
  return *s;
}

// Tells the hook (outside the lock: it calls back into the desktop).
void Changed(int what) {
  zrd_appearance_fn fn;
  {
    std::lock_guard lk(S().mu);
    fn = S().hook;
  }
  if (fn) fn(what);
}

}  // namespace

extern "C" {

void zrd_set_appearance_hook(zrd_appearance_fn fn) {
  std::lock_guard lk(S().mu);
  S().hook = fn;
}

void zrd_set_dark(int dark) {
  {
    std::lock_guard lk(S().mu);
    S().now.dark = dark != 0;
  }
  Changed(zrd_changed_appearance);
}

int zrd_dark(void) {
  std::lock_guard lk(S().mu);
  return S().now.dark;
}

void zrd_set_accent(int dark, const double rgba[4]) {
  {
    std::lock_guard lk(S().mu);
    std::copy(rgba, rgba + 4, S().now.accent[dark ? 1 : 0]);
  }
  Changed(zrd_changed_accent);
}

void zrd_accent(int dark, double rgba[4]) {
  std::lock_guard lk(S().mu);
  std::copy(S().now.accent[dark ? 1 : 0], S().now.accent[dark ? 1 : 0] + 4, rgba);
}

void zrd_set_accessibility(int reduce_motion, int reduce_transparency, int increase_contrast) {
  {
    std::lock_guard lk(S().mu);
    S().now.flags[0] = reduce_motion != 0;
    S().now.flags[1] = reduce_transparency != 0;
    S().now.flags[2] = increase_contrast != 0;
  }
  Changed(zrd_changed_accessibility);
}

void zrd_accessibility(int* reduce_motion, int* reduce_transparency, int* increase_contrast) {
  std::lock_guard lk(S().mu);
  if (reduce_motion) *reduce_motion = S().now.flags[0];
  if (reduce_transparency) *reduce_transparency = S().now.flags[1];
  if (increase_contrast) *increase_contrast = S().now.flags[2];
}

void zrd_appearance_reset(void) {
  std::lock_guard lk(S().mu);
  S().now = Appearance{};
}

}  // extern "C"
