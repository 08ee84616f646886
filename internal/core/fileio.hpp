#pragma once
// File helpers shared by the settings record and the persistent stores.
#include <sys/types.h>

#include <cerrno>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zindrel::core {

// Writes bytes to a new temporary file beside path ("<path>.tmp-<random>", created
// exclusively with perm), flushes it to disk and renames it over path, so readers
// see the old file or one complete new one, even with several writers at once. The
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

// Appends bytes to path (created with perm when missing), without syncing. When the
// file's last byte is not a line feed (a line cut short), one is written first.
base::Status AppendFile(const std::string& path, std::string_view bytes, mode_t perm);

// Creates dir and its missing parents with perm; an existing folder is fine.
base::Status MkdirAll(const std::string& dir, mode_t perm);
// The folder part of path ("" when there is none).
std::string DirOf(const std::string& path);

// The whole file, read into a buffer of its size, with at least 64 bytes of spare
// capacity after the text (so that simdjson parses it in place). On failure:
// nullopt, with *err set to the errno (ENOENT when the file does not exist) and
// *why to a readable message.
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

// Reads a JSON state file and hands its text to decode, which returns false when
// the text does not parse or decode. True when decode accepted it. A missing file
// is not decoded. One that decode refuses is kept aside (but not an empty one: it
// holds nothing worth keeping); when that fails, writes to the path retry it and
// are refused until it succeeds. One that cannot be read stays where it is and is
// not written over in this run.
bool LoadStateFile(const std::string& path, const std::function<bool(const std::string&)>& decode);

// Replaces the rename that keeps damaged files aside (nullptr: the real one), so
// tests can make it fail.
void SetRenameForTest(int (*rename)(const char*, const char*));

}  // namespace zindrel::core
