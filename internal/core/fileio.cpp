#include "internal/core/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/log.hpp"

namespace zindrel::core {

namespace {

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes all of bytes to fd; on failure closes fd and names path in the error.
base::Status WriteAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(SysError("write", path, err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t perm) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return base::Fail(SysError("open", tmp, errno));
  if (auto st = WriteAll(fd, tmp, bytes); !st) return st;
  // Without the sync a crash shortly after the rename can leave an empty file in
  // place of both the old and the new contents.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(SysError("sync", tmp, err));
  }
  if (::close(fd) != 0) return base::Fail(SysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return base::Fail(base::Errorf("rename {} {}: {}", tmp, path, std::strerror(errno)));
  return {};
}

base::Status AppendFile(const std::string& path, std::string_view bytes, mode_t perm) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, perm);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  if (auto st = WriteAll(fd, path, bytes); !st) return st;
  if (::close(fd) != 0) return base::Fail(SysError("close", path, errno));
  return {};
}

std::string DirOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Status MkdirAll(const std::string& dir, mode_t perm) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = DirOf(dir);
  if (!parent.empty() && parent != dir) {
    if (auto st2 = MkdirAll(parent, perm); !st2) return st2;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    int err = errno;
    // Someone else may have created it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(SysError("mkdir", dir, err));
  }
  return {};
}

std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why) {
  auto fail = [&](int e, std::string_view op) -> std::optional<std::string> {
    if (err) *err = e;
    if (why) *why = SysError(op, path, e).Message();
    return std::nullopt;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno, "open");
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e, "read");
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> KeepDamaged(const std::string& path, std::string_view reason) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".damaged-" + stamp;
  std::string target = base;
  for (int n = 2; Exists(target) && n < 1000; ++n) target = fmt::format("{}-{}", base, n);
  if (::rename(path.c_str(), target.c_str()) != 0) {
    base::Logf("{} 无法读取（{}），且无法另存：{}", path, reason, std::strerror(errno));
    return std::nullopt;
  }
  base::Logf("{} 无法读取（{}），原文件已保留为 {}", path, reason, target);
  return target;
}

bool LoadStateFile(const std::string& path, const std::function<bool(std::string_view)>& decode) {
  int err = 0;
  std::string why;
  std::optional<std::string> text = ReadWholeFile(path, &err, &why);
  if (!text) {
    if (!FileMissing(err)) KeepDamaged(path, why);
    return false;
  }
  if (decode(*text)) return true;
  if (!text->empty()) KeepDamaged(path, "JSON 解析失败");
  return false;
}

}  // namespace zindrel::core
