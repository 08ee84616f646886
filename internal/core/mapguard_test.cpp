#include "internal/core/mapguard.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/sanitizers.hpp"
#include "internal/core/child_test.hpp"
#include "internal/core/dict.hpp"
#include "internal/core/zrd_testing.hpp"

namespace zindrel::core {
namespace {

namespace fs = std::filesystem;

const std::size_t kGuardPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

class MapGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = zrdtest::CleanTempPath("mapguard_" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteBytes(std::string_view bytes, const std::string& name) {
    std::string path = (dir_ / name).string();
    zrdtest::WriteFile(path, bytes);
    return path;
  }

  // A shared mapping of pages pages of a file of text (no NUL, no record end), the
  // file then cut to keep bytes: the pages past it raise SIGBUS when touched.
  const char* MapThenCut(const std::string& name, std::size_t pages, std::size_t keep) {
    const std::string path = WriteBytes(std::string(pages * kGuardPage, 'x'), name);
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* m = ::mmap(nullptr, pages * kGuardPage, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED || ::truncate(path.c_str(), static_cast<off_t>(keep)) != 0) return nullptr;
    return static_cast<const char*>(m);
  }

  static DictInfo En() { return {.ID = "en-zh", .Name = "英汉", .Source = "en", .Target = "zh-Hans", .Version = "1"}; }

  fs::path dir_;
};

// A handler that says each time it is entered and how the signal came (sent with
// SI_QUEUE, raised by a fault, or otherwise), and returns; the third fault it is
// handed ends the process with 7, so a fault that recurs shows without spinning.
void SayEntered(int, siginfo_t* info, void*) {
  static std::atomic<int> faults{0};
  const char* m = info->si_code == SI_QUEUE ? "entered queued\n" : info->si_code > 0 ? "entered fault\n" : "entered sent\n";
  (void)!::write(2, m, std::strlen(m));
  if (info->si_code > 0 && ++faults == 3) ::_exit(7);
}
void SayEnteredPlain(int) {
  static std::atomic<int> entries{0};
  const char m[] = "entered plain\n";
  (void)!::write(2, m, sizeof m - 1);
  if (++entries == 3) ::_exit(7);
}

void SetBusError(unsigned flags, void (*handler)(int, siginfo_t*, void*), void (*plain)(int) = nullptr) {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(flags);
  if (plain) {
    sa.sa_handler = plain;
  } else {
    sa.sa_sigaction = handler;
  }
  ::sigaction(SIGBUS, &sa, nullptr);
}

// Sends SIGBUS to thread tid of this process as sigqueue does (si_code SI_QUEUE),
// claiming a fault at addr: a guard that took it for a fault would swallow it.
void QueueBusError(pid_t tid, const void* addr) {
  siginfo_t si{};
  si.si_signo = SIGBUS;
  si.si_code = SI_QUEUE;
  si.si_addr = const_cast<void*>(addr);
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, SIGBUS, &si);
}

// Where reads put what they read, so that none is left out as unused.
volatile char guardTestSink;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A child that says each step before it takes it, and "wrong: ..." after one that
// went wrong, ends so: exits 0 when none did.
[[noreturn]] void EndSteps(int wrong) {
  std::printf("done\n");
  std::fflush(stdout);
  ::_exit(wrong == 0 ? 0 : 1);
}
bool StepsPassed(const ChildEnd& end) { return end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0; }
// Where such a child ended, and what went wrong.
std::string StepsSaid(const ChildEnd& end) {
  std::string how = !end.ended                ? "still running at its deadline"
                    : WIFSIGNALED(end.status) ? fmt::format("ended by signal {}", WTERMSIG(end.status))
                                              : fmt::format("exited with {}", WEXITSTATUS(end.status));
  return how + " at: " + LastLine(end.output) + (Count(end.output, "wrong") ? "\n" + end.output : "");
}

// The earlier dispositions a guard is installed over.
struct EarlierDisposition {
  const char* name;
  unsigned flags;
  void (*handler)(int, siginfo_t*, void*);
  void (*plain)(int);
};
const EarlierDisposition kDefault{"the default", 0, nullptr, SIG_DFL};
const EarlierDisposition kIgnored{"ignored", 0, nullptr, SIG_IGN};
const EarlierDisposition kHandler{"a handler", SA_SIGINFO, SayEntered, nullptr};
const EarlierDisposition kPlainHandler{"a handler without SA_SIGINFO", 0, nullptr, SayEnteredPlain};
const EarlierDisposition kResetting{"a handler that resets itself", SA_SIGINFO | SA_RESETHAND, SayEntered, nullptr};

void SetEarlier(const EarlierDisposition& e) { SetBusError(e.flags, e.handler, e.plain); }

// Every read a guarded read may make starting in the last 64 bytes of a page, or
// running past the end of one, where the page is gone: memchr for a record's end
// and for a NUL byte (the two scans of a record), memcpy, and a load of the aligned
// 64-byte blocks holding the first and the last byte, as vector code makes it
// (below the first byte: the same on every processor). Each fails, and the process goes on; a read of
// bytes that are there succeeds.
TEST_F(MapGuardTest, FaultsInAnyPageAReadMayTouchFailTheRead) {
  struct Kind {
    const char* name;
    void (*read)(const char* from, std::size_t n, char* into);
  } kinds[] = {
      {"memchr for a record end",
       [](const char* p, std::size_t n, char* into) { *into = std::memchr(p, 0x1E, n) ? 1 : 0; }},
      {"memchr for NUL", [](const char* p, std::size_t n, char* into) { *into = std::memchr(p, 0, n) ? 1 : 0; }},
      {"memcpy", [](const char* p, std::size_t n, char* into) { std::memcpy(into, p, n); }},
      {"the aligned blocks", [](const char* p, std::size_t n, char* into) {
         auto block = [](const char* at) {
           return *reinterpret_cast<volatile const char*>(reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t(63));
         };
         *into = static_cast<char>(block(p) + block(p + n - 1));
       }},
  };
  const ChildEnd end = InChild(dir_, [&] {
    SetEarlier(kDefault);  // an unguarded fault ends the child at once
    if (!InstallMapGuard()) ::_exit(2);
    // Pages 0 and 1 are in the file; 2 and 3 are gone.
    const char* m = MapThenCut("cut", 4, 2 * kGuardPage);
    if (!m) ::_exit(3);
    std::vector<char> into(4 * kGuardPage);
    int wrong = 0;
    for (const auto& k : kinds)
      for (std::size_t back = 1; back <= 64; ++back)
        for (const auto& [where, from, n, ok] :
             {std::tuple{"a gone page's tail", m + 3 * kGuardPage - back, back, false},
              std::tuple{"a page's tail, running into a gone page", m + 2 * kGuardPage - back, back + 100, false},
              std::tuple{"a page's tail, running to the file's end", m + 2 * kGuardPage - back, back, true}}) {
          std::printf("%s at %s, %zu bytes before its end\n", k.name, where, back);
          std::fflush(stdout);
          const bool got = GuardedRead(from, n, [&] {
            k.read(from, n, into.data());
            guardTestSink = into[n - 1];
          });
          if (got != ok) {
            std::printf("wrong: the read %s\n", got ? "succeeded" : "failed");
            ++wrong;
          }
        }
    EndSteps(wrong);
  });
  EXPECT_TRUE(StepsPassed(end)) << StepsSaid(end);
}

// What happens to a SIGBUS that comes while a guarded read runs but that the read's
// pages did not raise: sent with sigqueue claiming an address inside the read (twice),
// or a fault in another file's gone page (outside the watched pages). Each meets the
// disposition that was there before the guard, as it would without the guard, and
// the guard still guards after it.
TEST_F(MapGuardTest, OtherBusErrorsDuringAReadMeetTheEarlierDisposition) {
  enum What { kSentTwice, kFaultElsewhere };
  struct Case {
    const EarlierDisposition& earlier;
    What what;
    int signal;       // that ends the process; 0: it exits with exit
    int exit;         // 0: the read succeeded and a read of a gone page after it failed
    std::string_view entered;  // what the earlier handler said each time ("" for none)
    int times;
  } cases[] = {
      {kDefault, kSentTwice, SIGBUS, 0, "", 0},
      {kIgnored, kSentTwice, 0, 0, "", 0},
      {kHandler, kSentTwice, 0, 0, "entered queued", 2},
      {kPlainHandler, kSentTwice, 0, 0, "entered plain", 2},
      {kResetting, kSentTwice, SIGBUS, 0, "entered queued", 1},
      {kDefault, kFaultElsewhere, SIGBUS, 0, "", 0},
      {kIgnored, kFaultElsewhere, SIGBUS, 0, "", 0},  // the system does not let a fault be ignored
      {kHandler, kFaultElsewhere, 0, 7, "entered fault", 3},      // it returns: the fault recurs
      {kPlainHandler, kFaultElsewhere, 0, 7, "entered plain", 3},  // likewise
      {kResetting, kFaultElsewhere, SIGBUS, 0, "entered fault", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} before, {}", c.earlier.name, c.what == kSentTwice ? "sent twice" : "a fault elsewhere"));
    const ChildEnd end = InChild(dir_, [&] {
      SetEarlier(c.earlier);
      if (!InstallMapGuard()) ::_exit(2);
      const char* read = MapThenCut("read", 2, 2 * kGuardPage);     // all there
      const char* other = MapThenCut("other", 2, kGuardPage);       // its page 1 is gone
      const char* gone = MapThenCut("gone", 1, 0);
      if (!read || !other || !gone) ::_exit(3);
      const char* from = read + kGuardPage - 10;
      const bool ok = GuardedRead(from, 100, [&] {
        if (c.what == kSentTwice) {
          QueueBusError(static_cast<pid_t>(::gettid()), from + 20);
          QueueBusError(static_cast<pid_t>(::gettid()), from);
        } else {
          (void)*reinterpret_cast<volatile const char*>(other + kGuardPage);
        }
        guardTestSink = std::memchr(from, 0, 100) ? 1 : 0;
      });
      std::printf("the read %s\n", ok ? "succeeded" : "failed");
      const bool after = GuardedRead(gone, 10, [&] { guardTestSink = std::memchr(gone, 0, 10) ? 1 : 0; });
      std::printf("a read of a gone page after it %s\n", after ? "succeeded" : "failed");
      std::fflush(stdout);
      ::_exit(ok && !after ? 0 : 1);
    });
    ASSERT_TRUE(end.ended) << Describe(end) << ": a bus error came back again and again, or never ended the process";
    EXPECT_EQ(Count(end.output, "entered"), static_cast<std::size_t>(c.times)) << Describe(end);
    if (c.times > 0) {
      EXPECT_EQ(Count(end.output, c.entered), static_cast<std::size_t>(c.times)) << Describe(end);
    }
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.signal) << Describe(end);
    } else {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == c.exit) << Describe(end);
    }
  }
}

// Sends SIGBUS to this thread with si_code code, claiming a fault at addr.
void QueueBusErrorWithCode(int code, const void* addr) {
  siginfo_t si{};
  si.si_signo = SIGBUS;
  si.si_code = code;
  si.si_addr = const_cast<void*>(addr);
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGBUS, &si);
}

// A SIGBUS that no access raised, however it came (queued by the process with a
// code of its own or one of the kernel's that no access repeats, sent with kill,
// tgkill or raise), during a guarded read and claiming an address in its pages, and
// again outside any read: neither fails the read, each meets the disposition before
// the guard (ignored: dropped; a handler: entered), and that disposition and the
// guard stay: a read of a cut file after them fails, and a later kill meets the
// earlier disposition again.
TEST_F(MapGuardTest, BusErrorsNoAccessRaisedLeaveTheGuardAndTheEarlierDisposition) {
  struct How {
    const char* name;
    void (*send)(const void* addr);
  } hows[] = {
      {"queued with SI_QUEUE", [](const void* a) { QueueBusErrorWithCode(SI_QUEUE, a); }},
      {"queued with SI_KERNEL", [](const void* a) { QueueBusErrorWithCode(SI_KERNEL, a); }},
      {"queued with BUS_MCEERR_AO", [](const void* a) { QueueBusErrorWithCode(BUS_MCEERR_AO, a); }},
      {"queued with a code no access has", [](const void* a) { QueueBusErrorWithCode(42, a); }},
      {"sent with kill", [](const void*) { ::kill(::getpid(), SIGBUS); }},
      {"sent with tgkill", [](const void*) { ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS); }},
      {"raised", [](const void*) { ::raise(SIGBUS); }},
  };
  for (const EarlierDisposition* earlier : {&kIgnored, &kHandler}) {
    for (const How& how : hows) {
      SCOPED_TRACE(fmt::format("{}, {} before", how.name, earlier->name));
      const ChildEnd end = InChild(dir_, [&] {
        SetEarlier(*earlier);
        if (!InstallMapGuard()) ::_exit(2);
        const char* read = MapThenCut("read", 2, 2 * kGuardPage);  // all there
        const char* gone = MapThenCut("gone", 2, 0);
        if (!read || !gone) ::_exit(3);
        int wrong = 0;
        std::printf("sent during a read\n");
        std::fflush(stdout);
        const char* from = read + kGuardPage - 10;
        if (!GuardedRead(from, 100, [&] {
              how.send(from + 20);
              guardTestSink = std::memchr(from, 0, 100) ? 1 : 0;
            })) {
          std::printf("wrong: the read failed\n");
          ++wrong;
        }
        std::printf("sent outside any read\n");
        std::fflush(stdout);
        how.send(gone + kGuardPage);
        std::printf("a read of a cut file\n");
        std::fflush(stdout);
        if (GuardedRead(gone, 10, [&] { guardTestSink = std::memchr(gone, 0, 10) ? 1 : 0; })) {
          std::printf("wrong: the read succeeded\n");
          ++wrong;
        }
        std::printf("killed\n");
        std::fflush(stdout);
        ::kill(::getpid(), SIGBUS);
        EndSteps(wrong);
      });
      EXPECT_TRUE(StepsPassed(end)) << StepsSaid(end);
      EXPECT_EQ(Count(end.output, "entered"), earlier->handler ? 3u : 0u) << end.output;
    }
  }
}

// A storm of SIGBUS sent with sigqueue, each claiming an address in a page being
// read, and with kill, while four threads read gone pages of a cut file: their
// faults are each the guard's, and never meet the earlier disposition, not even
// while a sent signal is handed to it. Ignored before: nothing ends the process.
// A handler before: it is handed the sent signals and no fault.
TEST_F(MapGuardTest, SentStormWhileThreadsReadACutFile) {
  for (const EarlierDisposition* earlier : {&kIgnored, &kHandler}) {
    SCOPED_TRACE(earlier->name);
    const ChildEnd end = InChild(dir_, [&] {
      SetEarlier(*earlier);
      if (!InstallMapGuard()) ::_exit(2);
      constexpr std::size_t kPages = 16;
      const char* m = MapThenCut("storm", kPages, 0);
      if (!m) ::_exit(3);
      std::atomic<bool> stop{false};
      std::atomic<long> reads{0}, wrong{0};
      std::vector<std::atomic<pid_t>> tids(4);
      std::vector<std::thread> readers;
      for (std::size_t t = 0; t < tids.size(); ++t)
        readers.emplace_back([&, t] {
          tids[t] = static_cast<pid_t>(::gettid());
          char into[128];
          for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const char* from = m + (1 + i % (kPages - 1)) * kGuardPage - 1 - i % 64;
            if (GuardedRead(from, 100, [&] {
                  std::memcpy(into, from, 100);
                  guardTestSink = into[99];
                }))
              ++wrong;
            ++reads;
          }
        });
      for (auto& tid : tids)
        while (tid.load() == 0) std::this_thread::yield();
      long sent = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      for (std::size_t i = 0; std::chrono::steady_clock::now() < until; ++i, ++sent) {
        if (i % 8 == 7) {
          ::kill(::getpid(), SIGBUS);
        } else {
          QueueBusError(tids[i % tids.size()], m + (i % kPages) * kGuardPage + i % 64);
        }
      }
      stop = true;
      for (auto& r : readers) r.join();
      std::printf("%ld reads, %ld succeeded; %ld signals sent\n", reads.load(), wrong.load(), sent);
      std::fflush(stdout);
      ::_exit(wrong == 0 && reads > 0 ? 0 : 1);
    });
    ASSERT_TRUE(end.ended) << Describe(end);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end).substr(0, 2000);
    EXPECT_EQ(Count(end.output, "entered fault"), 0u) << "a fault reached the earlier handler";
    if (earlier->handler) {
      EXPECT_GT(Count(end.output, "entered"), 0u) << LastLine(end.output);
    }
  }
}

// A handler that, the first time it is entered, sends this thread another SIGBUS
// and says how deep it is: a signal sent while the guard hands one on must wait
// for it to return, not enter on top of it.
void SendAnotherOnce(int, siginfo_t*, void*) {
  static std::atomic<int> depth{0}, entries{0};
  const int d = ++depth;
  const char* m = d == 1 ? "entered at depth 1\n" : "entered nested\n";
  (void)!::write(2, m, std::strlen(m));
  if (++entries == 1) ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS);
  --depth;
}

// The guard runs with SIGBUS blocked from the moment it is entered (no SA_NODEFER):
// the second signal reaches the earlier handler after the first one has returned,
// and a read's fault after both still only fails the read.
TEST_F(MapGuardTest, ASignalSentWhileOneIsHandedOnWaitsItsTurn) {
  const ChildEnd end = InChild(dir_, [&] {
    SetBusError(SA_SIGINFO, SendAnotherOnce);
    if (!InstallMapGuard()) ::_exit(2);
    const char* gone = MapThenCut("gone", 1, 0);
    if (!gone) ::_exit(3);
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS);
    const bool read = GuardedRead(gone, 10, [&] { guardTestSink = std::memchr(gone, 0, 10) ? 1 : 0; });
    std::printf("a read of a gone page %s\n", read ? "succeeded" : "failed");
    std::fflush(stdout);
    ::_exit(read ? 1 : 0);
  });
  ASSERT_TRUE(end.ended) << Describe(end);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  EXPECT_EQ(Count(end.output, "entered at depth 1"), 2u) << end.output;
  EXPECT_EQ(Count(end.output, "entered nested"), 0u) << end.output;
}

// A handler set after the guard that hands what it does not take to what it found
// there, as handlers that share a signal do: "chained" each time it is entered.
struct sigaction foundByChain;
void HandOnToFound(int sig, siginfo_t* info, void* context) {
  static std::atomic<int> entries{0};
  (void)!::write(2, "chained\n", 8);
  if (++entries > 20) ::_exit(9);  // handed back and forth
  if (foundByChain.sa_flags & SA_SIGINFO) foundByChain.sa_sigaction(sig, info, context);
}
// The same, handing on a copy of the siginfo it was given.
void HandOnACopyToFound(int sig, siginfo_t* info, void* context) {
  siginfo_t copy = *info;
  HandOnToFound(sig, &copy, context);
}
enum Chain { kNoChain, kHandsOn, kHandsOnACopy };
void SetChainAfterGuard(Chain chain) {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;  // SIGBUS blocked while it runs, as the system does
  sa.sa_sigaction = chain == kHandsOnACopy ? HandOnACopyToFound : HandOnToFound;
  ::sigaction(SIGBUS, &sa, &foundByChain);
}

// Handlers set after the guard: one that hands bus errors on to the guard it found
// (the siginfo it was given, or a copy), and the guard put back over it by a later
// opening (or put back with nothing set between). A read's faults still fail their reads, however many come one after
// another; any other SIGBUS reaches the disposition set before the guard once, as it
// would without the guard, and never goes round between the handler and the guard.
TEST_F(MapGuardTest, HandlersSetAfterTheGuard) {
  enum What { kReadsTwice, kSent, kFaultElsewhere };
  struct Case {
    const char* name;
    const EarlierDisposition& earlier;
    Chain chain;   // the handler that hands on set after the guard, if any
    int putBack;   // times the guard is put back after it
    What what;
    int signal;    // that ends the process; 0: it exits 0
    // Times the handler after (which the read of a gone page at the end passes too,
    // unless the guard was put back) and the one before were entered.
    std::size_t chained, entered;
  } cases[] = {
      {"a handler after, two reads of a gone page", kDefault, kHandsOn, 0, kReadsTwice, 0, 3, 0},
      {"a handler after, put back, two reads of a gone page", kDefault, kHandsOn, 1, kReadsTwice, 0, 0, 0},
      {"a handler after, put back, sent; ignored before", kIgnored, kHandsOn, 1, kSent, 0, 1, 0},
      {"a handler after, put back, sent; the default before", kDefault, kHandsOn, 1, kSent, SIGBUS, 1, 0},
      {"a handler after, put back, sent; a handler before", kHandler, kHandsOn, 1, kSent, 0, 1, 1},
      {"a handler after, put back twice, sent; a handler before", kHandler, kHandsOn, 2, kSent, 0, 1, 1},
      {"a handler after, put back, a fault elsewhere; the default before", kDefault, kHandsOn, 1, kFaultElsewhere,
       SIGBUS, 1, 0},
      {"put back twice with nothing between, sent; a handler before", kHandler, kNoChain, 2, kSent, 0, 0, 1},
      {"a handler after handing on a copy, two reads of a gone page", kDefault, kHandsOnACopy, 0, kReadsTwice, 0, 3, 0},
      {"a handler after handing on a copy, put back, sent; ignored before", kIgnored, kHandsOnACopy, 1, kSent, 0, 1, 0},
      {"a handler after handing on a copy, put back, sent; a handler before", kHandler, kHandsOnACopy, 1, kSent, 0, 1,
       1},
      {"a handler after handing on a copy, put back twice, sent; a handler before", kHandler, kHandsOnACopy, 2, kSent,
       0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = InChild(dir_, [&] {
      SetEarlier(c.earlier);
      if (!InstallMapGuard()) ::_exit(2);
      if (c.chain != kNoChain) SetChainAfterGuard(c.chain);
      for (int i = 0; i < c.putBack; ++i)
        if (!InstallMapGuard()) ::_exit(2);
      const char* gone = MapThenCut("gone", 1, 0);
      if (!gone) ::_exit(3);
      auto read = [&] { return GuardedRead(gone, 10, [&] { guardTestSink = std::memchr(gone, 0, 10) ? 1 : 0; }); };
      if (c.what == kReadsTwice) {
        for (int i = 0; i < 2; ++i)
          if (read()) ::_exit(4);
      } else if (c.what == kSent) {
        ::kill(::getpid(), SIGBUS);
      } else {
        guardTestSink = *reinterpret_cast<volatile const char*>(gone);
      }
      std::printf("a read of a gone page after it\n");
      std::fflush(stdout);
      ::_exit(read() ? 5 : 0);
    });
    ASSERT_TRUE(end.ended) << Describe(end);
    EXPECT_EQ(Count(end.output, "chained"), c.chained) << Describe(end);
    EXPECT_EQ(Count(end.output, "entered"), c.entered) << Describe(end);
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.signal) << Describe(end);
    } else {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
    }
  }
}

// A guarded read run inside another: a fault in either's pages fails the read whose
// pages they are, and a read inside that one with it; the outer read guards what
// its call touches after the inner one ended.
TEST_F(MapGuardTest, ReadsInsideReads) {
  enum Touch { kInnerPage, kOuterPageFromInner, kOuterPageAfterInner };
  struct Case {
    const char* name;
    Touch touch;
    bool outer, inner;  // whether each read succeeds
  } cases[] = {
      {"the inner read's gone page", kInnerPage, true, false},
      {"the outer read's gone page, from the inner read", kOuterPageFromInner, false, true},
      {"the outer read's gone page, after the inner read", kOuterPageAfterInner, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = InChild(dir_, [&] {
      SetEarlier(kDefault);  // an unguarded fault ends the child at once
      if (!InstallMapGuard()) ::_exit(2);
      const char* outerPage = MapThenCut("outer", 1, 0);
      const char* innerPage = MapThenCut("inner", 1, 0);
      const char* there = MapThenCut("there", 1, kGuardPage);
      if (!outerPage || !innerPage || !there) ::_exit(3);
      auto touch = [](const char* p) { guardTestSink = *reinterpret_cast<volatile const char*>(p); };
      bool inner = true;  // left so when a jump passes over the inner read
      const bool outer = GuardedRead(outerPage, 10, [&] {
        inner = GuardedRead(c.touch == kInnerPage ? innerPage : there, 10, [&] {
          touch(there);
          if (c.touch == kInnerPage) touch(innerPage);
          if (c.touch == kOuterPageFromInner) touch(outerPage);
        });
        if (c.touch == kOuterPageAfterInner) touch(outerPage);
      });
      std::printf("outer read %s, inner read %s\n", outer ? "succeeded" : "failed", inner ? "succeeded" : "failed");
      const bool after = GuardedRead(innerPage, 10, [&] { touch(innerPage); });
      std::fflush(stdout);
      ::_exit(outer == c.outer && inner == c.inner && !after ? 0 : 1);
    });
    EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
  }
}

// Runs read, once in a process, 64 KiB further down the stack than its caller, so
// that once it has ended, what its frames held stays there under what the caller
// runs next, the frame of a signal included: a jump left to lead into them comes
// back here after read was left (by its return, or by an exception the caller
// caught and set farDownLeft for), and says so.
std::atomic<bool> farDownLeft{false};
[[gnu::noinline]] bool FarDown(const std::function<bool()>& read) {
  volatile char room[64 << 10];
  room[0] = 0;
  const bool ok = read();
  if (farDownLeft.exchange(true)) {
    const char m[] = "jumped back into an ended read\n";
    (void)!::write(2, m, sizeof m - 1);
    ::_exit(8);
  }
  room[sizeof room - 1] = room[0];
  return ok;
}

// An earlier handler that says it had the signal and ends the process.
void SayHadItAndEnd(int) {
  const char m[] = "the earlier handler had it\n";
  (void)!::write(2, m, sizeof m - 1);
  ::_exit(7);
}

// However a guarded read ended (it succeeded, a fault failed it, an exception left
// it), nothing of it is left: a fault at its pages outside any read meets the
// earlier disposition, not a jump back into the read's frames.
TEST_F(MapGuardTest, EndedReadsLeaveNothingBehind) {
  enum Ending { kSucceeded, kFailed, kThrew };
  for (const auto& [name, ending] : {std::pair{"succeeded", kSucceeded}, std::pair{"failed", kFailed},
                                     std::pair{"left by an exception", kThrew}}) {
    SCOPED_TRACE(name);
    const ChildEnd end = InChild(dir_, [&, ending = ending] {
      SetBusError(0, nullptr, SayHadItAndEnd);
      if (!InstallMapGuard()) ::_exit(2);
      const std::string path = WriteBytes(std::string(kGuardPage, 'x'), "page");
      const int fd = ::open(path.c_str(), O_RDWR);
      const char* m = static_cast<const char*>(::mmap(nullptr, kGuardPage, PROT_READ, MAP_SHARED, fd, 0));
      if (fd < 0 || m == MAP_FAILED) ::_exit(3);
      if (ending == kFailed && ::ftruncate(fd, 0) != 0) ::_exit(3);
      try {
        const bool ok = FarDown([&] {
          return GuardedRead(m, 10, [&] {
            guardTestSink = m[0];
            if (ending == kThrew) throw std::runtime_error("thrown");
          });
        });
        if (ok != (ending == kSucceeded)) ::_exit(4);
      } catch (const std::runtime_error&) {
        farDownLeft = true;
      }
      if (::ftruncate(fd, 0) != 0) ::_exit(3);
      std::printf("touching the gone page outside any read\n");
      std::fflush(stdout);
      guardTestSink = *reinterpret_cast<volatile const char*>(m);
      std::printf("went on after it\n");
    });
    EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 7) << Describe(end);
    EXPECT_EQ(LastLine(end.output), "the earlier handler had it") << Describe(end);
  }
}

// Records at each of the last 64 offsets of a page, the file then cut below the
// record's end and below its start: looked up through a dictionary, each fails with
// ErrDictChanged, and a record whose bytes are all still there is answered.
TEST_F(MapGuardTest, RecordsAtAPagesTailInACutDictionary) {
  constexpr std::size_t kRecords = 64;
  auto word = [](std::size_t i) { return fmt::format("tail{:02}", i); };
  auto sense = [](std::size_t i) { return fmt::format("sense {} {}", i, std::string(120, 's')); };
  std::vector<zrdtest::IndexEntry> entries(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) entries[i].key = word(i);
  const std::size_t recBase = zrdtest::BuildIndex(En(), entries, "").size();
  // Record i starts i + 1 bytes before the end of page firstPage + 2i, and runs
  // into the next page; the pages between hold record ends only.
  const std::size_t firstPage = recBase / kGuardPage + 1;
  auto pageOf = [&](std::size_t i) { return firstPage + 2 * i; };
  std::string records;
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::size_t at = (pageOf(i) + 1) * kGuardPage - (i + 1) - recBase;
    records.resize(at, '\x1e');
    entries[i].ref = static_cast<std::uint32_t>(at);
    records += word(i) + "\x1f\x1f" + sense(i) + "\x1e";
  }
  records.resize((pageOf(kRecords) + 1) * kGuardPage - recBase, '\x1e');
  const std::string path = WriteBytes(zrdtest::BuildIndex(En(), entries, records), "tails.zrd");

  const ChildEnd end = InChild(dir_, [&] {
    auto d = OpenDict(path);
    if (!d) ::_exit(2);
    int wrong = 0;
    auto expect = [&](std::size_t i, bool there, const char* cut) {
      std::printf("%s, cut %s\n", word(i).c_str(), cut);
      std::fflush(stdout);
      auto look = (*d)->Lookup(word(i));
      auto get = (*d)->Get(word(i));
      const bool answered = look && look->Main && look->Main->Senses == std::vector{sense(i)} && get && *get &&
                            (**get).Senses == std::vector{sense(i)};
      const bool changed = !look && look.error().Is(ErrDictChanged) && !get && get.error().Is(ErrDictChanged);
      if (there ? !answered : !changed) {
        std::printf("wrong: %s\n", look ? "an answer" : look.error().Message().c_str());
        ++wrong;
      }
    };
    for (std::size_t i = 0; i < kRecords; ++i) expect(i, true, "nowhere");
    for (std::size_t i = kRecords; i-- > 0;) {
      if (::truncate(path.c_str(), static_cast<off_t>((pageOf(i) + 1) * kGuardPage)) != 0) ::_exit(3);
      expect(i, false, "at the end of its first page");
      if (::truncate(path.c_str(), static_cast<off_t>(pageOf(i) * kGuardPage)) != 0) ::_exit(3);
      expect(i, false, "at the start of its page");
      if (i > 0) expect(i - 1, true, "above it");
    }
    EndSteps(wrong);
  });
  EXPECT_TRUE(StepsPassed(end)) << StepsSaid(end);
}

// What LookUpWhileChanging saw.
struct LookedUp {
  long lookups = 0, changed = 0, wrong = 0, rounds = 0;
};

// Four threads look words up in d (word i answering sense(i)) while change(round)
// changes the file, round after round for a second: each answer must be the
// word's own or ErrDictChanged. The first few others are said, and a summary.
LookedUp LookUpWhileChanging(const Dict& d, std::size_t words, const std::function<std::string(std::size_t)>& sense,
                             const std::function<void(long)>& change) {
  std::atomic<bool> stop{false};
  std::atomic<long> lookups{0}, changed{0}, wrong{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t i = random() % words;
        auto r = d.Lookup(zrdtest::Word(i));
        ++lookups;
        if (!r && r.error().Is(ErrDictChanged)) {
          ++changed;
        } else if (!r || !r->Main || r->Main->Senses != std::vector{sense(i)}) {
          const std::string got = r && r->Main && !r->Main->Senses.empty() ? r->Main->Senses[0] : "";
          if (wrong++ < 5)
            std::printf("wrong: %s: %s (%zu bytes, a NUL byte at %zd)\n", zrdtest::Word(i).c_str(),
                        r ? "another answer" : r.error().Message().c_str(), got.size(),
                        static_cast<ssize_t>(got.find('\0')));
        }
      }
    });
  LookedUp got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (; std::chrono::steady_clock::now() < until; ++got.rounds) change(got.rounds);
  stop = true;
  for (auto& t : threads) t.join();
  got.lookups = lookups, got.changed = changed, got.wrong = wrong;
  std::printf("%ld lookups, %ld failed as changed, %ld wrong, %ld rounds\n", got.lookups, got.changed, got.wrong,
              got.rounds);
  std::fflush(stdout);
  return got;
}

// Four threads look words up while the file is cut (to 8 KiB, to a page's start,
// anywhere) and written back, over and over: no lookup ends the process, and each
// gives the word's own answer or ErrDictChanged.
TEST_F(MapGuardTest, LookupsWhileTheFileIsCutAndRewritten) {
  constexpr std::size_t kWords = 20000;
  auto sense = [](std::size_t i) { return fmt::format("sense of {}{}", i, std::string(i % 97, 's')); };
  const std::string bytes = zrdtest::BuildEach(En(), kWords, [&](std::size_t i) {
    return zrdtest::Record{.word = zrdtest::Word(i), .senses = sense(i)};
  });
  const std::string path = WriteBytes(bytes, "rewritten.zrd");
  const ChildEnd end = InChild(dir_, [&] {
    auto d = OpenDict(path);
    if (!d) ::_exit(2);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(3);
    std::mt19937 random(7);
    const LookedUp got = LookUpWhileChanging(**d, kWords, sense, [&](long round) {
      std::size_t cut = random() % bytes.size();
      if (round % 3 == 0) cut = 8192;
      if (round % 3 == 1) cut -= cut % kGuardPage;
      if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) ::_exit(4);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (::pwrite(fd, bytes.data() + cut, bytes.size() - cut, static_cast<off_t>(cut)) !=
          static_cast<ssize_t>(bytes.size() - cut))
        ::_exit(5);
    });
    ::_exit(got.wrong == 0 && got.changed > 0 ? 0 : 1);
  });
  EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
}

// A record of several pages, the file cut at each page inside it, from its end
// down: the record fails with ErrDictChanged wherever the cut, and the record
// before it, still whole, is answered.
TEST_F(MapGuardTest, LongRecordCutAtEachOfItsPages) {
  constexpr std::size_t kPages = 6;
  const std::string longSense = std::string(kPages * kGuardPage, 'l');
  const std::string bytes = zrdtest::Build(En(), {{.word = "before", .senses = "b"}, {.word = "long", .senses = longSense}});
  const std::string path = WriteBytes(bytes, "long.zrd");
  const std::size_t start = bytes.find("long\x1f");
  const ChildEnd end = InChild(dir_, [&] {
    auto d = OpenDict(path);
    if (!d) ::_exit(2);
    int wrong = 0;
    for (std::size_t page = (start + longSense.size()) / kGuardPage; page > start / kGuardPage; --page) {
      if (::truncate(path.c_str(), static_cast<off_t>(page * kGuardPage)) != 0) ::_exit(3);
      std::printf("cut at page %zu\n", page);
      std::fflush(stdout);
      auto get = (*d)->Get("long");
      auto look = (*d)->Lookup("long");
      if (get || !get.error().Is(ErrDictChanged) || look || !look.error().Is(ErrDictChanged)) {
        std::printf("wrong: %s\n", get ? "an answer" : get.error().Message().c_str());
        ++wrong;
      }
      auto whole = (*d)->Get("before");
      if (!whole || !*whole || (**whole).Senses != std::vector<std::string>{"b"}) {
        std::printf("wrong: the record before it\n");
        ++wrong;
      }
    }
    EndSteps(wrong);
  });
  EXPECT_TRUE(StepsPassed(end)) << StepsSaid(end);
}

// Four threads look up records of many pages (each under the most one record read
// takes, so the whole of it is read and compared) while pages inside them are made zeros
// (a hole punched, a range zeroed, the file cut there and lengthened again) and
// written back, over and over: a lookup gives the word's own answer or
// ErrDictChanged, never the zeros that stood in the file meanwhile.
TEST_F(MapGuardTest, LookupsWhilePagesTurnToZeros) {
  constexpr std::size_t kWords = 24, kSense = 60 << 10;
  static_assert(kSense + 64 < Dict::kMaxRecordBytes);
  auto sense = [](std::size_t i) { return fmt::format("{} {}", i, std::string(kSense, static_cast<char>('a' + i))); };
  enum How { kPunch, kZeroRange, kCutAndLengthen };
  for (const auto& [name, how] : {std::pair{"a hole punched", kPunch}, std::pair{"a range zeroed", kZeroRange},
                                  std::pair{"cut and lengthened", kCutAndLengthen}}) {
    SCOPED_TRACE(name);
    const std::string path = (dir_ / "zeros.zrd").string();
    // Made in the child: megabytes taken and given back here would leave this
    // process's heap larger for the tests after it.
    const ChildEnd end = InChild(dir_, [&, how = how] {
      const std::string bytes = zrdtest::BuildEach(En(), kWords, [&](std::size_t i) {
        return zrdtest::Record{.word = zrdtest::Word(i), .senses = sense(i)};
      });
      zrdtest::WriteFile(path, bytes);
      auto d = OpenDict(path);
      if (!d) ::_exit(2);
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0) ::_exit(3);
      std::mt19937 random(7);
      const LookedUp got = LookUpWhileChanging(**d, kWords, sense, [&](long round) {
        const std::size_t len = kGuardPage * (1 + random() % 4);
        const std::size_t at = (bytes.size() / 8 + random() % (bytes.size() * 3 / 4)) & ~(kGuardPage - 1);
        int made = 0;
        if (how == kPunch) made = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), off_t(len));
        if (how == kZeroRange) made = ::fallocate(fd, FALLOC_FL_ZERO_RANGE, off_t(at), off_t(len));
        if (how == kCutAndLengthen) made = ::ftruncate(fd, off_t(at)) | ::ftruncate(fd, off_t(bytes.size()));
        if (made != 0 && round == 0) {
          std::printf("the file system makes no zeros so\n");
          std::fflush(stdout);
          ::_exit(10);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::size_t back = how == kCutAndLengthen ? bytes.size() - at : len;
        if (::pwrite(fd, bytes.data() + at, back, off_t(at)) != static_cast<ssize_t>(back)) ::_exit(5);
      });
      ::_exit(got.wrong == 0 ? 0 : 1);
    });
    if (end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 10) continue;  // nothing to test there
    EXPECT_TRUE(end.ended && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
    fs::remove(path);
  }
}

// Only a read of the mapping is sent back when it meets a page past the end of its
// file. Any other bus error, a fault elsewhere or a signal sent with kill, meets
// what was there before the dictionary opened as if the guard had never been there:
// the default ends the process, a handler that resets itself is entered once, an
// ignored one is ignored; and a cut dictionary is still guarded after it (the guard
// is put back by the opening over a disposition set after the last).
TEST_F(MapGuardTest, OtherBusErrorsStillEndTheProcess) {
  const std::string dictBytes = zrdtest::Build(En(), {{.word = "a", .senses = "x"}});
  const std::string other = WriteBytes(std::string(100, 'x'), "other");
  auto fault = [other] {  // a page past the end of another file
    const long page = ::sysconf(_SC_PAGESIZE);
    const int fd = ::open(other.c_str(), O_RDONLY);
    void* m = ::mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) ::_exit(2);
    ::_exit(static_cast<volatile const char*>(m)[page]);
  };
  auto sent = [] { ::kill(::getpid(), SIGBUS); };
  // Reading a cut dictionary after: 0 when the read failed as it should.
  auto cutRead = [](Dict& d, const std::string& path) {
    if (::truncate(path.c_str(), 0) != 0) ::_exit(4);
    auto e = d.Get("a");
    if (e || !e.error().Is(ErrDictChanged)) ::_exit(3);
  };
  const unsigned kInfo = SA_SIGINFO;
  struct Case {
    const char* name;
    std::function<void()> before;  // the disposition when the dictionary opens
    std::function<void(Dict&, const std::string&)> then;
    int signal;   // that ends the process; 0: it exits 0
    int entered;  // times the earlier handler was entered
  } cases[] = {
      {"a fault elsewhere", [] {}, [&](Dict&, const std::string&) { fault(); }, SIGBUS, 0},
      {"a fault elsewhere, a handler that resets itself before",
       [] { SetBusError(kInfo | SA_RESETHAND, SayEntered); }, [&](Dict&, const std::string&) { fault(); }, SIGBUS,
       1},
      {"sent, the default before", [] { SetBusError(0, nullptr, SIG_DFL); },
       [&](Dict&, const std::string&) { sent(); }, SIGBUS, 0},
      {"sent, ignored before; a cut dictionary after", [] { SetBusError(0, nullptr, SIG_IGN); },
       [&](Dict& d, const std::string& p) {
         sent();
         cutRead(d, p);
       },
       0, 0},
      {"sent twice, a handler before; a cut dictionary after", [] { SetBusError(kInfo, SayEntered); },
       [&](Dict& d, const std::string& p) {
         sent();
         sent();
         cutRead(d, p);
       },
       0, 2},
      {"sent twice, a handler that resets itself before", [] { SetBusError(kInfo | SA_RESETHAND, SayEntered); },
       [&](Dict&, const std::string&) {
         sent();
         sent();
       },
       SIGBUS, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteBytes(dictBytes, "bus.zrd");
    const ChildEnd end = InChild(dir_, [&] {
      c.before();
      auto d = OpenDict(path);
      if (!d || !(*d)->Get("a")) ::_exit(5);
      c.then(**d, path);
    });
    ASSERT_TRUE(end.ended) << Describe(end)
                           << ": the bus error came back to a handler again and again, or never ended the process";
    EXPECT_EQ(Count(end.output, "entered"), static_cast<std::size_t>(c.entered)) << Describe(end);
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << Describe(end);
    } else if (ZR_UNDER_ASAN && c.name == cases[0].name) {
      // Under AddressSanitizer the fault reaches its handler, which was there first:
      // it reports the bus error and exits.
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) != 0) << Describe(end);
      EXPECT_NE(end.output.find("AddressSanitizer: BUS"), std::string::npos) << Describe(end);
    } else {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.signal) << Describe(end);
    }
  }
}

}  // namespace
}  // namespace zindrel::core
