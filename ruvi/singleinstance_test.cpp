#include "ruvi/singleinstance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/hostilefiletest.hpp"
#include "base/outsidetest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/launch.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;



std::string bracketed(const Log& l) {
  std::string s;
  for (const auto& a : l) s += "[" + a + "]";
  return s;
}

std::string socketPath() { return internal::singleInstanceSocket(internal::singleInstanceKey(App.Name())); }
// The name taken when the first one is not this user's socket: the same in the
// temporary folder.
std::string nextSocketPath() {
  const auto all = internal::singleInstanceSockets(internal::singleInstanceKey(App.Name()));
  return all.size() > 1 ? all[1] : "";
}

// The lock file in this process's data folder.
std::string lockFilePath() {
  auto level = App.Folder("userData");
  if (!level) return "";
  auto dir = (*level)->Use();
  return dir ? (*dir)->PathOf(internal::kSingleInstanceLockFile) : "";
}

// An application name of this test process's own (its socket's names lie in /tmp
// too, which other test processes share).
std::string ownName(const char* what) { return std::string("SI ") + what + " " + std::to_string(::getpid()); }

// A regular file at every name the socket of the application called name may take
// with these runtime and temporary folders (the last one in /tmp), removed again at
// the end: no instance can have the socket.
struct everyNameTaken {
  std::vector<std::string> paths;
  everyNameTaken(const std::string& name, const fs::path& xdg, const fs::path& tmp) {
    testing::EnvVar x("XDG_RUNTIME_DIR", xdg.c_str());
    testing::EnvVar t("TMPDIR", tmp.c_str());
    paths = internal::singleInstanceSockets(internal::singleInstanceKey(name));
    for (const auto& p : paths) std::ofstream(p) << "not a socket";
  }
  everyNameTaken(const everyNameTaken&) = delete;
  everyNameTaken& operator=(const everyNameTaken&) = delete;
  void free() {
    for (const auto& p : paths) fs::remove(p);
  }
  ~everyNameTaken() { free(); }
};

// Sends bytes as a second instance would and waits until the holder closes.
bool sendRaw(const std::string& path, const std::string& msg) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (std::size_t off = 0; off < msg.size();) {
    auto n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the holder stopped reading
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[256];
  bool closed = false;
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    closed = n == 0 || errno == ECONNRESET;
    break;
  }
  ::close(fd);
  return closed;
}

// What the holder's second-instance listeners saw.
struct received {
  std::mutex mu;
  std::condition_variable cv;
  Log seen;
  Remover remove;
  received() {
    remove = App.OnSecondInstance([this](const Log& args, const std::string& wd) {
      std::lock_guard lock(mu);
      seen.push_back(bracketed(args) + " " + wd +
                     (std::this_thread::get_id() == testing::MainThread() ? "" : " (off main)"));
      cv.notify_all();
    });
  }
  ~received() { remove(); }
  std::string next(std::size_t i) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return seen.size() > i; })) return "nothing";
    return seen[i];
  }
  std::size_t count() {
    // A step queued now runs after every hand-over already queued.
    auto h = newHandover<bool>();
    postMain([h] { deliver(h, true); });
    await(h);
    std::lock_guard lock(mu);
    return seen.size();
  }
};

TEST(SingleInstanceTest, KeySocketPathAndMessage) {
  EXPECT_EQ(internal::singleInstanceKey("Zindrel"), appID() + "\nZindrel");
  testing::EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
  const std::string uid = std::to_string(::getuid());
  std::string longDir = "/tmp/" + std::string(90, 'd');
  {
    testing::EnvVar tmp("TMPDIR", longDir.c_str());
    auto p = internal::singleInstanceSocket("k");
    // SHA-256("k") begins 8254c329a92850f6d539dd376f4816ee...
    EXPECT_EQ(p, "/tmp/ruvi-" + uid + "-8254c329a928.sock");
  }
  {
    testing::EnvVar tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(internal::singleInstanceSocket("k"), "/var/tmp/ruvi-" + uid + "-8254c329a928.sock");
    testing::EnvVar x("XDG_RUNTIME_DIR", "/run/user/x");
    EXPECT_EQ(internal::singleInstanceSocket("k"), "/run/user/x/ruvi-" + uid + "-8254c329a928.sock");
  }
  EXPECT_EQ(internal::encodeHandover({{}, "/w"}), R"({"args":[],"workingDir":"/w"})");
  EXPECT_EQ(internal::encodeHandover({{"a\"b", "<"}, ""}), R"({"args":["a\"b","\u003c"],"workingDir":""})");
  EXPECT_EQ(internal::encodeHandover({{"ok", "bad\xff"}, "/w"}), R"({"args":["ok")");

  struct decodeCase {
    std::string text;
    bool ok;
    Log args;
    std::string wd;
  };
  for (const auto& c : {
           decodeCase{R"({"args":["a","b"],"workingDir":"/w"})", true, {"a", "b"}, "/w"},
           decodeCase{R"({"workingDir":"/w","extra":{"x":[1,{"y":null}]},"args":[]})", true, {}, "/w"},
           decodeCase{R"({"args":null})", true, {}, ""},
           decodeCase{R"({"Args":[1],"WorkingDir":2})", true, {}, ""},  // names match exactly
           decodeCase{R"({"args":["a"],"args":["b"]})", false, {}, ""},
           decodeCase{R"({"extra":{"k":1,"k":2}})", false, {}, ""},
           decodeCase{R"({"args":[1]})", false, {}, ""},
           decodeCase{R"({"args":[["a"]]})", false, {}, ""},
           decodeCase{R"({"args":"a"})", false, {}, ""},
           decodeCase{R"({"workingDir":5})", false, {}, ""},
           decodeCase{R"(["a"])", false, {}, ""},
           decodeCase{R"({"args":["a"]} x)", false, {}, ""},
           decodeCase{R"({"args":["ok")", false, {}, ""},
           decodeCase{"", false, {}, ""},
       }) {
    auto m = internal::decodeHandover(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    if (!m || !c.ok) continue;
    EXPECT_EQ(m->args, c.args) << c.text;
    EXPECT_EQ(m->workingDir, c.wd) << c.text;
  }
}

TEST(SingleInstanceTest, HolderReceivesHandOversOnTheMainThread) {
  testing::TempDir dir;
  testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
  received got;
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  const auto path = internal::singleInstanceHeld();
  ASSERT_EQ(path, socketPath());
  EXPECT_EQ(fs::path(path).parent_path(), dir.path);
  struct stat first{};
  ASSERT_EQ(::lstat(path.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  ASSERT_TRUE(App.RequestSingleInstanceLock());  // asking twice listens once
  struct stat again{};
  ASSERT_EQ(::lstat(path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);

  fs::create_directories(dir.path / "wd");
  auto r = testing::RunChild("si-request", {}, {"a b", "--ruvi-opened-at-login", "--x"}, (dir.path / "wd").string());
  EXPECT_EQ(r.output, "lock false\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got.next(0), "[a b][--x] " + (dir.path / "wd").string());
  // No arguments: an empty array, and the listeners still run.
  EXPECT_TRUE(sendRaw(path, internal::encodeHandover({{}, dir.path.string()})));
  EXPECT_EQ(got.next(1), " " + dir.path.string());

  // More than 1 MiB is cut, no longer decodes and is dropped; the holder still
  // closes the connection.
  std::string big = R"({"args":[")" + std::string(internal::kMaxHandover, 'a') + R"("],"workingDir":""})";
  EXPECT_TRUE(sendRaw(path, big));
  EXPECT_TRUE(sendRaw(path, R"({"args":["a"],"args":["b"]})"));
  EXPECT_TRUE(sendRaw(path, R"({"args":["small"],"workingDir":"/s"})"));
  EXPECT_EQ(got.next(2), "[small] /s");
  EXPECT_EQ(got.count(), 3u);

  if (::geteuid() == 0) {
    // A peer of another user is dropped unread (the file is opened up so that it
    // can connect at all).
    ::chmod(dir.path.c_str(), 0755);
    ::chmod(path.c_str(), 0777);
    r = testing::RunChild("si-foreign", {{"SI_PATH", path}});
    EXPECT_EQ(r.output, "uid 65534 sent, closed\n");
    EXPECT_EQ(got.count(), 3u);
    ::chmod(path.c_str(), 0600);
  }

  // Quitting removes only this process's own file.
  internal::releaseSingleInstanceLock();
  EXPECT_EQ(internal::singleInstanceHeld(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
  fs::remove(path);
  std::ofstream(path) << "another process's file";
  internal::releaseSingleInstanceLock();
  EXPECT_TRUE(fs::is_regular_file(path));
  // A file of the wrong kind is neither used nor removed: the lock is taken at the
  // next name.
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_EQ(internal::singleInstanceHeld(), nextSocketPath());
  EXPECT_TRUE(fs::is_regular_file(path));
  internal::releaseSingleInstanceLock();
}

// A link at the socket's path (to a file outside) is neither used, followed nor
// removed: before the lock is taken the lock goes to the next name, and one put in the
// socket's place while it is held stays when the lock is let go.
TEST(SingleInstanceTest, ALinkAtTheSocketsPathIsLeftAlone) {
  for (const bool whileHeld : {false, true}) {
    SCOPED_TRACE(whileHeld ? "put there while held" : "there before");
    testing::TempDir dir, elsewhere;
    testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
    const base::outsidetest::Outside outside((elsewhere.path / ".bashrc").string());
    const std::string path = socketPath();
    if (!whileHeld) outside.LinkFrom(path);
    ASSERT_TRUE(App.RequestSingleInstanceLock());
    EXPECT_EQ(internal::singleInstanceHeld(), whileHeld ? path : nextSocketPath());
    if (whileHeld) fs::remove(path), outside.LinkFrom(path);
    internal::releaseSingleInstanceLock();
    EXPECT_TRUE(base::outsidetest::IsLink(path));
    EXPECT_TRUE(outside.Unchanged());
    fs::remove(path);
  }
}

// The socket's name against every hostile kind, there before the lock is asked for
// or put in its socket's place while it is held: nothing blocks, nothing there is
// opened, followed or removed, and the lock is taken at the next name; only a dead
// socket of this user is taken over. The row is the row of docs/files.md that names this file.
constexpr const char* kSocketRow = "$XDG_RUNTIME_DIR/ruvi-<uid>-<hash>.sock";
TEST(SingleInstanceTest, EveryHostileKindAtTheSocketsName) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kAllKinds) {
    for (hf::Moment moment : hf::kMoments) {
      SCOPED_TRACE(std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
      testing::TempDir dir;
      testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
      const std::string path = socketPath();
      hf::Planted planted(kind, path, 1 << 20, moment, "");
      struct stat before {};
      bool locked = false, there = false;
      std::string held;
      for (const std::string& p : planted.Meet(
               [&] {
                 locked = App.RequestSingleInstanceLock();
                 held = internal::singleInstanceHeld();
               },
               [&] {
                 there = ::lstat(path.c_str(), &before) == 0;
                 internal::releaseSingleInstanceLock();
               },
               kSocketRow))
        ADD_FAILURE() << p;
      EXPECT_TRUE(locked);
      ASSERT_TRUE(there);
      struct stat after {};
      if (moment == hf::Moment::BeforeLoad && kind == hf::Kind::Socket) {
        EXPECT_EQ(held, path);
        EXPECT_NE(::lstat(path.c_str(), &after), 0) << "the lock's own socket is removed when it is let go";
        continue;
      }
      // Free at the load, the name is the lock's; what was put there since stays.
      EXPECT_EQ(held, moment == hf::Moment::AfterLoad ? path : nextSocketPath());
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
    }
  }
}

// The lock file's name against every hostile kind, there before the lock is asked for
// or put in the lock file's place while it is held: nothing blocks, nothing there is
// followed, opened for reading, changed or removed; a regular file there (a second
// name too) is only locked, and anything else leaves the socket alone to keep a
// second instance out. The row is the row of docs/files.md that names this file.
constexpr const char* kLockRow = "<data>/single-instance.lock";
TEST(SingleInstanceTest, EveryHostileKindAtTheLockFilesName) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kAllKinds) {
    for (hf::Moment moment : hf::kMoments) {
      SCOPED_TRACE(std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
      testing::TempDir dir;
      testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
      const std::string lock = lockFilePath();
      ASSERT_FALSE(lock.empty());
      hf::Planted planted(kind, lock, 1 << 20, moment, "");
      const bool regular = moment == hf::Moment::AfterLoad || kind == hf::Kind::Sparse || kind == hf::Kind::SecondName;
      bool locked = false, lockedHere = false;
      std::string held;
      for (const std::string& p : planted.Meet(
               [&] {
                 locked = App.RequestSingleInstanceLock();
                 held = internal::singleInstanceHeld();
                 // Another open of what is there, through a link too, finds it locked
                 // only where it is a regular file at the name (a FIFO is left to the
                 // writer waiting in its open, a socket cannot be opened).
                 if (!regular && (kind == hf::Kind::Fifo || kind == hf::Kind::Socket)) return;
                 const int fd = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                 lockedHere = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                 if (fd >= 0) ::close(fd);
               },
               [&] { internal::releaseSingleInstanceLock(); }, kLockRow))
        ADD_FAILURE() << p;
      EXPECT_TRUE(locked);
      EXPECT_EQ(held, socketPath());
      EXPECT_EQ(lockedHere, regular);
      EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "what is at the lock file's name is never removed";
      std::error_code ec;
      fs::remove_all(lock, ec);
    }
  }
}

// A second name of another program's listening socket at the lock's name is never
// connected to (the command line is not handed to it, nor does this process take it
// for a running instance): the lock is taken at the next name.
TEST(SingleInstanceTest, ASecondNameOfAnotherSocketIsNeverConnectedTo) {
  testing::TempDir dir;
  testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
  const std::string other = (dir.path / "other.sock").string();
  const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, other.data(), other.size());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  ASSERT_EQ(::link(other.c_str(), socketPath().c_str()), 0);
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_EQ(internal::singleInstanceHeld(), nextSocketPath());
  internal::releaseSingleInstanceLock();
  const int peer = ::accept(lfd, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "the other program's socket was connected to";
  if (peer >= 0) ::close(peer);
  ::close(lfd);
  EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath())));
}

TEST(SingleInstanceTest, KilledHoldersSocketIsReplaced) {
  testing::TempDir dir;
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", dir.path.string()}, {"SI_SLEEP", "1"}};
  auto holder = testing::StartChild("si-request", env);
  ASSERT_TRUE(testing::ReadLine(holder, "lock true"));
  ::kill(holder.pid, SIGKILL);
  testing::FinishChild(holder);
  std::string sock;
  for (const auto& e : fs::directory_iterator(dir.path)) sock = e.path().string();
  ASSERT_FALSE(sock.empty());  // left behind by the killed holder
  // This process replaces it, and removes its own file when it lets go.
  testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_EQ(internal::singleInstanceHeld(), sock);
  EXPECT_TRUE(sendRaw(sock, R"({"args":[],"workingDir":""})"));  // and it answers
  internal::releaseSingleInstanceLock();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

// A socket bound at path as an instance binds its private name, listening or not;
// closed, it refuses connections as one left by a killed instance does.
int bindAt(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 8) != 0)) {
    ADD_FAILURE() << path << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The name at path made two minutes ago, as one left at an earlier run.
void madeEarlier(const std::string& path) {
  timespec t[2]{};
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 120;
  t[1] = t[0];
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What instances killed between binding their private name and removing it leave
// beside the socket's names, planted as the kill leaves it, then a start: one that
// holds the lock file clears exactly the dead private sockets of this user; one
// that does not hold it (held by another instance starting, or not usable) clears
// nothing, since another instance may be binding meanwhile. The row is the row of
// docs/files.md that names these names.
constexpr const char* kPrivateRow = "$XDG_RUNTIME_DIR/ruvi-<uid>-<hash>.sock.<6 hex>";
TEST(SingleInstanceTest, KilledInstancesPrivateNamesAreClearedByTheLockHolderAlone) {
  enum class start { holder, lockHeldElsewhere, lockUnusable };
  for (const start how : {start::holder, start::lockHeldElsewhere, start::lockUnusable}) {
    SCOPED_TRACE(how == start::holder              ? "the lock holder"
                 : how == start::lockHeldElsewhere ? "the lock file held by another instance"
                                                   : "the lock file not usable");
    testing::TempDir dir, tmp, elsewhere;
    testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
    testing::EnvVar t("TMPDIR", tmp.path.c_str());
    const std::string path = socketPath(), inTmp = nextSocketPath();
    ASSERT_TRUE(inTmp.starts_with(tmp.path.string())) << inTmp;
    const std::string other = (dir.path / ("ruvi-" + std::to_string(::getuid()) + "-000000000000.sock")).string();
    const std::string target = (elsewhere.path / "dead.sock").string();
    enum kind { dead, deadJustNow, listening, regular, link, otherUsers, published };
    struct row {
      const char* what;
      std::string name;
      kind k;
      bool cleared;  // by the lock holder
    };
    const std::vector<row> rows{
        {"a dead socket of ours", path + ".0a1b2c", dead, true},
        {"the same in the temporary folder", inTmp + ".0a1b2c", dead, true},
        {"one killed once it had linked it to the socket's name", path + ".d00d00", published, true},
        {"a dead socket bound just now (an instance before its listen)", path + ".c0ffee", deadJustNow, false},
        {"a listening socket", path + ".abcdef", listening, false},
        {"a regular file", path + ".123456", regular, false},
        {"a link to a dead socket of ours", path + ".654321", link, false},
        {"another user's dead socket", path + ".fedcba", otherUsers, false},
        {"five hex digits", path + ".0a1b2", dead, false},
        {"seven hex digits", path + ".0a1b2c3", dead, false},
        {"capital hex digits", path + ".0A1B2C", dead, false},
        {"no dot", path + "-0a1b2c", dead, false},
        {"another socket's private name", other + ".0a1b2c", dead, false},
    };
    std::vector<int> open;
    for (const row& r : rows) {
      switch (r.k) {
        case dead:
        case deadJustNow:
        case otherUsers:
        case published:
          ::close(bindAt(r.name, false));
          if (r.k == otherUsers) {
            EXPECT_EQ(::fchownat(AT_FDCWD, r.name.c_str(), 65534, 65534, AT_SYMLINK_NOFOLLOW), 0);
          }
          if (r.k == published) {
            EXPECT_EQ(::link(r.name.c_str(), path.c_str()), 0);
          }
          break;
        case listening:
          open.push_back(bindAt(r.name, true));
          break;
        case regular:
          std::ofstream(r.name) << "not a socket";
          break;
        case link:
          ::close(bindAt(target, false));
          madeEarlier(target);
          fs::create_symlink(target, r.name);
          break;
      }
      if (r.k != deadJustNow) madeEarlier(r.name);
    }
    const std::string lock = lockFilePath();
    ASSERT_FALSE(lock.empty());
    if (how == start::holder) {
      EXPECT_TRUE(App.RequestSingleInstanceLock());
      EXPECT_EQ(internal::singleInstanceHeld(), path) << "the dead socket's second name is taken over";
    } else if (how == start::lockHeldElsewhere) {
      base::FileHandle held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
      EXPECT_FALSE(App.RequestSingleInstanceLock());
    } else {
      fs::remove(lock);
      fs::create_directory(lock);
      EXPECT_TRUE(App.RequestSingleInstanceLock());
      EXPECT_EQ(internal::singleInstanceHeld(), inTmp);
    }
    internal::releaseSingleInstanceLock();
    if (how == start::lockUnusable) fs::remove(lock);
    for (const row& r : rows)
      EXPECT_EQ(fs::exists(fs::symlink_status(r.name)), !(r.cleared && how == start::holder)) << r.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "what a link leads to";
    for (const int fd : open) ::close(fd);
  }
}

TEST(SingleInstanceFiles, TheTableHoldsTheRowTheMapGivesIt) {
  EXPECT_EQ(base::hostilefiletest::MapRowsOf(ZR_SOURCE_DIR, "ruvi/singleinstance_test.cpp"),
            (std::set<std::string>{kSocketRow, kPrivateRow, kLockRow}));
}

// Two processes started together, whatever holds the first name: one holds the
// lock and the other hands over to it, never both running on (they would write
// the same files). With every name taken, one runs on its lock file alone and the
// other, with nothing to hand over to, ends.
TEST(SingleInstanceTest, TwoProcessesStartedTogetherOneHoldsTheOtherHandsOver) {
  namespace hf = base::hostilefiletest;
  enum { kNothing = -3, kRegularFile = -2, kEveryName = -1 };
  std::vector<int> kinds{kNothing, kRegularFile, kEveryName};
  for (hf::Kind k : hf::kAllKinds) kinds.push_back(static_cast<int>(k));
  for (const int kind : kinds) {
    SCOPED_TRACE(kind == kNothing       ? "nothing at the name"
                 : kind == kRegularFile ? "a regular file"
                 : kind == kEveryName   ? "a regular file at every name"
                                        : std::string(hf::Name(static_cast<hf::Kind>(kind))));
    testing::TempDir dir, tmp;
    std::optional<hf::Planted> planted;
    std::optional<everyNameTaken> every;
    std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", dir.path.string()}, {"TMPDIR", tmp.path.string()}, {"SI_HOLD", "1"}};
    {
      testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
      if (kind == kRegularFile) std::ofstream(socketPath()) << "not a socket";
      if (kind == kEveryName) {
        env["SI_NAME"] = ownName("together");
        every.emplace(env["SI_NAME"], dir.path, tmp.path);
      }
      if (kind >= 0) planted.emplace(static_cast<hf::Kind>(kind), socketPath(), 1 << 10, hf::Moment::BeforeLoad, "");
    }
    auto a = testing::StartChild("si-request", env, {"from-a"});
    auto b = testing::StartChild("si-request", env, {"from-b"});
    // The one that runs says so; the other ends.
    std::string outA;
    const bool aRuns = testing::ReadLine(a, "lock true", &outA, 30s);
    testing::StartedChild runs = aRuns ? a : b, ends = aRuns ? b : a;
    const std::string endsOut = (aRuns ? "" : outA) + testing::FinishChild(ends, 30s).output;
    std::string holderOut = aRuns ? outA : "";
    if (!aRuns) {
      EXPECT_TRUE(testing::ReadLine(runs, "lock true", &holderOut, 30s)) << "neither runs";
    }
    if (kind == kEveryName && testing::ReadLine(runs, "running", &holderOut, 30s))
      ::kill(runs.pid, SIGTERM);  // nothing can reach it: asked to quit
    holderOut += testing::FinishChild(runs, 30s).output;
    const std::string other = aRuns ? "from-b" : "from-a";
    if (kind == kEveryName) {
      EXPECT_TRUE(endsOut.ends_with("could not be handed over to it (RequestSingleInstanceLock)\nlock false\n"))
          << endsOut;
      EXPECT_TRUE(holderOut.ends_with("lock true\nrunning\nno socket\n")) << holderOut;
      continue;
    }
    EXPECT_EQ(endsOut, "lock false\n");
    EXPECT_EQ(holderOut, std::string("lock true\nsecond [") + other + "] " + fs::current_path().string() +
                             "\nsocket removed\n");
  }
}

// An instance running on its lock file alone (every name was taken when it started)
// cannot be reached; one started once the names are free again takes the socket,
// finds the lock file locked, lets the socket go and ends, and never runs beside it.
// The lock file stays when the first one quits.
TEST(SingleInstanceTest, AnInstanceOnTheLockFileAloneKeepsALaterOneOut) {
  testing::TempDir dir, tmp;
  const std::string name = ownName("mixed");
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", dir.path.string()}, {"TMPDIR", tmp.path.string()}, {"SI_NAME", name}};
  everyNameTaken every(name, dir.path, tmp.path);
  auto first = testing::StartChild("si-request", env, {"first"});
  std::string firstOut;
  ASSERT_TRUE(testing::ReadLine(first, "running", &firstOut, 30s)) << firstOut;
  EXPECT_NE(firstOut.find("lock true\n"), std::string::npos) << firstOut;
  every.free();
  auto later = testing::RunChild("si-request", env, {"later"});
  EXPECT_EQ(later.status, 0);
  EXPECT_TRUE(later.output.ends_with("could not be handed over to it (RequestSingleInstanceLock)\nlock false\n"))
      << later.output;
  for (const auto& p : every.paths) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p << ": the socket was kept";
  ::kill(first.pid, SIGTERM);
  firstOut += testing::FinishChild(first, 30s).output;
  EXPECT_TRUE(firstOut.ends_with("lock true\nrunning\nno socket\n")) << firstOut;
  EXPECT_EQ(firstOut.find("second ["), std::string::npos) << firstOut;
  // Its lock file, in the data folder of that name, stays.
  const fs::path lock =
      fs::path(std::getenv("HOME")) / "Library" / "Application Support" / name / internal::kSingleInstanceLockFile;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << lock;
}

int childRequest() {
  if (const char* n = std::getenv("SI_NAME")) App.SetName(n);
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  App.OnSecondInstance([](const Log& args, const std::string& wd) {
    testing::Say("second " + bracketed(args) + " " + wd);
    App.Quit();
  });
  bool locked = App.RequestSingleInstanceLock();
  testing::Say(locked ? "lock true" : "lock false");
  if (!locked) return 0;
  const auto path = internal::singleInstanceHeld();
  if (std::getenv("SI_SLEEP"))
    for (;;) ::pause();
  std::thread([] {
    std::this_thread::sleep_for(10s);  // a hand-over that never comes
    App.Quit();
  }).detach();
  // Running on the lock file alone, no hand-over can come: it says when it runs.
  if (path.empty()) postMain([] { testing::Say("running"); });
  (void)App.Run();
  testing::Say(path.empty() ? "no socket" : fs::exists(fs::symlink_status(path)) ? "socket kept" : "socket removed");
  return 0;
}

int childForeign() {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return testing::Say("setuid failed"), 1;
  bool closed = sendRaw(std::getenv("SI_PATH"), R"({"args":["foreign"],"workingDir":"/"})");
  testing::Say("uid " + std::to_string(::getuid()) + " sent, " + (closed ? "closed" : "not closed"));
  return 0;
}

const testing::ChildScenario request("si-request", childRequest);
const testing::ChildScenario foreign("si-foreign", childForeign);

}  // namespace
}  // namespace ruvi
