// Update archives: extracting one into a fresh folder must never place anything
// outside it, nor leave a link that leads out of it (whether it succeeds or not),
// whatever the entries' names, links and types. The first byte chooses
// the layer: 0 compresses the rest as gzip here, so that mutations reach the tar
// reader; anything else hands the rest over as it is (the gzip layer itself).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/deflatetest.hpp"
#include "fuzz/input.hpp"
#include "ruvi/internal/update/archive.hpp"
#include "ruvi/internal/update/updatetest.hpp"

namespace fs = std::filesystem;

namespace {

// True when dir holds exactly the one entry name.
bool holdsOnly(const fs::path& dir, const char* name) {
  std::error_code ec;
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() != name) return false;
    ++n;
  }
  return n == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const bool compress = in.Byte() == 0;
  const std::string_view rest = in.Rest();
  // <private>/archive/run/dest: an escape of any depth lands in run, archive or the private folder.
  static const fs::path top = zrfuzz::TempPath("archive");
  const fs::path run = top / "run", dest = run / "dest";
  std::error_code ec;
  fs::create_directories(run, ec);
  auto reader = ruvi::update::StringReader(compress ? base::test::Gzip(rest) : std::string(rest));
  const auto extracted = ruvi::update::test::ExtractArchive(*reader, dest.string());
  if (!holdsOnly(run, "dest") || !holdsOnly(top, "run") || !holdsOnly(top.parent_path(), "archive"))
    zrfuzz::Fail("extraction wrote outside its folder");
  if (zrfuzz::LinkLeadsOut(dest.string())) zrfuzz::Fail("an extraction, done or refused, left a link that leads out");
  fs::remove_all(run, ec);
  return 0;
}
