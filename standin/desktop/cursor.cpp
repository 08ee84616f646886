// The pointer cursor each application last set, and the one the desktop shows: that of
// the application whose window is under the pointer, else of the frontmost one.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

struct Cursor {
  std::string name = "arrowCursor";
  std::vector<uint8_t> rgba;
  size_t width = 0, height = 0;
  uint64_t sets = 0;
};

std::mutex mu;
std::map<int32_t, Cursor>& Cursors() {
  static auto* m = new std::map<int32_t, Cursor>;
  return *m;
}
thread_local Cursor t_shown;

}  // namespace

extern "C" {

void zrd_set_cursor(int32_t pid, const char* name, const uint8_t* rgba, size_t width, size_t height) {
  std::lock_guard lk(mu);
  Cursor& c = Cursors()[pid];
  c.name = name ? name : "";
  c.width = rgba ? width : 0;
  c.height = rgba ? height : 0;
  c.rgba.assign(rgba, rgba ? rgba + width * height * 4 : rgba);
  ++c.sets;
}

const char* zrd_cursor(size_t* width, size_t* height, const uint8_t** rgba) {
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  const uint64_t under = zrd_window_at(x, y);
  const int32_t pid = under ? zrd_window_pid(under) : zrd_frontmost_pid();
  {
    std::lock_guard lk(mu);
    const auto it = Cursors().find(pid);
    t_shown = it == Cursors().end() ? Cursor{} : it->second;
  }
  if (width) *width = t_shown.width;
  if (height) *height = t_shown.height;
  if (rgba) *rgba = t_shown.rgba.empty() ? nullptr : t_shown.rgba.data();
  return t_shown.name.c_str();
}

uint64_t zrd_cursor_sets(int32_t pid) {
  std::lock_guard lk(mu);
  const auto it = Cursors().find(pid);
  return it == Cursors().end() ? 0 : it->second.sets;
}

}  // extern "C"
