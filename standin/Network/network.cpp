// Network stand-in (libNetwork.so): path monitors. A monitor's path is the desktop's
// when a test or scenario set one, else the machine's: satisfied while a default route
// exists (IPv4 or IPv6), followed through rtnetlink. The first update goes to the
// monitor's queue at start (unless the desktop holds it back), then one per change.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standin/Network/Network.h"
#include "standin/desktop/desktop.h"
#include "standin/objc/objc.h"

extern "C" void dispatch_async_f(void* queue, void* context, void (*work)(void*));

struct zrnw_path {
  int status = 0;
  bool expensive = false, constrained = false;
};

namespace {

struct BlockLiteral {
  void* isa;
  int flags, reserved;
  void (*invoke)(void*, zrnw_path*);
  void* descriptor;
};

struct Monitor {
  void* handler = nullptr;  // copied block
  void* queue = nullptr;
  bool started = false, firstSent = false;
};

std::mutex mu;
std::vector<Monitor*> monitors;  // guarded by mu; monitors live for the process
bool machineOnline = false;      // guarded by mu, while the follower runs
bool followerStarted = false;    // guarded by mu

// Whether the routing table has a default route (an unreadable table has none).
bool HasDefaultRoute() try {
  {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string iface, dest, gateway, flags;
      f >> iface >> dest >> gateway >> flags;
      if (dest == "00000000" && (std::stoul(flags, nullptr, 16) & 1)) return true;  // RTF_UP
    }
  }
  std::ifstream in("/proc/net/ipv6_route");
  std::string dest, plen, src, splen, next, metric, ref, use, flags, iface;
  while (in >> dest >> plen >> src >> splen >> next >> metric >> ref >> use >> flags >> iface) {
    if (dest == std::string(32, '0') && plen == "00" && iface != "lo" && (std::stoul(flags, nullptr, 16) & 1))
      return true;
  }
  return false;
} catch (const std::exception&) {
  return false;
}

zrnw_path Current() {
  zrnw_path p;
  int status, expensive, constrained;
  if (zrd_network_path(&status, &expensive, &constrained)) {
    p.status = status;
    p.expensive = expensive;
    p.constrained = constrained;
    return p;
  }
  p.status = HasDefaultRoute() ? 1 : 2;
  return p;
}

// Queues one update of m's handler with path p. Under mu, so updates keep their order.
void Send(Monitor* m, zrnw_path p) {
  struct Update {
    void* block;
    zrnw_path path;
  };
  dispatch_async_f(m->queue, new Update{m->handler, p}, +[](void* ctx) {
    auto* u = static_cast<Update*>(ctx);
    auto* b = static_cast<BlockLiteral*>(u->block);
    b->invoke(b, &u->path);
    delete u;
  });
}

// Sends the current path to every started monitor that has had its first update, and
// the first one to those whose hold was lifted.
// The path is read under mu too, so concurrent changes reach every queue in one order.
void Broadcast(bool pathChanged) {
  std::lock_guard lk(mu);
  int fail, hold;
  zrd_network_script(&fail, &hold);
  const zrnw_path p = Current();
  for (Monitor* m : monitors) {
    if (!m->started) continue;
    if (!m->firstSent) {
      if (hold) continue;
      m->firstSent = true;
      Send(m, p);
    } else if (pathChanged) {
      Send(m, p);
    }
  }
}

// Follows the routing table while the desktop's path is not set.
void Follow(int fd) {
  char buf[8192];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) < 0) continue;
    const bool online = HasDefaultRoute();
    int s, e, c;
    bool changed;
    {
      std::lock_guard lk(mu);
      changed = online != machineOnline;
      machineOnline = online;
    }
    if (changed && !zrd_network_path(&s, &e, &c)) Broadcast(true);
  }
}

void StartFollower() {
  // Under mu.
  if (followerStarted) return;
  followerStarted = true;
  machineOnline = HasDefaultRoute();
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return;
  }
  std::thread(Follow, fd).detach();
}

__attribute__((constructor)) void Hook() {
  zrd_add_network_hook(+[](int pathChanged) { Broadcast(pathChanged != 0); });
}

}  // namespace

extern "C" {

void* nw_path_monitor_create(void) {
  int fail, hold;
  zrd_network_script(&fail, &hold);
  if (fail) return nullptr;
  auto* m = new Monitor;
  std::lock_guard lk(mu);
  monitors.push_back(m);
  return m;
}

void nw_path_monitor_set_update_handler(void* monitor, void* block) {
  auto* m = static_cast<Monitor*>(monitor);
  void* copy = _Block_copy(block);
  std::lock_guard lk(mu);
  if (m->handler) _Block_release(m->handler);
  m->handler = copy;
}

void nw_path_monitor_set_queue(void* monitor, void* queue) {
  std::lock_guard lk(mu);
  static_cast<Monitor*>(monitor)->queue = queue;
}

void nw_path_monitor_start(void* monitor) {
  auto* m = static_cast<Monitor*>(monitor);
  {
    std::lock_guard lk(mu);
    if (m->started || !m->handler || !m->queue) return;
    m->started = true;
    StartFollower();
  }
  Broadcast(false);
}

int nw_path_get_status(const zrnw_path* path) { return path->status; }
bool nw_path_is_expensive(const zrnw_path* path) { return path->expensive; }
bool nw_path_is_constrained(const zrnw_path* path) { return path->constrained; }

}  // extern "C"
