#include "internal/core/fileio.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

#include <fmt/format.h>

#include "base/files/leftovers.hpp"
#include "base/files/root.hpp"
#include "base/log.hpp"

namespace zindrel::core {

namespace {

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", op, path, std::strerror(err));
}

// What is at the place's name now, looked at in its folder without following a
// link; none when nothing is (or its folder is gone).
std::optional<struct stat> StatOf(const Place& at) {
  if (!at) return std::nullopt;
  auto folder = at.folder->Look();
  struct stat st {};
  if (!folder || ::fstatat((*folder)->fd(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool Exists(const Place& at) { return StatOf(at).has_value(); }

bool IsSymlink(const Place& at) {
  auto st = StatOf(at);
  return st && S_ISLNK(st->st_mode);
}

// Where a link at path leads, for a message: the file's full name without links or
// "..", or as far as the links can be followed.
std::string LinkTarget(const std::string& path) {
  if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free); real)
    return real.get();
  base::Result<std::string> target = FollowLinks(path);
  return target ? *target : path;
}

int (*renameFn)(const char*, const char*) = nullptr;

// State files this run must not write over, by path, with the reason: one that
// could not be read (it may be perfectly good), or a damaged one that could not
// be kept aside yet.
enum class Hold { Unreadable, Damaged };
struct Held {
  Hold hold;
  std::string reason;
  std::optional<base::FileID> read;  // Damaged: the file read and found damaged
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

void HoldBack(const std::string& path, Hold hold, std::string reason, std::optional<base::FileID> read = std::nullopt) {
  std::lock_guard lock(heldMu);
  HeldFiles().insert_or_assign(path, Held{hold, std::move(reason), read});
}

// The file each state file's link led to when this run read it and decoded it (or
// last wrote it through the link), by the link's path: the only file a write through
// that link may replace.
std::mutex decodedMu;
std::map<std::string, base::FileID>& DecodedLinks() {
  static std::map<std::string, base::FileID> decoded;
  return decoded;
}

std::optional<base::FileID> DecodedThrough(const std::string& path) {
  std::lock_guard lock(decodedMu);
  auto it = DecodedLinks().find(path);
  if (it == DecodedLinks().end()) return std::nullopt;
  return it->second;
}

void NoteDecoded(const std::string& path, std::optional<base::FileID> file) {
  std::lock_guard lock(decodedMu);
  if (file) DecodedLinks().insert_or_assign(path, *file);
  else DecodedLinks().erase(path);
}

}  // namespace

constinit const base::Sentinel ErrFileTooLarge("文件超过其读取上限");
constinit const base::Sentinel ErrNotOwnFile("不是程序自己的文件");

base::Status CheckReplaceable(const Place& at) {
  const std::string path = at.path();
  std::lock_guard lock(heldMu);
  auto it = HeldFiles().find(path);
  if (it == HeldFiles().end()) return {};
  if (it->second.hold == Hold::Unreadable)
    return base::Fail(base::Errorf("{} 本次运行不覆盖它（{}）", path, it->second.reason));
  // A damaged file is replaced only once its bytes are safe beside it.
  if (KeepDamaged(at, it->second.reason, it->second.read) || !Exists(at)) {
    HeldFiles().erase(it);
    return {};
  }
  return base::Fail(base::Errorf("{} 已损坏且无法另存，暂不覆盖", path));
}

base::Result<std::string> FollowLinks(const std::string& path) {
  auto followed = base::FollowLinks(path);
  if (!followed) return base::Fail(followed.error().AsError());
  return std::move(*followed);
}

base::Status writeFileAtomic(const Place& at, std::string_view bytes, mode_t perm, Links links, std::size_t max) {
  return writeFileAtomic(at, std::span<const std::string_view>(&bytes, 1), perm, links, max);
}

base::Status writeFileAtomic(const Place& at, std::span<const std::string_view> pieces, mode_t perm, Links links,
                             std::size_t max) {
  if (!at) return base::Fail("写入文件失败：没有文件夹");
  const std::string path = at.path();
  if (auto st = CheckReplaceable(at); !st) return st;
  // A rename over a link would put a plain file in its place and leave the file it
  // leads to (kept in a synced folder, say) no longer updated: a state file that
  // LoadStateFile read through its link and decoded is saved where the link leads,
  // while the link still leads to that file. Any other link is replaced as a name:
  // the program's own files always, and a state file's link that this run did not
  // read and decode (put there since, made to lead elsewhere, or leading to nothing
  // at the load), so nothing outside is made or changed through it.
  const std::optional<base::FileID> through = links == Links::Follow ? DecodedThrough(path) : std::nullopt;
  auto written = base::WriteFileAtomic(
      path, pieces,
      {.perm = perm,
       .link = through ? base::AtLink::Follow : base::AtLink::Replace,
       .leadsTo = through,
       .max = max,
       .in = at.folder.get(),
       // Beside the file a link leads to, in a folder of the user's, nothing may be
       // taken by its name after a kill: the temporary is noted in the journal.
       .note = through.has_value()});
  if (!written) {
    if (written.error().code == EFBIG)
      return base::Fail(base::Error::Wrap(fmt::format("{}：超过 {} 字节的读取上限，未写入", path, max),
                                          base::Error(ErrFileTooLarge)));
    return base::Fail(written.error().AsError());
  }
  // The file now there is the one the link may lead to next time: the write replaced
  // the file read. A link replaced as a name is no longer there.
  if (through) NoteDecoded(path, IsSymlink(at) ? std::optional(*written) : std::nullopt);
  return {};
}

base::Status RemoveStateFile(const Place& at, Links links, std::string_view empty) {
  if (!at) return {};
  const std::string path = at.path();
  // A file this run could not read (or keep aside) is not ours to delete.
  if (auto st = CheckReplaceable(at); !st) return st;
  // The file a link leads to may be anywhere: what deletes it here is a save, and
  // only to the file read through the link (see writeFileAtomic). Any other link
  // is deleted as a name.
  if (links == Links::Follow && IsSymlink(at) && DecodedThrough(path)) {
    auto target = base::FollowLinks(path);
    const std::optional<base::FileID> now = target ? base::RegularFileAt(*target) : std::nullopt;
    if (now && now == DecodedThrough(path)) return writeFileAtomic(at, empty, 0600, links);
  }
  if (links == Links::Follow) NoteDecoded(path, std::nullopt);
  auto folder = at.folder->Use();
  if (!folder) {
    if (folder.error().code == ESTALE)
      return base::Fail(base::Errorf("{}：所在文件夹已不是读取它时的文件夹，不删除", path));
    return base::Fail(folder.error().AsError());
  }
  if (auto gone = (*folder)->RemoveName(at.name); !gone) return base::Fail(gone.error().AsError());
  return {};
}

base::Status AppendFile(const Place& at, std::string_view bytes, mode_t perm) {
  if (!at) return base::Fail("写入文件失败：没有文件夹");
  const std::string path = at.path();
  // Not opening a FIFO at all (its open lets a writer waiting at the other end
  // through), nor writing into one or into a device, nor through a link or a second
  // name into a file that is not the program's.
  struct stat reg {};
  auto folder = at.folder->Use();
  if (!folder) return base::Fail(folder.error().AsError());
  auto opened = (*folder)->OpenFile(at.name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, perm, &reg);
  if (!opened) {
    if (opened.error().code == ELOOP)
      return base::Fail(base::Error::Wrap(opened.error().message, base::Error(ErrNotOwnFile)));
    if (opened.error().code == EINVAL) return base::Fail(base::Errorf("{}: 不是普通文件", path));
    return base::Fail(opened.error().AsError());
  }
  if (reg.st_nlink > 1) {
    // A second name of a file that may be the user's, elsewhere (a hard link):
    // appended to, it would take the program's lines.
    return base::Fail(base::Error::Wrap(fmt::format("{}: 文件另有名字（硬链接），不追加", path),
                                        base::Error(ErrNotOwnFile)));
  }
  const int fd = opened->release();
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
  if (auto w = base::WriteAll(fd, bytes); !w) {
    ::close(fd);
    return base::Fail(SysError("write", path, w.error().code));
  }
  if (::close(fd) != 0) return base::Fail(SysError("close", path, errno));
  return {};
}

std::string DirOf(const std::string& path) { return base::FolderOf(path); }

void AdviseHugePages(void* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

std::optional<std::string> ReadWholeFile(const std::string& path, int* err, std::string* why, std::size_t max,
                                         base::FileID* read) {
  // Room after the text for simdjson, which parses it in place; huge pages under a
  // large buffer (a book of years is 100 MB).
  struct stat st {};
  auto text = base::ReadRegular(path, {.max = max, .spare = 64, .fresh = AdviseHugePages}, 0, &st);
  if (text) {
    if (read) *read = base::IDOf(st);
    return std::move(*text);
  }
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

namespace {

// ReadWholeFile for the file at its place, read in the folder its level gives now.
std::optional<std::string> ReadIn(const Place& at, int* err, std::string* why, std::size_t max, base::FileID* read) {
  auto folder = at.folder->Look();
  if (!folder) {
    *err = folder.error().code;
    *why = folder.error().message;
    return std::nullopt;
  }
  struct stat st {};
  auto text = (*folder)->ReadRegular(at.name, {.max = max, .spare = 64, .fresh = AdviseHugePages}, 0, &st);
  if (text) {
    *read = base::IDOf(st);
    return std::move(*text);
  }
  const base::FileError& e = text.error();
  *err = e.code;
  if (e.code == EINVAL)
    *why = fmt::format("{}: 不是普通文件", at.path());
  else if (e.code == EFBIG)
    *why = fmt::format("{}: 文件过大", at.path());
  else
    *why = e.message;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> KeepDamaged(const Place& at, std::string_view reason,
                                       std::optional<base::FileID> read) {
  const std::string path = at.path();
  // Moving the link would leave the next save a plain file in its place; moving the
  // file it leads to would move a file that may not be the program's at all.
  if (IsSymlink(at)) {
    base::Logf("{} 无法读取（{}），它是指向 {} 的链接，不另存也不覆盖", path, reason, LinkTarget(path));
    return std::nullopt;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Moved within the folder it is in, and only while the name holds the very file
  // read and found damaged: after a folder on the way is swapped for a link to a
  // folder of the user's, their file of that name there is not what was read.
  const std::string& name = at.name;
  struct stat st {};
  auto folder = at.folder ? at.folder->Look()
                          : base::FileResult<std::shared_ptr<const base::Folder>>(
                                std::unexpected(base::FileError{ENOENT, "no folder"}));
  if (!read && folder && ::fstatat((*folder)->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    read = base::IDOf(st);
  // Past every copy of the same second, so that the new copy sorts as the newest
  // even where an older one was cleared away.
  int next = 1;
  for (int n = 1; folder && n < 1000; ++n)
    if (::fstatat((*folder)->fd(), base::DamagedCopyName(name, stamp, n).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      next = n + 1;
  const std::string kept = base::DamagedCopyName(name, stamp, std::min(next, 999));
  const std::string target = at.folder->PathOf(kept);
  const base::FileResult<void> moved = [&]() -> base::FileResult<void> {
    if (!folder) return std::unexpected(folder.error());
    if (renameFn) {
      if (renameFn(path.c_str(), target.c_str()) == 0) return {};
      return std::unexpected(base::FileError{errno, std::strerror(errno)});
    }
    if (!read) return std::unexpected(base::FileError{ENOENT, std::strerror(ENOENT)});
    return (*folder)->RenameIfSame(name, kept, *read);
  }();
  if (!moved) {
    base::Logf("{} 无法读取（{}），且无法另存：{}", path, reason, moved.error().message);
    return std::nullopt;
  }
  base::Logf("{} 无法读取（{}），原文件已保留为 {}", path, reason, target);
  // Only the newest few: a file damaged at every start would fill the folder.
  if (folder) (void)base::ClearLeftovers(**folder, base::kKeptDamagedCopies, name);
  return target;
}

StateLoad LoadStateFile(const Place& at, const std::function<bool(const std::string&)>& decode, Links links,
                        std::size_t max) {
  if (!at) return StateLoad::Missing;
  const std::string path = at.path();
  // What a link leads to is held before it is read, or once it does not decode: a
  // file the program cannot read as its own is never moved, replaced or deleted.
  auto holdLink = [&](std::string_view what) {
    std::string reason = fmt::format("指向 {} 的链接，{}", LinkTarget(path), what);
    base::Logf("{} 是{}；本次运行不使用、不另存也不覆盖它", path, reason);
    HoldBack(path, Hold::Unreadable, std::move(reason));
    return StateLoad::Unreadable;
  };
  // Until a link here is read and decoded below, no write follows one; and every
  // write stays in the folder it is read in now.
  NoteDecoded(path, std::nullopt);
  if (links == Links::Own && IsSymlink(at)) return holdLink("程序自己的数据不经链接读写");
  int err = 0;
  std::string why;
  base::FileID read;
  std::optional<std::string> text = ReadIn(at, &err, &why, max, &read);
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
    // The file read through a link, and only that file, may be saved through it.
    if (links == Links::Follow && IsSymlink(at)) NoteDecoded(path, read);
    return StateLoad::Loaded;
  }
  // Empty too: an empty file elsewhere may matter by being there.
  if (IsSymlink(at)) return holdLink("其内容无法解析");
  if (text->empty()) {
    Release(path);
  } else if (!KeepDamaged(at, "JSON 解析失败", read)) {
    // Try again before the first write over it.
    HoldBack(path, Hold::Damaged, "JSON 解析失败", read);
  } else {
    Release(path);
  }
  return StateLoad::Damaged;
}

void ClearLeftovers(const std::shared_ptr<base::Level>& data) {
  if (!data) return;
  auto held = data->Look();
  if (!held) {
    if (!FileMissing(held.error().code)) base::Logf("不清理残留文件：{}", held.error().message);
    return;
  }
  const base::Folder* top = held->get();
  auto clear = [](const base::Folder& folder) {
    if (auto cleared = base::ClearLeftovers(folder); !cleared)
      base::Logf("不清理 {} 中的残留文件：{}", folder.path(), cleared.error().message);
    else if (*cleared > 0)
      base::Logf("清理了 {} 中 {} 个未写完的临时文件和多余的损坏副本", folder.path(), *cleared);
  };
  clear(*top);
  // The program's own folders in it, never through a link left in their place.
  for (const char* sub : kOwnFolders) {
    if (auto folder = top->OpenFolder(sub))
      clear(*folder);
    else if (!FileMissing(folder.error().code))
      base::Logf("不清理 {} 中的残留文件：{}", top->PathOf(sub), folder.error().message);
  }
}

void SetRenameForTest(int (*rename)(const char*, const char*)) { renameFn = rename; }

}  // namespace zindrel::core
