#include "base/files/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/inside.hpp"
#include "base/files/root.hpp"

namespace base {

using door::SysError;

namespace {

// "<name>.tmp-<16 hex digits>", a name no other writer uses.
std::string DefaultTempName(const std::string& name) {
  return fmt::format("{}.tmp-{:016x}", name, door::RandomBits());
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
  if (::fchmod(fd, old.st_mode & 0777) != 0) return std::unexpected(SysError("chmod", tmp, errno));
  return {};
}

FileError tooLargeToWrite(const std::string& path, std::size_t max) {
  return FileError{EFBIG, fmt::format("write {}: larger than {} bytes", path, max)};
}

// Replaces name in folder whole (see WriteFileAtomic). With mustBe, only while name
// is still that regular file: the file a followed link led to when it was checked.
FileResult<FileID> writeIn(const Folder& folder, const std::string& name, const AtomicWrite& how,
                           const FillFile& fill, std::optional<FileID> mustBe) {
  if (auto ok = door::OneNameIn(folder, name); !ok) return std::unexpected(std::move(ok.error()));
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
    return fail(SysError("chmod", tmp->path, errno));
  }
  if (auto filled = fill(fd); !filled) return fail(filled.error());
  // What the fill wrote past the bound: the file in place stays.
  struct stat made {};
  if (::fstat(fd, &made) != 0) return fail(SysError("stat", tmp->path, errno));
  if (static_cast<std::uint64_t>(made.st_size) > how.max) return fail(tooLargeToWrite(path, how.max));
  // Without the sync a crash shortly after the rename can leave an empty file in
  // place of both the old and the new contents.
  if (::fsync(fd) != 0) return fail(SysError("sync", tmp->path, errno));
  if (::close(tmp->file.release()) != 0) return fail(SysError("close", tmp->path, errno));
  if (auto renamed = folder.RenameIfSame(tmpName, name, tmp->id); !renamed) return fail(renamed.error());
  return tmp->id;
}

}  // namespace

FileResult<TempFile> Folder::CreateTempBeside(const std::string& name, const AtomicWrite& how) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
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
          if (door::OneNameIn(*folder, name) &&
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
    if (auto w = WriteAll(fd, pieces); !w) return std::unexpected(SysError("write", path, w.error().code));
    return {};
  });
}

FileResult<FileID> WriteFileAtomic(const std::string& path, std::string_view bytes, const AtomicWrite& how) {
  return WriteFileAtomic(path, std::span<const std::string_view>(&bytes, 1), how);
}

}  // namespace base
