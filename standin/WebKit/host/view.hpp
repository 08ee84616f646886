#pragma once
// The web host's own view of the file system (view.cpp, zr-webkit-view): the folders
// it is handed held open, shown at fixed paths.
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace zrhost {

// Where the view may show the folders ("WebsiteData" and "Caches", the engine's data
// folder; "checks", the file-check folder): the first of these that is an empty folder
// of root's that no one else may write, so that the view hides nothing from the engine
// (a page, or this very program, kept there) and no other program can rename or
// replace a folder on the way.
inline constexpr const char* kViewTops[] = {"/mnt", "/media", "/srv", "/opt"};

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
