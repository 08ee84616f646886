#pragma once
// The web host's own view of the file system (view.cpp, zr-webkit-view): the folders
// it is handed held open, shown at fixed paths.
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace zrhost {

// Where the view shows the folders: "WebsiteData" and "Caches" (the engine's data
// folder), "checks" (the file-check folder).
inline constexpr const char* kViewTop = "/mnt";

// The folder handed held open at the descriptor text names: kept from the processes
// started since; -1 when text names no folder.
inline int HandedFolder(const char* text) {
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  struct stat st {};
  if (end == text || *end || fd < 0 || fd > INT_MAX || fstat(static_cast<int>(fd), &st) != 0 || !S_ISDIR(st.st_mode))
    return -1;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace zrhost
