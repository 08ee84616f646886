#pragma once
// Tests: a kill at a chosen moment of an operation, as a crash or a `kill -9` would
// land. The operation runs in a child process whose calls of the named system calls
// (the renames, the removals) are counted over all its threads; the nth of them
// never runs: the child is killed there, and whatever it had made so far stays as a
// real kill would leave it. Calls before it run as usual; one of them may be made
// to fail with an error instead, as on a full disk.
//
// The count is kept by a seccomp filter that traps each of those calls to a signal
// handler, which counts it and issues it again, marked in a sixth argument the call
// does not take so that the filter lets the second issue through.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace base::killtest {

#if defined(__x86_64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// Every form of a rename, and of a removal of a file or a folder.
inline const std::vector<long> kRenames = {
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat, SYS_renameat2};
inline const std::vector<long> kRemovals = {
#ifdef SYS_unlink
    SYS_unlink,
#endif
#ifdef SYS_rmdir
    SYS_rmdir,
#endif
    SYS_unlinkat};

// Whether a kill can be placed here (the architectures whose registers are known).
inline bool Supported() {
#if defined(__x86_64__) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

namespace detail {

inline constexpr std::uint64_t kPassed = 0x6b696c6c74657374;  // the mark of a call let through
inline std::atomic<int> seen{0};
inline int killAt = 0;
inline int failAt = 0, failWith = 0;  // the call that gives the error instead of running
inline bool failFlaggedOnly = false;  // failAt counts only renameat2's calls given flags
inline std::atomic<int> flaggedSeen{0};

inline void onTrapped(int, siginfo_t* info, void* context) {
  const int saved = errno;
  const int n = seen.fetch_add(1) + 1;
  if (n == killAt) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  greg_t* r = uc->uc_mcontext.gregs;
  const bool flagged = info->si_syscall == SYS_renameat2 && r[REG_R8] != 0;
#elif defined(__aarch64__)
  const bool flagged = info->si_syscall == SYS_renameat2 && uc->uc_mcontext.regs[4] != 0;
#endif
  const bool fails = failFlaggedOnly ? flagged && flaggedSeen.fetch_add(1) + 1 >= failAt : n == failAt;
#if defined(__x86_64__)
  const long got =
      fails ? -1 : ::syscall(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], kPassed);
  r[REG_RAX] = fails ? -failWith : got == -1 ? -errno : got;
#elif defined(__aarch64__)
  auto& x = uc->uc_mcontext.regs;
  const long got = fails ? -1 : ::syscall(info->si_syscall, x[0], x[1], x[2], x[3], x[4], kPassed);
  x[0] = fails ? -failWith : got == -1 ? -errno : got;
#endif
  errno = saved;
}

// The filter: each of calls trapped unless marked as let through.
inline std::vector<sock_filter> filterOf(const std::vector<long>& calls) {
  const auto n = static_cast<unsigned>(calls.size());
  const unsigned allow = 3 + n, check = allow + 1;
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, static_cast<unsigned char>(allow - 2)));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (unsigned i = 0; i < n; ++i)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(calls[i]),
                         static_cast<unsigned char>(check - (3 + i) - 1), 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[5])));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kPassed), 0, 3));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[5]) + 4));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kPassed >> 32), 0, 1));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  return f;
}

}  // namespace detail

// How the child ended.
enum class End {
  Killed,  // at the nth call
  Ran,     // to its end: it made fewer calls
  Failed,  // the kill could not be set up, or the child ended otherwise
};

// A call made to fail: the failAt-th (from 1) gives the error failWith. With
// flaggedOnly only renameat2's calls given flags count (RENAME_NOREPLACE,
// RENAME_EXCHANGE), and each from the failAt-th on fails, as on a file system that
// has none of them.
struct Failing {
  int failAt = 0, failWith = 0;
  bool flaggedOnly = false;
};

// Runs body in a child process killed at its nth call (from 1) of any of calls.
inline End KillAtCall(const std::vector<long>& calls, int nth, const std::function<void()>& body,
                      Failing failing = {}) {
  if (!Supported()) return End::Failed;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return End::Failed;
  if (pid == 0) {
    detail::killAt = nth;
    detail::failAt = failing.failAt;
    detail::failWith = failing.failWith;
    detail::failFlaggedOnly = failing.flaggedOnly;
    struct sigaction sa {};
    sa.sa_sigaction = detail::onTrapped;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    std::vector<sock_filter> f = detail::filterOf(calls);
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (::sigaction(SIGSYS, &sa, nullptr) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(97);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return End::Failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return End::Killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return End::Ran;
  return End::Failed;
}

// The body killed at each of its calls in turn, from the first, each kill followed
// by then(n) (the next start, and what it must leave), until body runs to its end
// without its nth call; at most limit kills. Gives how many kills were made (0 when
// the child could not be run).
inline int KillAtEachCall(const std::vector<long>& calls, const std::function<void()>& body,
                          const std::function<void(int)>& then, int limit = 50) {
  for (int n = 1; n <= limit; ++n) {
    const End end = KillAtCall(calls, n, body);
    if (end != End::Killed) return end == End::Ran ? n - 1 : 0;
    then(n);
  }
  return limit;
}

}  // namespace base::killtest
