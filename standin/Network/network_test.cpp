// The machine's path: the routing table read as /proc/net lays it out, followed through
// the messages of a descriptor standing where the rtnetlink socket would be, and through
// rtnetlink itself in a network namespace of its own (the machine's routes untouched).
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "standin/Network/Network.h"
#include "standin/desktop/desktop.h"

extern "C" void* dispatch_queue_create(const char* label, void* attr);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const std::string kDefault4 = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
const std::string kSubnet4 = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
const std::string kZeros = std::string(32, '0');
const std::string kDefault6 = kZeros + " 00 " + kZeros + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n";

// A routing table folder with the two files.
fs::path table(const std::string& route, const std::string& ipv6) {
  static int n = 0;
  const fs::path dir = fs::path(::testing::TempDir()) / ("routes-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::create_directories(dir);
  std::ofstream(dir / "route") << kHeader << route;
  std::ofstream(dir / "ipv6_route") << ipv6;
  return dir;
}

TEST(RoutingTable, OnlyADefaultRouteUpCounts) {
  const struct {
    const char* what;
    std::string route, ipv6;
    int want;
  } cases[] = {
      {"IPv4 default through a gateway", kSubnet4 + kDefault4, "", 1},
      {"a subnet only", kSubnet4, "", 0},
      {"IPv4 default not up", "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", "", 0},
      {"half of the address space (0.0.0.0/1) is no default",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n", "", 0},
      {"IPv6 default only", "", kDefault6, 1},
      {"IPv6 unreachable default on the loopback interface",
       "", kZeros + " 00 " + kZeros + " 00 " + kZeros + " ffffffff 00000001 00000000 00200200 lo\n", 0},
      {"IPv6 default not up", "", kZeros + " 00 " + kZeros + " 00 " + kZeros + " 00000400 00000001 00000000 00000000 eth0\n", 0},
      {"empty tables", "", "", 0},
  };
  for (const auto& c : cases) {
    const fs::path dir = table(c.route, c.ipv6);
    EXPECT_EQ(zrnw_has_default_route(dir.c_str()), c.want) << c.what;
    fs::remove_all(dir);
  }
  EXPECT_EQ(zrnw_has_default_route("/nonexistent/net"), 0);
}

// The monitor's updates: the statuses its handler was called with.
std::mutex mu;
std::condition_variable cv;
std::deque<int> updates;

void onUpdate(void*, zrnw_path* path) {
  std::lock_guard lock(mu);
  updates.push_back(nw_path_get_status(path));
  cv.notify_all();
}

// A global block literal calling onUpdate (copying it answers the block itself).
struct Descriptor {
  unsigned long reserved, size;
};
struct BlockLiteral {
  void* isa;
  int flags, reserved;
  void (*invoke)(void*, zrnw_path*);
  const Descriptor* descriptor;
};
const Descriptor descriptor{0, sizeof(BlockLiteral)};
BlockLiteral handler{nullptr, 1 << 28, 0, onUpdate, &descriptor};

// The next update within the time, or none.
std::optional<int> next(std::chrono::milliseconds within = 5s) {
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, within, [] { return !updates.empty(); })) return std::nullopt;
  const int status = updates.front();
  updates.pop_front();
  return status;
}

// A message on the routing socket: something in the table may have changed.
void poke(int fd) { ASSERT_EQ(::send(fd, "r", 1, 0), 1); }

// Adds or deletes the IPv4 default route through the loopback interface; rtnetlink's
// answer (0 or a negative errno).
int defaultRoute(bool add) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -errno;
  struct {
    nlmsghdr nh;
    rtmsg rt;
    rtattr oifAttr;
    int oif;
  } req{};
  req.nh.nlmsg_len = sizeof req;
  req.nh.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  req.nh.nlmsg_seq = 1;
  req.rt.rtm_family = AF_INET;
  req.rt.rtm_table = RT_TABLE_MAIN;
  req.rt.rtm_protocol = RTPROT_BOOT;
  req.rt.rtm_scope = RT_SCOPE_LINK;
  req.rt.rtm_type = RTN_UNICAST;
  req.oifAttr.rta_type = RTA_OIF;
  req.oifAttr.rta_len = RTA_LENGTH(sizeof(int));
  req.oif = static_cast<int>(::if_nametoindex("lo"));
  int result = -EIO;
  if (::send(fd, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
    char buf[4096];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    const auto* answer = reinterpret_cast<const nlmsghdr*>(buf);
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && answer->nlmsg_type == NLMSG_ERROR) {
      result = static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
    }
  }
  ::close(fd);
  return result;
}

// The loopback interface up, so a route can lead through it.
bool loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  return ok;
}

// In a forked process inside a fresh user and network namespace: the monitor starts on
// a namespace without routes, then follows a default route added and deleted through
// rtnetlink. The exit status says what went wrong (see below).
int followInFreshNamespace() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 10;
  if (!zrnw_follow_machine("/proc/net", -1)) return 11;  // this process's follower runs already
  if (!loopbackUp()) return 12;
  void* monitor = nw_path_monitor_create();
  if (!monitor) return 13;
  nw_path_monitor_set_update_handler(monitor, &handler);
  nw_path_monitor_set_queue(monitor, dispatch_queue_create("zr.test.netns", nullptr));
  nw_path_monitor_start(monitor);
  if (next() != 2) return 20;  // no default route yet
  if (int err = defaultRoute(true); err != 0) return std::fprintf(stderr, "add: %s\n", std::strerror(-err)), 14;
  if (next() != 1) return 21;
  if (int err = defaultRoute(false); err != 0) return std::fprintf(stderr, "delete: %s\n", std::strerror(-err)), 14;
  if (next() != 2) return 22;
  return 0;
}

TEST(NetlinkPath, FollowsADefaultRouteAddedAndDeleted) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(followInFreshNamespace());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case 0: break;
    case 10: GTEST_SKIP() << "no user and network namespaces for this user";
    case 11: GTEST_SKIP() << "the routing follower already ran in this process (run the test alone)";
    case 12: FAIL() << "the namespace's loopback interface did not come up"; break;
    case 13: FAIL() << "no monitor"; break;
    case 14: FAIL() << "rtnetlink refused the route change"; break;
    case 20: FAIL() << "the first update was not offline"; break;
    case 21: FAIL() << "the added default route was not reported online"; break;
    case 22: FAIL() << "the deleted default route was not reported offline"; break;
    default: FAIL() << "exit status " << WEXITSTATUS(status);
  }
}

// After the namespace case: a process has one follower, and that case needs it unstarted
// when the whole program runs in one process.
TEST(MachinePath, FollowsTheRoutingTableWhileTheDesktopSetsNone) {
  const fs::path dir = table(kSubnet4, "");
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(zrnw_follow_machine(dir.c_str(), sv[0]), 1);
  void* monitor = nw_path_monitor_create();
  ASSERT_NE(monitor, nullptr);
  nw_path_monitor_set_update_handler(monitor, &handler);
  nw_path_monitor_set_queue(monitor, dispatch_queue_create("zr.test.network", nullptr));
  nw_path_monitor_start(monitor);
  EXPECT_EQ(zrnw_follow_machine(dir.c_str(), -1), 0) << "the follower runs already";
  EXPECT_EQ(next(), 2) << "the first update: no default route";

  // A default route appears, then a message that changes nothing.
  std::ofstream(dir / "route") << kHeader << kSubnet4 << kDefault4;
  poke(sv[1]);
  EXPECT_EQ(next(), 1);
  poke(sv[1]);
  EXPECT_EQ(next(200ms), std::nullopt);

  // While the desktop's path is set, the machine's changes are not reported; clearing it
  // reports the machine's path as it is then.
  zrd_set_network_path(3, 0, 0);
  EXPECT_EQ(next(), 3);
  std::ofstream(dir / "route") << kHeader << kSubnet4;
  poke(sv[1]);
  EXPECT_EQ(next(200ms), std::nullopt);
  zrd_clear_network_path();
  EXPECT_EQ(next(), 2);

  // The end of the descriptor ends the following: a later change is not read.
  std::ofstream(dir / "route") << kHeader << kDefault4;
  ::close(sv[1]);
  EXPECT_EQ(next(200ms), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
