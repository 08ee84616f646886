// The log of "open" requests: a file in the temporary folder, one line a request,
// shared by the process that loaded the desktop first and its children (the stand-in
// `open` program among them), which find it through the environment.
//
// Whoever can write the temporary folder can put another file at the log's name
// meanwhile: a second name of one of the user's files, a link, a FIFO. So the log is
// known by its identity (its device and inode, and the time it was made) as well as
// its name, and every look at the name that does not find that very file finds no
// log: nothing is appended to, read from or truncated in a file that is not the log.
// The process that made it keeps it open (so its inode stays the log's while it
// runs), and the log is removed when that process ends, by name only while the name
// is still the log's. A process it started may run on after it (the `open` command,
// the program started again): by then a file made at the log's name can have the
// log's inode number, and only the time it was made tells it from the log. A folder
// of a process's own in the temporary folder (the web host's) goes the same way.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/root.hpp"
#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

namespace {

// The environment that hands the log to child processes: its path and its identity.
constexpr const char* kOpenLogPathVar = "ZRD_OPEN_LOG";
constexpr const char* kOpenLogIDVar = "ZRD_OPEN_LOG_ID";

// When a file was made (seconds and nanoseconds).
struct birth {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const birth&) const = default;
};

// The log's identity: its device and inode, and when it was made (none where the
// file system does not say). The inode number of a log gone is soon given to the
// next file made, which may be someone else's at the log's very name (the temporary
// folder is everyone's): only the time it was made tells the two apart.
struct LogID {
  base::FileID file;
  std::optional<birth> born;
  bool operator==(const LogID&) const = default;
};

// The identity of the file open as fd, in one look at the descriptor (so no swap at
// a name can pair one file's inode with another's birth). None when it cannot be
// had.
std::optional<LogID> LogIDOf(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_INO))
    return std::nullopt;
  LogID id{{static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), static_cast<ino_t>(sx.stx_ino)}};
  if (sx.stx_mask & STATX_BTIME) id.born = birth{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return id;
}

// "dev:ino:sec:nsec"; "dev:ino" without a birth.
std::string OpenLogIDText(const LogID& id) {
  char text[96];
  if (id.born)
    std::snprintf(text, sizeof text, "%" PRIuMAX ":%" PRIuMAX ":%" PRIdMAX ":%" PRIu32,
                  static_cast<uintmax_t>(id.file.dev), static_cast<uintmax_t>(id.file.ino),
                  static_cast<intmax_t>(id.born->sec), id.born->nsec);
  else
    std::snprintf(text, sizeof text, "%" PRIuMAX ":%" PRIuMAX, static_cast<uintmax_t>(id.file.dev),
                  static_cast<uintmax_t>(id.file.ino));
  return text;
}

// The identity handed down; the form with only a device and an inode (a file system
// that keeps no birth, an older maker) gives one without a birth.
std::optional<LogID> OpenLogIDFrom(const char* text) {
  if (!text) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::string_view rest = text;;) {
    const std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  const auto number = [](std::string_view part, auto& value) {
    const char* end = part.data() + part.size();
    const auto [at, ec] = std::from_chars(part.data(), end, value);
    return !part.empty() && ec == std::errc() && at == end;
  };
  uintmax_t dev = 0, ino = 0;
  if ((parts.size() != 2 && parts.size() != 4) || !number(parts[0], dev) || !number(parts[1], ino)) return std::nullopt;
  LogID id{{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}};
  if (parts.size() == 4) {
    birth born;
    if (!number(parts[2], born.sec) || !number(parts[3], born.nsec) || born.nsec >= 1000000000) return std::nullopt;
    id.born = born;
  }
  return id;
}

// Closes every descriptor but the three given.
void CloseAllBut(int a, int b, int c) {
  int keep[] = {a, b, c};
  std::sort(std::begin(keep), std::end(keep));
  unsigned from = 0;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The temporary folder ($TMPDIR, else /tmp), opened once as it is and held (see
// base::OpenTop): the log and the folders of a process's own are made in the folder
// held, by name, whatever is put in place of its path since; one at a time, a new
// one held from its first use. None when it cannot be opened.
std::shared_ptr<const base::Folder> TemporaryFolder() {
  static std::mutex mu;
  static auto* held = new std::shared_ptr<base::Level>;  // never destroyed: stand-ins may call in at exit
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::lock_guard lock(mu);
  if (!*held || (*held)->path() != dir) {
    auto top = base::OpenTop(dir);
    if (!top) return nullptr;
    *held = std::move(*top);
  }
  auto folder = (*held)->Use();
  return folder ? std::move(*folder) : nullptr;
}

// The signals a terminal or a command sends a whole process group (Ctrl-C, a hang-up,
// Ctrl-\\, `timeout`): the watcher below ignores them.
constexpr int kGroupSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

// The group signals held back for the life of a scope: from the moment an entry is
// asked for until its watcher runs, a group signal waits rather than ending the maker
// half way; once let through it ends the maker as before.
class GroupSignalsHeld {
 public:
  GroupSignalsHeld() {
    sigset_t group;
    ::sigemptyset(&group);
    for (int sig : kGroupSignals) ::sigaddset(&group, sig);
    ::pthread_sigmask(SIG_BLOCK, &group, &before_);
  }
  ~GroupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  GroupSignalsHeld(const GroupSignalsHeld&) = delete;
  GroupSignalsHeld& operator=(const GroupSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Tests: run in the maker as soon as it knows an entry of its own is made.
void (*g_entryMade)(const char* path) = nullptr;

// When name in dir was made, {0, 0} where the file system does not say (a plain
// system call: safe in the watcher after its fork).
birth bornAt(int dir, const char* name) {
  struct statx sx {};
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return {};
  return {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

// What the watcher tells the maker once it has made the entry (one write, well under
// PIPE_BUF, so it comes whole or not at all).
struct MadeEntry {
  char name[128];
  dev_t dev;
  ino_t ino;
};

// A new entry of this process's own in folder (a file, 0600, or a folder, 0700), named
// prefix and six characters no one can foretell (as mkstemp names one), which is
// removed once the process that asked for it has ended, however it ends (an exit, an
// _Exit, a signal, SIGKILL at any moment), by name only while the name is still the
// entry made: a file, or a folder with the names in `inside` removed from it first.
//
// The entry is made by its watcher, so no moment exists at which it is there and
// nobody will remove it: a maker killed before the watcher made it leaves nothing, one
// killed after leaves it to the watcher. The watcher is a process of its own, not a
// child of the maker (a maker that waits for its children never meets it), in a
// session of its own with the group signals ignored (a signal to the maker's group,
// which ends the maker, leaves it running), woken when the last copy of the pipe's
// write end closes, held by the maker and every copy of it forked since. Between fork
// and exit it makes only calls that are safe after a fork of a threaded process, and
// keeps no descriptor but the pipes' ends and the folder (no output the maker's reader
// waits on). The entry's name and identity, or none.
std::optional<std::pair<std::string, base::FileID>> MakeWatched(const base::Folder& folder, std::string_view prefix,
                                                                bool isFolder, const std::vector<std::string>& inside) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kRandom = 6;
  if (prefix.size() + kRandom >= sizeof MadeEntry{}.name) return std::nullopt;
  MadeEntry entry{};
  std::memcpy(entry.name, prefix.data(), prefix.size());
  const std::size_t fixed = prefix.size();
  int ends[2], told[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(told, O_CLOEXEC) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  const int dir = folder.fd();
  std::vector<const char*> within;
  for (const std::string& n : inside) within.push_back(n.c_str());
  within.push_back(nullptr);
  const char* const* const names = within.data();
  // Blocked from before the first fork until the watcher ignores them: a group signal
  // meanwhile waits, and is dropped there, rather than ending either new process.
  sigset_t group, before;
  ::sigemptyset(&group);
  for (int sig : kGroupSignals) ::sigaddset(&group, sig);
  ::pthread_sigmask(SIG_BLOCK, &group, &before);
  const pid_t between = ::fork();
  if (between == 0) {
    if (::fork() == 0) {
      ::setsid();
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : kGroupSignals) ::sigaction(sig, &ignore, nullptr);
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      const int wait = ends[0], tell = told[1];
      CloseAllBut(wait, tell, dir);
      // Made exclusively, so neither a file nor a link someone left under a name is
      // taken for the entry; a name taken is passed over.
      char* const at = entry.name;
      struct stat st {};
      bool made = false;
      for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        unsigned char random[kRandom];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
          if (errno == EINTR) continue;
          ::_exit(1);
        }
        for (std::size_t i = 0; i < kRandom; ++i) at[fixed + i] = kChars[random[i] % kChars.size()];
        at[fixed + kRandom] = '\0';
        if (isFolder) {
          if (::mkdirat(dir, at, 0700) != 0) {  // files: a new folder of its own, made exclusively by name in the temporary folder held
            if (errno == EEXIST) continue;
            ::_exit(1);
          }
          if (::fstatat(dir, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            ::unlinkat(dir, at, AT_REMOVEDIR);  // files: the folder just made, by name in the temporary folder held (only when empty)
            ::_exit(1);
          }
        } else {
          const int fd = ::openat(dir, at, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);  // files: a new file of its own, made exclusively by name in the temporary folder held
          if (fd < 0) {
            if (errno == EEXIST) continue;
            ::_exit(1);
          }
          const bool known = ::fstat(fd, &st) == 0;
          ::close(fd);
          if (!known) {
            ::unlinkat(dir, at, 0);  // files: the file just made, by name in the temporary folder held
            ::_exit(1);
          }
        }
        made = true;
      }
      if (!made) ::_exit(1);
      entry.dev = st.st_dev;
      entry.ino = st.st_ino;
      // An inode number is given to the next file made as soon as its file is gone: a
      // file of the user's put at the name after the entry went may have it. The time
      // the entry was made tells the two apart, where the file system keeps one.
      const birth born = bornAt(dir, at);
      (void)!::write(tell, &entry, sizeof entry);
      ::close(tell);
      for (;;) {
        char byte;
        const ssize_t n = ::read(wait, &byte, 1);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) ::_exit(1);
      }
      if (::fstatat(dir, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != entry.dev || st.st_ino != entry.ino ||
          bornAt(dir, at) != born)
        ::_exit(0);
      if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, at, 0);  // files: the file made, by name in its folder held open
        ::_exit(0);
      }
      const int inner = ::openat(dir, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // files: the folder made, opened by name in its folder held, never through a link
      struct stat held {};
      if (inner >= 0 && ::fstat(inner, &held) == 0 && held.st_dev == entry.dev && held.st_ino == entry.ino) {
        for (const char* const* n = names; *n; ++n) ::unlinkat(inner, *n, 0);  // files: its own names, in the folder made, held open
        ::unlinkat(dir, at, AT_REMOVEDIR);  // files: the folder made, by name in its folder held open (only when empty)
      }
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[0]);
  ::close(told[1]);
  if (between > 0) {
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    ::close(ends[1]);
  }
  // Otherwise the write end is never written: it closes when this process (and any
  // copy of it forked since) ends. The watcher's word comes whole, or not at all when
  // it made nothing.
  ssize_t got = -1;
  while (between > 0 && (got = ::read(told[0], &entry, sizeof entry)) < 0 && errno == EINTR) {
  }
  ::close(told[0]);
  if (got != static_cast<ssize_t>(sizeof entry) || ::memchr(entry.name, '\0', sizeof entry.name) == nullptr)
    return std::nullopt;
  std::string name(entry.name);
  if (g_entryMade) g_entryMade(folder.PathOf(name).c_str());
  return std::pair{std::move(name), base::FileID{entry.dev, entry.ino}};
}

struct OpenLog {
  std::string path;
  std::optional<LogID> id;  // none: no log
  pid_t maker = 0;          // the process that made it (0: a parent did)
  base::FileHandle file;    // the maker's descriptor of the file made

  OpenLog() {
    if (const char* inherited = std::getenv(kOpenLogPathVar); inherited && *inherited) {
      path = inherited;
      id = OpenLogIDFrom(std::getenv(kOpenLogIDVar));
      return;
    }
    const GroupSignalsHeld held;
    const auto tmp = TemporaryFolder();
    if (!tmp) return;
    const auto made = MakeWatched(*tmp, "zrd-open-", false, {});
    if (!made) return;
    // Opened by the name the watcher made it under, and the log only while that name
    // is still the file it made.
    auto f = tmp->OpenFile(made->first, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!f) return;
    const auto now = LogIDOf(f->get());
    if (!now || now->file != made->second) return;
    path = tmp->PathOf(made->first);
    id = now;
    maker = ::getpid();
    file = std::move(*f);
    ::setenv(kOpenLogPathVar, path.c_str(), 1);
    ::setenv(kOpenLogIDVar, OpenLogIDText(*id).c_str(), 1);
  }

  // The log opened by its name with flags, when the name still names it: the file of
  // its identity, made when it was. A log without a birth known is told from a file
  // that took its inode number only while this process holds the log open (the
  // maker, or a copy of it forked since), so that its inode is no one else's;
  // elsewhere it is no log.
  std::optional<base::FileHandle> Open(int flags) const {
    if (!id || (!id->born && file.get() < 0)) return std::nullopt;
    auto f = base::OpenRegular(path, flags | O_NOFOLLOW);
    if (!f) return std::nullopt;
    const auto now = LogIDOf(f->get());
    if (!now || *now != *id) return std::nullopt;
    return std::move(*f);
  }
};

OpenLog& Opens() {
  static auto* log = new OpenLog;  // never destroyed: stand-ins may call in at exit
  return *log;
}

// Set up while the process is still single-threaded (setenv, fork).
__attribute__((constructor)) void InitOpenLog() { Opens(); }

std::mutex openLogMu;
std::vector<std::string> openLogLines;  // the log as last read

// The whole log, read from the log itself (see OpenLog::Open); none when there is
// none or it is longer than max.
std::optional<std::string> ReadLog(std::size_t max) {
  const auto f = Opens().Open(O_RDONLY);
  if (!f) return std::nullopt;
  std::string text;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f->get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > max) return std::nullopt;
    text.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

void zrd::ClearOpenLog() {
  // Only the maker's log is the desktop's own to clear; its children record into it.
  if (Opens().maker != ::getpid()) return;
  if (auto f = Opens().Open(O_WRONLY)) (void)::ftruncate(f->get(), 0);
}

extern "C" {

void zrd_record_open(const char* target) {
  std::string line = target ? target : "";
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += '\n';
  auto f = Opens().Open(O_WRONLY | O_APPEND);
  if (!f) return;
  (void)base::WriteAll(f->get(), line);  // O_APPEND: lines of processes never mix
}

const char* zrd_open_request(size_t n) {
  std::lock_guard lock(openLogMu);
  auto& o = openLogLines;
  o.clear();
  // The lines of one test's requests; a file far longer is no log of this desktop.
  if (const auto text = ReadLog(64 << 20)) {
    for (std::string_view rest = *text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      o.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  return n < o.size() ? o[n].c_str() : nullptr;
}

const char* zrd_open_log(void) { return Opens().path.c_str(); }

void zrd_set_own_entry_made_hook(void (*hook)(const char* path)) { g_entryMade = hook; }

const char* zrd_own_temporary_folder(const char* prefix, const char* const* inside) {
  if (!prefix || std::strchr(prefix, '/')) return nullptr;
  const GroupSignalsHeld held;
  const auto folder = TemporaryFolder();
  if (!folder) return nullptr;
  std::vector<std::string> names;
  for (const char* const* n = inside; n && *n; ++n) names.emplace_back(*n);
  const auto made = MakeWatched(*folder, prefix, true, names);
  if (!made) return nullptr;
  std::string path = folder->PathOf(made->first);
  // The folders' paths for the process's life, kept where they stay reachable (a
  // deque never moves what it holds), never destroyed: stand-ins may call in at exit.
  static std::mutex keptMu;
  static auto* kept = new std::deque<std::string>;
  std::lock_guard lock(keptMu);
  return kept->emplace_back(std::move(path)).c_str();
}

}  // extern "C"
