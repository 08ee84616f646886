#pragma once
#include <unistd.h>

// A header named like the door's is no part of it: the door is its own files.
namespace base {
inline int DropExtra(const char* path) {
  return ::unlink(path);  // PLANT: a header named base/files/folder.<other>
}
}  // namespace base
