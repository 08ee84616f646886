#pragma once
// Tests: the kinds of file that can stand where a program expects one of its files in
// a folder the user can write (a FIFO, a link to /dev/zero, a socket, a folder, a link
// to a file elsewhere, a loop of links, a sparse file past the bound of its kind, a
// link to /proc/self/pagemap, a second name of a file elsewhere, a link repointed
// once the program has read it, a link to a name where nothing is), planted before
// the program reads the file or between its read and its write, and a way to run the
// code that meets one so that a hang fails the test rather than holding it until the
// test runner's timeout, and reading without end fails it rather than filling the
// machine's memory.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/poll.hpp"
#include "base/sanitizers.hpp"
#include "base/waittest.hpp"

namespace base::hostilefiletest {

enum class Kind {
  Fifo,
  DevZero,
  Socket,
  Folder,
  LinkOutside,
  LinkLoop,
  Sparse,
  Pagemap,
  SecondName,
  LinkRepointed,
  LinkDangling,
  // How many kinds there are: not a kind.
  Count
};
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::Count);

// Whether kind k is no regular file (nor a link to one): never opened for long,
// never read, never written.
inline constexpr bool NoRegularFile(Kind k) {
  return k == Kind::Fifo || k == Kind::DevZero || k == Kind::Socket || k == Kind::Folder;
}

// Every kind: also a link to a file elsewhere (which may be read when the file's rules
// follow links, but is never changed unless it decoded as the program's own), a loop
// of links, a sparse file one byte past its kind's bound, a link to a file that looks
// regular and empty but reads without end, a second name (a hard link) of a file
// elsewhere, a link to a good file that is made to lead elsewhere once the program
// has read it, and a link to a name elsewhere where nothing is (see Planted).
inline constexpr Kind kAllKinds[] = {Kind::Fifo,       Kind::DevZero,    Kind::Socket,        Kind::Folder,
                                     Kind::LinkOutside, Kind::LinkLoop,   Kind::Sparse,        Kind::Pagemap,
                                     Kind::SecondName,  Kind::LinkRepointed, Kind::LinkDangling};

// Whether list holds every kind exactly once: a table that runs a list with a kind
// left out would pass without ever meeting it.
template <std::size_t N>
constexpr bool EveryKindOnce(const Kind (&list)[N]) {
  if (N != kKindCount) return false;
  bool seen[kKindCount] = {};
  for (Kind k : list) {
    const auto i = static_cast<std::size_t>(k);
    if (i >= kKindCount || seen[i]) return false;
    seen[i] = true;
  }
  return true;
}
static_assert(EveryKindOnce(kAllKinds), "kAllKinds must hold every Kind exactly once");

// The kinds that are no regular file (nor a link to one), in kAllKinds's order: taken
// from kAllKinds, so none can be left out.
inline constexpr auto kKinds = [] {
  constexpr std::size_t n = [] {
    std::size_t c = 0;
    for (Kind k : kAllKinds) c += NoRegularFile(k);
    return c;
  }();
  std::array<Kind, n> out{};
  std::size_t i = 0;
  for (Kind k : kAllKinds)
    if (NoRegularFile(k)) out[i++] = k;
  return out;
}();

inline std::string_view Name(Kind k) {
  switch (k) {
    case Kind::Fifo: return "FIFO";
    case Kind::DevZero: return "link to /dev/zero";
    case Kind::Socket: return "socket";
    case Kind::Folder: return "folder";
    case Kind::LinkOutside: return "link to a file outside";
    case Kind::LinkLoop: return "link loop";
    case Kind::Sparse: return "sparse file past its bound";
    case Kind::Pagemap: return "link to /proc/self/pagemap";
    case Kind::SecondName: return "second name of a file outside";
    case Kind::LinkRepointed: return "link to a good file, repointed outside after the load";
    case Kind::LinkDangling: return "link to a name outside where nothing is";
    case Kind::Count: break;
  }
  return "?";
}

// When a kind is planted: before the program loads the file (it is there at start-up),
// or after the load and before the save (put there while the program runs).
enum class Moment { BeforeLoad, AfterLoad };
inline constexpr Moment kMoments[] = {Moment::BeforeLoad, Moment::AfterLoad};
inline std::string_view Name(Moment m) { return m == Moment::BeforeLoad ? "before the load" : "after the load"; }

// Puts a file of kind k at path, where nothing is yet; throws when that fails. A
// socket is bound and closed again: its file stays, and opening it fails. A link to a
// file outside, a repointed link (as it is at the load) and a dangling link lead to
// outside, and a second name is a hard link to it (made, or for a dangling link left
// unmade, by the caller, see Planted); a sparse file holds no data and claims
// bound + 1 bytes.
inline void Make(Kind k, const std::string& path, const std::string& outside = {}, std::size_t bound = 0) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  };
  switch (k) {
    case Kind::LinkOutside:
    case Kind::LinkRepointed:
    case Kind::LinkDangling:
      if (outside.empty() || ::symlink(outside.c_str(), path.c_str()) != 0) fail("symlink");
      return;
    case Kind::SecondName:
      if (outside.empty() || ::link(outside.c_str(), path.c_str()) != 0) fail("link");
      return;
    case Kind::Count: break;
    case Kind::LinkLoop: {
      // A link to itself, by its own name.
      const std::string self = std::filesystem::path(path).filename().string();
      if (::symlink(self.c_str(), path.c_str()) != 0) fail("symlink");
      return;
    }
    case Kind::Sparse: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) fail("create");
      const int cut = ::ftruncate(fd, static_cast<off_t>(bound) + 1);
      ::close(fd);
      if (cut != 0) fail("ftruncate");
      return;
    }
    case Kind::Pagemap:
      // Regular, of size 0, and about 256 GiB of text when read.
      if (::symlink("/proc/self/pagemap", path.c_str()) != 0) fail("symlink");
      return;
    case Kind::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo");
      return;
    case Kind::DevZero:
      if (::symlink("/dev/zero", path.c_str()) != 0) fail("symlink");
      return;
    case Kind::Folder:
      if (::mkdir(path.c_str(), 0700) != 0) fail("mkdir");
      return;
    case Kind::Socket: {
      // A socket's path is short: a long one is bound in a short folder and moved.
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::string at = path;
      std::string shortDir;
      if (path.size() >= sizeof addr.sun_path) {
        char tmpl[] = "/tmp/zr-sock-XXXXXX";
        if (!::mkdtemp(tmpl)) fail("mkdtemp");
        shortDir = tmpl;
        at = shortDir + "/s";
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) fail("socket");
      std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
      const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
      if (bound != 0) fail("bind");
      if (!shortDir.empty()) {
        const int moved = std::rename(at.c_str(), path.c_str());
        ::rmdir(shortDir.c_str());
        if (moved != 0) fail("rename a socket to");
      }
      return;
    }
  }
  throw std::invalid_argument("no such kind of file");
}

// How long the code under test may take with such a file. It should end at once;
// the bound only tells a hang from a busy machine.
inline constexpr std::chrono::seconds kPrompt{20 * waittest::slowdown};

// Runs fn on a thread of its own; whether it ended within deadline. When it did not
// (blocked on a FIFO: in its open, a read or a write), each FIFO named in fifos is
// opened at both ends and closed again, over and over for a while, which wakes any
// reader or writer waiting on it, so the thread can be joined; a thread still
// running after that is left. The test fails either way.
// watch, when given, is called at each look while fn runs.
inline bool EndsPromptly(std::function<void()> fn, const std::vector<std::string>& fifos = {},
                         std::chrono::steady_clock::duration deadline = kPrompt,
                         const std::function<void()>& watch = {}) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), done] {
    fn();
    *done = true;
  });
  if (PollUntil(
          [&] {
            if (watch) watch();
            return done->load();
          },
          deadline)) {
    t.join();
    return true;
  }
  for (int i = 0; i < 250 && !done->load() && !fifos.empty(); ++i) {
    for (const std::string& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done->load()) t.join();
  else t.detach();
  return false;
}

// The resident memory of process pid (0: this one), in bytes.
inline std::size_t ResidentBytes(pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/statm" : std::string("/proc/self/statm"));
  std::size_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// How much more memory the code under test may hold while reading a file of a kind
// bounded at bound bytes: the buffer grows up to the bound, the one before it is held
// while it is copied, and the code's own work needs some room. AddressSanitizer keeps
// freed memory aside for a while (its quarantine, 256 MiB) and an eighth more as the
// shadow of what is touched; ThreadSanitizer's shadow and allocator take several
// times what the plain build does (about 2.7 GiB measured for a 256 MiB bound).
inline std::size_t MemoryAllowance(std::size_t bound) {
  std::size_t allowance = 2 * bound + (std::size_t{128} << 20);
  if (ZR_UNDER_ASAN) allowance += bound / 8 + (std::size_t{256} << 20);
  if (ZR_UNDER_TSAN) allowance *= 6;
  return allowance;
}

// Like EndsPromptly, and the resident memory of this process watched as fn runs: when
// it grows by more than allowance, fn reads without bound, and since its thread
// cannot be stopped before it fills the machine's memory, the program ends at once
// with a message that says so (what prints before it names the case).
inline bool EndsPromptlyWithin(std::function<void()> fn, std::size_t allowance, const std::string& what,
                               const std::vector<std::string>& fifos = {},
                               std::chrono::steady_clock::duration deadline = kPrompt) {
  const std::size_t before = ResidentBytes();
  auto done = std::make_shared<std::atomic<bool>>(false);
  return EndsPromptly(
      [fn = std::move(fn), done] {
        fn();
        *done = true;
      },
      fifos, deadline, [&, done] {
        if (done->load()) return;
        const std::size_t now = ResidentBytes();
        if (now > before + allowance) {
          std::fprintf(stderr, "%s: memory grew by %zu MiB, more than the %zu MiB its bound allows: it reads without bound\n",
                       what.c_str(), (now - before + (std::size_t{1} << 20) - 1) >> 20, allowance >> 20);
          std::fflush(stderr);
          std::abort();
        }
      });
}

// A thread blocked in opening a FIFO for writing, as a writer that waits for the
// program to read. Opening the FIFO's read end, even without blocking and for a
// moment, lets it through: so whether it still waits shows whether code that should
// have refused the FIFO by its type opened it first. The FIFO is reached through a
// link of its own in a private folder, so the writer can be let go even when the
// code under test replaced the name.
class WaitingWriter {
 public:
  explicit WaitingWriter(const std::string& fifo) {
    // On the FIFO's file system, out of the folder of the code under test: beside
    // that folder.
    std::string tmpl = std::filesystem::path(fifo).parent_path().parent_path().string() + "/zr-fifo-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    dir_ = tmpl;
    keep_ = dir_ + "/fifo";
    if (::link(fifo.c_str(), keep_.c_str()) != 0)
      throw std::runtime_error("link " + fifo + ": " + std::strerror(errno));
    thread_ = std::thread([this] {
      tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      const int fd = ::open(keep_.c_str(), O_WRONLY | O_CLOEXEC);
      through_ = true;
      if (fd >= 0) ::close(fd);
    });
    // Waits until the thread is in its open (or through it, which fails the check).
    (void)PollUntil([&] { return through_.load() || InOpen(); }, kPrompt);
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;
  ~WaitingWriter() {
    // Lets the writer through by opening the read end until it is.
    (void)PollUntil([&] {
      const int fd = ::open(keep_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const bool through = through_.load();
      if (fd >= 0) ::close(fd);
      return through;
    }, kPrompt);
    if (through_.load()) thread_.join();
    else thread_.detach();
    ::unlink(keep_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Whether the writer is still waiting in its open.
  bool Waiting() const { return !through_.load(); }

 private:
  // Whether the thread is blocked in the open: its current system call is openat.
  bool InOpen() const {
    const pid_t tid = tid_.load();
    if (tid == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    if (!(in >> nr)) {
      // Where the call cannot be seen, a thread asleep is one in its open.
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }
    return nr == SYS_openat;
  }

  std::string dir_, keep_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> through_{false};
  std::thread thread_;
};

// One hostile file planted where the program keeps one of its files, and what must
// hold once the program's reader and writer have met it:
// - a FIFO has a writer waiting in its open (see WaitingWriter), which must still be
//   waiting: a reader that opened it before looking at its type let it through;
// - a link to a file outside, and a second name of one, lead to a file ("outside\n",
//   mode 0640) in a folder of its own, which must be there unchanged, content and
//   mode;
// - a repointed link leads, when the program loads the file, to a good file (text
//   the caller gives, which decodes as the program's own) in that folder, and once
//   the load is done to the file outside instead, which must stay unchanged;
// - a dangling link leads to a name in that folder where nothing is, and nothing may
//   be there afterwards;
// - nothing else appears in that folder (a temporary file beside what a link leads
//   to);
// - a sparse file claims one byte more than bound;
// - the memory the code may use is bounded by the kind's bound (MemoryAllowance):
//   a link to /dev/zero or /proc/self/pagemap read without bound fails at once.
// At Moment::BeforeLoad the kind is planted when the object is made; at
// Moment::AfterLoad it is planted by Meet between the reader and the writer, over
// whatever the reader left at the path (the repointed link is made there, and
// repointed at once).
class Planted {
 public:
  Planted(Kind kind, std::string path, std::size_t bound, Moment moment = Moment::BeforeLoad,
          std::string good = {})
      : kind_(kind), moment_(moment), path_(std::move(path)), bound_(bound) {
    if (kind == Kind::LinkOutside || kind == Kind::SecondName || kind == Kind::LinkRepointed ||
        kind == Kind::LinkDangling) {
      // Beside the folder of the path, on its file system, so that a second name can
      // be made; in the temporary folder where that cannot be written.
      const std::string beside = std::filesystem::path(path_).parent_path().parent_path().string();
      std::string tmpl = (beside.empty() ? std::string("/tmp") : beside) + "/zr-outside-XXXXXX";
      if (!::mkdtemp(tmpl.data())) {
        tmpl = "/tmp/zr-outside-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
      }
      outsideDir_ = tmpl;
      outside_ = outsideDir_ + "/file";
      std::ofstream(outside_) << kOutside;
      ::chmod(outside_.c_str(), 0640);
      names_ = {"file"};
      if (kind == Kind::LinkRepointed) {
        good_ = outsideDir_ + "/good";
        std::ofstream(good_, std::ios::binary) << good;
        names_.insert("good");
      }
      if (kind == Kind::LinkDangling) absent_ = outsideDir_ + "/absent";
    }
    if (moment_ == Moment::BeforeLoad) Plant();
  }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;
  ~Planted() {
    writer_.reset();
    if (!outsideDir_.empty()) std::filesystem::remove_all(outsideDir_);
  }

  Kind kind() const { return kind_; }
  Moment moment() const { return moment_; }
  const std::string& path() const { return path_; }
  // The FIFOs to wake (see EndsPromptly).
  std::vector<std::string> Fifos() const {
    return kind_ == Kind::Fifo ? std::vector<std::string>{path_} : std::vector<std::string>{};
  }
  std::size_t Allowance() const { return MemoryAllowance(bound_); }
  // How long the code may take: reading a file that never ends (a link to
  // /proc/self/pagemap) up to a large bound takes seconds on a loaded machine, as the
  // buffer's fresh memory is faulted in, so a second is added for each 8 MiB of it.
  std::chrono::steady_clock::duration Deadline() const {
    return kPrompt + std::chrono::seconds(static_cast<long>(bound_ >> 23) * waittest::slowdown);
  }

  // Runs fn (the program's reader and writer of the file) on a thread of its own,
  // within the deadline and the memory allowance; then checks the file's rules. The
  // problems found, each a line naming what, empty when there are none. Only for a
  // kind planted before the load (a repointed link is then not repointed: it stays a
  // link to the good file, which the writer may write through).
  std::vector<std::string> Meet(const std::function<void()>& fn, const std::string& what) {
    if (moment_ != Moment::BeforeLoad)
      return {what + ": a kind planted after the load needs the reader and the writer apart"};
    return Run([&] { fn(); }, what);
  }

  // The same with the program's reader (load: start-up opening the file) and writer
  // (save: a change saved) apart: load runs, then the kind is planted (after the
  // load) or the link repointed (a repointed link), then save runs.
  std::vector<std::string> Meet(const std::function<void()>& load, const std::function<void()>& save,
                                const std::string& what) {
    std::vector<std::string> inBetween;
    auto problems = Run(
        [&] {
          load();
          try {
            if (moment_ == Moment::AfterLoad) Plant();
            if (kind_ == Kind::LinkRepointed) Repoint();
          } catch (const std::exception& e) {
            inBetween.push_back(std::string("planting failed: ") + e.what());
            return;
          }
          save();
        },
        what);
    for (std::string& p : inBetween) problems.push_back(what + ", " + std::string(Name(kind_)) + ": " + p);
    return problems;
  }

  // What is wrong after the code ran (see the class comment).
  std::vector<std::string> Check() const {
    std::vector<std::string> problems;
    struct stat dev {};
    if (kind_ == Kind::DevZero && (::stat("/dev/zero", &dev) != 0 || !S_ISCHR(dev.st_mode)))
      problems.push_back("/dev/zero is no longer a device: it was written through the link");
    if (writer_ && !writer_->Waiting())
      problems.push_back("the writer waiting in the FIFO's open got through: its read end was opened");
    if (!outside_.empty()) {
      struct stat st {};
      std::ifstream in(outside_, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (::stat(outside_.c_str(), &st) != 0) problems.push_back("the file outside is gone");
      else if ((st.st_mode & 07777) != 0640)
        problems.push_back("the file outside has mode " + std::to_string(st.st_mode & 07777) + " (octal 640 before)");
      if (text != kOutside) problems.push_back("the file outside now holds \"" + text.substr(0, 64) + "\"");
      struct stat gone {};
      if (!absent_.empty() && ::lstat(absent_.c_str(), &gone) == 0)
        problems.push_back("a file was made outside where the dangling link led");
      std::set<std::string> names;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(outsideDir_, ec))
        names.insert(e.path().filename().string());
      for (const std::string& n : names)
        if (!names_.contains(n) && n != "absent") problems.push_back("a file was left outside: " + n);
    }
    return problems;
  }

  static constexpr std::string_view kOutside = "outside\n";

 private:
  std::vector<std::string> Run(const std::function<void()>& fn, const std::string& what) {
    std::vector<std::string> problems;
    const std::string name = what + ", " + std::string(Name(kind_)) + ", " + std::string(Name(moment_));
    if (!EndsPromptlyWithin(fn, Allowance(), name, Fifos(), Deadline())) problems.push_back(name + ": did not end");
    for (std::string& p : Check()) problems.push_back(name + ": " + p);
    return problems;
  }

  // Puts the kind at the path, over whatever is there (the program's own file, after
  // the load).
  void Plant() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    Make(kind_, path_, kind_ == Kind::LinkRepointed ? good_ : kind_ == Kind::LinkDangling ? absent_ : outside_,
         bound_);
    if (kind_ == Kind::Fifo) writer_ = std::make_unique<WaitingWriter>(path_);
  }

  // Makes the link lead to the file outside instead of the good file, in one step.
  void Repoint() {
    const std::string next = path_ + ".repointed";
    if (::symlink(outside_.c_str(), next.c_str()) != 0 || std::rename(next.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("repoint " + path_ + ": " + std::strerror(errno));
  }

  Kind kind_;
  Moment moment_;
  std::string path_;
  std::size_t bound_;
  std::string outsideDir_, outside_, good_, absent_;
  std::set<std::string> names_;
  std::unique_ptr<WaitingWriter> writer_;
};

// The rows of the table of files in folders the user can write, docs/files.md (the
// page "Files in folders the user can write"): each row's first cell, its path
// without the backquotes, and its last, the test file whose table holds that row.
// from is a folder of the source tree (a test's ZR_SOURCE_DIR); empty when the map
// is not found.
// The root of the source tree above from ("" when there is none).
inline std::filesystem::path SourceRoot(std::filesystem::path from) {
  for (; !from.empty(); from = from.parent_path()) {
    if (std::filesystem::exists(from / "docs" / "files.md")) return from;
    if (from == from.parent_path()) break;
  }
  return {};
}

struct MapRow {
  std::string path;
  std::string test;
};
inline std::vector<MapRow> UserFileRows(const std::filesystem::path& from) {
  std::vector<MapRow> rows;
  const std::filesystem::path root = SourceRoot(from);
  if (root.empty()) return rows;
  std::ifstream in(root / "docs" / "files.md");
  std::string line;
  bool inSection = false;
  auto unquote = [](std::string cell) {
    const auto b = cell.find_first_not_of(" `"), e = cell.find_last_not_of(" `");
    return b == std::string::npos ? std::string() : cell.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    if (line.starts_with("#")) inSection = line == "# Files in folders the user can write";
    if (!inSection || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    for (std::size_t at = 1; at < line.size();) {
      const auto bar = line.find('|', at);
      if (bar == std::string::npos) break;
      cells.push_back(line.substr(at, bar - at));
      at = bar + 1;
    }
    if (cells.size() >= 2) rows.push_back({unquote(cells.front()), unquote(cells.back())});
  }
  return rows;
}

// The paths of the map's rows whose table is in the test file test (a path from the
// source root), to compare with that table's rows; one that says so when the map is
// not found above from.
inline std::set<std::string> MapRowsOf(const std::filesystem::path& from, std::string_view test) {
  const std::vector<MapRow> rows = UserFileRows(from);
  if (rows.empty()) return {"(no list of files in docs/files.md above " + from.string() + ")"};
  std::set<std::string> out;
  for (const MapRow& r : rows)
    if (r.test == test) out.insert(r.path);
  return out;
}

}  // namespace base::hostilefiletest
