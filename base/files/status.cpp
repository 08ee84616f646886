// The file helpers' form that answers with base::Result, in an object of its own: the
// stand-ins open, read and write files through the others without taking in the
// error sentinels, which a stand-in would export beside the program's own copy.
#include <utility>

#include "base/files/open.hpp"

namespace base {

Result<std::string> ReadRegularFile(const std::string& path, std::size_t max) {
  auto text = ReadRegular(path, {.max = max});
  if (!text) return Fail(text.error().AsError());
  return std::move(*text);
}

}  // namespace base
