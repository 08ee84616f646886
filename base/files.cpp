#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/root.hpp"

namespace base {

namespace {

using LookHook = void (*)(const std::string&);
std::atomic<LookHook> afterLook{nullptr};

FileError sysFileError(std::string_view op, const std::string& path, int code) {
  return FileError{code, fmt::format("{} {}: {}", op, path, std::strerror(code))};
}

FileError notRegular(const std::string& path) {
  return FileError{EINVAL, fmt::format("open {}: not a regular file", path)};
}

FileError tooLarge(const std::string& path, std::size_t max) {
  return FileError{EFBIG, fmt::format("read {}: larger than {} bytes", path, max)};
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() { return std::exchange(fd_, -1); }

namespace {

// name in the folder at (AT_FDCWD: a path), shown as path in messages. See OpenRegular.
FileResult<FileHandle> openRegularAt(int at, const char* name, const std::string& path, int flags, mode_t mode,
                                     struct stat* out) {
  // Looked at first, so that no device is opened at all (opening one may already do
  // something) and a FIFO is not even opened. Without O_NOFOLLOW a link counts as
  // what it leads to. O_CREAT with O_EXCL opens nothing that is there already.
  struct stat st {};
  const bool noFollow = (flags & O_NOFOLLOW) != 0;
  if (!((flags & O_CREAT) && (flags & O_EXCL))) {
    if (::fstatat(at, name, &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
      if (noFollow && S_ISLNK(st.st_mode)) return std::unexpected(sysFileError("open", path, ELOOP));
      if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
      return std::unexpected(sysFileError("open", path, errno));
    }
  }
  if (LookHook hook = afterLook.load()) hook(path);
  // The file may have been replaced since: opened without waiting (a FIFO's open
  // waits for the other end) and looked at again on the descriptor.
  FileHandle f(::openat(at, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (f.get() < 0) return std::unexpected(sysFileError("open", path, errno));
  if (::fstat(f.get(), &st) != 0) return std::unexpected(sysFileError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
  if (!(flags & O_NONBLOCK)) {
    const int fl = ::fcntl(f.get(), F_GETFL);
    if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
      return std::unexpected(sysFileError("fcntl", path, errno));
  }
  if (out) *out = st;
  return f;
}

// A name one folder holds: one part, not "." or "..", and no NUL, which would end
// the name the system is given before the part checked.
FileResult<void> OneName(const Folder& in, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::unexpected(FileError{EINVAL, fmt::format("{}: not a file's name in {}", name, in.path())});
  return {};
}

}  // namespace

FileResult<FileHandle> OpenRegular(const std::string& path, int flags, mode_t mode, struct stat* out) {
  // A read needs no folder held: it changes nothing wherever it lands.
  if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC)))
    return openRegularAt(AT_FDCWD, path.c_str(), path, flags, mode, out);
  auto folder = Folder::Open(FolderOf(path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->OpenFile(NameOf(path), flags, mode, out);
}

namespace {

// The whole of the regular file open as f (of status st), shown as path in messages.
FileResult<std::string> readWhole(FileResult<FileHandle> f, const struct stat& st, const std::string& path,
                                  const ReadLimits& limits, struct stat* read) {
  if (!f) return std::unexpected(std::move(f.error()));
  if (read) *read = st;
  if (static_cast<std::uint64_t>(st.st_size) > limits.max) return std::unexpected(tooLarge(path, limits.max));
  // One read into a buffer of the file's size (growing a string by small reads
  // copies it over and over); the loop only matters when the file changes while it
  // is read.
  const std::size_t want = static_cast<std::size_t>(st.st_size);
  std::string out;
  std::size_t have = 0;
  const std::size_t most =
      limits.max > SIZE_MAX - 1 - limits.spare ? SIZE_MAX : limits.max + 1 + limits.spare;
  for (;;) {
    // One byte more than the size, so that the end shows at once, and the spare
    // room after it, in a buffer of just that size (a string grown in place takes
    // twice its capacity): never past the bound, a byte and the spare room, so a
    // file whose size says nothing (a /proc file that reads without end) costs no
    // more than the largest file allowed. Grown without filling: read writes every
    // byte that is kept.
    if (out.size() < have + 1) {
      std::string next;
      next.resize_and_overwrite(std::min(most, std::max({want + 1 + limits.spare, have * 2, std::size_t{65536}})),
                                [&](char* p, std::size_t n) {
                                  if (limits.fresh) limits.fresh(p, n);
                                  std::memcpy(p, out.data(), have);
                                  return n;
                                });
      out = std::move(next);
    }
    ssize_t n = ::read(f->get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sysFileError("read", path, errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // A file that grows while it is read is held to the same bound.
    if (have > limits.max) return std::unexpected(tooLarge(path, limits.max));
  }
  out.resize(have);
  return out;
}

}  // namespace

FileResult<std::string> ReadRegular(const std::string& path, const ReadLimits& limits, int flags,
                                    struct stat* read) {
  struct stat st {};
  auto f = OpenRegular(path, O_RDONLY | flags, 0, &st);
  return readWhole(std::move(f), st, path, limits, read);
}

FileResult<void> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{errno, fmt::format("write: {}", std::strerror(errno))});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileResult<void> WriteAll(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kBatch = 512;  // pieces per call, well under IOV_MAX
  std::vector<iovec> iov;
  std::size_t next = 0, done = 0;  // the first piece not yet written whole, and its bytes written
  while (next < pieces.size()) {
    iov.clear();
    const std::size_t end = std::min(pieces.size(), next + kBatch);
    for (std::size_t k = next; k < end; ++k) {
      std::string_view p = pieces[k].substr(k == next ? done : 0);
      if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
    }
    std::size_t left = 0;
    if (!iov.empty()) {
      const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(iov.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(FileError{errno, fmt::format("write: {}", std::strerror(errno))});
      }
      left = static_cast<std::size_t>(n);
    }
    // Past every piece the call wrote whole (empty ones included).
    while (next < end && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      ++next, done = 0;
    }
    if (next < end) done += left;
  }
  return {};
}

namespace {

// The folder name in at (AT_FDCWD: a path), opened; with refuse, a link at name is
// refused (ELOOP) rather than followed.
FileResult<FileHandle> openFolderAt(int at, const char* name, const std::string& path, bool refuse) {
  FileHandle fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0)));
  if (fd.get() >= 0) return fd;
  const int err = errno;
  // O_NOFOLLOW on a link to a folder fails with ELOOP, or ENOTDIR with O_DIRECTORY.
  struct stat st {};
  if (refuse && (err == ELOOP || (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(st.st_mode))))
    return std::unexpected(FileError{ELOOP, fmt::format("{}: a link where the program's own folder belongs", path)});
  return std::unexpected(sysFileError("open", path, err));
}

}  // namespace

FileResult<Folder> Folder::Open(const std::string& dir, FolderLinks links) {
  auto fd = openFolderAt(AT_FDCWD, dir.empty() ? "." : dir.c_str(), dir, links == FolderLinks::Refuse);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return Folder(std::move(*fd), dir);
}

FileResult<Folder> Folder::MakeFolder(const std::string& name, mode_t perm) const {
  if (auto ok = OneName(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = PathOf(name);
  // Someone else may have made it meanwhile: what is there is looked at on opening.
  if (::mkdirat(fd(), name.c_str(), perm) != 0 && errno != EEXIST)
    return std::unexpected(sysFileError("mkdir", path, errno));
  return OpenFolder(name);
}

FileResult<Folder> Folder::OpenFolder(const std::string& name) const {
  if (auto ok = OneName(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = PathOf(name);
  auto sub = openFolderAt(fd(), name.c_str(), path, true);
  if (!sub) return std::unexpected(std::move(sub.error()));
  return Folder(std::move(*sub), path);
}

std::optional<FileID> Folder::ID() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return std::nullopt;
  return IDOf(st);
}

std::string Folder::PathOf(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  return path_.back() == '/' ? fmt::format("{}{}", path_, name) : fmt::format("{}/{}", path_, name);
}

FileResult<FileHandle> Folder::OpenFile(const std::string& name, int flags, mode_t mode, struct stat* st) const {
  if (auto ok = OneName(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  return openRegularAt(fd(), name.c_str(), PathOf(name), flags, mode, st);
}

FileResult<std::string> Folder::ReadRegular(const std::string& name, const ReadLimits& limits, int flags,
                                            struct stat* read) const {
  struct stat st {};
  auto f = OpenFile(name, O_RDONLY | flags, 0, &st);
  return readWhole(std::move(f), st, PathOf(name), limits, read);
}

FileResult<void> Folder::RemoveName(const std::string& name) const {
  if (auto ok = OneName(*this, name); !ok) return ok;
  // Never follows a link: the link goes, what it leads to stays.
  if (::unlinkat(fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(sysFileError("remove", PathOf(name), errno));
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
  if (auto ok = OneName(folder, name); !ok) return ok;
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(sysFileError(op, folder.PathOf(name), errno));
  if (S_ISLNK(st.st_mode) || IDOf(st) != made)
    return std::unexpected(
        FileError{ESTALE, fmt::format("{} {}: no longer the file this process made", op, folder.PathOf(name))});
  return {};
}

FileResult<void> renameIfSame(const Folder& from, const std::string& fromName, const Folder& to,
                              const std::string& toName, FileID made) {
  if (auto same = StillMade("rename", from, fromName, made); !same) return same;
  if (auto ok = OneName(to, toName); !ok) return ok;
  if (::renameat(from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0)
    return std::unexpected(FileError{
        errno, fmt::format("rename {} {}: {}", from.PathOf(fromName), to.PathOf(toName), std::strerror(errno))});
  return {};
}

}  // namespace

FileResult<void> Folder::RemoveIfSame(const std::string& name, FileID made) const {
  if (auto same = StillMade("remove", *this, name, made); !same) {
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
  if (FolderOf(to) == FolderOf(from)) return fromFolder->RenameIfSame(NameOf(from), NameOf(to), made);
  auto toFolder = Folder::Open(FolderOf(to));
  if (!toFolder) return std::unexpected(std::move(toFolder.error()));
  return renameIfSame(*fromFolder, NameOf(from), *toFolder, NameOf(to), made);
}

FileResult<FileHandle> Folder::CreateFresh(const std::string& name, int flags, mode_t mode, struct stat* st) const {
  if (auto ok = OneName(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  struct stat there {};
  if (::fstatat(fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode) &&
      !S_ISLNK(there.st_mode))
    return std::unexpected(notRegular(PathOf(name)));
  if (auto gone = RemoveName(name); !gone) return std::unexpected(gone.error());
  return OpenFile(name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, st);
}

FileResult<FileHandle> CreateFresh(const std::string& path, int flags, mode_t mode, struct stat* st) {
  auto folder = Folder::Open(FolderOf(path));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->CreateFresh(NameOf(path), flags, mode, st);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileResult<void> MakeFolders(const std::string& dir, mode_t perm) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysFileError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = FolderOf(dir);
  if (!parent.empty() && parent != dir) {
    if (auto made = MakeFolders(parent, perm); !made) return made;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysFileError("mkdir", dir, err));
  }
  return {};
}

FileResult<std::string> FollowLinks(const std::string& path) {
  // As many links in a row as the system itself follows before it calls it a loop.
  constexpr int kMaxLinks = 40;
  std::string cur = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(sysFileError("lstat", cur, errno));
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
    if (hops >= kMaxLinks) return std::unexpected(FileError{ELOOP, fmt::format("{}: a loop of links", path)});
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(sysFileError("readlink", cur, errno));
    if (static_cast<std::size_t>(n) >= target.size())
      return std::unexpected(FileError{EAGAIN, fmt::format("readlink {}: the link changed while read", cur)});
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return std::unexpected(FileError{ENOENT, fmt::format("{}: an empty link", cur)});
    if (target.front() != '/') {
      const std::string folder = FolderOf(cur);
      if (!folder.empty()) target = (folder == "/" ? folder : folder + "/") + target;
    }
    cur = std::move(target);
  }
}

namespace {

// "<name>.tmp-<16 hex digits>", a name no other writer uses.
std::string DefaultTempName(const std::string& name) {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                   std::hash<std::thread::id>{}(std::this_thread::get_id())};
  return fmt::format("{}.tmp-{:016x}", name, rng());
}

// The new file at tmp (open as fd) takes the place of the file old describes: to
// its owner it stays the same file. Owner and group first, where this process may
// set them (root may set both, anyone a group they belong to; refusals leave the
// new file ours), then the permission bits, which a change of owner may clear.
// Only the read, write and execute bits: set-id bits have no business on a data
// file, and the system drops them on a change of owner anyway.
FileResult<void> TakeOwnerAndMode(int fd, const std::string& tmp, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // A file made readable to others (or no longer readable to its owner) behind the
  // user's back is worse than no save.
  if (::fchmod(fd, old.st_mode & 0777) != 0) return std::unexpected(sysFileError("chmod", tmp, errno));
  return {};
}

FileError tooLargeToWrite(const std::string& path, std::size_t max) {
  return FileError{EFBIG, fmt::format("write {}: larger than {} bytes", path, max)};
}

// Replaces name in folder whole (see WriteFileAtomic). With mustBe, only while name
// is still that regular file: the file a followed link led to when it was checked.
FileResult<FileID> writeIn(const Folder& folder, const std::string& name, const AtomicWrite& how,
                           const FillFile& fill, std::optional<FileID> mustBe) {
  if (auto ok = OneName(folder, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = folder.PathOf(name);
  // A link, or anything but a regular file, is replaced as a name; what a followed
  // link leads to must still be the file checked (a FIFO or a device elsewhere is no
  // file to replace).
  struct stat old {};
  const bool there = ::fstatat(folder.fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool replacing = there && S_ISREG(old.st_mode);
  if (mustBe && (!replacing || IDOf(old) != *mustBe))
    return std::unexpected(FileError{ESTALE, fmt::format("write {}: the file changed since it was read", path)});

  auto tmp = folder.CreateTempBeside(name, how);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  const std::string tmpName = NameOf(tmp->path);
  auto fail = [&](FileError e) -> FileResult<FileID> {
    (void)folder.RemoveIfSame(tmpName, tmp->id);
    return std::unexpected(std::move(e));
  };
  const int fd = tmp->file.get();
  if (replacing && how.keepMode) {
    if (auto kept = TakeOwnerAndMode(fd, tmp->path, old); !kept) return fail(kept.error());
  } else if (!how.umask && ::fchmod(fd, how.perm) != 0) {
    return fail(sysFileError("chmod", tmp->path, errno));
  }
  if (auto filled = fill(fd); !filled) return fail(filled.error());
  // What the fill wrote past the bound: the file in place stays.
  struct stat made {};
  if (::fstat(fd, &made) != 0) return fail(sysFileError("stat", tmp->path, errno));
  if (static_cast<std::uint64_t>(made.st_size) > how.max) return fail(tooLargeToWrite(path, how.max));
  // Without the sync a crash shortly after the rename can leave an empty file in
  // place of both the old and the new contents.
  if (::fsync(fd) != 0) return fail(sysFileError("sync", tmp->path, errno));
  if (::close(tmp->file.release()) != 0) return fail(sysFileError("close", tmp->path, errno));
  if (auto renamed = folder.RenameIfSame(tmpName, name, tmp->id); !renamed) return fail(renamed.error());
  return tmp->id;
}

}  // namespace

FileResult<TempFile> Folder::CreateTempBeside(const std::string& name, const AtomicWrite& how) const {
  if (auto ok = OneName(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  FileError last{EEXIST, fmt::format("write {}: no free name for a temporary file beside it", PathOf(name))};
  for (int tries = 0; tries < how.attempts; ++tries) {
    std::string tmp = DefaultTempName(name);
    if (how.tempName) {
      // A name given as a path, which must be in this very folder.
      const std::string given = how.tempName(PathOf(name));
      if (FolderOf(given) != FolderOf(PathOf(name)))
        return std::unexpected(
            FileError{EINVAL, fmt::format("write {}: a temporary name {} outside its folder", PathOf(name), given)});
      tmp = NameOf(given);
    }
    // Exclusive, so neither a file nor a link someone left under the name is opened.
    struct stat st {};
    auto made = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, how.perm, &st);
    if (made) return TempFile{std::move(*made), PathOf(tmp), IDOf(st)};
    if (made.error().code != EEXIST) return std::unexpected(std::move(made.error()));
  }
  return std::unexpected(std::move(last));
}

FileResult<TempFile> CreateTempBeside(const std::string& target, const AtomicWrite& how) {
  auto folder = Folder::Open(FolderOf(target), how.folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->CreateTempBeside(NameOf(target), how);
}

std::optional<FileID> RegularFileAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IDOf(st);
}

FileResult<FileID> Folder::WriteFileAtomic(const std::string& name, const AtomicWrite& how,
                                           const FillFile& fill) const {
  return writeIn(*this, name, how, fill, std::nullopt);
}

FileResult<FileID> WriteFileAtomic(const std::string& target, const AtomicWrite& how, const FillFile& fill) {
  // "" would put the temporary file wherever the process runs.
  if (target.empty()) return std::unexpected(FileError{ENOENT, "write: no path"});
  if (how.link == AtLink::Follow) {
    if (!how.leadsTo)
      return std::unexpected(
          FileError{EINVAL, fmt::format("write {}: a link is followed only to the file it must lead to", target)});
    // Written where a link leads only while it leads to the very file read through
    // it, looked at in the folder then held for the write: the file checked is the
    // file replaced, whatever link on the way is made to lead elsewhere meanwhile.
    // Anything else (a link put there or made to lead elsewhere since, one to
    // nothing, a loop) is replaced as a name.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (auto followed = FollowLinks(target)) {
        if (auto folder = Folder::Open(FolderOf(*followed))) {
          const std::string name = NameOf(*followed);
          if (OneName(*folder, name) &&
              ::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              IDOf(st) == *how.leadsTo)
            return writeIn(*folder, name, how, fill, how.leadsTo);
        }
      }
    }
  }
  if (how.in) {
    auto folder = how.in->Use();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return writeIn(**folder, NameOf(target), how, fill, std::nullopt);
  }
  if (how.held) {
    auto folder = how.held->Use();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return writeIn(**folder, NameOf(target), how, fill, std::nullopt);
  }
  auto folder = Folder::Open(FolderOf(target), how.folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return writeIn(*folder, NameOf(target), how, fill, std::nullopt);
}

FileResult<FileID> WriteFileAtomic(const std::string& path, std::span<const std::string_view> pieces,
                                   const AtomicWrite& how) {
  // Past the bound nothing is made at all.
  std::size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  if (total > how.max) return std::unexpected(tooLargeToWrite(path, how.max));
  return WriteFileAtomic(path, how, [&](int fd) -> FileResult<void> {
    if (auto w = WriteAll(fd, pieces); !w) return std::unexpected(sysFileError("write", path, w.error().code));
    return {};
  });
}

FileResult<FileID> WriteFileAtomic(const std::string& path, std::string_view bytes, const AtomicWrite& how) {
  return WriteFileAtomic(path, std::span<const std::string_view>(&bytes, 1), how);
}

namespace {

// dir without the slashes that end it ("/" stays).
std::string trimSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

namespace {

// Whether dir has a last part that a folder holding it holds it by.
bool namedPart(const std::string& dir) {
  const std::string name = NameOf(dir);
  return !dir.empty() && !name.empty() && name != "." && name != "..";
}

bool deleted(const Folder& folder) {
  struct stat st {};
  return ::fstat(folder.fd(), &st) != 0 || st.st_nlink == 0;
}

}  // namespace

HeldFolder::HeldFolder(std::string dir, FolderLinks links, int own)
    : dir_(trimSlashes(std::move(dir))), links_(links) {
  if (auto f = Folder::Open(dir_, links_)) folder_ = std::make_shared<const Folder>(std::move(*f));
  if (!namedPart(dir_)) return;
  if (own > 1)
    outer_ = std::make_unique<HeldFolder>(FolderOf(dir_), FolderLinks::Follow, own - 1);
  else if (auto p = Folder::Open(FolderOf(dir_)))
    fixed_ = std::make_shared<const Folder>(std::move(*p));
}

HeldFolder::~HeldFolder() = default;

bool HeldFolder::Gone() {
  std::lock_guard lock(mu_);
  const bool outerGone = outer_ ? outer_->Gone() : (!fixed_ || deleted(*fixed_));
  return (!folder_ || deleted(*folder_)) && outerGone;
}

FileResult<std::shared_ptr<const Folder>> HeldFolder::Use(mode_t perm) {
  std::lock_guard lock(mu_);
  auto got = find(perm);
  if (got) {
    said_ = false;
  } else if (!std::exchange(said_, true)) {
    Logf("{}: nothing is saved in it until this is mended: {}", dir_, got.error().message);
  }
  return got;
}

namespace {

FileError movedFolder(const std::string& dir, std::string_view why) {
  return FileError{ESTALE, fmt::format("{}: its folder is no longer the one it was read in ({})", dir, why)};
}

}  // namespace

// The folder holding this one, as it must be for this one to be made or taken there.
FileResult<std::shared_ptr<const Folder>> HeldFolder::holder(mode_t perm) {
  if (outer_) {
    std::lock_guard lock(outer_->mu_);
    return outer_->find(perm);
  }
  auto now = Folder::Open(FolderOf(dir_));
  if (!fixed_) {
    // Not even the folder holding it could be looked at when it was read: the
    // first look is now.
    if (!now) return std::unexpected(std::move(now.error()));
    fixed_ = std::make_shared<const Folder>(std::move(*now));
    return fixed_;
  }
  if (now && now->ID() == fixed_->ID()) return fixed_;
  if (!deleted(*fixed_)) return std::unexpected(movedFolder(dir_, "the folder holding it was moved"));
  // Deleted, with all it held (the user cleared the folders above): made anew at its
  // path as at a first save, but never taken through a link left in its place.
  if (!now)
    if (auto made = MakeFolders(FolderOf(dir_), perm); !made) return std::unexpected(std::move(made.error()));
  auto again = Folder::Open(FolderOf(dir_), FolderLinks::Refuse);
  if (!again) {
    if (again.error().code == ELOOP) return std::unexpected(movedFolder(dir_, "a link is in the place of the folder holding it"));
    return std::unexpected(std::move(again.error()));
  }
  fixed_ = std::make_shared<const Folder>(std::move(*again));
  return fixed_;
}

FileResult<std::shared_ptr<const Folder>> HeldFolder::find(mode_t perm) {
  // The folder held, while the path leads to it.
  auto now = Folder::Open(dir_, links_);
  if (folder_ && now && now->ID() && now->ID() == folder_->ID()) return folder_;
  if (!namedPart(dir_)) {
    // The working folder, or the root: nothing holds it by a name.
    if (!now) return std::unexpected(std::move(now.error()));
    if (folder_) return std::unexpected(movedFolder(dir_, "another folder is at its path"));
    folder_ = std::make_shared<const Folder>(std::move(*now));
    return folder_;
  }
  // Gone from the path (or not there at the load): the folder there now, by name in
  // the folder holding it and never through a link, or one made there anew.
  auto in = holder(perm);
  if (!in) return std::unexpected(std::move(in.error()));
  const Folder& parent = **in;
  const std::string name = NameOf(dir_);
  struct stat st {};
  if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(sysFileError("stat", dir_, errno));
    // Someone else may make something there meanwhile: what is there is looked at
    // on opening.
    if (::mkdirat(parent.fd(), name.c_str(), perm) != 0 && errno != EEXIST)
      return std::unexpected(sysFileError("mkdir", dir_, errno));
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected(movedFolder(dir_, "a link is in its place"));
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(movedFolder(dir_, "something other than a folder is in its place"));
  }
  auto made = parent.OpenFolder(name);
  if (!made) {
    if (made.error().code == ELOOP) return std::unexpected(movedFolder(dir_, "a link is in its place"));
    return std::unexpected(std::move(made.error()));
  }
  folder_ = std::make_shared<const Folder>(std::move(*made));
  return folder_;
}

std::string HiddenTempName(std::string_view name, std::string_view random) {
  return fmt::format(".{}.{}.tmp", name, random);
}

std::string DamagedCopyName(std::string_view name, std::string_view stamp, int n) {
  if (n <= 1) return fmt::format("{}.damaged-{}", name, stamp);
  return fmt::format("{}.damaged-{}-{}", name, stamp, n);
}

namespace {

bool allOf(std::string_view s, std::size_t n, bool (*ok)(char)) {
  return s.size() == n && std::all_of(s.begin(), s.end(), ok);
}
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBase32(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// Whether name is a temporary file of a save of some file: "<file>.tmp-<16 hex>" or
// ".<file>.<8 base32>.tmp".
bool temporaryName(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp-";
  if (name.size() > kTmp.size() + 16 && allOf(name.substr(name.size() - 16), 16, isLowerHex) &&
      name.substr(name.size() - 16 - kTmp.size(), kTmp.size()) == kTmp)
    return true;
  constexpr std::string_view kHidden = ".tmp";
  return name.size() >= 1 + 1 + 1 + 8 + kHidden.size() && name.front() == '.' && name.ends_with(kHidden) &&
         name[name.size() - kHidden.size() - 9] == '.' &&
         allOf(name.substr(name.size() - kHidden.size() - 8, 8), 8, isBase32);
}

// A damaged copy's file name and the sort key of its time ("YYYYMMDD-HHMMSS" and
// the number after it), or none.
struct Damaged {
  std::string_view file;
  std::string_view stamp;
  long n = 1;
};
std::optional<Damaged> damagedName(std::string_view name) {
  constexpr std::string_view kMark = ".damaged-";
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + kMark.size());
  if (rest.size() < 15 || !allOf(rest.substr(0, 8), 8, isDigit) || rest[8] != '-' ||
      !allOf(rest.substr(9, 6), 6, isDigit))
    return std::nullopt;
  Damaged d{name.substr(0, at), rest.substr(0, 15)};
  rest.remove_prefix(15);
  if (!rest.empty()) {
    if (rest.front() != '-' || rest.size() < 2 || rest.size() > 5 || rest[1] == '0' ||
        !std::all_of(rest.begin() + 1, rest.end(), isDigit))
      return std::nullopt;
    d.n = std::stol(std::string(rest.substr(1)));
    if (d.n < 2) return std::nullopt;
  }
  return d;
}

}  // namespace

FileResult<std::vector<std::string>> Folder::Names() const {
  // Listed through a descriptor of its own on the folder held.
  FileHandle listing(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return std::unexpected(sysFileError("open", path(), errno));
  DIR* d = ::fdopendir(listing.get());
  if (!d) return std::unexpected(sysFileError("open", path(), errno));
  (void)listing.release();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

bool RemoveLeftover(const Folder& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  return folder.RemoveIfSame(name, IDOf(st)).has_value();
}

FileResult<std::size_t> ClearLeftovers(const Folder& folder, std::size_t keepDamaged, std::string_view only) {
  auto listed = folder.Names();
  if (!listed) return std::unexpected(listed.error());
  const std::vector<std::string>& names = *listed;

  std::vector<std::string> doomed;
  std::vector<std::pair<Damaged, const std::string*>> damaged;
  for (const std::string& name : names) {
    if (auto dm = damagedName(name)) {
      if (only.empty() || dm->file == only) damaged.emplace_back(*dm, &name);
    } else if (only.empty() && temporaryName(name)) {
      doomed.push_back(name);
    }
  }
  // Newest first within each file: all past the first keepDamaged go.
  std::sort(damaged.begin(), damaged.end(), [](const auto& a, const auto& b) {
    if (a.first.file != b.first.file) return a.first.file < b.first.file;
    if (a.first.stamp != b.first.stamp) return a.first.stamp > b.first.stamp;
    return a.first.n > b.first.n;
  });
  std::size_t seen = 0;
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    seen = k > 0 && damaged[k].first.file == damaged[k - 1].first.file ? seen + 1 : 1;
    if (seen > keepDamaged) doomed.push_back(*damaged[k].second);
  }
  std::size_t removed = 0;
  for (const std::string& name : doomed)
    if (RemoveLeftover(folder, name)) ++removed;
  return removed;
}

void SetAfterLookForTest(void (*hook)(const std::string& path)) { afterLook = hook; }

}  // namespace base
