#pragma once
// Replacing a file whole in a folder the user can write.
//
// Whoever can write there can also leave a symbolic link where the program makes,
// truncates, renames or removes a file of its own, so that the change lands on a
// file elsewhere (~/.bashrc). What the program changes in such a folder is never
// reached through a link: files are made exclusively (O_EXCL | O_NOFOLLOW), replaced
// whole by WriteFileAtomic, and renamed or removed by name, never through what a
// link leads to. Only a file the user chose (a save dialog), or a state file this
// run read through its link and decoded, is written where a link leads.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/files/journal.hpp"
#include "base/files/open.hpp"

namespace base {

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
  // A file the user chose (a save dialog): written only where it is, or is to be, a
  // regular file (see ChosenTarget). A regular file there, or one a link there leads
  // to, is replaced and keeps its mode and the link; a missing name, or a link that
  // leads nowhere, takes a new file; anything else (a FIFO, a socket, a device, a
  // folder, a link to one of those) is refused and left as it is. leadsTo is not
  // needed: the file there when the write starts is the one replaced.
  Chosen,
};

class Folder;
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
  // The level the path's folder is reached by from the root (see base/root.hpp):
  // the write is made in the folder its Use gives, by the path's last part; when it
  // refuses, nothing is written (ESTALE).
  Level* in = nullptr;
  // Whether the temporary file is noted in the journal of temporaries before it is
  // made (see journal.hpp): one made outside the program's own folders, which no
  // clearing by name may take after a kill. A write of a chosen file always is.
  bool note = false;
};

// Fills the new file, open for writing as fd.
using FillFile = std::function<FileResult<void>(int fd)>;

// Replaces the file at path whole: a temporary file beside it, created exclusively
// and never through a link, is filled, flushed to disk and renamed over path, so
// readers see the old file or one complete new one, even with several writers at
// once. On any failure the temporary file is removed and path is as it was. A file
// the user chose, or that a followed link leads to, is replaced as RenameOverChosen
// does: another file put in its place meanwhile stays (ESTALE). Gives
// the identity of the file now in place: where a followed link leads, else at path.
FileResult<FileID> WriteFileAtomic(const std::string& path, const AtomicWrite& how, const FillFile& fill);
FileResult<FileID> WriteFileAtomic(const std::string& path, std::span<const std::string_view> pieces,
                                   const AtomicWrite& how);
FileResult<FileID> WriteFileAtomic(const std::string& path, std::string_view bytes, const AtomicWrite& how);
// The regular file path names now, links followed: what AtomicWrite::leadsTo takes
// for a file the user has just chosen (a save dialog). None when there is no
// regular file there. A state file takes instead the file it read and decoded.
std::optional<FileID> RegularFileAt(const std::string& path);
// What a path the user chose stands for, by the one rule every write of a chosen
// file keeps (see AtLink::Chosen): where the new file goes (path itself, or the
// regular file a link there leads to now, links followed) and the regular file there
// now, none when nothing is (a missing name, a link that leads nowhere). Anything but
// a regular file at path or where a link there leads is refused (EISDIR, EINVAL),
// looked at without opening it: a FIFO is never opened.
struct ChosenFile {
  std::string path;
  std::optional<FileID> file;
};
FileResult<ChosenFile> ChosenTarget(const std::string& path);
// What name in folder (the folder of ChosenTarget's path) holds now, refused unless
// it is still what ChosenTarget found: the regular file `was` (its status given), or,
// with `was` none, nothing or a link that leads nowhere (none given).
FileResult<std::optional<struct stat>> ChosenNameIn(const Folder& folder, const std::string& name,
                                                    std::optional<FileID> was);
// Renames from (the file made, by its identity) to the chosen name to in folder,
// only while to still holds what ChosenTarget found, whatever is put there at any
// moment (a long write gives time): to a new name by a rename that never replaces;
// over the file was by trading the two names in one step, what comes back under
// from being was (else they trade back and the write is refused), which then goes.
// A file system that can do neither gets ChosenNameIn just before a plain rename.
FileResult<void> RenameOverChosen(const Folder& folder, const std::string& from, const std::string& to, FileID made,
                                  std::optional<FileID> was);
// A new temporary file for path's replacement, as WriteFileAtomic makes it.
struct TempFile {
  FileHandle file;
  std::string path;
  FileID id;
  // With AtomicWrite::note: its note, to be dropped once it is renamed or removed.
  TempNote note{};
};
FileResult<TempFile> CreateTempBeside(const std::string& target, const AtomicWrite& how);

}  // namespace base
