#include "base/files/open.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files/folder.hpp"
#include "base/files/inside.hpp"

namespace base {

using door::NotRegular;
using door::SysError;

namespace {

using LookHook = void (*)(const std::string&);
std::atomic<LookHook> afterLook{nullptr};

FileError tooLarge(const std::string& path, std::size_t max) {
  return FileError{EFBIG, fmt::format("read {}: larger than {} bytes", path, max)};
}

}  // namespace

void door::AfterLook(const std::string& path) {
  if (LookHook hook = afterLook.load()) hook(path);
}

void SetAfterLookForTest(void (*hook)(const std::string& path)) { afterLook = hook; }

std::uint64_t door::RandomBits() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                   std::hash<std::thread::id>{}(std::this_thread::get_id())};
  return rng();
}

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
      if (noFollow && S_ISLNK(st.st_mode)) return std::unexpected(SysError("open", path, ELOOP));
      if (!S_ISREG(st.st_mode)) return std::unexpected(NotRegular(path));
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
      return std::unexpected(SysError("open", path, errno));
    }
  }
  door::AfterLook(path);
  // The file may have been replaced since: opened without waiting (a FIFO's open
  // waits for the other end) and looked at again on the descriptor.
  FileHandle f(::openat(at, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (f.get() < 0) return std::unexpected(SysError("open", path, errno));
  if (::fstat(f.get(), &st) != 0) return std::unexpected(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(NotRegular(path));
  if (!(flags & O_NONBLOCK)) {
    const int fl = ::fcntl(f.get(), F_GETFL);
    if (fl < 0 || ::fcntl(f.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
      return std::unexpected(SysError("fcntl", path, errno));
  }
  if (out) *out = st;
  return f;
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
      return std::unexpected(SysError("read", path, errno));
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


FileResult<FileHandle> Folder::OpenFile(const std::string& name, int flags, mode_t mode, struct stat* st) const {
  if (auto ok = door::OneNameIn(*this, name); !ok) return std::unexpected(std::move(ok.error()));
  return openRegularAt(fd(), name.c_str(), PathOf(name), flags, mode, st);
}

FileResult<std::string> Folder::ReadRegular(const std::string& name, const ReadLimits& limits, int flags,
                                            struct stat* read) const {
  struct stat st {};
  auto f = OpenFile(name, O_RDONLY | flags, 0, &st);
  return readWhole(std::move(f), st, PathOf(name), limits, read);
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


}  // namespace base
