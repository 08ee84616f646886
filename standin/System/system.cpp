// Stand-in for the one system call libzrnative makes of the C library: the
// operating-system version through sysctlbyname("kern.osproductversion"). The
// version comes from the on-device script ("os_version", default "26.0").
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "standin/ondevice/script.hpp"

extern "C" __attribute__((visibility("default"))) int sysctlbyname(const char* name, void* oldp, size_t* oldlenp,
                                                                   void* newp, size_t newlen) {
  if (!name || std::strcmp(name, "kern.osproductversion") != 0 || newp || newlen) {
    errno = ENOENT;
    return -1;
  }
  std::string v = standin::Text(standin::LoadScript(), "os_version", "26.0");
  if (!oldlenp) {
    errno = EINVAL;
    return -1;
  }
  if (oldp) {
    if (*oldlenp < v.size() + 1) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(oldp, v.c_str(), v.size() + 1);
  }
  *oldlenp = v.size() + 1;
  return 0;
}
