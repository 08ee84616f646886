#pragma once
// Delta updates: a file that rebuilds the new application bundle from the installed
// one. It holds the magic "ruvi delta 1\n", the index length as an unsigned varint,
// the index (JSON, raw DEFLATE) and the entries' data blocks back to back. Each
// regular file of the new bundle is carried whole, copied unchanged from the old
// bundle, or made from an old file by a binary patch (control triples over three
// raw-DEFLATE streams).
//
// The file is read in place: only the index is held in memory, data blocks are
// streamed, and a patch works in fixed buffers whatever the file sizes. Every check
// of the file runs before anything is written; the new bundle is then built through
// confined roots of the old and new folders, and every written file is checked
// against its size and SHA-256.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update {

class Root;

extern const base::Sentinel ErrDamagedPatch;  // "damaged patch"
extern const base::Sentinel ErrTooLong;       // "too long"

// Builds the bundle of version from the bundle of from in oldDir, into the folder
// newName in the folder held open as newParent, wherever that is now: nothing new
// is reached through its path. newName must not exist yet. file is the delta file,
// size its byte size. A malformed delta fails before anything is written; a failure
// while building leaves a partial newName for the caller to remove, without the
// links it made, so nothing in it leads out. A link that, once made, leads out of
// the new bundle through links made before or after it fails the build, as does an
// entry whose path runs through a link of the new bundle.
base::Status ApplyDelta(const ReaderAt& file, std::int64_t size, std::string_view from, std::string_view version,
                        const std::string& oldDir, const base::Folder& newParent, const std::string& newName);

// ---- internals, exposed for tests ----

// One destination of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Status Write(std::string_view data) = 0;
};

// Passes writes on while they fit in the remaining count; a longer write is refused
// whole with ErrTooLong and nothing of it is written.
class limitWriter : public Writer {
 public:
  limitWriter(Writer& next, std::int64_t n) : next_(next), n_(n) {}
  base::Status Write(std::string_view data) override;
  std::int64_t Remaining() const { return n_; }

 private:
  Writer& next_;
  std::int64_t n_;
};

// One entry of the index; absent members are false, empty or zero.
struct deltaEntry {
  std::string path;
  bool dir = false;
  std::string link;
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::string sha256;
  std::string from;
  std::int64_t data = 0;
};

// Writes the regular file e into newRoot from its data block (the bytes of file from
// off, e.data of them), reading its old file, if any, from oldRoot.
base::Status applyFile(const ReaderAt& file, std::int64_t off, const Root& oldRoot, const Root& newRoot,
                       const deltaEntry& e);

// Writes the file of newSize bytes made from old (oldSize bytes) by the patch (the
// first patchLen bytes of patch) to out. A malformed patch gives ErrDamagedPatch;
// errors of reading old and of out are returned as they are.
base::Status Patch(Writer& out, std::int64_t newSize, const ReaderAt& old, std::int64_t oldSize, const ReaderAt& patch,
                   std::int64_t patchLen);

// Decodes one unsigned varint from b into each place in turn; the number of bytes
// used, or nothing when b ends early or a value overflows 64 bits.
std::optional<std::size_t> uvarints(std::string_view b, std::initializer_list<std::uint64_t*> places);

}  // namespace ruvi::update
