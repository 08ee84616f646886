// Transfer payloads: file lists and URI lists from other applications read to
// absolute paths without a NUL, and every absolute path the program offers comes
// back unchanged.
#include <string>
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/transfer/transfer.hpp"

using namespace ruvi::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  if (mode % 2 == 0) {
    // Bytes as another application put them on the pasteboard or in a drop.
    const char* format = mode % 4 == 0 ? "application/x-ruvi-file-list" : "text/uri-list";
    Data d = New(NewItem(Bytes(Format(format), in.Rest())));
    auto files = d.Files();
    if (!files) zrfuzz::Fail("present bytes read as an error");
    for (const auto& p : *files)
      if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) zrfuzz::Fail("a file that is not absolute");
    (void)d.URLs();
    return 0;
  }
  // Paths the program offers: a list of absolute paths, split at zero bytes.
  std::vector<std::string> paths;
  while (!in.Empty()) {
    std::string p = "/" + in.String(256);
    paths.push_back(std::move(p));
  }
  if (paths.empty()) return 0;  // no item offers anything
  auto d = FileData(paths);
  if (!d) zrfuzz::Fail("an absolute path is refused");
  auto files = d->Files();
  if (!files || *files != paths) zrfuzz::Fail("a path does not survive the round trip");
  return 0;
}
