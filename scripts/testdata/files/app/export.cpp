#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/os.h>

namespace zindrel {
// A C++ library's file opened by path.
void writeReport(const char* path) {
  auto out = fmt::output_file(path);  // PLANT: fmt::output_file by path
  out.print("{}", 1);
}
// A variadic retry wrapper: the call inside it is judged on its line.
template <class... A>
int retry(A... a) {
  int r;
  do {
    r = ::open(a...);  // PLANT: ::open in a variadic retry wrapper
  } while (r < 0 && errno == EINTR);
  return r;
}
int exportTo(const std::string& path) { return retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

// The file defines functions named like the system's; the unqualified call is still the C library's.
struct Store {
  int rename(const std::string& a, const std::string& b);
};
int Store::rename(const std::string& a, const std::string& b) { return a.size() < b.size(); }
int moveFile(const char* a, const char* b) {
  return rename(a, b);  // PLANT: an unqualified call in a file defining a method of that name
}
int unlink(int id) { return id; }
int dropBoth(const char* p, bool dir) {
  return dir ? rmdir(p) : ::unlink(p);  // PLANT: calls after ?:
}
int retryUnlink(const char* p) {
  int n = 0;
again:
  if (::unlink(p) != 0 && errno == EINTR && ++n < 3) goto again;  // PLANT: a call after a label
  return unlink(n);
}
#define DROP(p) ::unlink(p)
int dropMacro(const char* p) {
  return DROP(p);  // PLANT: a call in a macro
}
}  // namespace zindrel
