#pragma once
// Opening and reading files in folders the user can write. Whoever can write there
// can leave a FIFO (whose open and reads wait for a writer that never comes), a link
// to a device such as /dev/zero (which never ends), a socket or a folder where a file
// is expected. Every such file is opened here: only a regular file, or a link to
// one, is opened, without ever blocking, and read up to a bound the caller gives.
//
// The door's other files: replace.hpp (a file replaced whole), folder.hpp (a folder
// held open and what is made, renamed and removed in it by name), root.hpp (the
// folders the program writes, reached from one root), leftovers.hpp (what saves cut
// short leave behind).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Why a file could not be opened or read: the errno (ENOENT when it is not there;
// EINVAL for anything but a regular file; EFBIG past the caller's bound) and a
// message naming the path.
struct FileError {
  int code = 0;
  std::string message;
  Error AsError() const { return Error(message); }
};
template <typename T>
using FileResult = std::expected<T, FileError>;

// An open file descriptor, closed with the object.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  // The descriptor, now the caller's to close.
  int release();

 private:
  int fd_ = -1;
};

// Opens path with flags (O_RDONLY; or O_WRONLY / O_RDWR with any of O_CREAT, O_TRUNC,
// O_APPEND, O_EXCL, O_NOFOLLOW) and mode for a file it creates, when it is a regular
// file or a link to one. Anything else fails with EINVAL before it is opened, where
// it can be told, and again on the open descriptor, which may not be the file looked
// at: so a FIFO, a device, a socket or a folder is never truncated, never waited on
// and never read. The descriptor is close-on-exec and blocks as usual once open.
// st, when given, receives the status of the open file.
FileResult<FileHandle> OpenRegular(const std::string& path, int flags, mode_t mode = 0, struct stat* st = nullptr);

struct ReadLimits {
  // The most bytes read: a larger file, or one that grows past it while read, fails
  // with EFBIG.
  std::size_t max;
  // Bytes of spare capacity kept after the text (for parsers that read whole blocks).
  std::size_t spare = 0;
  // Told of each new buffer before it is filled (for advice on the memory).
  void (*fresh)(void* p, std::size_t n) = nullptr;
};

// The whole of the regular file at path (see OpenRegular), read into a buffer of
// its size. flags may add O_NOFOLLOW to refuse a link. st, when given, receives the
// status of the file read (where a link led).
FileResult<std::string> ReadRegular(const std::string& path, const ReadLimits& limits, int flags = 0,
                                    struct stat* st = nullptr);
// The same for callers that need no errno.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t max);

// Tests: hook (nullptr: none) is called between the look at a path and its open,
// to change what is there; and by a tree's removal (RemoveAll, RemoveContents) with
// "<folder>/.." just before it goes back up out of that folder.
void SetAfterLookForTest(void (*hook)(const std::string& path));

// Writes all of bytes to fd, going on after a short write or a signal.
FileResult<void> WriteAll(int fd, std::string_view bytes);
// The same for pieces written one after another (gathered, a few hundred a call).
FileResult<void> WriteAll(int fd, std::span<const std::string_view> pieces);

// A file's identity while it has a name: its device and inode.
struct FileID {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileID&, const FileID&) = default;
};
inline FileID IDOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// How a folder's own path treats a symbolic link at its last part.
enum class FolderLinks {
  // Followed: a folder the user chose, or one that a link the user made leads to.
  Follow,
  // Refused (ELOOP): a folder the program made for files of its own (its
  // dictionaries, caches, reports). Whoever can write the folder holding it can put
  // a link to a folder elsewhere in its place, where the program would then make,
  // replace and remove files by the names it uses.
  Refuse,
};

}  // namespace base
