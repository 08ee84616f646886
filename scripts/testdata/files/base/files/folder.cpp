#include "base/files/folder.hpp"

#include <cstdio>

namespace base {
int Replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }
}  // namespace base
