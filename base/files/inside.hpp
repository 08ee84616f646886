#pragma once
// What the door's files share among themselves: the errors they give, the check of
// a name one folder holds, and the random part of a new name. Included by the
// files of base/files/ only.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/files/open.hpp"

namespace base {

class Folder;

namespace door {

inline FileError SysError(std::string_view op, const std::string& path, int code) {
  return FileError{code, fmt::format("{} {}: {}", op, path, std::strerror(code))};
}

inline FileError NotRegular(const std::string& path) {
  return FileError{EINVAL, fmt::format("open {}: not a regular file", path)};
}

// A name one folder holds: one part, not "." or "..", and no NUL, which would end
// the name the system is given before the part checked.
inline bool OneName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
// The same as an error naming the folder (EINVAL).
FileResult<void> OneNameIn(const Folder& in, const std::string& name);

// Random bits for a name no other writer uses (defined out of line: an inline
// function's static would be one unique symbol that every library linking the door
// exports).
std::uint64_t RandomBits();

// Tests: runs the hook SetAfterLookForTest set, if any, for path.
void AfterLook(const std::string& path);

}  // namespace door
}  // namespace base
