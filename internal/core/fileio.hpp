#pragma once
// File helpers shared by the settings record and the persistent stores.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files/root.hpp"

namespace zindrel::core {

// How a file function treats a symbolic link at the path it is given.
enum class Links {
  // A file of the user's (the settings, the vocabulary book), which they may keep
  // elsewhere through a link: read and saved where the link leads, so long as what
  // is there decodes (see LoadStateFile).
  Follow,
  // The program's own data (the result caches): a link there is never followed, so
  // nothing it leads to is read, rewritten or deleted.
  Own,
};

// A file of the program's: the folder it is kept in, a level held from the root
// (see base/root.hpp), and its name there. No folder: the file is kept in memory
// only and never written (start-up found no folder for it).
struct Place {
  std::shared_ptr<base::Level> folder;
  std::string name;
  // The file's path, for messages and for the tables kept by path ("" without a
  // folder); never opened.
  std::string path() const { return folder ? folder->PathOf(name) : std::string(); }
  explicit operator bool() const { return folder != nullptr; }
};
// name in folder (none without a folder).
inline Place In(const std::shared_ptr<base::Level>& folder, std::string name) {
  if (!folder) return {};
  return {folder, std::move(name)};
}

// Writes bytes to a new temporary file beside path ("<path>.tmp-<random>", created
// exclusively), flushes it to disk and renames it over path, so readers see the old
// file or one complete new one, even with several writers at once. A new file gets
// perm; one that replaces a file keeps that file's permission bits, and its owner
// and group where the process may set them. With Links::Follow, a link at path is
// written through (the file it leads to is replaced by a temporary file beside it,
// and the link stays) only while it leads to the very file LoadStateFile read
// through it and decoded in this run; any other link (put there or made to lead
// elsewhere since the load, one that led to nothing or to a file missing at the
// load) is replaced as a name, and nothing it leads to is made or changed. With
// Links::Own, a link at path is itself replaced. More than max bytes (the reader's
// bound for the file) are refused with an error before anything is written, so the
// file on disk stays as it was and readable. The temporary file is removed when
// anything fails. A state file that LoadStateFile could not read, held back, or
// found damaged and could not keep aside, is not written over (see
// CheckReplaceable). Every write, append and removal is made in the folder the
// place's level gives (base::Level::Use): never in a folder put in its place, nor
// through a link on the way, and in one made anew by name when the user deleted
// it or renamed it aside.
base::Status writeFileAtomic(const Place& at, std::string_view bytes, mode_t perm, Links links = Links::Follow,
                             std::size_t max = SIZE_MAX);
// The same with the file's bytes given as pieces written one after another.
base::Status writeFileAtomic(const Place& at, std::span<const std::string_view> pieces, mode_t perm,
                             Links links = Links::Follow, std::size_t max = SIZE_MAX);
// The error writeFileAtomic gives for more than max bytes.
extern constinit const base::Sentinel ErrFileTooLarge;

// Whether path may be replaced or deleted: an error while LoadStateFile has held it
// back in this run. A damaged file not yet kept aside is tried again here, and is
// released once it is safe beside the path (or gone).
base::Status CheckReplaceable(const Place& at);

// The file that path names once symbolic links in its last part are followed: path
// itself when it is no link or does not exist. A link to a file not there yet leads
// to that file, when its folder exists. A loop of links, or a link into a folder
// that is not there, is an error naming path.
base::Result<std::string> FollowLinks(const std::string& path);

// Empties the state file at path: a plain file is deleted. Through a link
// (Links::Follow) that still leads to the file LoadStateFile read through it and
// decoded, that file may lie anywhere and is not deleted but saved as empty, the
// text of an empty store, and the link stays; any other link (and with Links::Own
// every link) is itself deleted. Refused for a file this run could not read (see
// CheckReplaceable); a file already gone is fine.
base::Status RemoveStateFile(const Place& at, Links links, std::string_view empty = {});

// Appends bytes to path (created with perm when missing), without syncing; anything
// but a regular file is refused, a symbolic link too, and a file with another name
// besides path (a hard link, which may be a file of the user's elsewhere): only the
// program's own files are appended to, see Links::Own. Such a file is left as it
// is and the error is ErrNotOwnFile, so that the caller can replace the name whole.
// When the file's last byte is not a line feed (a line cut short), one is written
// first.
base::Status AppendFile(const Place& at, std::string_view bytes, mode_t perm);
// The error AppendFile gives for a link or a second name at the path.
extern constinit const base::Sentinel ErrNotOwnFile;

// The folder part of path ("" when there is none).
std::string DirOf(const std::string& path);

// The most each kind of state file is read, whole into memory: a larger file, or one
// that grows past it while read (a link to a file of /proc that reads without end),
// is refused as unreadable, kept and not written over (see LoadStateFile), so what a
// file costs at start-up follows what its kind can hold, not what the file claims.
//
// The settings record holds a few choices, names and keys: about 1 KB. A thousand
// times that is still no settings record, and is read at once.
inline constexpr std::size_t kMaxSettingsFile = std::size_t{1} << 20;
// The vocabulary book grows with use, to about 100 MB after years of daily lookups;
// two and a half times that leaves room for a heavy reader, while a file that claims
// more, or a link to one that reads without end, costs start-up a few seconds at
// most rather than a minute and gigabytes.
inline constexpr std::size_t kMaxBookFile = std::size_t{256} << 20;
// A result cache keeps at most one and a half times its limit in lines (7,500 for the
// 5,000 model explanations), each a few KB of text: 128 MiB is room for lines of
// 16 KB, several times the longest answer. What is past it is only a cache.
inline constexpr std::size_t kMaxCacheFile = std::size_t{128} << 20;
// The most ReadWholeFile reads when the caller names no bound of its own: the
// largest of the state files' bounds.
inline constexpr std::size_t kMaxReadFile = kMaxBookFile;

// The whole regular file (or the one a link leads to), read into a buffer of its size, with at least 64 bytes of spare
// capacity after the text (so that simdjson parses it in place). On failure:
// nullopt, with *err set to the errno (ENOENT when the file does not exist; EINVAL
// for anything but a regular file, such as a FIFO, a device, a socket or a folder,
// which is never opened for long nor read; EFBIG past max) and *why to a
// readable message naming path. Never blocks on a FIFO.
// read, when given, receives the identity of the file read (where a link led).
std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why,
                                         std::size_t max = kMaxReadFile, base::FileID* read = nullptr);
// Asks for huge pages under the whole 2 MiB blocks of [p, p + n), memory that has
// not been touched yet and is about to be filled: a large buffer then costs one
// page fault per 2 MiB rather than per 4 KiB. Only advice; nothing if refused.
void AdviseHugePages(void* p, std::size_t n);
// True for the errors of a file that is not there (also when a parent is no folder).
inline bool FileMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// A store file that exists but cannot be read or decoded is moved aside to
// "<path>.damaged-YYYYMMDD-HHMMSS" (with "-2", "-3"... when taken) before anything
// can overwrite it, and the move is logged with the reason. Returns the new name,
// or nullopt when the move failed (also logged). A symbolic link at path is not
// moved, nor is the file it leads to: that file is not the program's to move. With
// read, only that file (the one read and found damaged) is moved.
std::optional<std::string> KeepDamaged(const Place& at, std::string_view reason,
                                       std::optional<base::FileID> read = std::nullopt);

// How LoadStateFile found a state file.
enum class StateLoad {
  Loaded,      // decode accepted its text
  Missing,     // not there
  Unreadable,  // there, but not read (see ReadWholeFile), or behind a link and not
               // decoded: kept, not written over
  Damaged,     // read, and decode refused it: kept aside (or held until it can be)
};

// Reads a JSON state file and hands its text to decode, which returns false when
// the text does not parse or decode. A missing file
// is not decoded. One that decode refuses is kept aside (but not an empty one: it
// holds nothing worth keeping); when that fails, writes to the path retry it and
// are refused until it succeeds. One that cannot be read stays where it is and is
// not written over in this run. A link whose file does not decode leads to a file
// that may not be the program's at all (a link made by mistake, or by someone
// else): it is logged with both paths, and neither it nor that file is moved or
// written in this run (Unreadable). With Links::Own a link at path is not read at
// all, and held the same way. max bounds the read (see ReadWholeFile): past it the
// file is Unreadable.
StateLoad LoadStateFile(const Place& at, const std::function<bool(const std::string&)>& decode,
                        Links links = Links::Follow, std::size_t max = kMaxReadFile);

// The folders in the data folder where the program keeps files of its own.
inline constexpr const char* kOwnFolders[] = {"cache", "dicts"};

// At start-up, before any file in them is written: clears the leftovers of saves
// that never finished from the data folder and the program's own folders in it
// (see base::ClearLeftovers: temporary files, damaged copies past the newest few).
// A folder that is not there is fine; anything else is logged.
void ClearLeftovers(const std::shared_ptr<base::Level>& data);

// Tests: rename stands in for the move that keeps damaged files aside (nullptr:
// the real one), so that it can be made to fail.
void SetRenameForTest(int (*rename)(const char*, const char*));

}  // namespace zindrel::core
