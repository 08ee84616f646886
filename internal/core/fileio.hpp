#pragma once
// File helpers shared by the settings record and the persistent stores.
#include <sys/types.h>

#include <cerrno>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zindrel::core {

// Writes bytes to path + ".tmp" (created or truncated with perm), flushes it to
// disk and renames it over path, so readers see the old file or the complete new
// one. The temporary file is left behind when the rename fails. Two writers of one
// path at once would share the temporary file: callers write from one place.
base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t perm);

// Appends bytes to path (created with perm when missing), without syncing.
base::Status AppendFile(const std::string& path, std::string_view bytes, mode_t perm);

// Creates dir and its missing parents with perm; an existing folder is fine.
base::Status MkdirAll(const std::string& dir, mode_t perm);
// The folder part of path ("" when there is none).
std::string DirOf(const std::string& path);

// The whole file. On failure: nullopt, with *err set to the errno (ENOENT when the
// file does not exist) and *why to a readable message.
std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why);
// True for the errors of a file that is not there (also when a parent is no folder).
inline bool FileMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// A store file that exists but cannot be read or decoded is moved aside to
// "<path>.damaged-YYYYMMDD-HHMMSS" (with "-2", "-3"... when taken) before anything
// can overwrite it, and the move is logged with the reason. Returns the new name,
// or nullopt when the move failed (also logged).
std::optional<std::string> KeepDamaged(const std::string& path, std::string_view reason);

// Reads a JSON state file and hands its text to decode, which returns false when
// the text does not parse or decode. True when decode accepted it. A missing file
// is not decoded; one that cannot be read, or that decode refuses, is kept aside
// (but not an empty one: it holds nothing worth keeping).
bool LoadStateFile(const std::string& path, const std::function<bool(std::string_view)>& decode);

}  // namespace zindrel::core
