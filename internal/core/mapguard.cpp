#include "internal/core/mapguard.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

namespace zindrel::core {
namespace {

// The guarded read a thread is running, if any.
struct GuardedReading {
  const char* from;
  std::size_t n;
  GuardedReading* outer;  // a guarded read this one runs inside
  sigjmp_buf back;
};
thread_local GuardedReading* volatile guardedReading = nullptr;

// The disposition found when the guard was installed. A record is never changed
// after it is published, but for the reset of a handler with SA_RESETHAND, and never
// freed: a handler may still be reading the one before when the guard is put back.
struct EarlierBusError {
  struct sigaction action;
  std::atomic<bool> reset{false};  // an SA_RESETHAND handler was called: SIG_DFL now
  EarlierBusError* before;         // kept reachable
};
std::atomic<EarlierBusError*> earlierBusError{nullptr};
std::atomic<std::size_t> guardPageSize{4096};

// Whether addr lies in a page that the read of [from, from + n) may touch.
bool InWatchedPages(const GuardedReading& r, const void* addr) {
  const std::uintptr_t page = guardPageSize.load(std::memory_order_relaxed);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(addr);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(r.from);
  const std::uintptr_t lo = start & ~(page - 1);
  const std::uintptr_t hi = (start + r.n + page - 1) & ~(page - 1);
  return at >= lo && at < hi;
}

// Whether a SIGBUS is an access's fault, which the access raises again when the
// handler returns: the kernel's codes for a misaligned address, an address past
// the object's end, an error of the object, and a memory error the access met.
// Every other SIGBUS (sent by a process, si_code <= 0; the kernel's SI_KERNEL; a
// memory error found apart from any access, BUS_MCEERR_AO; a code a process
// queued to itself) was raised by no access and comes once.
bool AccessFault(const siginfo_t* info) {
  if (info == nullptr) return false;
  switch (info->si_code) {
    case BUS_ADRALN:
    case BUS_ADRERR:
    case BUS_OBJERR:
#ifdef BUS_MCEERR_AR
    case BUS_MCEERR_AR:
#endif
      return true;
    default: return false;
  }
}

// Ends the process by sig as the system does when its disposition is the default.
// The default is set only for the moment of the signal: should the process go on
// (another thread set a disposition meanwhile), the guard is there again.
void EndBySignal(int sig) {
  struct sigaction dfl{}, guard{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &guard);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::sigaction(sig, &guard, nullptr);
}

// The earlier handler this thread is running for a SIGBUS the guard handed on.
struct HandingOn {
  siginfo_t info;  // a copy of the signal it was handed
  EarlierBusError* to;
  const void* frame;  // of the call that handed it on
};
thread_local HandingOn* volatile handingOn = nullptr;

// Whether e is a record of the guard's, reached from the newest.
bool Published(const EarlierBusError* e) {
  for (EarlierBusError* r = earlierBusError.load(std::memory_order_acquire); r; r = r->before)
    if (r == e) return true;
  return false;
}

// A SIGBUS the guard does not take, handed to the earlier disposition.
void HandOnBusError(int sig, siginfo_t* info, void* context) {
  const bool fault = AccessFault(info);
  // A handler set after the guard and found when the guard was put back often hands
  // what it does not take to what it found: the guard, when its earlier disposition
  // was the one before. Called with the signal it was handed (the same, or a copy:
  // compared by what it holds), from deeper on the stack, the guard hands it there,
  // rather than back to that handler for ever. A record left by a handler that
  // jumped out lies above, or holds another signal, or names no record of the
  // guard's. The frame's own address: a local's may lie elsewhere (AddressSanitizer
  // keeps locals in frames of its own).
  HandingOn here{};
  if (info) here.info = *info;
  here.frame = __builtin_frame_address(0);
  HandingOn* const running = handingOn;
  const bool chained = running != nullptr && info != nullptr &&
                       reinterpret_cast<std::uintptr_t>(here.frame) < reinterpret_cast<std::uintptr_t>(running->frame) &&
                       std::memcmp(&running->info, info, sizeof *info) == 0 && Published(running->to);
  EarlierBusError* e = chained ? running->to->before : earlierBusError.load(std::memory_order_acquire);
  here.to = e;
  struct sigaction was{};
  if (e) was = e->action;
  // sa_handler and sa_sigaction share their storage: SIG_DFL and SIG_IGN read the
  // same through either.
  const bool function = e && was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN;
  // The first call of a handler that resets itself is the only one; the reset is
  // taken by one thread however many signals come at once.
  const bool spent = function && (was.sa_flags & SA_RESETHAND) && e->reset.exchange(true, std::memory_order_acq_rel);
  if (function && !spent) {
    sigset_t block = was.sa_mask, old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    if (was.sa_flags & SA_NODEFER) {  // as the system would run it: sig not blocked
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, sig);
      pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    }
    handingOn = &here;
    if (was.sa_flags & SA_SIGINFO) {
      was.sa_sigaction(sig, info, context);
    } else {
      was.sa_handler(sig);
    }
    handingOn = running;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  const bool ignored = e && was.sa_handler == SIG_IGN;
  if (ignored && !fault) return;  // dropped, as the system drops it
  // The default, or a fault the system would not let be ignored: the process ends
  // by SIGBUS.
  EndBySignal(sig);
}

// Entered with SIGBUS blocked, as the system enters a handler without SA_NODEFER:
// a SIGBUS sent meanwhile waits until this one has been handed on, however many
// come, rather than entering on top of it until the stack overflows.
void OnMapBusError(int sig, siginfo_t* info, void* context) {
  // The innermost read whose pages the fault is in: a read running another one
  // guards what its own call touches, and the reads inside it end with it.
  if (AccessFault(info))
    for (GuardedReading* r = guardedReading; r; r = r->outer)
      if (InWatchedPages(*r, info->si_addr)) {
        guardedReading = r->outer;
        // The mask the read ran with, SIGBUS unblocked again. The jump saves none
        // (that would be a system call per read), and this handler, or one set after
        // the guard that hands the fault on, was entered with SIGBUS blocked: left
        // so, the thread's next fault in a read would end the process.
        if (context != nullptr) pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
        siglongjmp(r->back, 1);
      }
  // Not a fault of a guarded read: handed on; returning puts the mask back.
  const int savedErrno = errno;
  HandOnBusError(sig, info, context);
  errno = savedErrno;
}

bool IsMapGuard(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == OnMapBusError;
}

}  // namespace

bool InstallMapGuard() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  struct sigaction now;
  if (::sigaction(SIGBUS, nullptr, &now) != 0) return false;
  if (IsMapGuard(now)) return true;
  // Saved only here, under the lock, while the guard is not in place: the guard
  // itself is never taken for the earlier disposition.
  auto* e = new (std::nothrow) EarlierBusError{.action = now, .before = earlierBusError.load(std::memory_order_relaxed)};
  if (!e) return false;
  if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) guardPageSize.store(static_cast<std::size_t>(page));
  earlierBusError.store(e, std::memory_order_release);
  struct sigaction sa{};
  sa.sa_sigaction = OnMapBusError;
  sigemptyset(&sa.sa_mask);
  // No SA_NODEFER: the jump out of a read puts the read's own mask back, so the
  // system's blocking of SIGBUS while the handler runs costs nothing there, and it
  // is what keeps signals sent meanwhile from nesting. The earlier disposition's
  // restarting of interrupted calls is kept, since its signals now arrive through
  // the guard. Its alternate stack is not: a read's fault is handled on the reading
  // thread's own stack, which the jump back returns to.
  sa.sa_flags = SA_SIGINFO | (now.sa_flags & SA_RESTART);
  return ::sigaction(SIGBUS, &sa, nullptr) == 0;
}

namespace mapguard {

bool Run(const char* from, std::size_t n, void (*call)(const void*), const void* read) {
  GuardedReading r;
  r.from = from;
  r.n = n;
  r.outer = guardedReading;
  // No signal mask saved: that would be a system call per read.
  if (sigsetjmp(r.back, 0) != 0) return false;
  guardedReading = &r;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  try {
    call(read);
  } catch (...) {
    // Left by an exception: the read's frame is gone, so no fault may jump to it.
    guardedReading = r.outer;
    throw;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardedReading = r.outer;
  return true;
}

}  // namespace mapguard
}  // namespace zindrel::core
