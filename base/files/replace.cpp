#include "base/files/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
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

FileError notAFile(const std::string& path, mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                      : "not a regular file";
  return FileError{S_ISDIR(mode) ? EISDIR : EINVAL,
                   fmt::format("write {}: {} is there, not a file to replace; it is left as it is", path, what)};
}

FileError changedSinceChosen(const std::string& path) {
  return FileError{ESTALE, fmt::format("write {}: what is there changed since it was chosen", path)};
}

FileError changedSinceRead(const std::string& path) {
  return FileError{ESTALE, fmt::format("write {}: the file changed since it was read", path)};
}

// Whether a rename's flag is one the file system has not (some network and overlay
// file systems): the name is then looked at just before a plain rename.
bool noSuchRename(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP; }

// What a rename over a chosen or followed name must find at it when it runs.
struct Expected {
  // The regular file there; none: nothing, or with linkToNothing a link that leads
  // nowhere (what a chosen name may hold).
  std::optional<FileID> file;
  bool linkToNothing = false;
  // Whether the temporary is noted in the journal: then so is the old file for the
  // moment it spends under the temporary's name.
  bool note = false;
  // The look where the file system cannot rename in one step, and the error for
  // anything else there.
  std::function<FileResult<void>()> look;
  std::function<FileError()> changed;
};

// Whether name in folder is the regular file id, not followed through a link.
bool fileAt(const Folder& folder, const std::string& name, FileID id) {
  struct stat st {};
  return ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && IDOf(st) == id;
}

// Whether name in folder is a link that leads nowhere (or round in a loop).
bool linkToNothingAt(const Folder& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::fstatat(folder.fd(), name.c_str(), &st, 0) != 0 && (errno == ENOENT || errno == ELOOP);
}

// Notes the file want.file at to, open by its name without following a link or
// opening what it is, under the temporary's name from: where a kill after the
// exchange leaves it, for the next start to clear. Refused unless it is that file.
FileResult<TempNote> noteOld(const Folder& folder, const std::string& from, const std::string& to,
                             const Expected& want) {
#ifdef O_PATH
  constexpr int kLookOnly = O_PATH;
#else
  constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;  // a FIFO's open would wait
#endif
  FileHandle old(::openat(folder.fd(), to.c_str(), kLookOnly | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (old.get() < 0 || ::fstat(old.get(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(want.changed());
    return std::unexpected(SysError("open", folder.PathOf(to), errno));
  }
  if (!S_ISREG(st.st_mode) || IDOf(st) != *want.file) return std::unexpected(want.changed());
  auto note = NoteTemp(folder, from);
  if (!note) return std::unexpected(std::move(note.error()));
  if (auto made = NoteMade(*note, folder, from, old.get()); !made) return std::unexpected(std::move(made.error()));
  return note;
}

// Renames from (the file made) over to in folder only while to holds what want
// says, whatever is put there at any moment. Nothing expected: a rename that never
// replaces. A file expected: the two trade places in one step, and what came back
// under from must be that file (else they trade back, the other file staying at
// to), which then goes by its identity. A file system without either step gets
// the look just before a plain rename.
FileResult<void> renameOver(const Folder& folder, const std::string& from, const std::string& to, FileID made,
                            const Expected& want) {
  auto lookThenRename = [&]() -> FileResult<void> {
    if (auto still = want.look(); !still) return still;
    door::AfterLook(folder.PathOf(to));
    return folder.RenameIfSame(from, to, made);
  };
  if (!want.file) {
    door::AfterLook(folder.PathOf(to));  // tests: the moment just before the rename
    auto put = RenameIfFree(folder, from, to, made);
    if (put) return {};
    if (noSuchRename(put.error().code)) return lookThenRename();
    if (put.error().code != EEXIST) return put;
    // Something took the name: only a link that leads nowhere may be replaced.
    if (!want.linkToNothing || !linkToNothingAt(folder, to)) return std::unexpected(want.changed());
  }
  TempNote oldNote;
  if (want.file && want.note) {
    auto noted = noteOld(folder, from, to, want);
    if (!noted) return std::unexpected(std::move(noted.error()));
    oldNote = std::move(*noted);
  }
  door::AfterLook(folder.PathOf(to));
  if (auto traded = ExchangeIfSame(folder, from, to, made); !traded) {
    if (traded.error().code == ENOENT) return std::unexpected(want.changed());
    if (noSuchRename(traded.error().code)) return lookThenRename();
    return traded;
  }
  const bool same = want.file ? fileAt(folder, from, *want.file) : linkToNothingAt(folder, from);
  if (!same) {
    // Someone else's file, put there since the look: back at its name, untouched.
    if (auto undone = ExchangeIfSame(folder, to, from, made); !undone)
      return std::unexpected(FileError{ESTALE, fmt::format("{}; what was there is now at {}: {}", want.changed().message,
                                                           folder.PathOf(from), undone.error().message)});
    return std::unexpected(want.changed());
  }
  // The old file, by its identity (a kill before leaves it noted), or the link that
  // led nowhere (a kill before leaves it: a link to nothing, no file of the user's).
  (void)(want.file ? folder.RemoveIfSame(from, *want.file) : folder.RemoveName(from));
  return {};
}

// Replaces name in folder whole (see WriteFileAtomic). With mustBe, only while name
// is still that regular file: the file a followed link led to when it was checked.
// With chosen, only while name holds what ChosenTarget found (see ChosenNameIn).
FileResult<FileID> writeIn(const Folder& folder, const std::string& name, const AtomicWrite& how,
                           const FillFile& fill, std::optional<FileID> mustBe, bool chosen = false) {
  if (auto ok = door::OneNameIn(folder, name); !ok) return std::unexpected(std::move(ok.error()));
  const std::string path = folder.PathOf(name);
  // A link, or anything but a regular file, is replaced as a name; what a followed
  // link leads to must still be the file checked (a FIFO or a device elsewhere is no
  // file to replace). A file the user chose is never replaced by anything else.
  struct stat old {};
  bool there = false;
  if (chosen) {
    auto now = ChosenNameIn(folder, name, mustBe);
    if (!now) return std::unexpected(std::move(now.error()));
    there = now->has_value();
    if (there) old = **now;
  } else {
    there = ::fstatat(folder.fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  }
  const bool replacing = there && S_ISREG(old.st_mode);
  if (mustBe && (!replacing || IDOf(old) != *mustBe)) return std::unexpected(changedSinceRead(path));

  AtomicWrite noted = how;
  noted.note = how.note || chosen;
  auto tmp = folder.CreateTempBeside(name, noted);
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
  // A followed link's file is replaced only while it is still the file read: a
  // newer copy put there meanwhile (a sync client's) stays.
  auto renamed = chosen   ? RenameOverChosen(folder, tmpName, name, tmp->id, mustBe)
                 : mustBe ? renameOver(folder, tmpName, name, tmp->id,
                                       {.file = mustBe,
                                        .note = noted.note,
                                        .look = [&]() -> FileResult<void> {
                                          if (!fileAt(folder, name, *mustBe))
                                            return std::unexpected(changedSinceRead(path));
                                          return {};
                                        },
                                        .changed = [&] { return changedSinceRead(path); }})
                          : folder.RenameIfSame(tmpName, name, tmp->id);
  if (!renamed) return fail(renamed.error());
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
    // Noted before it exists: a kill right after the create leaves a note of it.
    auto note = how.note ? NoteTemp(*this, tmp) : FileResult<TempNote>();
    if (!note)
      return std::unexpected(FileError{note.error().code, fmt::format("write {}: {}", PathOf(name), note.error().message)});
    struct stat st {};
    auto made = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, how.perm, &st);
    if (made) {
      if (auto noted = how.note ? NoteMade(*note, *this, tmp, made->get()) : FileResult<void>(); !noted) {
        (void)RemoveIfSame(tmp, IDOf(st));
        return std::unexpected(
            FileError{noted.error().code, fmt::format("write {}: {}", PathOf(name), noted.error().message)});
      }
      return TempFile{std::move(*made), PathOf(tmp), IDOf(st), std::move(*note)};
    }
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

FileResult<ChosenFile> ChosenTarget(const std::string& path) {
  if (path.empty()) return std::unexpected(FileError{ENOENT, "write: no path"});
  struct stat at {};
  if (::lstat(path.c_str(), &at) != 0) {  // files: the path the user chose, looked at as they chose it
    if (errno == ENOENT) return ChosenFile{path, std::nullopt};
    return std::unexpected(SysError("stat", path, errno));
  }
  if (S_ISREG(at.st_mode)) return ChosenFile{path, IDOf(at)};
  if (!S_ISLNK(at.st_mode)) return std::unexpected(notAFile(path, at.st_mode));
  // A link: what it leads to, looked at without opening it.
  struct stat led {};
  if (::stat(path.c_str(), &led) != 0) {  // files: the link the user chose, followed as they chose it
    // Leading nowhere (or round in a loop): a new file takes the link's name.
    if (errno == ENOENT || errno == ELOOP) return ChosenFile{path, std::nullopt};
    return std::unexpected(SysError("stat", path, errno));
  }
  if (!S_ISREG(led.st_mode)) return std::unexpected(notAFile(path, led.st_mode));
  auto followed = FollowLinks(path);
  if (!followed) return std::unexpected(std::move(followed.error()));
  return ChosenFile{std::move(*followed), IDOf(led)};
}

FileResult<std::optional<struct stat>> ChosenNameIn(const Folder& folder, const std::string& name,
                                                    std::optional<FileID> was) {
  const std::string path = folder.PathOf(name);
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(SysError("stat", path, errno));
    if (was) return std::unexpected(changedSinceChosen(path));
    return std::optional<struct stat>{};
  }
  if (S_ISREG(st.st_mode)) {
    if (!was || IDOf(st) != *was) return std::unexpected(changedSinceChosen(path));
    return std::optional<struct stat>{st};
  }
  if (!S_ISLNK(st.st_mode)) return std::unexpected(notAFile(path, st.st_mode));
  // A link at the name: still one that leads nowhere, or refused.
  struct stat led {};
  if (::fstatat(folder.fd(), name.c_str(), &led, 0) == 0) {
    if (!S_ISREG(led.st_mode)) return std::unexpected(notAFile(path, led.st_mode));
    return std::unexpected(changedSinceChosen(path));
  }
  if (was || (errno != ENOENT && errno != ELOOP)) return std::unexpected(changedSinceChosen(path));
  return std::optional<struct stat>{};
}

FileResult<void> RenameOverChosen(const Folder& folder, const std::string& from, const std::string& to, FileID made,
                                  std::optional<FileID> was) {
  // Looked at first for a precise refusal (a FIFO there, say); the rename itself
  // holds whatever is put there after.
  auto look = [&]() -> FileResult<void> {
    if (auto still = ChosenNameIn(folder, to, was); !still) return std::unexpected(std::move(still.error()));
    return {};
  };
  if (auto still = look(); !still) return still;
  return renameOver(folder, from, to, made,
                    {.file = was,
                     .linkToNothing = true,
                     .note = true,
                     .look = look,
                     .changed = [&] { return changedSinceChosen(folder.PathOf(to)); }});
}

FileResult<FileID> Folder::WriteFileAtomic(const std::string& name, const AtomicWrite& how,
                                           const FillFile& fill) const {
  return writeIn(*this, name, how, fill, std::nullopt);
}

FileResult<FileID> WriteFileAtomic(const std::string& target, const AtomicWrite& how, const FillFile& fill) {
  // "" would put the temporary file wherever the process runs.
  if (target.empty()) return std::unexpected(FileError{ENOENT, "write: no path"});
  const bool chosen = how.link == AtLink::Chosen;
  std::optional<FileID> leadsTo = how.leadsTo;
  if (chosen) {
    auto c = ChosenTarget(target);
    if (!c) return std::unexpected(std::move(c.error()));
    leadsTo = c->file;
  }
  if (how.link == AtLink::Follow && !leadsTo)
    return std::unexpected(
        FileError{EINVAL, fmt::format("write {}: a link is followed only to the file it must lead to", target)});
  if (leadsTo && how.link != AtLink::Replace) {
    // Written where a link leads only while it leads to the very file read through
    // it, looked at in the folder then held for the write: the file checked is the
    // file replaced, whatever link on the way is made to lead elsewhere meanwhile.
    // Anything else (a link put there or made to lead elsewhere since, one to
    // nothing, a loop) is replaced as a name, or with a chosen file refused.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (auto followed = FollowLinks(target)) {
        if (auto folder = Folder::Open(FolderOf(*followed))) {
          const std::string name = NameOf(*followed);
          if (door::OneNameIn(*folder, name) &&
              ::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              IDOf(st) == *leadsTo)
            return writeIn(*folder, name, how, fill, leadsTo, chosen);
        }
      }
    }
  }
  const std::optional<FileID> mustBe = chosen ? leadsTo : std::nullopt;
  if (how.in) {
    auto folder = how.in->Use();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return writeIn(**folder, NameOf(target), how, fill, mustBe, chosen);
  }
  auto folder = Folder::Open(FolderOf(target), how.folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return writeIn(*folder, NameOf(target), how, fill, mustBe, chosen);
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
