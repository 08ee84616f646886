#include "ruvi/singleinstance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// This process's data folder.
std::string dataFolderPath() {
  auto level = App.Folder("userData");
  if (!level) return "";
  auto dir = (*level)->Use();
  return dir ? (*dir)->path() : "";
}
// The file earlier versions locked in it.
std::string oldLockFilePath() {
  const std::string data = dataFolderPath();
  return data.empty() ? "" : data + "/" + internal::kOldSingleInstanceLockFile;
}
// The data folder of the application called name in this process's home.
fs::path dataFolderOf(const std::string& name) {
  return fs::path(std::getenv("HOME")) / "Library" / "Application Support" / name;
}
// Whether another open of the folder at path finds it locked.
bool folderLocked(const std::string& path) {
  base::FileHandle fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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

// What is at the name of the file earlier versions locked, every hostile kind, there
// before the lock is asked for or put there while it is held: nothing blocks,
// nothing there is opened, followed, changed or removed, and the lock is the data
// folder's all the same: this process runs and holds it, and another open of the
// folder finds it locked until it is let go. The row is the row of docs/files.md
// that names that file.
constexpr const char* kLockRow = "<data>/single-instance.lock";
TEST(SingleInstanceTest, EveryHostileKindAtTheOldLockFilesName) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind kind : hf::kAllKinds) {
    for (hf::Moment moment : hf::kMoments) {
      SCOPED_TRACE(std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
      testing::TempDir dir;
      testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
      const std::string data = dataFolderPath(), old = oldLockFilePath();
      ASSERT_FALSE(old.empty());
      hf::Planted planted(kind, old, 1 << 20, moment, "");
      bool locked = false, holds = false, lockedHere = false, lockedAfter = true;
      std::string held;
      for (const std::string& p : planted.Meet(
               [&] {
                 locked = App.RequestSingleInstanceLock();
                 held = internal::singleInstanceHeld();
                 holds = App.HoldsSingleInstanceLock();
                 lockedHere = folderLocked(data);
               },
               [&] {
                 internal::releaseSingleInstanceLock();
                 lockedAfter = folderLocked(data);
               },
               kLockRow))
        ADD_FAILURE() << p;
      EXPECT_TRUE(locked);
      EXPECT_TRUE(holds);
      EXPECT_EQ(held, socketPath());
      EXPECT_TRUE(lockedHere) << "the data folder is not locked";
      EXPECT_FALSE(lockedAfter) << "the data folder is still locked once the lock is let go";
      EXPECT_TRUE(fs::exists(fs::symlink_status(old))) << "what is at the name is never removed";
      std::error_code ec;
      fs::remove_all(old, ec);
    }
  }
}

// The file earlier versions locked goes at the start, by the instance that takes the
// lock, only while it is an empty regular file of this user with one name, as they
// left it; one with content, another user's, or one with a second name stays, and an
// instance that finds the lock held by another clears nothing.
TEST(SingleInstanceTest, TheFileEarlierVersionsLockedIsClearedByTheHolderAlone) {
  struct row {
    const char* what;
    std::string content;
    bool othersUser, secondName, heldElsewhere, cleared;
  };
  std::vector<row> rows{
      {"an earlier version's empty file", "", false, false, false, true},
      {"a file with content", "the user's", false, false, false, false},
      {"an empty file with a second name", "", false, true, false, false},
      {"an earlier version's empty file, the lock held by another instance", "", false, false, true, false},
  };
  if (::geteuid() == 0) rows.push_back({"another user's empty file", "", true, false, false, false});
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::TempDir dir;
    testing::EnvVar xdg("XDG_RUNTIME_DIR", dir.path.c_str());
    const std::string old = oldLockFilePath();
    ASSERT_FALSE(old.empty());
    std::ofstream(old) << r.content;
    if (r.othersUser) { EXPECT_EQ(::chown(old.c_str(), 65534, 65534), 0); }
    if (r.secondName) fs::create_hard_link(old, dir.path / "other name");
    base::FileHandle other;
    if (r.heldElsewhere) {
      other = base::FileHandle(::open(dataFolderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(App.RequestSingleInstanceLock(), !r.heldElsewhere);
    internal::releaseSingleInstanceLock();
    EXPECT_EQ(fs::exists(fs::symlink_status(old)), !r.cleared);
    if (!r.cleared) { EXPECT_EQ(base::outsidetest::TextOf(old), r.content); }
    fs::remove(old);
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
// holds the data folder's lock clears exactly the dead private sockets of this user;
// one that does not hold it (held by another instance starting, or not usable) clears
// nothing, since another instance may be binding meanwhile. The row is the row of
// docs/files.md that names these names.
constexpr const char* kPrivateRow = "$XDG_RUNTIME_DIR/ruvi-<uid>-<hash>.sock.<6 hex>";
TEST(SingleInstanceTest, KilledInstancesPrivateNamesAreClearedByTheLockHolderAlone) {
  enum class start { holder, lockHeldElsewhere, lockUnusable };
  for (const start how : {start::holder, start::lockHeldElsewhere, start::lockUnusable}) {
    SCOPED_TRACE(how == start::holder              ? "the lock holder"
                 : how == start::lockHeldElsewhere ? "the lock held by another instance"
                                                   : "the data folder cannot be locked");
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
    const std::string data = dataFolderPath();
    ASSERT_FALSE(data.empty());
    if (how == start::holder) {
      EXPECT_TRUE(App.RequestSingleInstanceLock());
      EXPECT_EQ(internal::singleInstanceHeld(), path) << "the dead socket's second name is taken over";
    } else if (how == start::lockHeldElsewhere) {
      base::FileHandle held(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
      EXPECT_FALSE(App.RequestSingleInstanceLock());
    } else {
      // A file in the data folder's place: it cannot be locked.
      fs::rename(data, data + ".aside");
      std::ofstream(data) << "not a folder";
      EXPECT_TRUE(App.RequestSingleInstanceLock());
      EXPECT_FALSE(App.HoldsSingleInstanceLock());
      EXPECT_EQ(internal::singleInstanceHeld(), inTmp);
    }
    internal::releaseSingleInstanceLock();
    if (how == start::lockUnusable) {
      fs::remove(data);
      fs::rename(data + ".aside", data);
    }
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
// the same files). With every name taken, one runs on the data folder's lock alone and the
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

// An instance running on the data folder's lock alone (every name was taken when it
// started) cannot be reached; one started once the names are free again finds the
// lock held, takes no socket, and ends, never running beside it. Nothing is made in
// the data folder for the lock.
TEST(SingleInstanceTest, AnInstanceOnTheLockAloneKeepsALaterOneOut) {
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
  // The lock is the data folder's own: nothing is made in it for the lock.
  EXPECT_TRUE(fs::is_empty(dataFolderOf(name))) << dataFolderOf(name);
}

// Two starts together from environments whose socket names never meet (runtime and
// temporary folders of their own, as starts from two sessions have them), whatever
// is at the name of the file earlier versions locked: the data folder's lock lets
// one run and the other end, never both running on (each would clear what the
// other is writing); the one that runs alone holds the lock.
TEST(SingleInstanceTest, TwoStartsWhoseSocketsNeverMeetNeverRunSideBySide) {
  enum at { nothing, emptyFile, folder, fifo, link };
  const struct {
    const char* what;
    at kind;
  } rows[] = {
      {"nothing at the old lock file's name", nothing},
      {"an earlier version's lock file", emptyFile},
      {"a folder at the old lock file's name", folder},
      {"a FIFO at the old lock file's name", fifo},
      {"a link to a file outside at the old lock file's name", link},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    testing::TempDir run1, run2, tmp1, tmp2, elsewhere;
    const std::string name = ownName("apart");
    const fs::path data = dataFolderOf(name), old = data / internal::kOldSingleInstanceLockFile;
    fs::remove_all(data);
    fs::create_directories(data);
    std::optional<base::outsidetest::Outside> outside;
    switch (r.kind) {
      case nothing: break;
      case emptyFile: std::ofstream{old}; break;
      case folder: fs::create_directory(old); break;
      case fifo: ASSERT_EQ(::mkfifo(old.c_str(), 0600), 0); break;
      case link:
        outside.emplace((elsewhere.path / ".bashrc").string());
        outside->LinkFrom(old.string());
        break;
    }
    const auto envOf = [&](const fs::path& run, const fs::path& tmp) {
      return std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()}, {"TMPDIR", tmp.string()},
                                                {"SI_NAME", name}, {"SI_SLEEP", "1"}, {"SI_SAY_HOLDER", "1"}};
    };
    auto a = testing::StartChild("si-request", envOf(run1.path, tmp1.path), {"from-a"});
    auto b = testing::StartChild("si-request", envOf(run2.path, tmp2.path), {"from-b"});
    std::string outA;
    const bool aRuns = testing::ReadLine(a, "lock true", &outA, 30s);
    testing::StartedChild runs = aRuns ? a : b, ends = aRuns ? b : a;
    std::string holderOut = aRuns ? outA : "";
    const std::string endsOut = (aRuns ? "" : outA) + testing::FinishChild(ends, 30s).output;
    if (!aRuns) { EXPECT_TRUE(testing::ReadLine(runs, "lock true", &holderOut, 30s)) << "neither runs"; }
    EXPECT_TRUE(testing::ReadLine(runs, "holder", &holderOut, 30s)) << holderOut;
    ::kill(runs.pid, SIGTERM);
    (void)testing::FinishChild(runs, 30s);
    EXPECT_TRUE(endsOut.ends_with("could not be handed over to it (RequestSingleInstanceLock)\nlock false\n"))
        << endsOut;
    // An earlier version's empty file is cleared by the holder; anything else stays.
    EXPECT_EQ(fs::exists(fs::symlink_status(old)), r.kind != nothing && r.kind != emptyFile);
    if (outside) { EXPECT_TRUE(outside->Unchanged()); }
    fs::remove_all(data);
  }
}

// The run's end while something still writes in the data folder (the program's
// workers are joined after its run): the lock stays until the process ends, though
// its socket is gone at the quit; a later start meanwhile (a relaunch) finds it held,
// waits, and runs once that process has ended, its save complete.
TEST(SingleInstanceTest, TheLockStaysUntilTheProcessEndsAndALaterStartWaitsForIt) {
  testing::TempDir dir, tmp;
  const std::string name = ownName("ending");
  const fs::path data = dataFolderOf(name), go = dir.path / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", (dir.path / "run").string()}, {"TMPDIR", tmp.path.string()},
                                         {"SI_NAME", name}, {"SI_GO", go.string()}, {"SI_SAY_HOLDER", "1"}};
  fs::create_directory(dir.path / "run");
  auto first = testing::StartChild("si-quit-saving", env);
  std::string firstOut;
  ASSERT_TRUE(testing::ReadLine(first, "saving", &firstOut, 30s)) << firstOut;
  EXPECT_NE(firstOut.find("lock true\nholder\n"), std::string::npos) << firstOut;
  EXPECT_TRUE(firstOut.ends_with("run over\nsaving\n")) << firstOut;
  EXPECT_TRUE(folderLocked(data.string())) << "let go of while it still saves";
  {
    testing::EnvVar xdg("XDG_RUNTIME_DIR", (dir.path / "run").c_str());
    const std::string sock = internal::singleInstanceSockets(internal::singleInstanceKey(name)).front();
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "the socket stays past the quit";
  }

  // The later start opens the data folder to lock it: once it has opened it three
  // times (its level, then a try of the lock twice), it has found it held.
  base::FileHandle watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), data.c_str(), IN_OPEN), 0);
  auto later = testing::StartChild("si-request", env, {"later"});
  int opens = 0;
  for (const auto until = std::chrono::steady_clock::now() + 30s; opens < 3 && std::chrono::steady_clock::now() < until;) {
    pollfd p{watch.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(watch.get(), buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len == 0 && (e->mask & IN_OPEN)) ++opens;  // the folder itself
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  EXPECT_GE(opens, 3) << "the later start did not try the lock again";

  // The first one's save completes and it ends; the later one then runs alone.
  { const base::FileHandle opened(::open(go.c_str(), O_WRONLY | O_CLOEXEC)); }
  firstOut += testing::FinishChild(first, 30s).output;
  EXPECT_TRUE(firstOut.ends_with("saving\nsaved\n")) << firstOut;
  std::string laterOut;
  EXPECT_TRUE(testing::ReadLine(later, "holder", &laterOut, 30s)) << laterOut;
  EXPECT_TRUE(laterOut.ends_with("lock true\nholder\n")) << laterOut;
  EXPECT_EQ(base::outsidetest::TextOf((data / "state.json").string()), "the whole save");
  EXPECT_FALSE(fs::exists(data / "state.json.tmp-0123456789abcdef"));
  {
    testing::EnvVar xdg("XDG_RUNTIME_DIR", (dir.path / "run").c_str());
    EXPECT_TRUE(sendRaw(internal::singleInstanceSockets(internal::singleInstanceKey(name)).front(),
                        R"({"args":["quit"],"workingDir":"/"})"));
  }
  laterOut += testing::FinishChild(later, 30s).output;
  EXPECT_TRUE(laterOut.ends_with("second [quit] /\nsocket removed\n")) << laterOut;
  fs::remove_all(data);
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
  if (std::getenv("SI_SAY_HOLDER")) testing::Say(App.HoldsSingleInstanceLock() ? "holder" : "not holder");
  const auto path = internal::singleInstanceHeld();
  if (std::getenv("SI_SLEEP"))
    for (;;) ::pause();
  std::thread([] {
    std::this_thread::sleep_for(10s);  // a hand-over that never comes
    App.Quit();
  }).detach();
  // Running on the lock alone, no hand-over can come: it says when it runs.
  if (path.empty()) postMain([] { testing::Say("running"); });
  (void)App.Run();
  testing::Say(path.empty() ? "no socket" : fs::exists(fs::symlink_status(path)) ? "socket kept" : "socket removed");
  return 0;
}

// Runs, quits at once, then goes on as a program's workers do after its run: a save
// in the data folder, its temporary first, completed once the test opens the FIFO
// SI_GO for writing. Says each step.
int childQuitSaving() {
  App.SetName(std::getenv("SI_NAME"));
  internal::UseBackend(std::make_shared<testing::CountingBackend>());
  const bool locked = App.RequestSingleInstanceLock();
  testing::Say(locked ? "lock true" : "lock false");
  if (!locked) return 0;
  testing::Say(App.HoldsSingleInstanceLock() ? "holder" : "not holder");
  postMain([] { App.Quit(); });
  (void)App.Run();
  testing::Say("run over");
  const fs::path data = dataFolderOf(App.Name()), temp = data / "state.json.tmp-0123456789abcdef";
  std::ofstream(temp) << "the whole";
  testing::Say("saving");
  { const base::FileHandle opened(::open(std::getenv("SI_GO"), O_RDONLY | O_CLOEXEC)); }  // once the test opens it
  std::ofstream(temp, std::ios::app) << " save";
  fs::rename(temp, data / "state.json");
  testing::Say("saved");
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
const testing::ChildScenario quitSaving("si-quit-saving", childQuitSaving);

}  // namespace
}  // namespace ruvi
