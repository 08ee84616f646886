#pragma once
#include <unistd.h>

// A production header whose name ends in test.hpp is production code.
inline int clearWait(const char* p) {
  return ::unlink(p);  // PLANT: a production header named *test.hpp
}
