// The sanitizer build's defaults, linked into every program of that build. CI's
// sanitizer build links clang 19's runtime; a local one built with GCC links GCC 12's.
// Both read these options, and both watch __tls_get_addr unless told not to.
//
// GCC 12's sanitizer runtime watches __tls_get_addr to find each thread's blocks of
// dynamic TLS (the thread_local data of libraries opened at run time: the platform
// stand-ins, OpenBLAS, pixman and others here). It guesses where a block starts: one
// that begins 16 bytes into a page is taken for an old glibc's block and the 16 bytes
// before it are read as that block's start and size. Under AddressSanitizer those
// bytes are the allocator's own chunk header, so the guessed range is garbage; the
// leak check at exit scans it for the threads still running and its tracer dies of a
// segmentation fault. Whether a block lands there depends only on the order of
// allocations, so a program either always crashes this way or never does.
//
// Without that watch nothing is lost to the leak check: glibc allocates these blocks
// with malloc, and they are reached from each thread's vector of blocks, itself
// reached from the thread's control block, which the check scans as static TLS.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
