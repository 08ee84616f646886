#pragma once
// File helpers shared by the settings record and the persistent stores.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zindrel::core {

// Writes bytes to a new temporary file beside path ("<path>.tmp-<random>", created
// exclusively with perm), flushes it to disk and renames it over path, so readers
// see the old file or one complete new one, even with several writers at once.
// When path is a symbolic link, the file it leads to is written (the temporary
// file beside it) and the link stays (see FollowLinks). The
// temporary file is removed when anything fails. A state file that LoadStateFile
// could not read, or found damaged and could not keep aside, is not written over
// (see CheckReplaceable).
base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t perm);
// The same with the file's bytes given as pieces written one after another.
base::Status writeFileAtomic(const std::string& path, std::span<const std::string_view> pieces, mode_t perm);

// Whether path may be replaced or deleted: an error while LoadStateFile has held it
// back in this run. A damaged file not yet kept aside is tried again here, and is
// released once it is safe beside the path (or gone).
base::Status CheckReplaceable(const std::string& path);

// The file that path names once symbolic links in its last part are followed: path
// itself when it is no link or does not exist. A link to a file not there yet leads
// to that file, when its folder exists. A loop of links, or a link into a folder
// that is not there, is an error naming path.
base::Result<std::string> FollowLinks(const std::string& path);

// Deletes the state file at path: the file a link leads to, keeping the link for the
// next save. Refused for a file this run could not read (see CheckReplaceable); a
// file already gone is fine.
base::Status RemoveStateFile(const std::string& path);

// Appends bytes to path (created with perm when missing), without syncing; anything
// but a regular file is refused. When the
// file's last byte is not a line feed (a line cut short), one is written first.
base::Status AppendFile(const std::string& path, std::string_view bytes, mode_t perm);

// Creates dir and its missing parents with perm; an existing folder is fine.
base::Status MkdirAll(const std::string& dir, mode_t perm);
// The folder part of path ("" when there is none).
std::string DirOf(const std::string& path);

// The most ReadWholeFile reads. The largest file read this way is the vocabulary
// book, about 100 MB after years of daily use; ten times that is no real state file
// but still fits in memory, so a larger one (or one that grows past it while read)
// is refused rather than read until memory runs out.
inline constexpr std::size_t kMaxReadFile = std::size_t{1} << 30;

// The whole regular file (or the one a link leads to), read into a buffer of its size, with at least 64 bytes of spare
// capacity after the text (so that simdjson parses it in place). On failure:
// nullopt, with *err set to the errno (ENOENT when the file does not exist; EINVAL
// for anything but a regular file, such as a FIFO, a device, a socket or a folder,
// which is never opened for long nor read; EFBIG past kMaxReadFile) and *why to a
// readable message naming path. Never blocks on a FIFO.
std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why);
// Asks for huge pages under the whole 2 MiB blocks of [p, p + n), memory that has
// not been touched yet and is about to be filled: a large buffer then costs one
// page fault per 2 MiB rather than per 4 KiB. Only advice; nothing if refused.
void AdviseHugePages(void* p, std::size_t n);
// True for the errors of a file that is not there (also when a parent is no folder).
inline bool FileMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// A store file that exists but cannot be read or decoded is moved aside to
// "<path>.damaged-YYYYMMDD-HHMMSS" (with "-2", "-3"... when taken) before anything
// can overwrite it, and the move is logged with the reason. Returns the new name,
// or nullopt when the move failed (also logged).
std::optional<std::string> KeepDamaged(const std::string& path, std::string_view reason);

// How LoadStateFile found a state file.
enum class StateLoad {
  Loaded,      // decode accepted its text
  Missing,     // not there
  Unreadable,  // there, but not read (see ReadWholeFile): kept, not written over
  Damaged,     // read, and decode refused it: kept aside (or held until it can be)
};

// Reads a JSON state file and hands its text to decode, which returns false when
// the text does not parse or decode. A missing file
// is not decoded. One that decode refuses is kept aside (but not an empty one: it
// holds nothing worth keeping); when that fails, writes to the path retry it and
// are refused until it succeeds. One that cannot be read stays where it is and is
// not written over in this run.
StateLoad LoadStateFile(const std::string& path, const std::function<bool(const std::string&)>& decode);

// Replaces the rename that keeps damaged files aside (nullptr: the real one), so
// tests can make it fail.
void SetRenameForTest(int (*rename)(const char*, const char*));

}  // namespace zindrel::core
