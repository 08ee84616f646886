/*
 * Hands paths straight to the system calls and returns their raw results, -1 on failure.
 */
#include "base/files/folder.hpp"

#include <fcntl.h>

#include <cstdio>

namespace base {
int Replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }
// Fails if the last path component is a symlink; the caller must close the descriptor.
int Folder::Open(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW); }
}  // namespace base
