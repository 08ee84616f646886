/*
 * Gives the fuzz targets their shared helpers: aborting on a broken property, naming files in a
 * per-process temporary folder, writing raw bytes to a path, and checking a directory tree for
 * links that leave it.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/input.hpp"

namespace zrfuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

namespace {

// One private folder per process, removed at exit.
struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrfuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place; path stays empty on failure, so the destructor then
    // removes nothing.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string TempPath(const char* name) {
  static Folder folder;
  return folder.path + "/" + name;
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool LinkLeadsOut(const std::string& dir) {
  const int top = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return false;
  bool out = false;
  std::error_code ec;
  namespace fs = std::filesystem;
  // The iterator reports links to directories but by default does not descend into them.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // The system judges: a lookup confined below dir fails with EXDEV where it would leave.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // RESOLVE_BENEATH refuses absolute paths, so /t/d/a/l under /t/d is looked up as a/l.
    const std::string rel = it->path().lexically_relative(dir).string();
    const long fd = ::syscall(SYS_openat2, top, rel.c_str(), &how, sizeof how);
    // Other errors, such as ENOENT for a dangling link, do not count as leading out.
    if (fd >= 0) ::close(static_cast<int>(fd));
    else if (errno == EXDEV) out = true;
  }
  ::close(top);
  return out;
}

}  // namespace zrfuzz
