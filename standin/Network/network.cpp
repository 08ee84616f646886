// Network stand-in (libNetwork.so): path monitors. A monitor's path is the desktop's
// when a test or scenario set one, else the machine's: satisfied while a default route
// exists (IPv4 or IPv6), followed through rtnetlink. The first update goes to the
// monitor's queue at start (unless the desktop holds it back), then one per change.
// Tests give the follower a routing table of their own and a descriptor of their own in
// place of the rtnetlink socket (zrnw_follow_machine).
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <errno.h>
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
// Guarded by mu. Monitors live for the process, so the list is never destroyed: exit
// must not leave them unreachable while their queues may still deliver.
std::vector<Monitor*>& monitors = *new std::vector<Monitor*>;
bool machineOnline = false;      // guarded by mu, while the follower runs
bool followerStarted = false;    // guarded by mu
std::string routeDir = "/proc/net";  // guarded by mu; where the routing table is read
int routeEvents = -1;                // guarded by mu; a test's descriptor in place of rtnetlink

// Whether the routing table in dir (laid out as /proc/net) has a default route up: a
// destination of 0.0.0.0/0 or ::/0 (an unreadable table has none). IPv6's unreachable
// defaults sit on the loopback interface and do not count.
bool HasDefaultRoute(const std::string& dir) try {
  {
    std::ifstream in(dir + "/route");  // files: system file
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
      f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask;
      if (dest == "00000000" && mask == "00000000" && (std::stoul(flags, nullptr, 16) & 1)) return true;  // RTF_UP
    }
  }
  std::ifstream in(dir + "/ipv6_route");  // files: system file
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
  p.status = HasDefaultRoute(routeDir) ? 1 : 2;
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

// Follows the routing table while the desktop's path is not set: every message on fd
// may be a change, so the table is read again. Ends with the descriptor (its end or a
// hard error); a full receive buffer (ENOBUFS) only means changes were missed.
void Follow(int fd, std::string dir) {
  char buf[8192];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN) break;
    const bool online = HasDefaultRoute(dir);
    int s, e, c;
    bool changed;
    {
      std::lock_guard lk(mu);
      changed = online != machineOnline;
      machineOnline = online;
    }
    if (changed && !zrd_network_path(&s, &e, &c)) Broadcast(true);
  }
  ::close(fd);
}

void StartFollower() {
  // Under mu.
  if (followerStarted) return;
  followerStarted = true;
  machineOnline = HasDefaultRoute(routeDir);
  if (routeEvents >= 0) {
    std::thread(Follow, routeEvents, routeDir).detach();
    return;
  }
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {  // files: a netlink address, no file
    ::close(fd);
    return;
  }
  std::thread(Follow, fd, routeDir).detach();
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

int zrnw_has_default_route(const char* dir) { return HasDefaultRoute(dir) ? 1 : 0; }

int zrnw_follow_machine(const char* dir, int fd) {
  std::lock_guard lk(mu);
  if (followerStarted) return 0;
  routeDir = dir;
  routeEvents = fd;
  return 1;
}

int nw_path_get_status(const zrnw_path* path) { return path->status; }
bool nw_path_is_expensive(const zrnw_path* path) { return path->expensive; }
bool nw_path_is_constrained(const zrnw_path* path) { return path->constrained; }

}  // extern "C"
