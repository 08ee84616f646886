#include "base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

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

FileResult<FileHandle> OpenRegular(const std::string& path, int flags, mode_t mode, struct stat* out) {
  // Looked at first, so that no device is opened at all (opening one may already do
  // something) and a FIFO is not even opened. Without O_NOFOLLOW a link counts as
  // what it leads to. O_CREAT with O_EXCL opens nothing that is there already.
  struct stat st {};
  const bool noFollow = (flags & O_NOFOLLOW) != 0;
  if (!((flags & O_CREAT) && (flags & O_EXCL))) {
    if ((noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0) {
      if (noFollow && S_ISLNK(st.st_mode)) return std::unexpected(sysFileError("open", path, ELOOP));
      if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
      return std::unexpected(sysFileError("open", path, errno));
    }
  }
  if (LookHook hook = afterLook.load()) hook(path);
  // The file may have been replaced since: opened without waiting (a FIFO's open
  // waits for the other end) and looked at again on the descriptor.
  FileHandle f(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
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

FileResult<std::string> ReadRegular(const std::string& path, const ReadLimits& limits, int flags) {
  struct stat st {};
  auto f = OpenRegular(path, O_RDONLY | flags, 0, &st);
  if (!f) return std::unexpected(std::move(f.error()));
  if (static_cast<std::uint64_t>(st.st_size) > limits.max) return std::unexpected(tooLarge(path, limits.max));
  // One read into a buffer of the file's size (growing a string by small reads
  // copies it over and over); the loop only matters when the file changes while it
  // is read.
  const std::size_t want = static_cast<std::size_t>(st.st_size);
  std::string out;
  std::size_t have = 0;
  for (;;) {
    // One byte more than the size, so that the end shows at once, and the spare
    // room after it. Grown without filling: read writes every byte that is kept.
    if (out.size() < have + 1)
      out.resize_and_overwrite(std::max(want + 1 + limits.spare, std::max<std::size_t>(have * 2, 65536)),
                               [&](char* p, std::size_t n) {
                                 if (limits.fresh) limits.fresh(p, n);
                                 return n;
                               });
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

void SetAfterLookForTest(void (*hook)(const std::string& path)) { afterLook = hook; }

}  // namespace base
