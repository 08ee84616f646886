// FSEvents streams over inotify, on the libSystem.B stand-in's queues, against real
// temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/tempdir.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/FSEvents/FSEvents.h"

extern "C" {
void* dispatch_queue_create(const char* label, void* attr);
void dispatch_release(void* object);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Equality and the stream operator let EXPECT_EQ compare whole event lists and print paths with
// hex flags when they differ.
struct Seen {
  std::string path;
  uint32_t flags;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.path << " 0x" << std::hex << s.flags << std::dec;
}

// Keeps the item bits from 0x100 up to 0x40000 and drops the low byte, where root-changed, unmount
// and the dropped flags sit.
constexpr uint32_t kItemBits = 0x1ff00 | 0x20000 | 0x40000;

// One stream over one folder, recording what its callback receives.
class Stream {
 public:
  Stream(const std::string& root, uint32_t flags) {
    queue_ = dispatch_queue_create("zr.test.fsevents", nullptr);
    CFStringRef path = cf::MakeString(root);
    const void* values[] = {path};
    CFArrayRef paths = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    // Passes this without retain or release functions, so the object has to outlive its callbacks;
    // the destructor therefore stops the stream first.
    FSEventStreamContext ctx{0, this, nullptr, nullptr, nullptr};
    s_ = FSEventStreamCreate(nullptr, &Stream::callback, &ctx, paths, kFSEventStreamEventIdSinceNow, 0.01, flags);
    // Create has copied the paths into its own strings, so the array and the string can go before
    // the start.
    CFRelease(paths);
    CFRelease(path);
    FSEventStreamSetDispatchQueue(s_, queue_);
    started_ = FSEventStreamStart(s_);
  }
  ~Stream() {
    stop();
    FSEventStreamRelease(s_);
    dispatch_release(queue_);
  }
  void stop() {
    FSEventStreamStop(s_);
    FSEventStreamInvalidate(s_);
  }
  // Waits until pred holds over the events so far (or 5 s); answers them.
  template <typename P>
  std::vector<Seen> waitFor(P pred) {
    // pred runs with mu_ held, so it must work on the list it is given and not call back into this
    // object. On a timeout the events so far are returned, and the test fails on its comparison
    // instead of hanging.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return pred(seen_); });
    return seen_;
  }
  // For checks that nothing arrives: 150 ms is well beyond the stream's latency of 10 ms.
  std::vector<Seen> settle() {
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(mu_);
    return seen_;
  }
  bool started_ = false;
  int calls = 0;

 private:
  static void callback(ConstFSEventStreamRef, void* info, size_t n, void* paths, const FSEventStreamEventFlags flags[],
                       const FSEventStreamEventId[]) {
    auto* self = static_cast<Stream*>(info);
    std::lock_guard lock(self->mu_);
    self->calls++;
    // Copies each path, since the C strings last just for the call.
    for (size_t i = 0; i < n; ++i) self->seen_.push_back({static_cast<char**>(paths)[i], flags[i]});
    self->cv_.notify_all();
  }
  void* queue_;
  FSEventStreamRef s_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// The item events (created, removed, modified, renamed, with their item type), in order.
std::vector<Seen> items(const std::vector<Seen>& all) {
  std::vector<Seen> out;
  for (const auto& s : all)
    if (s.flags & 0x1b00) out.push_back({s.path, s.flags & kItemBits});
  return out;
}

TEST(FSEventStream, FileLifeInAWatchedTree) {
  base::TempDir dir("zr-fse");
  const std::string root = dir.path.string();
  // 0x16 is NoDefer (0x02), WatchRoot (0x04) and FileEvents (0x10).
  Stream st(root, 0x16);
  ASSERT_TRUE(st.started_);
  { std::ofstream(dir.path / "a") << "hello"; }
  fs::rename(dir.path / "a", dir.path / "b");
  fs::remove(dir.path / "b");
  // The file below may be written before the reader watches the new folder. Its created and
  // modified events then come from addTree's scan instead of from records, in the same order.
  fs::create_directory(dir.path / "sub");
  { std::ofstream(dir.path / "sub" / "c") << "x"; }
  const std::vector<Seen> want = {
      {root + "/a", 0x100 | 0x10000}, {root + "/a", 0x1000 | 0x10000}, {root + "/a", 0x800 | 0x10000},
      {root + "/b", 0x800 | 0x10000}, {root + "/b", 0x200 | 0x10000}, {root + "/sub", 0x100 | 0x20000},
      {root + "/sub/c", 0x100 | 0x10000}, {root + "/sub/c", 0x1000 | 0x10000},
  };
  auto got = items(st.waitFor([&](const std::vector<Seen>& s) { return items(s).size() >= want.size(); }));
  EXPECT_EQ(got, want);
}

TEST(FSEventStream, RootMovedAwayAndBack) {
  base::TempDir dir("zr-fse");
  const fs::path root = dir.path / "watched";
  fs::create_directory(root);
  Stream st(root.string(), 0x16);
  fs::rename(root, dir.path / "elsewhere");
  // Waits for the first root-changed event to be delivered before the folder is made again. Two
  // equal events next to each other in one batch would be merged, and the count at the end would
  // be 1.
  auto got = st.waitFor([](const std::vector<Seen>& s) { return !s.empty(); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Seen{root.string(), 0x20}));
  fs::create_directory(root);  // it appears again and is watched again
  { std::ofstream(root / "new") << "x"; }
  got = st.waitFor([&](const std::vector<Seen>& s) { return !items(s).empty(); });
  ASSERT_FALSE(items(got).empty());
  EXPECT_EQ(items(got)[0], (Seen{(root / "new").string(), 0x100 | 0x10000}));
  EXPECT_EQ(std::count(got.begin(), got.end(), Seen{root.string(), 0x20}), 2);
}

TEST(FSEventStream, FolderLevelStreamsNameTheFolder) {
  base::TempDir dir("zr-fse");
  fs::create_directory(dir.path / "sub");
  // NoDefer without FileEvents: creating and writing the file both turn into the folder's path
  // with a trailing "/" and no flags.
  Stream st(dir.path.string(), 0x02);
  { std::ofstream(dir.path / "sub" / "f") << "x"; }
  auto got = st.waitFor([](const std::vector<Seen>& s) { return !s.empty(); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Seen{(dir.path / "sub").string() + "/", 0}));
}

TEST(FSEventStream, InjectedAndHeldDeliveries) {
  base::TempDir dir("zr-fse");
  const std::string root = dir.path.string();
  Stream st(root, 0x16);
  const char* paths[] = {root.c_str(), "/elsewhere"};
  const uint32_t flags[] = {0x80, 0x06};
  // Armed before the injection, because the queue may start the delivery at once.
  zrfse_hold_next_delivery();
  // Injected events skip the reader's own filtering, so "/elsewhere" arrives unchanged although it
  // is not below the root.
  EXPECT_EQ(zrfse_inject(root.c_str(), 2, paths, flags), 1);
  ASSERT_EQ(zrfse_wait_held(5), 1);
  EXPECT_TRUE(st.settle().empty());  // held on the queue, not yet called back
  zrfse_release_delivery();
  auto got = st.waitFor([](const std::vector<Seen>& s) { return s.size() >= 2; });
  EXPECT_EQ(got, (std::vector<Seen>{{root, 0x80}, {"/elsewhere", 0x06}}));
  EXPECT_EQ(zrfse_inject("/not/watched", 2, paths, flags), 0);

  st.stop();
  // A stopped stream is not counted as reached, even though it still exists.
  EXPECT_EQ(zrfse_inject(root.c_str(), 2, paths, flags), 0);
  { std::ofstream(dir.path / "late") << "x"; }
  EXPECT_EQ(st.settle().size(), 2u);  // nothing after the stop
}

TEST(FSEventStream, StartNeedsAQueueAndStreamsAreFreed) {
  base::TempDir dir("zr-fse");
  // The counter covers the whole process, so the test compares against a baseline.
  const int before = zrfse_live_streams();
  CFStringRef path = cf::MakeString(dir.path.string());
  const void* values[] = {path};
  CFArrayRef paths = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
  auto cb = [](ConstFSEventStreamRef, void*, size_t, void*, const FSEventStreamEventFlags*,
               const FSEventStreamEventId*) {};
  // 0x11 includes UseCFTypes, which is refused; the count checked below shows that the refusal
  // left no stream behind.
  EXPECT_EQ(FSEventStreamCreate(nullptr, cb, nullptr, paths, kFSEventStreamEventIdSinceNow, 0, 0x11), nullptr);
  FSEventStreamRef s = FSEventStreamCreate(nullptr, cb, nullptr, paths, kFSEventStreamEventIdSinceNow, 0, 0x16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zrfse_live_streams(), before + 1);
  // No queue has been set, so the start fails before a reader exists.
  EXPECT_FALSE(FSEventStreamStart(s));
  FSEventStreamInvalidate(s);
  FSEventStreamRelease(s);
  // The stream never started, so no batch holds a reference and the release above frees it at
  // once.
  EXPECT_EQ(zrfse_live_streams(), before);
  CFRelease(paths);
  CFRelease(path);
}

}  // namespace
