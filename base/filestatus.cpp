// The file helpers' forms that answer with base::Status and base::Result. An object
// of their own: a stand-in that only opens and reads files does not take in the
// error sentinels with them, which two libraries loaded together would each export.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files.hpp"

namespace base {

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max) {
  auto text = ReadRegular(path, {.max = max});
  if (!text) return Fail(text.error().AsError());
  return std::move(*text);
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace base
