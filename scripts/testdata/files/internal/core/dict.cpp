#include <fcntl.h>

#include <string>

// Anywhere in internal/core/ but the door is checked; a class of the file's own
// with a member named like the system's call does not hide the system's call.
namespace core {
struct Dict {
  int open(const std::string& path);
  int fd = -1;
};
int Dict::open(const std::string& path) {
  fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY);  // PLANT: openat in internal/core
  return fd;
}
int Reload(Dict& d, const std::string& path) { return d.open(path); }
}  // namespace core
