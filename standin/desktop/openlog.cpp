// The log of "open" requests: a file in the temporary folder, one line a request,
// shared by the process that loaded the desktop first and its children (the stand-in
// `open` program among them), which find it through the environment.
//
// Whoever can write the temporary folder can put another file at the log's name
// meanwhile: a second name of one of the user's files, a link, a FIFO. So the log is
// known by its identity as well as its name, and every look at the name that does
// not find that very file finds no log: nothing is appended to, read from or
// truncated in a file that is not the log. The process that made it keeps it open
// (so its identity stays the log's while it runs), and the log is removed when that
// process ends, by name only while the name is still the log's. A folder of a
// process's own in the temporary folder (the web host's) goes the same way.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cinttypes>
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

std::string OpenLogIDText(base::FileID id) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIuMAX ":%" PRIuMAX, static_cast<uintmax_t>(id.dev),
                static_cast<uintmax_t>(id.ino));
  return text;
}

std::optional<base::FileID> OpenLogIDFrom(const char* text) {
  uintmax_t dev = 0, ino = 0;
  char end = 0;
  if (!text || std::sscanf(text, "%" SCNuMAX ":%" SCNuMAX "%c", &dev, &ino, &end) != 2) return std::nullopt;
  return base::FileID{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
}

// Closes every descriptor but a and b.
void CloseAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  if (a > 0) ::close_range(0, static_cast<unsigned>(a - 1), 0);
  if (b > a + 1) ::close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
  ::close_range(static_cast<unsigned>(b + 1), ~0U, 0);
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

// A new entry of this process's own in folder, named prefix and six characters no one
// can foretell, as mkstemp names one: make(name) makes it exclusively (EEXIST: the
// name is taken, another is tried). The name, or none.
template <typename Make>
std::optional<std::string> MakeFresh(std::string_view prefix, Make make) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    std::string name(prefix);
    for (unsigned char r : random) name += kChars[r % kChars.size()];
    if (make(name)) return name;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The signals a terminal or a command sends a whole process group (Ctrl-C, a hang-up,
// Ctrl-\, `timeout`): the watcher below ignores them.
constexpr int kGroupSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

// Removes `name` in the folder held once the process that made it has ended, however
// it ends (an exit, an _Exit, a signal), by name only while the name is still the
// entry made (id): a file, or a folder with the names in `inside` removed from it
// first. The watcher is a process of its own, not a child of the maker (a maker that
// waits for its children never meets it), in a session of its own with the group
// signals ignored (a signal to the maker's group, which ends the maker, leaves it
// running), woken when the last copy of the pipe's write end closes, held by the
// maker and every copy of it forked since. Between fork and exit it makes only calls
// that are safe after a fork of a threaded process, and keeps no descriptor but the
// pipe's read end and the folder (no output the maker's reader waits on).
// The group signals held back for the life of a scope: from the moment an entry is
// made until its watcher runs, a group signal waits rather than ending the maker
// with nobody left to remove the entry; once let through it ends the maker as before.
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

void WatchForTheMakersEnd(const base::Folder& folder, const std::string& name, base::FileID id,
                          const std::vector<std::string>& inside) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const int dir = folder.fd();
  const char* const at = name.c_str();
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
      CloseAllBut(ends[0], dir);
      for (;;) {
        char byte;
        const ssize_t n = ::read(ends[0], &byte, 1);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) ::_exit(1);
      }
      struct stat st {};
      if (::fstatat(dir, at, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != id.dev || st.st_ino != id.ino) ::_exit(0);
      if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, at, 0);  // files: the file made, by name in its folder held open
        ::_exit(0);
      }
      const int made = ::openat(dir, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);  // files: the folder made, opened by name in its folder held, never through a link
      struct stat held {};
      if (made >= 0 && ::fstat(made, &held) == 0 && held.st_dev == id.dev && held.st_ino == id.ino) {
        for (const char* const* n = names; *n; ++n) ::unlinkat(made, *n, 0);  // files: its own names, in the folder made, held open
        ::unlinkat(dir, at, AT_REMOVEDIR);  // files: the folder made, by name in its folder held open (only when empty)
      }
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[0]);
  if (between > 0) {
    while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
  } else {
    ::close(ends[1]);
  }
  // Otherwise the write end is never written: it closes when this process (and any
  // copy of it forked since) ends.
}

struct OpenLog {
  std::string path;
  std::optional<base::FileID> id;  // none: no log
  pid_t maker = 0;                 // the process that made it (0: a parent did)
  base::FileHandle file;           // the maker's descriptor of the file made

  OpenLog() {
    if (const char* inherited = std::getenv(kOpenLogPathVar); inherited && *inherited) {
      path = inherited;
      id = OpenLogIDFrom(std::getenv(kOpenLogIDVar));
      return;
    }
    const GroupSignalsHeld held;
    const auto tmp = TemporaryFolder();
    if (!tmp) return;
    base::FileHandle made;
    struct stat st {};
    const auto name = MakeFresh("zrd-open-", [&](const std::string& n) {
      auto f = tmp->OpenFile(n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, &st);
      if (!f) errno = f.error().code;
      else made = std::move(*f);
      return f.has_value();
    });
    if (!name) return;
    path = tmp->PathOf(*name);
    id = base::IDOf(st);
    maker = ::getpid();
    file = std::move(made);
    ::setenv(kOpenLogPathVar, path.c_str(), 1);
    ::setenv(kOpenLogIDVar, OpenLogIDText(*id).c_str(), 1);
    WatchForTheMakersEnd(*tmp, *name, *id, {});
  }

  // The log opened by its name with flags, when the name still names it.
  std::optional<base::FileHandle> Open(int flags) const {
    if (!id) return std::nullopt;
    struct stat st {};
    auto f = base::OpenRegular(path, flags | O_NOFOLLOW, 0, &st);
    if (!f || base::IDOf(st) != *id) return std::nullopt;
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
  struct stat st {};
  auto text = Opens().id ? base::ReadRegular(Opens().path, {.max = 64 << 20}, O_NOFOLLOW, &st)
                         : base::FileResult<std::string>(std::unexpected(base::FileError{ENOENT, "no open log"}));
  if (text && base::IDOf(st) == *Opens().id) {
    for (std::string_view rest = *text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      o.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  return n < o.size() ? o[n].c_str() : nullptr;
}

const char* zrd_open_log(void) { return Opens().path.c_str(); }

const char* zrd_own_temporary_folder(const char* prefix, const char* const* inside) {
  if (!prefix || std::strchr(prefix, '/')) return nullptr;
  const GroupSignalsHeld held;
  const auto folder = TemporaryFolder();
  if (!folder) return nullptr;
  const auto name = MakeFresh(prefix, [&](const std::string& n) {
    return ::mkdirat(folder->fd(), n.c_str(), 0700) == 0;  // files: a new folder of its own, made exclusively by name in the temporary folder held
  });
  struct stat st {};
  if (!name) return nullptr;
  if (::fstatat(folder->fd(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    ::unlinkat(folder->fd(), name->c_str(), AT_REMOVEDIR);  // files: the folder just made, by name in the temporary folder held (only when empty)
    return nullptr;
  }
  std::string path = folder->PathOf(*name);
  std::vector<std::string> names;
  for (const char* const* n = inside; n && *n; ++n) names.emplace_back(*n);
  WatchForTheMakersEnd(*folder, *name, base::IDOf(st), names);
  // The folders' paths for the process's life, kept where they stay reachable (a
  // deque never moves what it holds), never destroyed: stand-ins may call in at exit.
  static std::mutex keptMu;
  static auto* kept = new std::deque<std::string>;
  std::lock_guard lock(keptMu);
  return kept->emplace_back(std::move(path)).c_str();
}

}  // extern "C"
