#include <unistd.h>

#include <string>

// Anywhere in base/ but the door is checked.
namespace base {
int DropLock(const std::string& path) {
  return ::unlink(path.c_str());  // PLANT: base/ outside the door
}
// A #line naming the door, in a file compiled in the door's own unity object.
#line 6 "/base/files/folder.cpp"  // PLANT: #line: a #line naming the door, in its unity object
int DropStale(const std::string& path) { return ::unlink(path.c_str()); }  // files: the #line's file's line
}  // namespace base
