#pragma once
// Guarded reads of a file mapping.
//
// A dictionary's records are copied out of a read-only shared mapping of the user's
// file: a system call costs as much as the rest of a lookup, and with the mapping a
// lookup makes none. The file may be cut while it is mapped; touching a page it no
// longer reaches raises SIGBUS, which by default ends the process. A read run
// through GuardedRead is sent back instead, and fails.
//
// The guard takes a SIGBUS raised by an access, one of the codes with which the
// access runs again when the handler returns (BUS_ADRALN, BUS_ADRERR, BUS_OBJERR,
// BUS_MCEERR_AR), in the thread running a guarded read, at an address in any page
// the read may touch: from the start of from's page to the end of the page holding
// the last byte. The string functions read in aligned blocks (glibc's memchr reads
// 32 bytes at a time from the block that holds its start), so a read beginning near
// a page's end faults up to a block below its first byte, in the page before it.
//
// Every other SIGBUS (sent with kill, sigqueue or tgkill, si_code <= 0; the
// kernel's SI_KERNEL; a memory error found apart from any access, BUS_MCEERR_AO;
// any code a process queues to itself; or a fault outside a guarded read) goes to
// the disposition that was there when the guard was installed, as the system would
// deliver it without the guard. The handler never changes that saved disposition,
// and never takes itself out: the process's disposition is the default only for
// the moment a SIGBUS ends the process.
//   - SIG_IGN: a sent signal is dropped; a fault ends the process by SIGBUS (the
//     system does so with an ignored fault too).
//   - SIG_DFL: the process ends by SIGBUS.
//   - a handler: called directly, with its own flags: sa_sigaction(sig, info, context)
//     with SA_SIGINFO, else sa_handler(sig); its sa_mask, and SIGBUS unless
//     SA_NODEFER, blocked around the call. SA_RESETHAND makes the earlier disposition
//     SIG_DFL from its first call on, for the guard only: guarded reads stay
//     guarded. A fault outside a read whose handler returns runs the access again,
//     as without the guard.
// Sent signals are handed on without swapping the process-wide disposition, so
// another thread's fault in a guarded read never meets the earlier disposition.
// A handler set after the guard may hand the signals it does not take to the guard
// it found, with the siginfo it was given or a copy: a read's fault still fails the
// read (the read goes on with the signal mask it had, not the one that handler was
// entered with), and when the guard was put back over that handler, a signal it
// hands back goes on to the disposition that was there before it rather than round
// again.
//
// A guarded read may run inside another; a fault fails the innermost read whose
// pages it is in, and the reads inside that one with it. A read left by an
// exception leaves nothing behind.
//
// The system ends a process whose thread faults with SIGBUS blocked, whatever the
// handler: a thread that blocks SIGBUS dies on a cut file, so it must not run
// guarded reads (nor lookups in a dictionary) of a file that may be cut.
//
// InstallMapGuard puts the guard in place and saves what was there; it is called at
// each opening of a mapping, and puts the guard back (saving the disposition found
// then) when someone replaced it meanwhile. A read costs no system call.
#include <cstddef>

namespace zindrel::core {

// Puts the SIGBUS guard in place unless it is there; false when it could not be.
bool InstallMapGuard();

namespace mapguard {
// Runs call(read) with its bus errors in the pages of [from, from + n) sent back;
// false when one came.
bool Run(const char* from, std::size_t n, void (*call)(const void*), const void* read);
}  // namespace mapguard

// Runs read, which reads the mapping at [from, from + n) and writes only into
// memory that is already there (it is left by a jump when a page is gone: nothing
// it holds is released); false when a page it touched is no longer in the file.
template <typename Read>
bool GuardedRead(const char* from, std::size_t n, const Read& read) {
  return mapguard::Run(from, n, [](const void* r) { (*static_cast<const Read*>(r))(); }, &read);
}

}  // namespace zindrel::core
