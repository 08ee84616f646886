/*
 * Makes, opens, lists, renames and removes folders and the names in them, working from a folder
 * held open by descriptor so that a path swapped later leads nowhere else. The forms that take a
 * whole path split it with FolderOf and NameOf, open the folder, and then work on the one name in
 * it. Operations bound to a file made earlier first compare the FileID at the name with the one
 * the caller kept, and fail with ESTALE when it differs. Removing a tree walks it on descriptors,
 * and a temporary folder of the program's own is made under a random name and checked once opened.
 */
#include "base/files/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files/inside.hpp"
#include "base/log.hpp"

namespace base {

using door::NotRegular;
using door::SysError;

// The system calls below would walk a name holding a slash out of the folder, so methods check the
// name here before using it; "file/x", for one, gives EINVAL.
FileResult<void> door::OneNameIn(const Folder& in, const std::string& name) {
  if (!OneName(name))
    return std::unexpected(FileError{EINVAL, fmt::format("{}: not a file's name in {}", name, in.path())});
  return {};
}

namespace {

// The folder name in at (AT_FDCWD: a path), opened; with refuse, a link at name is
// refused (ELOOP) rather than followed.
FileResult<FileHandle> openFolderAt(int at, const char* name, const std::string& path, bool refuse) {
  // O_DIRECTORY makes the open fail on anything but a folder, so a FIFO at the name cannot make it
  // wait.
  FileHandle fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0)));
  if (fd.get() >= 0) return fd;
  // Kept now, since the fstatat below may overwrite errno.
  const int err = errno;
  // O_NOFOLLOW on a link to a folder fails with ELOOP, or ENOTDIR with O_DIRECTORY.
  struct stat st {};
  // ENOTDIR also comes from a plain file at the name, so only a look that finds a link turns it
  // into ELOOP; a plain file is still reported as ENOTDIR.
  if (refuse && (err == ELOOP || (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(st.st_mode))))
    return std::unexpected(FileError{ELOOP, fmt::format("{}: a link where the program's own folder belongs", path)});
  return std::unexpected(SysError("open", path, err));
}

}  // namespace

FileResult<Folder> Folder::Open(const std::string& dir, FolderLinks links) {
  // FolderOf gives "" for a bare name, which means the working directory. The empty dir is still
  // what the Folder keeps as its path, so errors show the bare name and not "./name".
  auto fd = openFolderAt(AT_FDCWD, dir.empty() ? "." : dir.c_str(), dir, links == FolderLinks::Refuse);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return Folder(std::move(*fd), dir);
}

// A folder already there is taken as it is, and perm applies only to one made here.
FileResult<Folder> Folder::MakeFolder(const std::string& name, mode_t perm) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = PathOf(name);
  // Someone else may have made it meanwhile: what is there is looked at on opening.
  if (::mkdirat(fd(), name.c_str(), perm) != 0 && errno != EEXIST)
    return std::unexpected(SysError("mkdir", path, errno));
  // After EEXIST the name may be a file or a link; the open fails on either, so only a real folder
  // is returned.
  return OpenFolder(name);
}

// Unlike MakeFolder, a name already taken is an error (EEXIST), so on success the mkdirat here
// made a folder.
FileResult<Folder> Folder::MakeNewFolder(const std::string& name, mode_t perm) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  if (::mkdirat(fd(), name.c_str(), perm) != 0) return std::unexpected(SysError("mkdir", PathOf(name), errno));
  return OpenFolder(name);
}

FileResult<Folder> Folder::OpenFolder(const std::string& name) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = PathOf(name);
  // A link at the name is refused, since following it would leave the folder held.
  auto sub = openFolderAt(fd(), name.c_str(), path, true);
  if (!sub) return std::unexpected(std::move(sub.error()));
  return Folder(std::move(*sub), path);
}

// Read from the descriptor, so it stays the identity of the folder held even after its path is
// renamed or replaced.
std::optional<FileID> Folder::ID() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return std::nullopt;
  return IDOf(st);
}

// With path "" the name stands alone, "/" and "a" give "/a", and "/d" and "a" give "/d/a".
std::string Folder::PathOf(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  return path_.back() == '/' ? fmt::format("{}{}", path_, name) : fmt::format("{}/{}", path_, name);
}

// A name already gone counts as removed. With no flag given to unlinkat a folder is not removed
// but reported as an error.
FileResult<void> Folder::RemoveName(const std::string& name) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return ok;
  // Never follows a link: the link goes, what it leads to stays.
  if (::unlinkat(fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(SysError("remove", PathOf(name), errno));
  return {};
}

FileResult<void> RemoveName(const std::string& path) {
  auto folder = Folder::Open(FolderOf(path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->RemoveName(NameOf(path));
}

namespace {

// Whether name in folder still names the file made, looked at without following a
// link. The helpers here make no links, and a link put there may have the inode
// number of the file removed to make room for it, so a link is never the file made.
FileResult<void> StillMade(std::string_view op, const Folder& folder, const std::string& name, FileID made) {
  // Callers run this just before their own rename or removal. A missing name keeps its ENOENT,
  // apart from the ESTALE of a different file, because RemoveIfSame treats the two differently.
  if (auto ok = door::OneNameIn(folder, name); !ok) return ok;
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(SysError(op, folder.PathOf(name), errno));
  if (S_ISLNK(st.st_mode) || IDOf(st) != made)
    return std::unexpected(
        FileError{ESTALE, fmt::format("{} {}: no longer the file this process made", op, folder.PathOf(name))});
  return {};
}

// A plain rename: a file already at toName is replaced in one step. Across two file systems it
// fails with EXDEV, as nothing is copied.
FileResult<void> renameIfSame(const Folder& from, const std::string& fromName, const Folder& to,
                              const std::string& toName, FileID made) {
  if (auto same = StillMade("rename", from, fromName, made); !same) return same;
  if (auto ok = door::OneNameIn(to, toName); !ok) return ok;
  if (::renameat(from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0)
    return std::unexpected(FileError{
        errno, fmt::format("rename {} {}: {}", from.PathOf(fromName), to.PathOf(toName), std::strerror(errno))});
  return {};
}

}  // namespace

FileResult<void> Folder::RemoveIfSame(const std::string& name, FileID made) const {
  if (auto same = StillMade("remove", *this, name, made); !same) {
    // The file is already gone, which is what the caller wanted. ESTALE is passed on, and what
    // stands there now stays.
    if (same.error().code == ENOENT) return {};
    return same;
  }
  return RemoveName(name);
}

FileResult<void> RemoveIfSame(const std::string& path, FileID made) {
  auto folder = Folder::Open(FolderOf(path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->RemoveIfSame(NameOf(path), made);
}

FileResult<void> Folder::RenameIfSame(const std::string& from, const std::string& to, FileID made) const {
  return renameIfSame(*this, from, *this, to, made);
}

FileResult<void> RenameIfSame(const std::string& from, const std::string& to, FileID made) {
  auto fromFolder = Folder::Open(FolderOf(from));
  if (!fromFolder) return std::unexpected(std::move(fromFolder.error()));
  // One descriptor then serves both names, so they are sure to be in the same folder. The
  // comparison is of text only: two spellings of one folder are opened twice, which works as well.
  if (FolderOf(to) == FolderOf(from)) return fromFolder->RenameIfSame(NameOf(from), NameOf(to), made);
  auto toFolder = Folder::Open(FolderOf(to));
  if (!toFolder) return std::unexpected(std::move(toFolder.error()));
  return renameIfSame(*fromFolder, NameOf(from), *toFolder, NameOf(to), made);
}

// A regular file or a link at the name makes way for the new file; a folder, FIFO or device is
// refused and left there. When the look itself fails, the removal that follows meets the same name
// and reports what is wrong, or goes on if nothing is there.
FileResult<FileHandle> Folder::CreateFresh(const std::string& name, int flags, mode_t mode, struct stat* st) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  struct stat there {};
  if (::fstatat(fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode) &&
      !S_ISLNK(there.st_mode))
    return std::unexpected(NotRegular(PathOf(name)));
  if (auto gone = RemoveName(name); !gone) return std::unexpected(gone.error());
  // O_EXCL makes the open fail if something took the name again after the removal, rather than
  // open a file this call did not make.
  return OpenFile(name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, st);
}

FileResult<FileHandle> CreateFresh(const std::string& path, int flags, mode_t mode, struct stat* st) {
  auto folder = Folder::Open(FolderOf(path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->CreateFresh(NameOf(path), flags, mode, st);
}

// "/a/b" gives "b", a bare "b" gives itself, and "a/" gives "".
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b" gives "a", "/b" gives "/" so that the root is not lost, and "b" gives "", which
// Folder::Open takes as the working directory.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows links at the last part of the path only, one at a time, and returns the path where they
// end. Links among the folders on the way stay in the text; ResolvedPath is the one that resolves
// those.
FileResult<std::string> FollowLinks(const std::string& path) {
  // As many links in a row as the system itself follows before it calls it a loop.
  constexpr int kMaxLinks = 40;
  std::string cur = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(SysError("lstat", cur, errno));
      // The path given is itself missing, with no link followed: returned as it is, for a caller
      // about to create it.
      if (hops == 0) return cur;
      // A link to a file not made yet: made where the link leads, so long as that
      // folder exists (nothing is created outside the folders the user made).
      struct stat dir {};
      const std::string folder = FolderOf(cur);
      if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return std::unexpected(
            FileError{ENOENT, fmt::format("{}: a link to {}, in a folder that is not there", path, cur)});
      return cur;
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    // Links met at hops 0 to 39 are followed, 40 in all; a 41st ends here.
    if (hops >= kMaxLinks) return std::unexpected(FileError{ELOOP, fmt::format("{}: a loop of links", path)});
    // The extra byte shows a link that grew after the lstat: with a size of 10 the buffer holds
    // 11, and readlink filling all 11 means the text may be cut short. Some links, as in /proc,
    // report size 0, and those get 256 bytes.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(SysError("readlink", cur, errno));
    if (static_cast<std::size_t>(n) >= target.size())
      return std::unexpected(FileError{EAGAIN, fmt::format("readlink {}: the link changed while read", cur)});
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return std::unexpected(FileError{ENOENT, fmt::format("{}: an empty link", cur)});
    // A relative target counts from the folder of the link, not from the working directory:
    // "/a/link" leading to "b" becomes "/a/b".
    if (target.front() != '/') {
      const std::string folder = FolderOf(cur);
      if (!folder.empty()) target = (folder == "/" ? folder : folder + "/") + target;
    }
    cur = std::move(target);
  }
}

FileResult<std::string> ResolvedPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, so it has to be released with free.
  // Every part of the path must exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(SysError("resolve", path, errno));
  return std::string(real.get());
}

FileResult<std::vector<std::string>> Folder::Names() const {
  // Listed through a descriptor of its own on the folder held.
  FileHandle listing(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return std::unexpected(SysError("open", path(), errno));
  // The stream takes over the descriptor only on success. Until then listing closes it; afterwards
  // closedir does, hence the release below, without which it would be closed twice.
  DIR* d = ::fdopendir(listing.get());
  if (!d) return std::unexpected(SysError("open", path(), errno));
  (void)listing.release();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

namespace {

// renameat2's flags, or macOS's renameatx_np's of the same meaning.
#ifdef __APPLE__
constexpr unsigned kNoReplace = RENAME_EXCL, kExchange = RENAME_SWAP;
#else
// The first makes the rename fail with EEXIST when the target name is taken; the second swaps two
// names in one step, and both must exist.
constexpr unsigned kNoReplace = RENAME_NOREPLACE, kExchange = RENAME_EXCHANGE;
#endif

int renameFlagged(int df, const std::string& from, int dt, const std::string& to, unsigned flags) {
#ifdef __APPLE__
  return ::renameatx_np(df, from.c_str(), dt, to.c_str(), flags);
#else
  return ::renameat2(df, from.c_str(), dt, to.c_str(), flags);
#endif
}

// The code is an argument so that errno is read at the call, before building the message can
// change it.
FileError renameError(std::string_view op, const Folder& df, const std::string& from, const Folder& dt,
                      const std::string& to, int code) {
  return FileError{code, fmt::format("{} {} {}: {}", op, df.PathOf(from), dt.PathOf(to), std::strerror(code))};
}

}  // namespace

// Swaps whatever the two names hold, with no check of identity; ExchangeIfSame is the form that
// checks.
FileResult<void> ExchangeNames(const Folder& da, const std::string& a, const Folder& db, const std::string& b) {
  if (auto ok = door::OneNameIn(da, a); !ok) return ok;
  if (auto ok = door::OneNameIn(db, b); !ok) return ok;
  if (renameFlagged(da.fd(), a, db.fd(), b, kExchange) != 0)
    return std::unexpected(renameError("exchange", da, a, db, b, errno));
  return {};
}

namespace {

// The flagged rename of from, still the file made, to to in one folder.
FileResult<void> renameMadeFlagged(const char* op, unsigned flag, const Folder& folder, const std::string& from,
                                   const std::string& to, FileID made) {
  // Only from is checked against made; what stands at to is left to the flag.
  if (auto same = StillMade(op, folder, from, made); !same) return same;
  if (auto ok = door::OneNameIn(folder, to); !ok) return ok;
  if (renameFlagged(folder.fd(), from, folder.fd(), to, flag) != 0)
    return std::unexpected(renameError(op, folder, from, folder, to, errno));
  return {};
}

}  // namespace

// The system itself checks that to is free as part of the rename, so no file put there at the last
// moment is overwritten. RenameToFreeName relies on the EEXIST this gives.
FileResult<void> RenameIfFree(const Folder& folder, const std::string& from, const std::string& to, FileID made) {
  return renameMadeFlagged("rename", kNoReplace, folder, from, to, made);
}

// Afterwards the file made is at to, and what was at to is at from, where the caller can still
// reach it.
FileResult<void> ExchangeIfSame(const Folder& folder, const std::string& from, const std::string& to, FileID made) {
  return renameMadeFlagged("exchange", kExchange, folder, from, to, made);
}

// Moves whatever stands at from, unchecked, and replaces a file at to.
FileResult<void> RenameName(const Folder& df, const std::string& from, const Folder& dt, const std::string& to) {
  if (auto ok = door::OneNameIn(df, from); !ok) return ok;
  if (auto ok = door::OneNameIn(dt, to); !ok) return ok;
  if (::renameat(df.fd(), from.c_str(), dt.fd(), to.c_str()) != 0)
    return std::unexpected(
        FileError{errno, fmt::format("rename {} {}: {}", df.PathOf(from), dt.PathOf(to), std::strerror(errno))});
  return {};
}

std::string NumberedName(std::string_view name, unsigned long long n) {
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = dot == std::string_view::npos ? name.size() : dot;
  return fmt::format("{} ({}){}", name.substr(0, cut), n, name.substr(cut));
}

FileResult<std::string> RenameToFreeName(const Folder& folder, const std::string& from, const std::string& to,
                                         FileID made) {
  std::string name = to;
  for (unsigned long long n = 2;; ++n) {
    auto put = RenameIfFree(folder, from, name, made);
    if (put) return name;
    // Only a taken name is worth another try. The names tried are to itself and then numbers 2 to
    // 101; when n is 102 the name just tried was number 101, and its EEXIST is returned.
    if (put.error().code != EEXIST || n > 101) return std::unexpected(std::move(put.error()));
    // Built from to and not from the last name tried, so the numbers do not pile up as "a (2)
    // (3)".
    name = NumberedName(to, n);
  }
}

namespace {

// The identity of the open file fd; none when it cannot be looked at.
std::optional<FileID> idOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IDOf(st);
}

// The first folder in the open folder fd, once every other entry met before it has
// been removed: "" when fd holds nothing else.
FileResult<std::string> nextFolder(int fd, const std::string& shown) {
  // closedir closes the descriptor its stream was given, and the caller still needs fd, so the
  // stream gets a copy.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(SysError("open", shown, errno));
  DIR* d = ::fdopendir(copy);
  if (!d) {
    const int err = errno;
    ::close(copy);
    return std::unexpected(SysError("open", shown, err));
  }
  ::rewinddir(d);  // the copy shares fd's place in the listing, left at the end by an earlier pass
  std::string found;
  FileResult<void> st;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat s {};
    if (::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
      // Someone else removed the entry since it was listed, which is as good as removing it here.
      if (errno == ENOENT) continue;
      st = std::unexpected(SysError("stat", shown + "/" + std::string(n), errno));
      break;
    }
    // The pass stops at the first folder; the caller empties and removes that one, then lists this
    // folder again from the start.
    if (S_ISDIR(s.st_mode)) {
      found = n;
      break;
    }
    // A link goes as a name; what it leads to is never looked at.
    if (::unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
      st = std::unexpected(SysError("remove", shown + "/" + std::string(n), errno));
      break;
    }
  }
  ::closedir(d);
  if (!st) return std::unexpected(std::move(st.error()));
  return found;
}

// Everything in the open folder top (shown in errors), the folder itself staying.
FileResult<void> removeContents(int top, const std::string& shown) {
  // Down into each folder and back up through "..", checked to be the folder come
  // down from: one descriptor open at a time however deep the tree.
  struct level {
    // The folder left behind on the way down; name is the folder in it that was entered.
    FileID id;
    std::string name;
  };
  std::vector<level> up;
  // A copy, because cur is replaced on the way and closes what it held, while top belongs to the
  // caller.
  FileHandle cur(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return std::unexpected(SysError("open", shown, errno));
  std::string path = shown;
  for (;;) {
    auto next = nextFolder(cur.get(), path);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!next->empty()) {
      const auto id = idOf(cur.get());
      // If the folder was swapped for a link since the listing, O_NOFOLLOW makes this fail instead
      // of emptying what the link leads to.
      FileHandle sub(::openat(cur.get(), next->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0 || !id) return std::unexpected(SysError("open", path + "/" + *next, errno));
      up.push_back({*id, *next});
      path += "/" + *next;
      cur = std::move(sub);
      continue;
    }
    // Nothing is left here and there is no folder to go back to, so this is top, now empty.
    if (up.empty()) return {};
    const level l = std::move(up.back());
    up.pop_back();
    door::AfterLook(path + "/..");
    // Takes the last name and its slash off the shown path: "/t/a/b" less "b" is "/t/a".
    path.resize(path.size() - l.name.size() - 1);
    FileHandle parent(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder moved elsewhere during the walk has another parent behind its "..". Without this
    // comparison the walk would go on deleting in that other folder.
    if (parent.get() < 0 || idOf(parent.get()) != l.id)
      return std::unexpected(SysError("remove", path + "/" + l.name, ESTALE));
    // AT_REMOVEDIR takes an empty folder only, so a file or link put at the name meanwhile makes
    // this fail and is not removed.
    if (::unlinkat(parent.get(), l.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return std::unexpected(SysError("remove", path + "/" + l.name, errno));
    cur = std::move(parent);
  }
}

}  // namespace

FileResult<void> RemoveContents(const Folder& folder) { return removeContents(folder.fd(), folder.path()); }

// Removes a file, a link as a name, or a folder with all it holds; a missing name is success. With
// only given, nothing is touched unless the name still holds that very file or folder.
FileResult<void> RemoveAll(const Folder& dir, const std::string& name, std::optional<FileID> only) {
  const std::string shown = dir.PathOf(name);
  if (!door::OneName(name)) return std::unexpected(SysError("remove", shown, EINVAL));
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(SysError("remove", shown, errno));
  }
  auto stale = [&] {
    return std::unexpected(FileError{ESTALE, fmt::format("remove {}: no longer the file this process made", shown)});
  };
  if (only && (S_ISLNK(st.st_mode) || IDOf(st) != *only)) return FileResult<void>(stale());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(SysError("remove", shown, errno));
    return {};
  }
  FileHandle fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open", shown, errno));
  // The name may have been given to another folder between the look and the open, and the contents
  // of that one must not be removed.
  if (idOf(fd.get()) != IDOf(st)) return FileResult<void>(stale());
  if (auto emptied = removeContents(fd.get(), shown); !emptied) return emptied;
  // Only an empty folder goes by this name; a link or a file put there stays.
  if (::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(SysError("remove", shown, errno));
  return {};
}

namespace {

// 62 characters, with no dot or slash among them, so the suffix cannot make a name lead out of the
// folder.
constexpr std::string_view kOwnSuffixChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

// Judges the spelling alone, not who made the folder or whether it exists. The exact length is
// asked for, so a longer name with the same prefix does not match.
bool IsOwnFolderName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kOwnFolderSuffix && name.starts_with(prefix) &&
         name.substr(prefix.size()).find_first_not_of(kOwnSuffixChars) == std::string_view::npos;
}

// Only a name already taken leads to another try, up to 100 of them; any other failure ends it at
// once.
FileResult<OwnFolder> MakeOwnFolder(const Folder& parent, const std::string& prefix, mode_t mode) {
  const std::string pattern = parent.PathOf(prefix + "*");
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix;
    std::uint64_t bits = door::RandomBits();
    // Reads the number as base-62 digits, lowest first: 125 is 2 * 62 + 1, so it begins with "B"
    // and then "C".
    for (std::size_t k = 0; k < kOwnFolderSuffix; ++k, bits /= kOwnSuffixChars.size())
      name += kOwnSuffixChars[bits % kOwnSuffixChars.size()];
    // The suffix adds only letters and digits, so a refusal here comes from the prefix, such as
    // one with a slash in it.
    if (!door::OneName(name))
      return std::unexpected(FileError{EINVAL, fmt::format("mkdirtemp {}: not a name in the folder", pattern)});
    if (::mkdirat(parent.fd(), name.c_str(), mode) != 0) {
      const int err = errno;
      if (err == EEXIST) continue;
      return std::unexpected(FileError{err, fmt::format("mkdirtemp {}: {}", pattern, std::strerror(err))});
    }
    auto folder = parent.OpenFolder(name);
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct stat st {};
    auto names = folder->Names();
    // Between the mkdirat and the open the name can be given to another folder. One just made
    // belongs to the effective user and is empty, so a folder that fails either test is not handed
    // out.
    if (::fstat(folder->fd(), &st) != 0 || st.st_uid != ::geteuid() || !names || !names->empty())
      return std::unexpected(
          FileError{EEXIST, fmt::format("mkdirtemp {}: another folder took its name", parent.PathOf(name))});
    // The identity goes back with the open folder, so that a later removal can ask for this very
    // folder, as RemoveAll does with only.
    return OwnFolder{std::move(*folder), std::move(name), IDOf(st)};
  }
  return std::unexpected(FileError{EEXIST, fmt::format("mkdirtemp {}: {}", pattern, std::strerror(EEXIST))});
}

}  // namespace base
