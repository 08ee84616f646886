#include "ruvi/singleinstance.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/files/folder.hpp"
#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/app.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/mainloop.hpp"

namespace ruvi {

namespace {

using Clock = std::chrono::steady_clock;

using fileID = base::FileID;

// How often a start that finds the lock held looks again (the socket, then the lock)
// before it gives up: about 5 s in all, past the two seconds a quitting instance
// gives its workers.
constexpr int kHeldLockTries = 24;

struct lockState {
  std::mutex mu;  // serialises taking and releasing, with the attempts and sleeps
  int fd = -1;
  std::string path;
  std::optional<fileID> id;
  // The data folder, opened for the lock alone and locked while this process is the
  // one instance: held until the process ends (see lockDataFolder).
  base::FileHandle folderLock;
  bool running = false;           // RequestSingleInstanceLock said so, and the run is not over
  bool saidNoFolderLock = false;  // that the data folder cannot be locked, logged once
  std::thread acceptor;
};

lockState& lockst() {
  static lockState* s = new lockState;
  return *s;
}

std::optional<fileID> identity(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return fileID{st.st_dev, st.st_ino};
}

bool fillAddr(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// foreign: something at the name that is not this user's socket (a file, a folder,
// a link, another user's socket); secondName: one of this user's sockets with a
// second name, which is ours only for the moment it is published.
enum class probe { connected, stale, busy, secondName, foreign };

probe connectSocket(const std::string& path, const struct stat& st, int& fd, std::optional<fileID>& stale);

// The socket at path may sit in a shared folder: only a socket of this real user is
// connected to (or later removed), and only a refused connection or a missing file
// makes it stale. A full backlog or a slow holder is a live holder.
// stale names the dead socket file found (none when the path was free).
probe connectTo(const std::string& path, int& fd, std::optional<fileID>& stale) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? probe::stale : probe::foreign;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return probe::foreign;
  // A second name: another program's socket linked here, which is never spoken to,
  // or ours for the moment it is published (its private name goes right after).
  // Looked at again, and never taken for a holder.
  if (st.st_nlink != 1) return probe::secondName;
  return connectSocket(path, st, fd, stale);
}

// The connection itself, to the socket of this user path named at st.
probe connectSocket(const std::string& path, const struct stat& st, int& fd, std::optional<fileID>& stale) {
  sockaddr_un a;
  if (!fillAddr(a, path)) return probe::foreign;
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return probe::busy;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {  // files: a socket of this user, checked above
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return probe::connected;
    }
    int e = errno;
    if (e == EINTR) continue;
    if ((e == EAGAIN || e == EINPROGRESS) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ::close(fd);
    fd = -1;
    if (e == ECONNREFUSED) {
      // Removed only while the path still names the file that refused.
      if (identity(path) == fileID{st.st_dev, st.st_ino}) stale = fileID{st.st_dev, st.st_ino};
      return probe::stale;
    }
    if (e == ENOENT) return probe::stale;
    return probe::busy;
  }
}

// The private name listenAt binds beside the socket's name: "<name>.<6 hex digits>".
constexpr std::size_t kPrivateSuffix = 6;

bool isPrivateName(std::string_view name, std::string_view socketName) {
  if (name.size() != socketName.size() + 1 + kPrivateSuffix || !name.starts_with(socketName) ||
      name[socketName.size()] != '.')
    return false;
  return std::ranges::all_of(name.substr(socketName.size() + 1),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Listens on a private name beside path, then links it to path: the socket appears
// there only once it accepts, so a starting process never finds it refusing, and
// the link fails (EEXIST) when another process got there first. 0 or an errno.
int listenAt(const std::string& path, int& lfd) {
  unsigned char r[kPrivateSuffix / 2];
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return EIO;
  const std::string tmp = path + "." + base::HexLower(std::span(r, sizeof r));
  sockaddr_un a;
  if (!fillAddr(a, tmp)) return ENAMETOOLONG;
  lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return errno;
  int e = 0;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {  // files: a new private name; bind never replaces
    e = errno == EADDRINUSE ? EAGAIN : errno;  // a name clash of the private name: try again
  } else {
    // Only this user may connect; never the mode of a file a link put in the
    // socket's place leads to.
    (void)::fchmodat(AT_FDCWD, tmp.c_str(), 0600, AT_SYMLINK_NOFOLLOW);  // files: the socket just bound, no link
    if (::listen(lfd, SOMAXCONN) != 0) e = errno;
    // A second name for the bound socket; link() never replaces what is at path.
    // The private name gone meanwhile (taken for a killed instance's, see
    // clearDeadPrivateNames): bound again under a new one.
    else if (::link(tmp.c_str(), path.c_str()) != 0) e = errno == ENOENT ? EAGAIN : errno;  // files: publishes our own socket
    (void)base::RemoveName(tmp);
  }
  if (e != 0) {
    ::close(lfd);
    lfd = -1;
  }
  return e == EAGAIN ? EADDRINUSE : e;
}

// How long a live instance's private name may refuse connections: from its bind to
// its listen, two system calls. One refusing for longer is left by an instance
// killed before it removed it.
constexpr auto kPrivateNameRefuses = std::chrono::seconds(60);

// Clears the private names beside path that killed instances left (one per kill,
// between their bind and the removal of the name, see listenAt). Only the holder of
// the data folder's lock clears, before it listens itself, so no instance of this
// data folder is binding meanwhile; but an instance that cannot lock it, or
// one of another data folder, may be. So only a name of the private shape for this
// socket is looked at, in its folder held open, never through a link: it goes only
// while it is a socket of this user that refuses connections and has done since
// its bind longer ago than a live instance ever takes, removed by its identity.
// Anything else (a live socket, a file, a link, another user's) stays.
void clearDeadPrivateNames(const std::string& path) {
  auto top = base::OpenTop(base::FolderOf(path));
  if (!top) return;
  auto dir = (*top)->Look();
  if (!dir) return;
  auto names = (*dir)->Names();
  if (!names) return;
  const std::string socketName = base::NameOf(path);
  for (const std::string& name : *names) {
    if (!isPrivateName(name, socketName)) continue;
    struct stat st{};
    if (::fstatat((*dir)->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) continue;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec < kPrivateNameRefuses.count()) continue;  // one from after now too: the clock was set back
    int fd = -1;
    std::optional<fileID> stale;
    if (connectSocket((*dir)->PathOf(name), st, fd, stale) == probe::connected) ::close(fd);
    if (stale) (void)(*dir)->RemoveIfSame(name, *stale);  // still the socket that refused
  }
}

void setDeadline(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) left = std::chrono::microseconds(1);
  timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sender side: the message, the end of it, then wait for the holder to close.
void handOver(int fd, const std::string& msg) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  setDeadline(fd, deadline);
  std::size_t off = 0;
  while (off < msg.size() && Clock::now() < deadline) {
    auto n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::shutdown(fd, SHUT_WR);
  char buf[512];
  while (Clock::now() < deadline) {
    setDeadline(fd, deadline);
    auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
}

// One accepted connection: a peer of another user is dropped unread.
void serveConnection(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  std::string data;
  bool ok = true;
  char buf[16384];
  while (data.size() < internal::kMaxHandover) {
    if (Clock::now() >= deadline) {
      ok = false;
      break;
    }
    setDeadline(fd, deadline);
    auto want = std::min(sizeof buf, internal::kMaxHandover - data.size());
    auto n = ::read(fd, buf, want);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    ok = false;
    break;
  }
  std::optional<internal::handoverMessage> msg;
  if (ok) msg = internal::decodeHandover(data);
  if (msg) {
    postMain([m = std::move(*msg)] {
      for (auto& fn : App.onSecondInstance.snapshot()) fn(m.args, m.workingDir);
      deliverArgs(m.args, m.workingDir);
    });
  }
  ::close(fd);  // the acknowledgement the sender waits for
}

void acceptSecondInstances(int lfd) {
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      std::thread(serveConnection, fd).detach();
      continue;
    }
    int e = errno;
    if (e == EINTR || e == ECONNABORTED) continue;
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
      // Short of resources: wait, unless the listener has been shut down meanwhile.
      pollfd p{lfd, POLLIN, 0};
      if (::poll(&p, 1, 20) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
      continue;
    }
    return;  // the listener was shut down
  }
}

// What keeps a second instance out is an exclusive lock on the application's own
// data folder, which only this user writes: the socket's names lie in folders every
// user may write, where another user can take them all, and then the socket alone
// would let two instances run and write the same files. The lock is taken on the
// folder itself, through an open of its own of the folder held (a lock goes with its
// open file, and the held folder's descriptor is every writer's): nothing anyone puts
// at a name in it can take the lock away or keep it from being taken, as a file,
// folder or FIFO at a lock file's name could, and two instances started from
// environments whose socket names never meet still find each other here. It is held
// until the process ends: the run's workers, joined after the run, still write in
// the folder, and a later instance clears what it finds only once they are over.
enum class exclusion { taken, heldByAnother, unusable };

// What earlier versions locked, in the data folder: an empty file of this user's
// with one name is theirs, and, left, would stay there for good; it never held
// anything, so the holder clears it (by its identity). Anything else at the name
// (content, another user's, a second name, no regular file) is not theirs, and stays.
void clearOldLockFile(const base::Folder& dir) {
  struct stat st{};
  if (::fstatat(dir.fd(), internal::kOldSingleInstanceLockFile, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1 || st.st_size != 0) return;
  (void)dir.RemoveIfSame(internal::kOldSingleInstanceLockFile, base::IDOf(st));
}

exclusion lockDataFolder(lockState& s, const std::string& name) {
  if (s.folderLock.get() >= 0) return exclusion::taken;  // this process's since an earlier request
  std::string why;
  if (auto level = App.Folder("userData"); !level) {
    why = level.error().Message();
  } else if (auto dir = (*level)->Use(); !dir) {
    why = dir.error().message;
  } else {
    base::FileHandle f(::openat((*dir)->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // files: the held folder itself, no name
    if (f.get() < 0) {
      why = fmt::format("{}: {}", (*dir)->path(), std::strerror(errno));
    } else {
      int rc;
      do rc = ::flock(f.get(), LOCK_EX | LOCK_NB);
      while (rc != 0 && errno == EINTR);
      if (rc == 0) {
        s.folderLock = std::move(f);
        clearOldLockFile(**dir);
        return exclusion::taken;
      }
      if (errno == EWOULDBLOCK) return exclusion::heldByAnother;
      why = fmt::format("{}: {}", (*dir)->path(), std::strerror(errno));
    }
  }
  if (!std::exchange(s.saidNoFolderLock, true))
    base::Logf("ruvi: {} cannot lock its data folder ({}): only the single-instance socket keeps a second instance "
               "out, and this instance clears nothing an earlier run left",
               name, why);
  return exclusion::unusable;
}

// SAX reader of the hand-over: exact member names, every member at most once.
class handoverReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  internal::handoverMessage msg;
  bool bad = false;

  bool null() override { return value(kNull); }
  bool boolean(bool) override { return value(kOther); }
  bool number_integer(number_integer_t) override { return value(kOther); }
  bool number_unsigned(number_unsigned_t) override { return value(kOther); }
  bool number_float(number_float_t, const string_t&) override { return value(kOther); }
  bool string(string_t& s) override {
    if (depth_ == 2 && member_ == kArgs && inArgs_) {
      msg.args.push_back(s);
      return true;
    }
    if (depth_ == 1 && member_ == kWorkingDir) {
      msg.workingDir = s;
      return true;
    }
    return value(kOther);
  }
  bool binary(binary_t&) override { return fail(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      keys_.emplace_back();
      depth_ = 1;
      return true;
    }
    if (!container()) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return fail();  // a member given twice
    if (depth_ == 1) member_ = k == "args" ? kArgs : k == "workingDir" ? kWorkingDir : kUnknown;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail();
    if (depth_ == 1 && member_ == kArgs) {
      inArgs_ = true;
      ++depth_;
      return true;
    }
    return container();
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) inArgs_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  enum kind { kNull, kOther };
  enum member { kUnknown, kArgs, kWorkingDir };
  bool fail() {
    bad = true;
    return false;
  }
  // A scalar value: the known members accept only their own types (null leaves them empty).
  bool value(kind k) {
    if (depth_ == 0) return fail();
    if (depth_ == 1 && member_ != kUnknown) return k == kNull ? true : fail();
    if (depth_ == 2 && member_ == kArgs && inArgs_) return fail();
    return true;
  }
  // A nested container: allowed only inside members this reader ignores.
  bool container() {
    if (depth_ == 1 && member_ != kUnknown) return fail();
    if (depth_ == 2 && member_ == kArgs && inArgs_) return fail();
    ++depth_;
    return true;
  }
  int depth_ = 0;
  member member_ = kUnknown;
  bool inArgs_ = false;
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

namespace internal {

std::string singleInstanceKey(const std::string& name) {
  if (auto p = packageInfo(); p && !p->Identifier.empty()) return p->Identifier + "\n" + name;
  return name;
}

std::vector<std::string> singleInstanceSockets(const std::string& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string file = fmt::format("ruvi-{}-{}.sock", ::getuid(), base::HexLower(std::span(digest, 6)));
  std::vector<std::string> dirs;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dirs.emplace_back(x);
  const char* t = std::getenv("TMPDIR");
  dirs.emplace_back(t && *t ? t : "/tmp");
  dirs.emplace_back("/tmp");
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    auto p = (std::filesystem::path(d) / file).lexically_normal().string();
    if (p.size() < 100 && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  if (out.empty()) out.push_back((std::filesystem::path("/tmp") / file).string());
  return out;
}

std::string singleInstanceSocket(const std::string& key) { return singleInstanceSockets(key).front(); }

std::string encodeHandover(const handoverMessage& m) {
  base::JSONWriter w;
  w.BeginObject();
  w.Key("args");
  w.BeginArray();
  for (const auto& a : m.args) {
    if (!base::utf8::Valid(a)) return w.Take();  // what was encoded before the error
    w.String(a);
  }
  w.EndArray();
  w.Key("workingDir");
  if (!base::utf8::Valid(m.workingDir)) return w.Take();
  w.String(m.workingDir);
  w.EndObject();
  return w.Take();
}

std::optional<handoverMessage> decodeHandover(std::string_view text) {
  handoverReader r;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &r, nlohmann::json::input_format_t::json, true);
  if (!ok || r.bad) return std::nullopt;
  return std::move(r.msg);
}

void stopListening() {
  auto& s = lockst();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) {
    ::shutdown(s.fd, SHUT_RDWR);  // ends the accept loop
    if (s.acceptor.joinable()) s.acceptor.join();
    ::close(s.fd);
    if (s.id) (void)base::RemoveIfSame(s.path, *s.id);  // not one another process has put there since
    s.fd = -1;
    s.path.clear();
    s.id.reset();
  }
  s.running = false;
}

void releaseSingleInstanceLock() {
  stopListening();
  auto& s = lockst();
  std::lock_guard lock(s.mu);
  // Last, so that no second instance runs while this one still holds the socket.
  s.folderLock = base::FileHandle();
}

std::string singleInstanceHeld() {
  auto& s = lockst();
  std::lock_guard lock(s.mu);
  return s.running && s.fd >= 0 ? s.path : "";
}

}  // namespace internal

bool Application::RequestSingleInstanceLock() {
  if (const char* g = std::getenv("RUVI_GENERATE"); g && *g) return true;
  auto& s = lockst();
  std::lock_guard lock(s.mu);
  if (s.running) return true;
  const auto name = Name();
  std::string wd;
  std::error_code ec;
  if (auto cwd = std::filesystem::current_path(ec); !ec) wd = cwd.string();
  const auto msg = internal::encodeHandover({internal::argsAtStart(), wd});
  // The data folder's lock decides which instance runs; the socket hands a later instance's
  // command line over to it. The lock comes first: whoever takes it runs, and takes
  // the socket after it, so two instances starting together never settle on one
  // running while the other holds the socket. A socket name taken by something that
  // is not this user's socket (a file, a folder, a link, another user's socket, a
  // second name that stays) is never used, opened or removed: the next candidate is
  // taken instead, so that instances still meet where they can.
  const auto sockets = internal::singleInstanceSockets(internal::singleInstanceKey(name));
  // What is at path, connected to; an instance answering there is handed the command
  // line at once.
  const auto offer = [&](const std::string& path, std::optional<fileID>& stale) {
    int fd = -1;
    const probe p = connectTo(path, fd, stale);
    if (p == probe::connected) {
      handOver(fd, msg);
      if (devRun()) base::Logf("ruvi: {} is already running: handed the command line over to it (RequestSingleInstanceLock)", name);
    }
    return p;
  };
  // An instance that answers at its socket takes the command line at once, before
  // this one touches its data folder; never taken, removed or listened at from here.
  // A name is passed over only where something else holds it, as the listening below
  // does, so no later name is looked at for nothing.
  const auto handedOver = [&] {
    for (const std::string& path : sockets) {
      std::optional<fileID> stale;
      const probe p = offer(path, stale);
      if (p != probe::foreign) return p == probe::connected;
    }
    return false;
  };
  if (handedOver()) return false;
  exclusion ex = lockDataFolder(s, name);
  // Another instance holds the lock: one still starting, whose socket comes soon, or
  // one ending, which stopped listening at its quit and lets go of the lock when its
  // process ends (a relaunch starts this one then). Both are waited for a while: the
  // first is handed the command line, after the second this one runs.
  for (int attempt = 0; ex == exclusion::heldByAnother; ++attempt) {
    if (handedOver()) return false;
    if (attempt == kHeldLockTries) {
      base::Logf("ruvi: {} is already running, but the command line could not be handed over to it "
                 "(RequestSingleInstanceLock)",
                 name);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * std::min(attempt + 1, 10)));
    ex = lockDataFolder(s, name);
  }
  if (ex == exclusion::taken)
    for (const std::string& path : sockets) clearDeadPrivateNames(path);
  enum class outcome { handedOver, listening, none };
  bool allForeign = true;
  int lfd = -1;
  std::string lpath;
  const outcome o = [&] {
    for (const std::string& path : sockets) {
      probe last = probe::busy;
      for (int attempt = 0; attempt < 5; ++attempt) {
        std::optional<fileID> stale;
        last = offer(path, stale);
        switch (last) {
          case probe::connected:
            // Only an instance that could not lock its data folder listens beside it.
            return outcome::handedOver;
          case probe::foreign:
            break;
          case probe::busy:
          case probe::secondName:
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
            continue;
          case probe::stale:
            break;
        }
        if (last == probe::foreign) break;
        if (stale) (void)base::RemoveIfSame(path, *stale);  // only the dead socket that was probed
        int e = listenAt(path, lfd);
        if (e == EEXIST || e == EADDRINUSE) {  // another process won the race
          last = probe::busy;
          std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
          continue;
        }
        allForeign = false;
        if (e != 0) return outcome::none;
        lpath = path;
        return outcome::listening;
      }
      // A holder that stays busy is a live one: no other name is taken beside it.
      if (last == probe::busy) {
        allForeign = false;
        return outcome::none;
      }
    }
    return outcome::none;
  }();
  if (o == outcome::handedOver) {
    s.folderLock = base::FileHandle();
    return false;
  }
  if (ex == exclusion::unusable && o != outcome::listening) {
    if (allForeign)
      base::Logf("ruvi: every name for {}'s single-instance socket is taken by something else: running without the lock",
                 name);
    return true;
  }
  // Running; the holder of the lock only when the data folder could be locked (an
  // instance that could not may have another beside it, from an environment whose
  // socket names this one never meets).
  s.running = true;
  if (o == outcome::listening) {
    s.fd = lfd;
    s.path = lpath;
    s.id = identity(lpath);
    s.acceptor = std::thread(acceptSecondInstances, lfd);
  } else if (allForeign) {
    base::Logf("ruvi: every name for {}'s single-instance socket is taken by something else: its data folder's lock "
               "alone keeps a second instance out",
               name);
  }
  // At quit no hand-over is taken any more (it would be lost): a later instance
  // waits for the lock instead, which stays until the process ends.
  App.OnQuit(internal::stopListening);
  return true;
}

bool Application::HoldsSingleInstanceLock() {
  auto& s = lockst();
  std::lock_guard lock(s.mu);
  return s.folderLock.get() >= 0;
}

}  // namespace ruvi
