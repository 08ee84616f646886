#include "internal/core/fileio.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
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

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where a link at path leads, for a message: the file's full name without links or
// "..", or as far as the links can be followed.
std::string LinkTarget(const std::string& path) {
  if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free); real)
    return real.get();
  base::Result<std::string> target = FollowLinks(path);
  return target ? *target : path;
}

// The new file at tmp (open as fd) takes the place of the file old describes: to
// its owner it stays the same file. Owner and group first, where this process may
// set them (root may set both, anyone a group they belong to; refusals leave the
// new file ours), then the permission bits, which a change of owner may clear.
// Only the read, write and execute bits: set-id bits have no business on a data
// file, and the system drops them on a change of owner anyway.
base::Status TakeOwnerAndMode(int fd, const std::string& tmp, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  // A file made readable to others (or no longer readable to its owner) behind the
  // user's back is worse than no save.
  if (::fchmod(fd, old.st_mode & 0777) != 0) return base::Fail(SysError("chmod", tmp, errno));
  return {};
}

// Writes all of the pieces to fd, in order; on failure closes fd and names path in
// the error.
base::Status WriteAll(int fd, const std::string& path, std::span<const std::string_view> pieces) {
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
      ssize_t n = ::writev(fd, iov.data(), static_cast<int>(iov.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return base::Fail(SysError("write", path, err));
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

int (*renameFn)(const char*, const char*) = &::rename;

// State files this run must not write over, by path, with the reason: one that
// could not be read (it may be perfectly good), or a damaged one that could not
// be kept aside yet.
enum class Hold { Unreadable, Damaged };
struct Held {
  Hold hold;
  std::string reason;
};
std::mutex heldMu;
std::map<std::string, Held>& HeldFiles() {
  static std::map<std::string, Held> held;
  return held;
}

void Release(const std::string& path) {
  std::lock_guard lock(heldMu);
  HeldFiles().erase(path);
}

void HoldBack(const std::string& path, Hold hold, std::string reason) {
  std::lock_guard lock(heldMu);
  HeldFiles().insert_or_assign(path, Held{hold, std::move(reason)});
}

// A name for a new temporary file beside path that no other writer uses.
std::string TempName(const std::string& path) {
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                   std::hash<std::thread::id>{}(std::this_thread::get_id())};
  return fmt::format("{}.tmp-{:016x}", path, rng());
}

}  // namespace

base::Status CheckReplaceable(const std::string& path) {
  std::lock_guard lock(heldMu);
  auto it = HeldFiles().find(path);
  if (it == HeldFiles().end()) return {};
  if (it->second.hold == Hold::Unreadable)
    return base::Fail(base::Errorf("{} 本次运行不覆盖它（{}）", path, it->second.reason));
  // A damaged file is replaced only once its bytes are safe beside it.
  if (KeepDamaged(path, it->second.reason) || !Exists(path)) {
    HeldFiles().erase(it);
    return {};
  }
  return base::Fail(base::Errorf("{} 已损坏且无法另存，暂不覆盖", path));
}

base::Result<std::string> FollowLinks(const std::string& path) {
  // As many links in a row as the system itself follows before it calls it a loop.
  constexpr int kMaxLinks = 40;
  std::string cur = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT || hops == 0) {
        if (errno == ENOENT) return cur;
        return base::Fail(SysError("lstat", cur, errno));
      }
      // A link to a file not made yet: made where the link leads, so long as that
      // folder exists (nothing is created outside the folders the user made).
      struct stat dir {};
      const std::string folder = DirOf(cur);
      if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return base::Fail(base::Errorf("{} 是指向 {} 的链接，但其所在目录不存在", path, cur));
      return cur;
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    if (hops >= kMaxLinks) return base::Fail(base::Errorf("{} 的符号链接形成循环", path));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(SysError("readlink", cur, errno));
    if (static_cast<std::size_t>(n) >= target.size()) return base::Fail(base::Errorf("readlink {}: 链接在读取时改变", cur));
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return base::Fail(base::Errorf("{} 是空的符号链接", cur));
    if (target.front() != '/') {
      const std::string folder = DirOf(cur);
      if (!folder.empty()) target = (folder == "/" ? folder : folder + "/") + target;
    }
    cur = std::move(target);
  }
}

base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t perm, Links links) {
  return writeFileAtomic(path, std::span<const std::string_view>(&bytes, 1), perm, links);
}

base::Status writeFileAtomic(const std::string& link, std::span<const std::string_view> pieces, mode_t perm,
                             Links links) {
  // "" would put the temporary file wherever the process runs.
  if (link.empty()) return base::Fail("写入文件失败：没有路径");
  if (auto st = CheckReplaceable(link); !st) return st;
  // A rename over a link would put a plain file in its place and leave the file it
  // leads to (kept in a synced folder, say) no longer updated.
  base::Result<std::string> followed = links == Links::Follow ? FollowLinks(link) : link;
  if (!followed) return base::Fail(followed.error());
  const std::string& path = *followed;
  struct stat old {};
  const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // Each write has a temporary file of its own (created exclusively), so two
  // writers of one path never install a mixture of their bytes.
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    tmp = TempName(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
    if (fd < 0 && (errno != EEXIST || tries >= 100)) return base::Fail(SysError("open", tmp, errno));
  }
  auto fail = [&](base::Error err) {
    ::unlink(tmp.c_str());
    return base::Fail(std::move(err));
  };
  if (replacing) {
    if (auto st = TakeOwnerAndMode(fd, tmp, old); !st) {
      ::close(fd);
      return fail(st.error());
    }
  }
  if (auto st = WriteAll(fd, tmp, pieces); !st) return fail(st.error());
  // Without the sync a crash shortly after the rename can leave an empty file in
  // place of both the old and the new contents.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(SysError("sync", tmp, err));
  }
  if (::close(fd) != 0) return fail(SysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return fail(base::Errorf("rename {} {}: {}", tmp, path, std::strerror(errno)));
  return {};
}

base::Status RemoveStateFile(const std::string& path, Links links, std::string_view empty) {
  // A file this run could not read (or keep aside) is not ours to delete.
  if (auto st = CheckReplaceable(path); !st) return st;
  // The file a link leads to may be anywhere: what deletes it here is a save.
  if (links == Links::Follow && IsSymlink(path)) return writeFileAtomic(path, empty, 0600, links);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(SysError("unlink", path, errno));
  return {};
}

base::Status AppendFile(const std::string& path, std::string_view bytes, mode_t perm) {
  // Not blocking in the open of a FIFO, nor writing into one or into a device, nor
  // through a link into a file that is not the program's.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  if (struct stat reg {}; ::fstat(fd, &reg) != 0 || !S_ISREG(reg.st_mode)) {
    ::close(fd);
    return base::Fail(base::Errorf("{}: 不是普通文件", path));
  }
  // A line cut short (a crash in the middle of an append) is ended first, so the
  // new bytes do not join it and get lost with it.
  std::string joined;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    joined.reserve(bytes.size() + 1);
    joined += '\n';
    joined += bytes;
    bytes = joined;
  }
  if (auto w = WriteAll(fd, path, std::span<const std::string_view>(&bytes, 1)); !w) return w;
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

void AdviseHugePages(void* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why, std::size_t max) {
  // Room after the text for simdjson, which parses it in place; huge pages under a
  // large buffer (a book of years is 100 MB).
  auto text = base::ReadRegular(path, {.max = max, .spare = 64, .fresh = AdviseHugePages});
  if (text) return std::move(*text);
  const base::FileError& e = text.error();
  if (err) *err = e.code;
  if (why) {
    if (e.code == EINVAL)
      *why = fmt::format("{}: 不是普通文件", path);
    else if (e.code == EFBIG)
      *why = fmt::format("{}: 文件过大", path);
    else
      *why = e.message;
  }
  return std::nullopt;
}

std::optional<std::string> KeepDamaged(const std::string& path, std::string_view reason) {
  // Moving the link would leave the next save a plain file in its place; moving the
  // file it leads to would move a file that may not be the program's at all.
  if (IsSymlink(path)) {
    base::Logf("{} 无法读取（{}），它是指向 {} 的链接，不另存也不覆盖", path, reason, LinkTarget(path));
    return std::nullopt;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".damaged-" + stamp;
  std::string target = base;
  for (int n = 2; Exists(target) && n < 1000; ++n) target = fmt::format("{}-{}", base, n);
  if (renameFn(path.c_str(), target.c_str()) != 0) {
    base::Logf("{} 无法读取（{}），且无法另存：{}", path, reason, std::strerror(errno));
    return std::nullopt;
  }
  base::Logf("{} 无法读取（{}），原文件已保留为 {}", path, reason, target);
  return target;
}

StateLoad LoadStateFile(const std::string& path, const std::function<bool(const std::string&)>& decode,
                        Links links, std::size_t max) {
  // What a link leads to is held before it is read, or once it does not decode: a
  // file the program cannot read as its own is never moved, replaced or deleted.
  auto holdLink = [&](std::string_view what) {
    std::string reason = fmt::format("指向 {} 的链接，{}", LinkTarget(path), what);
    base::Logf("{} 是{}；本次运行不使用、不另存也不覆盖它", path, reason);
    HoldBack(path, Hold::Unreadable, std::move(reason));
    return StateLoad::Unreadable;
  };
  if (links == Links::Own && IsSymlink(path)) return holdLink("程序自己的数据不经链接读写");
  int err = 0;
  std::string why;
  std::optional<std::string> text = ReadWholeFile(path, &err, &why, max);
  if (!text) {
    // Only bytes that were read and do not decode are damaged: a file that could
    // not be read (too many open files, no permission) stays where it is, and
    // nothing writes over it in this run.
    if (FileMissing(err)) {
      Release(path);
      return StateLoad::Missing;
    }
    base::Logf("{} 读取失败，本次运行使用默认值且不覆盖它：{}", path, why);
    HoldBack(path, Hold::Unreadable, why);
    return StateLoad::Unreadable;
  }
  if (decode(*text)) {
    Release(path);
    return StateLoad::Loaded;
  }
  // Empty too: an empty file elsewhere may matter by being there.
  if (IsSymlink(path)) return holdLink("其内容无法解析");
  if (text->empty()) {
    Release(path);
  } else if (!KeepDamaged(path, "JSON 解析失败")) {
    // Try again before the first write over it.
    HoldBack(path, Hold::Damaged, "JSON 解析失败");
  } else {
    Release(path);
  }
  return StateLoad::Damaged;
}

void SetRenameForTest(int (*rename)(const char*, const char*)) {
  renameFn = rename ? rename : &::rename;
}

}  // namespace zindrel::core
