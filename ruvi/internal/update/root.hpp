#pragma once
// A folder opened once as a confined root: every path given to it is resolved
// inside it (openat2 with RESOLVE_BENEATH), so neither "..", nor an absolute path,
// nor a symbolic link made earlier (by an archive, a delta, or anyone else) can
// lead an operation out of it. Such an operation fails with an error wrapping
// ErrEscapes and touches nothing. Links that stay inside are followed, unless the
// root is opened with Links::Refused: then no path is resolved through any link
// (ErrLinked), so what is written into the folder lands at its own name whatever
// links were made before it.
//
//   auto root = update::Root::Open(staging);
//   if (auto st = root->MkdirAll("Name.app/Contents", 0755); !st) return st;
//   auto f = root->OpenFile("Name.app/Contents/Info.plist", O_WRONLY | O_CREAT | O_TRUNC, 0644);
//
// Names are slash-separated and relative to the root; errors name the folder and
// the path ("open /staging/a/b: path escapes from parent").
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "ruvi/internal/update/reader.hpp"

namespace ruvi::update {

extern const base::Sentinel ErrEscapes;  // "path escapes from parent"
extern const base::Sentinel ErrLinked;   // "path runs through a symbolic link"

// Whether a root's paths may run through symbolic links (that stay inside).
enum class Links { Followed, Refused };

// The mode of the folders an archive or a delta makes.
constexpr mode_t kFolderMode = 0755;

// The folder part of a slash-separated name; "." for a name without one.
inline std::string parentOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(name.substr(0, slash));
}

// An open file descriptor, closed with the object.
class File : public Reader, public ReaderAt {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  // fd, named path in error texts.
  File(int fd, std::string path) : fd_(fd), name_(std::move(path)) {}
  // A regular file (or one a link leads to) at a path outside any root, opened as
  // base::OpenRegular does: never waiting on a FIFO, never opening a device. Errors
  // and later error texts name the path.
  static base::Result<File> Open(const std::string& path, int flags, mode_t mode = 0);
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  ~File() override;

  int Fd() const { return fd_; }
  base::Result<std::size_t> Read(std::span<char> buf) override;
  // pread(2), repeated until buf is full or the file ends.
  base::Result<std::size_t> ReadAt(std::span<char> buf, std::int64_t off) const override;
  // All of data, or the first write error.
  base::Status WriteAll(std::string_view data);
  // Closes the descriptor; its error (a delayed write failure) is returned.
  base::Status Close();

 private:
  friend class Root;
  int fd_ = -1;
  std::string name_;  // for error texts
};

class Root {
 public:
  // Opens the folder dir (which must exist; dir itself may be reached through links).
  static base::Result<Root> Open(const std::string& dir, Links links = Links::Followed);
  // Opens the folder name (slash-separated, "." for dir itself) inside the folder
  // held open as dir, through no symbolic link at all: whatever has been put at
  // dir's path since it was opened, the root is in dir.
  static base::Result<Root> OpenIn(const base::Folder& dir, const std::string& name, Links links = Links::Followed);

  Root(Root&& o) noexcept : fd_(o.fd_), links_(o.links_), dir_(std::move(o.dir_)) { o.fd_ = -1; }
  Root& operator=(Root&& o) noexcept;
  ~Root() { Close(); }
  void Close();

  const std::string& Dir() const { return dir_; }

  // open(2) of name inside the root; flags as for open (O_CLOEXEC is always added),
  // mode when creating.
  base::Result<File> OpenFile(std::string_view name, int flags, mode_t mode = 0) const;
  // mkdir(2) of name inside the root.
  base::Status Mkdir(std::string_view name, mode_t mode) const;
  // name and every missing folder above it, each made with mode; folders that exist
  // (also through a link that stays inside, where links are followed) are kept.
  base::Status MkdirAll(std::string_view name, mode_t mode) const;
  // A symbolic link at name holding target unchanged (target is resolved, inside
  // the root, only when a later operation follows the link).
  base::Status Symlink(std::string_view target, std::string_view name) const;
  // Removes the symbolic link at name; anything else there is left alone (and is
  // no error), as is a missing name.
  base::Status RemoveLink(std::string_view name) const;
  // Whether following name from the root, through what the root holds now (links
  // included, each followed as the system follows it), stays inside the root. A
  // missing element counts as a plain folder; a chain of more than 40 links counts
  // as leaving. Errors other than a missing element are returned.
  base::Result<bool> StaysInside(std::string_view name) const;

 private:
  Root(int fd, Links links, std::string dir) : fd_(fd), links_(links), dir_(std::move(dir)) {}
  int open(const std::string& name, int flags, mode_t mode = 0) const;
  base::Error pathError(std::string_view op, std::string_view name, int err) const;
  base::Result<File> openParent(std::string_view op, std::string_view name, std::string_view& leaf) const;
  int fd_ = -1;
  Links links_ = Links::Followed;
  std::string dir_;
};

}  // namespace ruvi::update
