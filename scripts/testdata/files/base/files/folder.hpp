#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace base {
// The door: inlined into its callers, its call stays the door's.
inline int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK); }
int Replace(const std::string& from, const std::string& to);
// The door's opener of a folder by path: outside the door no code calls it.
struct Folder {
  static int Open(const std::string& dir);
};
}  // namespace base
