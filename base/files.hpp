#pragma once
// Opening files in folders the user can write. Whoever can write there can leave a
// FIFO (whose open and reads wait for a writer that never comes), a link to a device
// such as /dev/zero (which never ends), a socket or a folder where a file is expected.
// Every such file is opened here: only a regular file, or a link to one, is opened,
// without ever blocking, and read up to a bound the caller gives.
//
// Whoever can write there can also leave a symbolic link where the program makes,
// truncates, renames or removes a file of its own, so that the change lands on a
// file elsewhere (~/.bashrc). What the program changes in such a folder is never
// reached through a link: files are made exclusively (O_EXCL | O_NOFOLLOW), replaced
// whole by WriteFileAtomic, and renamed or removed by name, never through what a
// link leads to. Only a file the user chose (a save dialog), or a state file this
// run read through its link and decoded, is written where a link leads.
//
// A folder on the way can be swapped for a link too, between a look and the change
// it decides. So every change is made from the folder held open (see Folder): what
// is looked at and what is made, renamed or removed are in the same folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// to change what is there.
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

// Removes the name path: a link is removed itself, never the file it leads to; a
// name already gone is fine, a folder is refused.
FileResult<void> RemoveName(const std::string& path);
// Removes path only while it names the file made (one this process created, of any
// kind, whose name someone else may have taken over since).
FileResult<void> RemoveIfSame(const std::string& path, FileID made);
// Renames from over to only while from names the file made. A link at to is
// replaced, never followed.
//
// What holds: the name is looked at, then renamed or removed, in the folder held
// open, by name, and neither call ever opens, follows or changes what a link leads
// to, so nothing outside the folder is reached. A link or another file is refused
// when it is at the name at the look; but one swapped in between the look and the
// rename (or removal) is what moves (or goes): RenameIfSame then leaves that link
// or file at to, in this folder, and RemoveIfSame removes that name (a link as a
// link, a file with another name keeping it). Only whoever can write the folder can
// make that swap, and what they get is a name of theirs in it.
FileResult<void> RenameIfSame(const std::string& from, const std::string& to, FileID made);

// Creates path as a new regular file with mode (less the umask): a regular file or
// a link that has the name already (a leftover of an earlier run, a link someone
// left) is removed first as a name, and the create is exclusive, so a link put
// there meanwhile is never followed. Anything else there (a FIFO, a folder) is
// refused with EINVAL and left as it is.
// st, when given, receives the new file's status.
FileResult<FileHandle> CreateFresh(const std::string& path, int flags, mode_t mode, struct stat* st = nullptr);

// The folder part of path ("" when there is none, "/" for a file at the root).
std::string FolderOf(const std::string& path);
// The last part of path: the name the folder FolderOf(path) holds it by.
std::string NameOf(const std::string& path);
// Creates dir and its missing parents with perm; an existing folder, or a link to
// one, is fine.
FileResult<void> MakeFolders(const std::string& dir, mode_t perm);

// The file that path names once symbolic links in its last part are followed: path
// itself when it is no link or does not exist. A link to a file not there yet leads
// to that file when its folder exists. A loop of links (ELOOP), or a link into a
// folder that is not there (ENOENT), is an error naming path.
FileResult<std::string> FollowLinks(const std::string& path);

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

// How WriteFileAtomic treats a symbolic link at the path it replaces.
enum class AtLink {
  // The program's own file: the link itself is replaced by the new file, and what it
  // leads to is never opened, read or changed.
  Replace,
  // A file the user chose, or a state file this run read through the link and
  // decoded: the file the link leads to is replaced (by a temporary file beside it)
  // and the link stays, but only while the link still leads to the very file given
  // as AtomicWrite::leadsTo. A link that leads anywhere else (put there, or made to
  // lead elsewhere, since that file was read; to nothing; in a loop) is replaced as a
  // name, as with Replace, and nothing it leads to is made or changed. Without
  // leadsTo the write is refused (EINVAL): no link is followed unchecked.
  Follow,
};

class HeldFolder;
class Level;

struct AtomicWrite {
  // A new file's permission bits.
  mode_t perm = 0600;
  AtLink link = AtLink::Replace;
  // With AtLink::Follow: the file a link at the path must lead to for it to be
  // written through (see AtLink::Follow).
  std::optional<FileID> leadsTo;
  // Whether a file replaced keeps its permission bits, and its owner and group where
  // the process may set them (otherwise the new file has perm).
  bool keepMode = true;
  // Whether perm is narrowed by the process's umask.
  bool umask = true;
  // The temporary file's name for the target (null: "<target>.tmp-<16 hex digits>")
  // and how many names are tried before giving up with EEXIST.
  std::function<std::string(const std::string& target)> tempName;
  int attempts = 100;
  // The most bytes the new file may hold: the reader's bound, so that nothing is
  // written that the program would refuse to read back. More fails with EFBIG before
  // anything replaces the file, which stays as it was.
  std::size_t max = SIZE_MAX;
  // How a link at the folder holding the path is treated (a followed link's own
  // file is in whatever folder the link leads to).
  FolderLinks folder = FolderLinks::Follow;
  // The folder the path's folder is held to (see HeldFolder): the write is made in
  // the folder it gives, never in another folder put in its place; when it refuses,
  // nothing is written (ESTALE). Null: the folder at the path now.
  HeldFolder* held = nullptr;
  // The level the path's folder is reached by from the root (see base/root.hpp):
  // the write is made in the folder its Use gives, by the path's last part; when it
  // refuses, nothing is written (ESTALE).
  Level* in = nullptr;
};

// Fills the new file, open for writing as fd.
using FillFile = std::function<FileResult<void>(int fd)>;

// Replaces the file at path whole: a temporary file beside it, created exclusively
// and never through a link, is filled, flushed to disk and renamed over path, so
// readers see the old file or one complete new one, even with several writers at
// once. On any failure the temporary file is removed and path is as it was. Gives
// the identity of the file now in place: where a followed link leads, else at path.
FileResult<FileID> WriteFileAtomic(const std::string& path, const AtomicWrite& how, const FillFile& fill);
FileResult<FileID> WriteFileAtomic(const std::string& path, std::span<const std::string_view> pieces,
                                   const AtomicWrite& how);
FileResult<FileID> WriteFileAtomic(const std::string& path, std::string_view bytes, const AtomicWrite& how);
// The regular file path names now, links followed: what AtomicWrite::leadsTo takes
// for a file the user has just chosen (a save dialog). None when there is no
// regular file there. A state file takes instead the file it read and decoded.
std::optional<FileID> RegularFileAt(const std::string& path);
// A new temporary file for path's replacement, as WriteFileAtomic makes it.
struct TempFile {
  FileHandle file;
  std::string path;
  FileID id;
};
FileResult<TempFile> CreateTempBeside(const std::string& target, const AtomicWrite& how);

// A folder held open. Every function above that changes a file opens the folder
// holding it and works in it by name; this is that folder, for callers that make,
// replace and remove several files in one folder of their own. Whatever is put in
// place of the folder's path, or of a folder on its way, once it is open, nothing
// here reaches the folder put there.
class Folder {
 public:
  // dir ("" for the working folder). With FolderLinks::Refuse a link at dir itself
  // is refused (ELOOP); links on the way to it are followed.
  static FileResult<Folder> Open(const std::string& dir, FolderLinks links = FolderLinks::Follow);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The folder's identity (none when it cannot be looked at).
  std::optional<FileID> ID() const;
  // name (one part, no '/') in this folder, for messages.
  std::string PathOf(std::string_view name) const;

  // As the functions of the same names above, for name in this folder.
  FileResult<FileHandle> OpenFile(const std::string& name, int flags, mode_t mode = 0,
                                  struct stat* st = nullptr) const;
  FileResult<FileHandle> CreateFresh(const std::string& name, int flags, mode_t mode,
                                     struct stat* st = nullptr) const;
  FileResult<std::string> ReadRegular(const std::string& name, const ReadLimits& limits, int flags = 0,
                                      struct stat* st = nullptr) const;
  FileResult<void> RemoveName(const std::string& name) const;
  FileResult<void> RemoveIfSame(const std::string& name, FileID made) const;
  // from and to both in this folder.
  FileResult<void> RenameIfSame(const std::string& from, const std::string& to, FileID made) const;
  FileResult<TempFile> CreateTempBeside(const std::string& name, const AtomicWrite& how) const;
  // The folder name in this folder, made with perm when it is not there, and opened
  // without following a link left at the name (ELOOP).
  FileResult<Folder> MakeFolder(const std::string& name, mode_t perm) const;
  // The folder name in this folder, opened without following a link at the name
  // (ELOOP); ENOENT when there is none.
  FileResult<Folder> OpenFolder(const std::string& name) const;
  // The names this folder holds now, "." and ".." left out, listed through the
  // folder held.
  FileResult<std::vector<std::string>> Names() const;
  // Replaces name whole, as WriteFileAtomic does with AtLink::Replace.
  FileResult<FileID> WriteFileAtomic(const std::string& name, const AtomicWrite& how, const FillFile& fill) const;

 private:
  friend class Level;  // the levels of the root, opened by name (see base/root.hpp)
  Folder(FileHandle fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  FileHandle fd_;
  std::string path_;
};

// The folder a file of the program's was read in, held for the saves that follow.
// Whoever can write the folder holding it can rename it aside and put a link to a
// folder elsewhere in its place, where a save by path would replace a file of the
// same name; and the user may rename it aside or delete it while the program runs.
// Every writer of a state file holds its folder so, made when the file is read (or
// first written), and makes each save (and each removal) in the folder Use gives:
//
//   base::HeldFolder held(base::FolderOf(path));           // at the load
//   ...
//   base::WriteFileAtomic(path, text, {.held = &held});     // each save
//
// Use gives, looking again each time:
//  - the folder held, while it is still the one at the path (a link at the path
//    leading to it, as at the load, included);
//  - once it is gone from the path (deleted, or renamed aside): the real folder now
//    at the path, or one made there anew (perm), looked for by name in the folder
//    that held it at the load; that folder is held from then on;
//  - once the folder holding it is deleted too: that one made anew at its path (or
//    the real folder now there taken, never a link), and this one in it;
//  - nothing else: a link at the path that leads elsewhere (or anywhere, once the
//    folder held is gone), anything but a folder there, or the folder holding it
//    moved from its own path, is refused (ESTALE). The first refusal after a
//    success is logged, once, with the path: the user learns that their changes
//    are not being saved.
// own says how many folders at the end of dir are the program's: with 2 (a folder
// of its own in its data folder, "<data>/dicts"), the folder holding dir is held the
// same way, so a data folder renamed aside is made anew with dir in it. With
// FolderLinks::Refuse a link at dir is never taken, not even at the load (the
// folders holding it follow links as at the load).
// Any thread; one object may serve several writers at once.
class HeldFolder {
 public:
  explicit HeldFolder(std::string dir, FolderLinks links = FolderLinks::Follow, int own = 1);
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  const std::string& path() const { return dir_; }
  FileResult<std::shared_ptr<const Folder>> Use(mode_t perm = 0755);
  // Whether the folder held and the one holding it are both deleted: nothing is
  // left to hold to (a program keeping many may let such go).
  bool Gone();

 private:
  FileResult<std::shared_ptr<const Folder>> find(mode_t perm);
  FileResult<std::shared_ptr<const Folder>> holder(mode_t perm);

  std::string dir_;
  FolderLinks links_;
  std::mutex mu_;
  std::shared_ptr<const Folder> folder_;         // the folder held (none: not there at the load)
  std::shared_ptr<const Folder> fixed_;          // own 1: the folder holding it, which must stay at its path
  std::unique_ptr<HeldFolder> outer_;            // own 2 or more: the folder holding it, held
  bool said_ = false;                            // a refusal logged since the last success
};

// The names of the program's own writers' leftovers beside a file name of its own:
// a temporary file of WriteFileAtomic ("<name>.tmp-<16 hex digits>"), of the
// framework's writer (".<name>.<random>.tmp", see HiddenTempName), and a damaged
// copy kept aside ("<name>.damaged-YYYYMMDD-HHMMSS", "-2", "-3"... when taken).
std::string HiddenTempName(std::string_view name, std::string_view random);
std::string DamagedCopyName(std::string_view name, std::string_view stamp, int n = 1);

// How many damaged copies of one file ClearLeftovers keeps: the newest.
inline constexpr std::size_t kKeptDamagedCopies = 3;

// Clears what saves that never finished (the process killed, the power cut) leave
// in folder: every temporary file named as above, and the damaged copies of each
// file past the newest keepDamaged (by the time in their names, oldest first). With
// only, the damaged copies of that file only, and no temporary file. Only a regular
// file that is no link, has one name (another may be a file of the user's
// elsewhere) and is owned by this user is removed, by name, in the folder held
// open; anything else under such a name, and every other name, stays. A name
// swapped between the look and the removal loses only that name (see RemoveIfSame).
// For start-up, before any writer of the folder runs: a save going on would lose
// its temporary file. Gives how many were removed.
// Removes name from folder, by name, only while it is a regular file that is no
// link, has one name and is owned by this user: the rule ClearLeftovers keeps for
// the program's leftovers. Whether it went.
bool RemoveLeftover(const Folder& folder, const std::string& name);
FileResult<std::size_t> ClearLeftovers(const Folder& folder, std::size_t keepDamaged = kKeptDamagedCopies,
                                       std::string_view only = {});

}  // namespace base
