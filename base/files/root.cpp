#include "base/files/root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/files/inside.hpp"
#include "base/home.hpp"
#include "base/log.hpp"

namespace base {

struct Level::Tree {
  std::mutex mu;
};

namespace {

// Whether openat2 is tried: the system may not have it (ENOSYS), or a sandbox may
// refuse it (EPERM); then every open goes one O_NOFOLLOW open at a time.
std::atomic<bool> useOpenat2{true};
std::atomic<bool> openat2ForTest{true};

// The folder name in at, opened without following a link: -1 with errno ELOOP
// where a link is at the name.
int openBelow(int at, const char* name) {
#ifdef SYS_openat2
  if (useOpenat2.load() && openat2ForTest.load()) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, at, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: the kernel could not rule out a race it guards against; the one-part
    // open below holds the same rule for a single name.
    if (errno != ENOSYS && errno != EPERM && errno != EAGAIN) return -1;
    if (errno != EAGAIN) useOpenat2 = false;
  }
#endif
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // O_NOFOLLOW with O_DIRECTORY on a link to a folder may say ENOTDIR.
  const int err = errno;
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  else errno = err;
  return -1;
}

FileError refused(const std::string& path, std::string_view why) {
  return FileError{ESTALE, fmt::format("{}: not the folder the program keeps its files in ({})", path, why)};
}

}  // namespace

Level::Level(std::shared_ptr<Tree> tree, std::shared_ptr<Level> above, std::string name, std::string path,
             FolderLinks links)
    : tree_(std::move(tree)), above_(std::move(above)), name_(std::move(name)), path_(std::move(path)),
      links_(links) {}

Level::~Level() = default;

std::string Level::PathOf(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  return path_.back() == '/' ? fmt::format("{}{}", path_, name) : fmt::format("{}/{}", path_, name);
}

FileResult<std::shared_ptr<Level>> OpenTop(const std::string& dir) {
  if (dir.empty()) return std::unexpected(FileError{ENOENT, "open: no folder"});
  auto f = Folder::Open(dir);
  if (!f) return std::unexpected(std::move(f.error()));
  std::shared_ptr<Level> top(new Level(std::make_shared<Level::Tree>(), nullptr, "", dir, FolderLinks::Follow));
  top->folder_ = std::make_shared<const Folder>(std::move(*f));
  return top;
}

std::shared_ptr<Level> Level::Child(std::string_view name, FolderLinks links) {
  if (!door::OneName(name))
    Fatal(fmt::format("base::Level::Child(\"{}\"): give one name of a folder, as the level above holds it", name));
  std::lock_guard lock(tree_->mu);
  std::erase_if(below_, [](const auto& b) { return b.second.expired(); });
  if (auto it = below_.find(name); it != below_.end())
    if (auto held = it->second.lock()) return held;
  std::shared_ptr<Level> child(new Level(tree_, shared_from_this(), std::string(name), PathOf(name), links));
  // Taken as it is now: through a link the user made there only where such a link
  // is theirs to make.
  if (folder_) {
    const int fd = links == FolderLinks::Follow
                       ? ::openat(folder_->fd(), child->name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : openBelow(folder_->fd(), child->name_.c_str());
    if (fd >= 0) child->folder_ = std::shared_ptr<const Folder>(new Folder(FileHandle(fd), child->path_));
  }
  below_.insert_or_assign(std::string(name), child);
  return child;
}

std::shared_ptr<Level> Level::Below(std::string_view rel, FolderLinks links) {
  std::shared_ptr<Level> at = shared_from_this();
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    if (part.empty()) continue;
    at = at->Child(part, rel.empty() ? links : FolderLinks::Follow);
  }
  return at;
}

std::size_t Level::HeldBelowForTest() {
  std::lock_guard lock(tree_->mu);
  std::size_t n = 0;
  for (const auto& [name, b] : below_)
    if (auto held = b.lock()) n += 1;
  return n;
}

FileResult<std::shared_ptr<const Folder>> Level::Use(mode_t perm) {
  std::lock_guard lock(tree_->mu);
  auto got = find(perm, true);
  if (got) {
    said_ = false;
  } else if (got.error().code == ESTALE && !std::exchange(said_, true)) {
    Logf("{}: nothing is saved in it until this is mended: {}", path_, got.error().message);
  }
  return got;
}

FileResult<std::shared_ptr<const Folder>> Level::Look() {
  std::lock_guard lock(tree_->mu);
  return find(0, false);
}

FileResult<std::shared_ptr<const Folder>> Level::find(mode_t perm, bool make) {
  if (!above_) {
    if (!folder_) return std::unexpected(door::SysError("open", path_, ENOENT));
    return folder_;
  }
  auto up = above_->find(perm, make);
  if (!up) return up;
  const Folder& in = **up;
  const char* name = name_.c_str();
  struct stat st {};
  // The folder held, while its name leads to it: through a link only where the level
  // takes the user's own (one put at a folder of the program's own after it was moved
  // aside is refused below, as any link there is).
  if (folder_) {
    struct stat held {};
    const int follow = links_ == FolderLinks::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstat(folder_->fd(), &held) == 0 && held.st_nlink > 0 && ::fstatat(in.fd(), name, &st, follow) == 0 &&
        IDOf(st) == IDOf(held))
      return folder_;
  }
  // Gone (or never there): the folder at the name now, never through a link, or one
  // made anew there. Someone else may make something there meanwhile: what is there
  // is looked at again on opening.
  if (::fstatat(in.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || !make) return std::unexpected(door::SysError("stat", path_, errno));
    if (::mkdirat(in.fd(), name, perm) != 0 && errno != EEXIST) return std::unexpected(door::SysError("mkdir", path_, errno));
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected(refused(path_, "a link is in its place"));
  } else if (!S_ISDIR(st.st_mode)) {
    // No folder can be made there, as on a first save.
    return std::unexpected(door::SysError("mkdir", path_, ENOTDIR));
  }
  const int fd = openBelow(in.fd(), name);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(refused(path_, "a link is in its place"));
    return std::unexpected(door::SysError("open", path_, errno));
  }
  folder_ = std::shared_ptr<const Folder>(new Folder(FileHandle(fd), path_));
  return folder_;
}

FileResult<std::shared_ptr<Level>> Home() {
  static std::mutex mu;
  static std::shared_ptr<Level>* home = new std::shared_ptr<Level>;  // used until the very end
  auto dir = HomeDir();
  if (!dir) return std::unexpected(FileError{ENOENT, dir.error().Message()});
  std::lock_guard lock(mu);
  if (!*home || (*home)->path() != *dir) {
    auto top = OpenTop(*dir);
    if (!top) return std::unexpected(std::move(top.error()));
    *home = std::move(*top);
  }
  return *home;
}

void SetOpenat2ForTest(bool on) { openat2ForTest = on; }

}  // namespace base
