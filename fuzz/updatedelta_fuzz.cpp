// Delta updates: applying one, from a fixed old bundle into a fresh folder, must
// never place anything outside that folder (nor change the old bundle), nor leave a
// link there that leads out of it, whatever the index, its links and the data
// blocks. The first byte chooses the layer: 0 hands the rest over as a whole delta
// file; 2 makes a patch the usual way (a few bytes changed, the size changed) from
// an old file and a new one described by the rest, which must rebuild the new file
// byte for byte; anything else takes the rest as the index's JSON text, a zero byte
// and the data blocks, and compresses the index here, so that mutations reach the
// entry checks and the building of the bundle.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/internal/update/delta.hpp"
#include "ruvi/internal/update/delta_test.hpp"
#include "ruvi/internal/update/updatetest.hpp"

namespace fs = std::filesystem;

namespace {

// The entries directly in dir, sorted and joined by spaces.
std::string names(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  std::string s;
  for (const auto& n : out) s += n + " ";
  return s;
}

// The old bundle: files, a folder, a link inside and a link that leads out of it.
fs::path oldBundle(const fs::path& top) {
  const fs::path old = top / "old";
  std::error_code ec;
  fs::create_directories(old / "Contents/MacOS", ec);
  zrfuzz::WriteBytes((old / "Contents/Info.plist").string(), "<plist>0.8.1</plist>\n");
  zrfuzz::WriteBytes((old / "Contents/MacOS/app").string(), std::string(5000, 'a') + "tail");
  fs::create_symlink("MacOS", old / "Contents/Current", ec);
  fs::create_symlink("..", old / "out", ec);
  return old;
}

// An old file like a program's (stretches of text between stretches of noise) and the
// new file made from it by the edits the input describes; the patch made from the two
// must rebuild the new one.
void patchRoundTrip(zrfuzz::Input& in) {
  const auto piece = static_cast<std::size_t>(in.Range(1, 70000));
  const auto oldSize = static_cast<std::size_t>(in.Range(0, 300000));
  const auto newSize = static_cast<std::size_t>(in.Range(0, 300000));
  std::uint32_t seed = in.Take<std::uint32_t>();
  std::string old(oldSize, '\0');
  for (std::size_t i = 0; i < oldSize; ++i) {
    seed = seed * 1664525u + 1013904223u;
    old[i] = (i / 2048) % 2 ? static_cast<char>(seed >> 24) : "load command table "[i % 19];
  }
  std::string neu = old.substr(0, std::min(oldSize, newSize));
  for (std::size_t i = neu.size(); i < newSize; ++i) neu += static_cast<char>(i * 31 + (i >> 9));
  while (in.Left() >= 5 && !neu.empty()) {
    const auto at = static_cast<std::size_t>(in.Take<std::uint32_t>()) % neu.size();
    neu[at] = static_cast<char>(in.Byte());
  }
  const std::string block = ruvi::update::test::DiffPatch(old, neu, piece);
  struct sink : ruvi::update::Writer {
    std::string out;
    base::Status Write(std::string_view d) override {
      out += d;
      return {};
    }
  } s;
  ruvi::update::limitWriter out(s, static_cast<std::int64_t>(neu.size()));
  ruvi::update::BytesReaderAt oldR(old), patch(block);
  auto st = ruvi::update::Patch(out, static_cast<std::int64_t>(neu.size()), oldR, static_cast<std::int64_t>(old.size()),
                                patch, static_cast<std::int64_t>(block.size()));
  if (!st || s.out != neu) zrfuzz::Fail("a patch made from two files does not rebuild the new one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t layer = in.Byte();
  if (layer == 2) {
    patchRoundTrip(in);
    return 0;
  }
  const bool whole = layer == 0;
  std::string bytes;
  if (whole) {
    bytes = std::string(in.Rest());
  } else {
    const std::string index = in.String(1 << 16);
    const std::string_view blocks = in.Rest();
    const std::string z = ruvi::update::test::RawDeflate(index);
    bytes = "ruvi delta 1\n" + ruvi::update::test::Uvarint(z.size()) + z + std::string(blocks);
  }
  // <private>/delta/{old,run/new}: an escape of any depth lands in run, delta or the private folder.
  static const fs::path top = zrfuzz::TempPath("delta");
  static const fs::path old = oldBundle(top);
  static const std::string oldTree = names(old) + names(old / "Contents");
  const fs::path run = top / "run", neu = run / "new";
  std::error_code ec;
  fs::create_directories(run, ec);
  ruvi::update::BytesReaderAt r(bytes);
  const auto applied = ruvi::update::test::ApplyDelta(r, static_cast<std::int64_t>(bytes.size()), "0.8.1", "0.9.0",
                                                      old.string(), neu.string());
  const std::string inRun = names(run);
  if ((inRun != "" && inRun != "new ") || names(top) != "old run " || names(top.parent_path()) != "delta " ||
      names(old) + names(old / "Contents") != oldTree)
    zrfuzz::Fail("applying a delta wrote outside its folder");
  if (zrfuzz::LinkLeadsOut(neu.string())) zrfuzz::Fail("a delta, applied or refused, left a link that leads out of the bundle");
  fs::remove_all(run, ec);
  return 0;
}
