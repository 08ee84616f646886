// File watching over FSEvents streams: the event mapping, the notice queue, and streams
// over real temporary folders through the FSEvents stand-in (inotify).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/tempdir.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "ruvi/internal/darwin/watch.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileWatchKind;
using platform::FileWatchNotice;

// The stand-in's controls.
struct FSEControls {
  // The tests pass the watched folder, the number of events and two parallel arrays of paths and
  // flags. They expect 1 while one stream watches that folder and 0 once its target is removed.
  int (*inject)(const char*, std::size_t, const char* const*, const std::uint32_t*);
  void (*holdNext)();
  int (*waitHeld)(double);
  void (*release)();
};
// The controls are looked up once, on first use. The function pointers are good only while the
// library stays loaded, so the library is bound to a static as well.
const FSEControls& fseControls() {
  static const FSEControls c = [] {
    static const base::Library& lib =
        mustDlopen("/System/Library/Frameworks/CoreServices.framework/Frameworks/FSEvents.framework/FSEvents");
    FSEControls k{};
    // Each cast takes its type from the field, so a signature is written once, in FSEControls. The
    // compiler cannot check it against the library, so a change there has to be repeated in the
    // struct by hand.
    k.inject = reinterpret_cast<decltype(k.inject)>(mustDlsym(lib, "zrfse_inject"));
    k.holdNext = reinterpret_cast<decltype(k.holdNext)>(mustDlsym(lib, "zrfse_hold_next_delivery"));
    k.waitHeld = reinterpret_cast<decltype(k.waitHeld)>(mustDlsym(lib, "zrfse_wait_held"));
    k.release = reinterpret_cast<decltype(k.release)>(mustDlsym(lib, "zrfse_release_delivery"));
    return k;
  }();
  return c;
}

// A notice as text: "<target> <kind> <name>", or "<target> overflow".
std::string text(const FileWatchNotice& n) {
  // An error hides kind and name. Errors other than the overflow print as " error", which no
  // expectation here contains, so an unexpected one fails the comparison.
  if (n.Err) return std::to_string(n.Target) + (n.Err->SameAs(platform::ErrWatchOverflow) ? " overflow" : " error");
  // The kind prints as its number, so Modified for target 3 and file g reads "3 1 g". An empty
  // name leaves the space at the end, as in "9 6 ".
  return std::to_string(n.Target) + " " + std::to_string(static_cast<int>(n.Kind)) + " " + n.Name;
}

// Calls event() directly on a bare fseStream, without a driver or a system stream. The destructor
// still runs stop() each time, so stop() has to accept a stream that was never started.
TEST(FSEventMapping, EventsBecomeNoticesInOrder) {
  struct Case {
    const char* path;
    std::uint32_t flags;
    bool subtree;
    const char* want;  // "" for no notice
  };
  // The rows fix the precedence. 0x1000 with 0x10000 gives kind 1, but adding 0x100, 0x200 or
  // 0x800 turns it into 0, and 0x20 beats 0x80. Names are relative to "/w", so "/w/a/b" becomes
  // "a/b" and the folder itself becomes an empty name. The four overflow flags are reported
  // whatever the path's depth, even without subtree.
  const Case cases[] = {
      {"/w/f", 0x1000 | 0x10000, true, "7 1 f"},             // a file's data
      {"/w/f", 0x100 | 0x1000 | 0x10000, true, "7 0 f"},     // created wins over modified
      {"/w/f", 0x200 | 0x1000 | 0x10000, true, "7 0 f"},     // removed
      {"/w/f", 0x800 | 0x1000 | 0x10000, true, "7 0 f"},     // renamed
      {"/w/d", 0x1000 | 0x20000, true, "7 0 d"},             // modified, but not a file
      {"/w/f", 0x400 | 0x10000, true, "7 0 f"},              // metadata
      {"/w", 0x80, true, "7 6 "},                            // unmount
      {"/w", 0x40, true, "7 0 "},                            // mount
      {"/w", 0x20 | 0x80, true, "7 0 "},                     // root changed first
      {"/w", 0x10, true, ""},                                // history done
      {"/w/x", 0x01, true, "7 overflow"},                    // must scan
      {"/w/x", 0x02, true, "7 overflow"},                    // user dropped
      {"/w/x/y", 0x04, false, "7 overflow"},                 // kernel dropped, even deeper
      {"/w", 0x08, true, "7 overflow"},                      // ids wrapped
      {"/w/a/b", 0x100 | 0x10000, true, "7 0 a/b"},          // the whole tree
      {"/w/a/b", 0x100 | 0x10000, false, ""},                // only direct children
      {"/w/a", 0x100 | 0x20000, false, "7 0 a"},
      {"/wx", 0x100, true, ""},                              // a sibling with the same start
      {"/other/f", 0x100, true, ""},
  };
  for (const Case& c : cases) {
    fseStream s;
    s.id = 7;
    s.path = "/w";
    s.subtree = c.subtree;
    auto n = s.event(c.path, c.flags);
    EXPECT_EQ(n ? text(*n) : "", c.want) << c.path << " 0x" << std::hex << c.flags;
  }
}

// Uses the notice queue alone: no folder is added, and deliver and Wait run on the same thread.
// Wait does not hang because a delivery has already left its signal.
TEST(FSEventQueue, OverflowAndWake) {
  auto w = newFSEWatch();
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  // The loop runs to i == kMaxNotices inclusive, which makes 4097 deliveries. The first 4096 fit
  // and the last one tips the queue into overflow.
  for (std::size_t i = 0; i <= fseWatch::kMaxNotices; ++i) (*w)->deliver({3, FileWatchKind::Changed, "f", std::nullopt});
  auto r = (*w)->Wait();
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(r.Notices.size(), 1u);
  // The target is 0 and not 3: the dropped notices could have belonged to any target, so the
  // overflow stands for the whole watch.
  EXPECT_EQ(text(r.Notices[0]), "0 overflow");
  EXPECT_EQ(r.Notices[0].Kind, FileWatchKind::Changed);
  EXPECT_EQ(r.Notices[0].Name, "");

  (*w)->deliver({3, FileWatchKind::Modified, "g", std::nullopt});
  r = (*w)->Wait();  // the overflow is over
  ASSERT_EQ(r.Notices.size(), 1u);
  EXPECT_EQ(text(r.Notices[0]), "3 1 g");

  (*w)->Wake();
  (*w)->Wake();  // one pending signal is enough
  // The wake queue holds one entry, so the second Wake must not block on the full queue. Wait then
  // returns with nothing to report.
  EXPECT_TRUE((*w)->Wait().Notices.empty());
}

TEST(FSEventPaths, CanonicalPathsOfAnyLength) {
  base::TempDir dir("zr-fse");
  fs::path deep = dir.path;
  // Eight names of 200 letters and their separators add 8 * 201 = 1608 characters to the temporary
  // folder's path. Each name stays below the usual limit of 255 bytes, while the whole path
  // exceeds the 1024 bytes of PATH_MAX on macOS.
  for (int i = 0; i < 8; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 1600u);
  fs::create_directory_symlink(deep, dir.path / "link");
  EXPECT_EQ(canonicalPath((dir.path / "link").string()), deep.string());
  // Resolving drops the trailing slash. The missing folder below keeps its slash, which shows that
  // a failed resolution returns the text untouched.
  EXPECT_EQ(canonicalPath(deep.string() + "/"), deep.string());
  EXPECT_EQ(canonicalPath("/no/such/folder/"), "/no/such/folder/");
}

// A watch driven from the test: Wait runs here, a ticker wakes it so that waiting ends.
class Watching : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body but still run TearDown, which therefore
  // checks w_ before using it.
  void SetUp() override {
    auto w = newFSEWatch();
    ASSERT_TRUE(w.has_value()) << w.error().Message();
    w_ = std::move(*w);
  }
  // The TempDir objects are locals of the test bodies, so the folders are already gone when the
  // remaining streams are closed here.
  void TearDown() override {
    if (w_) w_->Close();
  }
  // Takes the folder's status now, so a test can change the disk before Add compares it. The given
  // text may differ from path: Lstat on a link describes the link and not its folder, so a linked
  // target passes the real folder as path and the link as given. A missing path yields no status
  // and counts as no directory.
  platform::FileWatchTarget target(std::uint64_t id, const fs::path& path, bool subtree, std::string given = "") {
    auto info = platform::Lstat(path.string());
    platform::FileWatchTarget t{id, given.empty() ? path.string() : given, info && info->IsDir,
                                info ? std::optional(*info) : std::nullopt, subtree};
    return t;
  }
  // Collects notices until done holds over them or 5 s pass.
  std::vector<std::string> collect(std::function<bool(const std::vector<std::string>&)> done) {
    std::vector<std::string> got;
    std::atomic<bool> over{false};
    // Wait blocks without a limit of its own, so the deadline below would go unchecked on a quiet
    // folder. A wake every 50 ms brings the loop back to its condition.
    std::thread ticker([&] {
      while (!over) {
        std::this_thread::sleep_for(50ms);
        w_->Wake();
      }
    });
    const auto end = std::chrono::steady_clock::now() + 5s;
    // done is asked between whole batches, so the result may hold more notices than requested, and
    // the exact comparisons catch those. After a timeout the partial list is returned and shows in
    // the failure.
    while (!done(got) && std::chrono::steady_clock::now() < end)
      for (const auto& n : w_->Wait().Notices) got.push_back(text(n));
    // Has to precede join, or the ticker would never leave its loop. Its last Wake may stay
    // pending, which costs the next collect one empty Wait.
    over = true;
    ticker.join();
    return got;
  }
  // Listens for 200 ms whatever arrives, for tests that expect silence.
  std::vector<std::string> settle() {
    const auto end = std::chrono::steady_clock::now() + 200ms;
    return collect([&](const auto&) { return std::chrono::steady_clock::now() > end; });
  }
  std::unique_ptr<fseWatch> w_;
};

auto atLeast(std::size_t n) {
  return [n](const std::vector<std::string>& v) { return v.size() >= n; };
}

TEST_F(Watching, AFilesLifeInTheFolderAsGiven) {
  base::TempDir dir("zr-fse");
  fs::create_directory(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  const std::string real = (dir.path / "real").string();
  for (const std::string& given : {real, real + "/", (dir.path / "link").string()}) {
    SCOPED_TRACE(given);
    // Only the given path varies between rounds, the status always being that of the real folder.
    // The names must come out the same for the plain path, the trailing slash and the link.
    ASSERT_TRUE(w_->Add(target(1, dir.path / "real", true, given)).has_value());
    { std::ofstream(dir.path / "real" / "a") << "hello"; }
    fs::rename(dir.path / "real" / "a", dir.path / "real" / "b");
    fs::remove(dir.path / "real" / "b");
    // In order: a created, a written, the two sides of the rename (a, then b), and b removed.
    const std::vector<std::string> want = {"1 0 a", "1 1 a", "1 0 a", "1 0 b", "1 0 b"};
    EXPECT_EQ(collect(atLeast(want.size())), want);
    // Frees id 1 and ends the stream. Otherwise the next round's Add would find the folder already
    // covered.
    w_->Remove(1);
  }
}

TEST_F(Watching, WithoutSubtreeOnlyDirectChildren) {
  base::TempDir dir("zr-fse");
  fs::create_directory(dir.path / "child");
  ASSERT_TRUE(w_->Add(target(2, dir.path, false)).has_value());
  { std::ofstream(dir.path / "child" / "grandchild") << "x"; }
  { std::ofstream(dir.path / "direct") << "x"; }
  ::chmod(dir.path.c_str(), 0750);  // the folder's own change
  // The grandchild was written first, so if it were reported it would head this list. The folder's
  // own change has an empty name.
  EXPECT_EQ(collect(atLeast(3)), (std::vector<std::string>{"2 0 direct", "2 1 direct", "2 0 "}));
}

TEST_F(Watching, TargetsThatCannotBeWatched) {
  base::TempDir dir("zr-fse");
  { std::ofstream(dir.path / "file") << "x"; }
  auto file = w_->Add(target(1, dir.path / "file", false));
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().SameAs(platform::ErrUnsupported));
  EXPECT_EQ(file.error().Message(), "not supported on this platform");

  fs::create_directory(dir.path / "folder");
  auto before = target(2, dir.path / "folder", false);
  // Renaming keeps the first folder alive, so the file system cannot give its inode number to the
  // new folder and make the two look alike.
  fs::rename(dir.path / "folder", dir.path / "old");
  fs::create_directory(dir.path / "folder");  // another folder at the same path
  auto replaced = w_->Add(before);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().Message(), "watch target identity changed");
  // Without the system's part of the status the identity cannot be compared, and Add refuses
  // instead of assuming a match.
  before.Info->Sys.reset();  // a status that does not come from the system
  EXPECT_EQ(w_->Add(before).error().Message(), "watch target identity changed");

  auto gone = target(3, dir.path / "old", false);
  fs::remove(dir.path / "old");
  auto missing = w_->Add(gone);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "lstat " + (dir.path / "old").string() + ": No such file or directory");
  // No refused Add may leave a stream behind.
  EXPECT_EQ(w_->streamCount(), 0u);
}

TEST_F(Watching, FoldersInsideWatchedOnes) {
  base::TempDir dir("zr-fse");
  fs::create_directories(dir.path / "tree" / "sub");
  fs::create_directories(dir.path / "flat" / "sub");
  ASSERT_TRUE(w_->Add(target(1, dir.path / "tree", true)).has_value());
  ASSERT_TRUE(w_->Add(target(2, dir.path / "tree" / "sub", false)).has_value());
  EXPECT_EQ(w_->streamCount(), 1u);  // covered by the tree's stream
  // Id 2 was accepted without a stream of its own. Removing it must leave the stream of target 1
  // running.
  w_->Remove(2);
  EXPECT_EQ(w_->streamCount(), 1u);
  { std::ofstream(dir.path / "tree" / "sub" / "f") << "x"; }
  EXPECT_EQ(collect(atLeast(2)), (std::vector<std::string>{"1 0 sub/f", "1 1 sub/f"}));

  // A stream of a folder alone cannot report for a folder inside it.
  ASSERT_TRUE(w_->Add(target(3, dir.path / "flat", false)).has_value());
  ASSERT_TRUE(w_->Add(target(4, dir.path / "flat" / "sub", false)).has_value());
  // The three are tree, flat and flat/sub. The stream on flat skips g because it lies two levels
  // down, so only target 4 reports it.
  EXPECT_EQ(w_->streamCount(), 3u);
  { std::ofstream(dir.path / "flat" / "sub" / "g") << "x"; }
  EXPECT_EQ(collect(atLeast(2)), (std::vector<std::string>{"4 0 g", "4 1 g"}));
  // The same folder again, not deeper: covered; deeper: a stream of its own.
  ASSERT_TRUE(w_->Add(target(5, dir.path / "flat", false)).has_value());
  EXPECT_EQ(w_->streamCount(), 3u);
  ASSERT_TRUE(w_->Add(target(6, dir.path / "flat", true)).has_value());
  EXPECT_EQ(w_->streamCount(), 4u);
}

TEST_F(Watching, RemoveWaitsForARunningDelivery) {
  base::TempDir dir("zr-fse");
  const std::string root = dir.path.string();
  ASSERT_TRUE(w_->Add(target(9, dir.path, true)).has_value());
  const char* paths[] = {root.c_str()};
  const std::uint32_t flags[] = {0x80};
  // The order matters: hold the next delivery, inject, then wait until the callback is really
  // held. Were Remove to start earlier, it could finish before there was a delivery to wait for.
  fseControls().holdNext();
  ASSERT_EQ(fseControls().inject(root.c_str(), 1, paths, flags), 1);
  ASSERT_EQ(fseControls().waitHeld(5), 1);
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    w_->Remove(9);
    removed = true;
  });
  // Gives a Remove that does not wait the time to return. A slow machine cannot cause a false
  // failure here, since the flag stays false until the delivery is released.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(removed.load());  // the delivery still runs
  fseControls().release();
  // The map of streams belongs to one thread at a time, so the watch is used from here again only
  // after the join.
  remover.join();
  EXPECT_EQ(collect(atLeast(1)), (std::vector<std::string>{"9 6 "}));  // delivered before Remove returned
  EXPECT_EQ(fseControls().inject(root.c_str(), 1, paths, flags), 0);  // the stream is gone
  { std::ofstream(dir.path / "late") << "x"; }
  EXPECT_TRUE(settle().empty());
}

TEST_F(Watching, DroppedEventsReachTheTarget) {
  base::TempDir dir("zr-fse");
  const std::string root = dir.path.string();
  ASSERT_TRUE(w_->Add(target(4, dir.path, false)).has_value());
  const std::string x = root + "/x";
  const char* paths[] = {root.c_str(), x.c_str()};
  // Two overflow flags on one event must give a single overflow notice, and the ordinary event in
  // the same batch must still arrive after it.
  const std::uint32_t flags[] = {0x04 | 0x01, 0x100 | 0x10000};
  ASSERT_EQ(fseControls().inject(root.c_str(), 2, paths, flags), 1);
  EXPECT_EQ(collect(atLeast(2)), (std::vector<std::string>{"4 overflow", "4 0 x"}));
}

}  // namespace
}  // namespace ruvi::darwin::testing
