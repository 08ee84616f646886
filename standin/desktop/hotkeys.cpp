// The desktop's global hot keys: combinations held by applications, the key-downs of
// the stream that match them, and the event manager's scripted failures.
#include <unistd.h>

#include <map>
#include <mutex>

#include "standin/desktop/desktop.h"

namespace {

struct HotKey {
  uint32_t keycode;
  uint64_t flags;
  int32_t pid;
};

struct HotKeys {
  std::mutex mu;
  std::map<uint64_t, HotKey> live;
  uint64_t next = 1;
  zrd_hotkey_fn hook = nullptr;
  int32_t installStatus = 0, registerStatus = 0;
};
HotKeys& H() {
  static auto* h = new HotKeys;
  return *h;
}

}  // namespace

// Called by the stream for an injected event before anyone sees it: whether it is a
// hot key's press (it then leaves the stream), and when this process holds that hot
// key, the hook and the registration to tell.
__attribute__((visibility("hidden"))) bool zrd_match_hotkey(const zrd_event* e, zrd_hotkey_fn* hook,
                                                            uint64_t* registration) {
  *hook = nullptr;
  *registration = 0;
  if (e->type != zrd_event_key_down) return false;
  std::lock_guard lk(H().mu);
  for (const auto& [number, k] : H().live) {
    if (int64_t(k.keycode) != e->keycode || k.flags != (e->flags & ZRD_HOTKEY_FLAGS)) continue;
    if (k.pid == getpid()) {
      *hook = H().hook;
      *registration = number;
    }
    return true;
  }
  return false;
}

extern "C" {

void zrd_set_hotkey_hook(zrd_hotkey_fn fn) {
  std::lock_guard lk(H().mu);
  H().hook = fn;
}

uint64_t zrd_hotkey_register(uint32_t keycode, uint64_t flags, int32_t pid) {
  flags &= ZRD_HOTKEY_FLAGS;
  std::lock_guard lk(H().mu);
  for (const auto& [number, k] : H().live) {
    if (k.keycode == keycode && k.flags == flags) return 0;
  }
  const uint64_t number = H().next++;
  H().live.emplace(number, HotKey{keycode, flags, pid});
  return number;
}

int zrd_hotkey_unregister(uint64_t registration) {
  std::lock_guard lk(H().mu);
  return H().live.erase(registration) ? 1 : 0;
}

size_t zrd_hotkey_count(int32_t pid) {
  std::lock_guard lk(H().mu);
  size_t n = 0;
  for (const auto& [number, k] : H().live) n += pid == 0 || k.pid == pid;
  return n;
}

void zrd_set_hotkey_script(int32_t install, int32_t reg) {
  std::lock_guard lk(H().mu);
  H().installStatus = install;
  H().registerStatus = reg;
}

void zrd_hotkey_script(int32_t* install, int32_t* reg) {
  std::lock_guard lk(H().mu);
  if (install) *install = H().installStatus;
  if (reg) *reg = H().registerStatus;
}

}  // extern "C"
