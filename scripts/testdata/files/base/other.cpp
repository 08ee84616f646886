#include <unistd.h>

#include <string>

// Anywhere in base/ but the door is checked.
namespace base {
int DropLock(const std::string& path) {
  return ::unlink(path.c_str());  // PLANT: base/ outside the door
}
}  // namespace base
