#include <unistd.h>

// A test-only library (linked only into a test program): not checked.
int dropWorld(const char* p) { return ::unlink(p); }
