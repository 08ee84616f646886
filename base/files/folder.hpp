#pragma once
// A folder held open, and what is made, renamed and removed in it.
//
// Whoever can write a folder can leave a symbolic link at a name the program makes,
// renames or removes, so that the change lands on a file elsewhere: every change
// here is made by name, never through what a link leads to. A folder on the way can
// be swapped for a link too, between a look and the change it decides. So every
// change is made from the folder held open (see Folder): what is looked at and what
// is made, renamed or removed are in the same folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/open.hpp"
#include "base/files/replace.hpp"

namespace base {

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

// The file that path names once symbolic links in its last part are followed: path
// itself when it is no link or does not exist. A link to a file not there yet leads
// to that file when its folder exists. A loop of links (ELOOP), or a link into a
// folder that is not there (ENOENT), is an error naming path.
FileResult<std::string> FollowLinks(const std::string& path);
// path with every link on the way followed and "." and ".." taken away (realpath):
// where a file the program runs from really is. Looks, opens nothing.
FileResult<std::string> ResolvedPath(const std::string& path);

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
  // The same for a folder made now and never one that was there: EEXIST when
  // anything is at the name.
  FileResult<Folder> MakeNewFolder(const std::string& name, mode_t perm) const;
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

// Removes name in dir with everything below it. No link is followed: a link is
// removed as a name, and each folder below is opened without following one and
// emptied by name, so nothing outside dir is reached whatever the tree holds. With
// only, name is removed only while it is still that file (ESTALE otherwise).
// Stops at the first error.
FileResult<void> RemoveAll(const Folder& dir, const std::string& name, std::optional<FileID> only = std::nullopt);
// Removes everything in folder, the folder itself staying, as RemoveAll does. It
// goes down one folder at a time and back up through "..", which must be the folder
// it came down from: a folder moved elsewhere meanwhile (renamed out of the tree)
// never leads the removal into the folder it now sits in (ESTALE).
FileResult<void> RemoveContents(const Folder& folder);

// Trades the places of name a in folder da and name b in folder db in one step; a
// file system that cannot fails with EINVAL, ENOSYS or ENOTSUP. Neither name is
// followed where it is a link.
FileResult<void> ExchangeNames(const Folder& da, const std::string& a, const Folder& db, const std::string& b);
// Renames from in folder, while it names the file made, to to only while nothing
// has that name: anything there, a link included, put there at any moment, stays
// and the rename fails with EEXIST. A file system that cannot fails with EINVAL,
// ENOSYS or ENOTSUP.
FileResult<void> RenameIfFree(const Folder& folder, const std::string& from, const std::string& to, FileID made);
// Trades the places of from in folder, while it names the file made, and to, in
// one step, as ExchangeNames does: whatever is at to (ENOENT when nothing is) is
// then at from, to be looked at there.
FileResult<void> ExchangeIfSame(const Folder& folder, const std::string& from, const std::string& to, FileID made);
// Renames from in folder df to to in folder dt, whatever kind of file it is (a link
// moves as a link); what is at to is replaced as rename(2) does.
FileResult<void> RenameName(const Folder& df, const std::string& from, const Folder& dt, const std::string& to);

// name numbered: "stem (n)ext", the extension from its last '.' on ("a.tar.gz":
// "a.tar (2).gz"; ".profile": " (2).profile").
std::string NumberedName(std::string_view name, unsigned long long n);
// Renames from in folder, while it names the file made, to to only while nothing
// has that name: a name taken (by anything, a link included, put there at any
// moment) is never replaced, and the next free NumberedName(to, 2, 3, ...) is taken
// instead. Gives the name taken. For a file of the program's given a name of its
// own choosing beside the user's files (a download's proposed name).
FileResult<std::string> RenameToFreeName(const Folder& folder, const std::string& from, const std::string& to,
                                         FileID made);

// A folder of this run made in a folder held open, held open itself: whatever is
// later put at its name, every step works in this folder by name.
struct OwnFolder {
  Folder folder;
  std::string name;
  FileID id;
};
// How many random characters follow the prefix of an OwnFolder's name.
inline constexpr std::size_t kOwnFolderSuffix = 6;
// A new folder prefix + kOwnFolderSuffix random letters and digits in parent, made
// exclusively with mode and opened by name without following a link. Whoever can
// write parent can put another folder at the name between the two, so it must be an
// empty folder of this user. The error names the prefix with "*" where the random
// part goes.
FileResult<OwnFolder> MakeOwnFolder(const Folder& parent, const std::string& prefix, mode_t mode);
// Whether name is one MakeOwnFolder makes with prefix.
bool IsOwnFolderName(std::string_view name, std::string_view prefix);

}  // namespace base
