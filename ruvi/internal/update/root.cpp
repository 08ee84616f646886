#include "ruvi/internal/update/root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/files/folder.hpp"
#include "base/text.hpp"

namespace ruvi::update {

constinit const base::Sentinel ErrEscapes("path escapes from parent");
constinit const base::Sentinel ErrLinked("path runs through a symbolic link");

namespace {

constexpr int kMaxLinks = 40;  // the system's own limit on links followed in one lookup

// openat2 resolving name beneath dirfd (glibc 2.36 has no wrapper). A rename racing
// with a ".." step makes the kernel answer EAGAIN: the lookup is simply repeated.
int openBeneath(int dirfd, const std::string& name, int flags, mode_t mode, std::uint64_t resolve = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);  // files: confined beneath the root
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && tries < 128)) continue;
    return -1;
  }
}

}  // namespace

base::Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  auto opened = base::OpenRegular(path, flags, mode);
  if (!opened) return base::Fail(opened.error().AsError());
  File f(opened->release());
  f.name_ = path;
  return f;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::size_t> File::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Fail(base::Errorf("read {}: {}", name_, std::strerror(errno)));
  }
}

base::Result<std::size_t> File::ReadAt(std::span<char> buf, std::int64_t off) const {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(off + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("read {}: {}", name_, std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

base::Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Errorf("write {}: {}", name_, std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status File::Close() {
  if (fd_ < 0) return {};
  // The descriptor is gone whatever close answers (EINTR included): never retried.
  int r = ::close(std::exchange(fd_, -1));
  if (r != 0 && errno != EINTR) return base::Fail(base::Errorf("close {}: {}", name_, std::strerror(errno)));
  return {};
}

base::Result<Root> Root::Open(const std::string& dir, Links links) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);  // files: the root's own folder, as a path
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", dir, std::strerror(errno)));
  return Root(fd, links, dir);
}

base::Result<Root> Root::OpenIn(const base::Folder& dir, const std::string& name, Links links) {
  const std::string shown = name == "." ? dir.path() : dir.PathOf(name);
  int fd = openBeneath(dir.fd(), name, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", shown, std::strerror(errno)));
  return Root(fd, links, shown);
}

Root& Root::operator=(Root&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    links_ = o.links_;
    dir_ = std::move(o.dir_);
  }
  return *this;
}

void Root::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// name resolved inside the root, through links only where they are followed.
int Root::open(const std::string& name, int flags, mode_t mode) const {
  return openBeneath(fd_, name, flags, mode, links_ == Links::Refused ? RESOLVE_NO_SYMLINKS : 0);
}

base::Error Root::pathError(std::string_view op, std::string_view name, int err) const {
  std::string path = dir_ + "/" + std::string(name);
  if (err == EXDEV) return base::Wrapf(ErrEscapes, "{} {}: {}", op, path, base::Error(ErrEscapes).Message());
  // Where links are refused, ELOOP means a link met on the way (or at the end).
  if (err == ELOOP && links_ == Links::Refused)
    return base::Wrapf(ErrLinked, "{} {}: {}", op, path, base::Error(ErrLinked).Message());
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

base::Result<File> Root::OpenFile(std::string_view name, int flags, mode_t mode) const {
  int fd = open(std::string(name), flags, mode);
  if (fd < 0) return base::Fail(pathError("open", name, errno));
  File f(fd);
  f.name_ = dir_ + "/" + std::string(name);
  return f;
}

// The folder that holds name, opened inside the root, and name's last element.
base::Result<File> Root::openParent(std::string_view op, std::string_view name, std::string_view& leaf) const {
  std::size_t slash = name.rfind('/');
  std::string parent = slash == std::string_view::npos ? "." : std::string(name.substr(0, slash));
  leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return base::Fail(pathError(op, name, EINVAL));
  if (parent.empty()) return base::Fail(pathError(op, name, EXDEV));  // "/x"
  int fd = open(parent, O_PATH | O_DIRECTORY);
  if (fd < 0) return base::Fail(pathError(op, name, errno));
  return File(fd);
}

base::Status Root::Mkdir(std::string_view name, mode_t mode) const {
  std::string_view leaf;
  auto parent = openParent("mkdir", name, leaf);
  if (!parent) return base::Fail(parent.error());
  if (::mkdirat(parent->Fd(), std::string(leaf).c_str(), mode) != 0)  // files: confined beneath the root
    return base::Fail(pathError("mkdir", name, errno));
  return {};
}

base::Status Root::MkdirAll(std::string_view name, mode_t mode) const {
  const std::string clean = base::CleanPath(name);
  if (clean == ".") return {};
  if (clean.starts_with('/')) return base::Fail(pathError("mkdir", name, EXDEV));
  // Each folder from the top down, always resolved from the root, so a link that
  // leaves and re-enters a subfolder is judged against the root itself.
  for (std::size_t end = 0; end != std::string::npos;) {
    end = clean.find('/', end + 1);
    const std::string prefix = clean.substr(0, end);
    int fd = open(prefix, O_PATH | O_DIRECTORY);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    if (errno != ENOENT) return base::Fail(pathError("mkdir", prefix, errno));
    auto made = Mkdir(prefix, mode);
    if (!made) {
      // Made meanwhile by someone else: fine when it is a folder now.
      fd = open(prefix, O_PATH | O_DIRECTORY);
      if (fd < 0) return made;
      ::close(fd);
    }
  }
  return {};
}

base::Status Root::Symlink(std::string_view target, std::string_view name) const {
  std::string_view leaf;
  auto parent = openParent("symlink", name, leaf);
  if (!parent) return base::Fail(parent.error());
  const std::string leafName(leaf);
  if (::symlinkat(std::string(target).c_str(), parent->Fd(), leafName.c_str()) != 0)  // files: beneath the root
    return base::Fail(pathError(fmt::format("symlink {}", target), name, errno));
  return {};
}

base::Status Root::RemoveLink(std::string_view name) const {
  auto failed = [&](int err) { return err == ENOENT ? base::Status{} : base::Fail(pathError("remove", name, err)); };
  const std::size_t slash = name.rfind('/');
  const int fd = open(slash == std::string_view::npos ? "." : std::string(name.substr(0, slash)), O_PATH | O_DIRECTORY);
  if (fd < 0) return failed(errno);
  const File folder(fd);
  const std::string leaf(slash == std::string_view::npos ? name : name.substr(slash + 1));
  struct stat st;
  if (::fstatat(folder.Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (!S_ISLNK(st.st_mode)) return {};
  if (::unlinkat(folder.Fd(), leaf.c_str(), 0) != 0) return failed(errno);  // files: a link, confined beneath the root
  return {};
}

base::Result<bool> Root::StaysInside(std::string_view name) const {
  std::vector<std::string> at;  // the folders reached, from the root; never a link
  std::deque<std::string> left;
  auto push = [&left](std::string_view path, bool front) {
    std::vector<std::string> els = base::Split(path, "/");
    std::erase(els, std::string());  // "a//b" and a trailing slash name no element
    left.insert(front ? left.begin() : left.end(), els.begin(), els.end());
  };
  push(name, false);
  for (int links = 0; !left.empty();) {
    const std::string el = std::move(left.front());
    left.pop_front();
    if (el == ".") continue;
    if (el == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    // The folder reached so far, opened without following any link: a missing one
    // (or a file) makes the rest a plain name.
    std::string dir = ".";
    for (const auto& a : at) dir += "/" + a;
    const int fd = openBeneath(fd_, dir, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) return base::Fail(pathError("open", dir, errno));
      at.push_back(el);
      continue;
    }
    File folder(fd);
    struct stat st;
    if (::fstatat(folder.Fd(), el.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      at.push_back(el);
      continue;
    }
    if (++links > kMaxLinks) return false;
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(folder.Fd(), el.c_str(), text.data(), text.size());
    if (n < 0) return base::Fail(pathError("readlink", dir + "/" + el, errno));
    text.resize(static_cast<std::size_t>(n));
    if (text.starts_with('/')) return false;
    push(text, true);
  }
  return true;
}

}  // namespace ruvi::update
