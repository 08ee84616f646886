// FSEvents streams over inotify (see FSEvents.h). Each started stream has one reader
// thread with its own inotify instance: it maps watch descriptors to folder paths,
// turns inotify records into the platform's (path, flags) events, gathers them for one
// latency period and hands the batch to the stream's dispatch queue. A batch holds a
// reference to its stream; on the queue it calls back only while the stream is started,
// so after Stop (and Invalidate) no callback begins.
#include "standin/FSEvents/FSEvents.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

extern "C" {
// Declared by hand rather than through a header. C linkage carries no parameter types, so a
// signature that differs from the library's would still link.
void dispatch_async_f(void* queue, void* context, void (*work)(void*));
void dispatch_retain(void* object);
void dispatch_release(void* object);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPending = 1 << 16;  // events gathered before the stand-in drops
// IN_ONLYDIR and IN_DONT_FOLLOW make the add fail for a file or a link, so a link inside the tree
// is not followed out of it. IN_EXCL_UNLINK ends the records for files that are unlinked but still
// open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Covers just the appearance of a root. Its disappearance comes from the root's own watch, as
// IN_DELETE_SELF or IN_MOVE_SELF.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

// Shared by all streams and advanced at delivery, so ids rise in the order in which callbacks are
// prepared, not in the order in which changes were read.
std::atomic<uint64_t> g_nextId{1000};
std::atomic<int> g_live{0};

// Every stream not yet freed, for the test controls.
std::mutex g_streamsMu;
std::set<FSEventStreamRef> g_streams;

struct Event {
  std::string path;
  uint32_t flags;
};

}  // namespace

struct __FSEventStream {
  // Counts the creator's reference, one per queued Batch and the short one zrfse_inject takes. The
  // reader thread holds none: it uses a bare pointer, and releaseStream joins it before the
  // delete.
  std::atomic<int> refs{1};
  FSEventStreamCallback callback = nullptr;
  FSEventStreamContext context{};
  // Canonical paths, fixed at creation. The reader and zrfse_inject read them without mu, so they
  // must not change while the stream lives.
  std::vector<std::string> roots;
  double latency = 0;
  uint32_t flags = 0;
  bool replayHistory = false;

  std::mutex mu;  // guards the fields below
  void* queue = nullptr;
  bool started = false, invalidated = false;
  std::thread reader;
  int stopFd = -1;
};

namespace {

void retainStream(FSEventStreamRef s) { s->refs.fetch_add(1); }

// A reference unless the stream is already being freed (under g_streamsMu).
bool retainLive(FSEventStreamRef s) {
  // A plain fetch_add could raise a count that has already reached 0, while releaseStream waits
  // for g_streamsMu to erase the stream. The loop adds 1 just to a count it has seen above 0.
  int n = s->refs.load();
  while (n > 0 && !s->refs.compare_exchange_weak(n, n + 1)) {
  }
  return n > 0;
}

void stopReader(FSEventStreamRef s);

// The last release tears down in a fixed order: the stream leaves g_streams, the reader is joined,
// then the client's info and the queue are let go. The last reference may be a batch's, in which
// case all this runs on the dispatch queue.
void releaseStream(FSEventStreamRef s) {
  if (s->refs.fetch_sub(1) != 1) return;
  {
    std::lock_guard lock(g_streamsMu);
    g_streams.erase(s);
  }
  stopReader(s);
  if (s->context.release) s->context.release(s->context.info);
  if (s->queue) dispatch_release(s->queue);
  g_live--;
  delete s;
}

// --- holding a delivery (tests) ------------------------------------------------------

struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false, held = false;
};
// Allocated once and not destroyed, so a queue thread still waiting in it while the process exits
// finds the mutex and condition alive.
Hold& hold() {
  static Hold* h = new Hold;
  return *h;
}

// One-shot: armed is cleared before the wait, so later deliveries pass. The wait blocks the
// stream's serial queue until zrfse_release_delivery clears held; the same condition variable
// serves both directions.
void holdIfArmed() {
  Hold& h = hold();
  std::unique_lock lock(h.mu);
  if (!h.armed) return;
  h.armed = false;
  h.held = true;
  h.cv.notify_all();
  h.cv.wait(lock, [&] { return !h.held; });
}

// --- delivery on the queue -----------------------------------------------------------

struct Batch {
  FSEventStreamRef stream;
  std::vector<Event> events;
};

// Runs on the dispatch queue and owns the batch and its stream reference; both are given up
// whether or not the callback ran.
void deliver(void* p) {
  auto* b = static_cast<Batch*>(p);
  FSEventStreamRef s = b->stream;
  bool run;
  {
    // The mutex is dropped before the callback, because a callback may call Stop or Invalidate,
    // which lock it again.
    std::lock_guard lock(s->mu);
    run = s->started && !s->invalidated;
  }
  if (run) {
    holdIfArmed();
    std::vector<const char*> paths;
    std::vector<FSEventStreamEventFlags> flags;
    std::vector<FSEventStreamEventId> ids;
    for (const auto& e : b->events) {
      // These pointers reach into the batch's strings and last until the batch is deleted below,
      // so a callback that keeps a path must copy it.
      paths.push_back(e.path.c_str());
      flags.push_back(e.flags);
      // A root-changed event carries id 0 and uses up no number: three events of which the second
      // is root-changed get, say, 1000, 0 and 1001.
      ids.push_back(e.flags & kFSEventStreamEventFlagRootChanged ? 0 : g_nextId.fetch_add(1));
    }
    s->callback(s, s->context.info, paths.size(), paths.data(), flags.data(), ids.data());
  }
  releaseStream(s);
  delete b;
}

void sendBatch(FSEventStreamRef s, std::vector<Event> events) {
  if (events.empty()) return;
  void* queue;
  {
    std::lock_guard lock(s->mu);
    queue = s->queue;
  }
  if (!queue) return;
  // The reference is taken before the hand-over, since deliver may run and release it before
  // dispatch_async_f returns.
  retainStream(s);
  dispatch_async_f(queue, new Batch{s, std::move(events)}, deliver);
}

// --- the reader ----------------------------------------------------------------------

uint32_t typeFlag(const std::string& path, bool isDir) {
  if (isDir) return kFSEventStreamEventFlagItemIsDir;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return kFSEventStreamEventFlagItemIsSymlink;
    if (S_ISDIR(st.st_mode)) return kFSEventStreamEventFlagItemIsDir;
  }
  return kFSEventStreamEventFlagItemIsFile;
}

// "/a/b" gives "/a", "/a" gives "/" and "/" gives "/" itself. Callers that append a name must
// treat "/" apart, or they would build "//name".
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash);
}

class Reader {
 public:
  Reader(FSEventStreamRef s, int fd, int stopFd) : s_(s), fd_(fd), stopFd_(stopFd) {}

  // ready runs once the watches are set.
  template <typename F>
  void run(F ready) {
    for (std::size_t i = 0; i < s_->roots.size(); ++i) {
      if (watchRoot()) {
        // inotify returns the same descriptor for the same folder, and a root's parent may also be
        // inside another root's tree. IN_MASK_ADD merges the two masks; without it the later add
        // would replace the earlier one.
        int pwd = inotify_add_watch(fd_, parentOf(s_->roots[i]).c_str(), kParentMask | IN_MASK_ADD);
        if (pwd >= 0) parents_[pwd].insert(i);
      }
      addTree(s_->roots[i], i, false);
    }
    if (s_->replayHistory) add(s_->roots.front(), kFSEventStreamEventFlagHistoryDone);
    ready();
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        // The cast cuts off the fraction, so one millisecond is added: with 9.6 ms left, poll
        // waits 10 ms instead of waking at 9 and spinning until the deadline.
        timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) break;
      // A stop leaves the loop without a flush, so events still pending are discarded.
      if (fds[1].revents) break;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        ssize_t len = ::read(fd_, buf, sizeof buf);
        if (len > 0) parse(buf, static_cast<std::size_t>(len));
      }
      schedule();
      if (deadline_ && Clock::now() >= *deadline_) flush();
    }
  }

 private:
  bool watchRoot() const { return s_->flags & kFSEventStreamCreateFlagWatchRoot; }
  bool fileEvents() const { return s_->flags & kFSEventStreamCreateFlagFileEvents; }

  // Turns one change into a pending event. In a folder-level stream "/r/sub/f" becomes "/r/sub/"
  // with no flags, once per batch however many entries changed. In a file-level stream just an
  // immediate repeat is merged, so created, modified, modified becomes created, modified and the
  // order stays.
  void add(const std::string& path, uint32_t flags) {
    if (!fileEvents() && !(flags & (kFSEventStreamEventFlagRootChanged | kFSEventStreamEventFlagMustScanSubDirs |
                                    kFSEventStreamEventFlagHistoryDone | kFSEventStreamEventFlagUnmount))) {
      // Folder-level streams name the folder that changed, without item flags.
      std::string dir = parentOf(path);
      if (!dir.ends_with('/')) dir += '/';
      for (const auto& e : pending_)
        if (e.path == dir) return;
      pendingAdd({dir, kFSEventStreamEventFlagNone});
      return;
    }
    if (!pending_.empty() && pending_.back().path == path && pending_.back().flags == flags) return;
    pendingAdd({path, flags});
  }

  void pendingAdd(Event e) {
    // At 65536 events the batch gets one must-scan event per root and then takes nothing more
    // until flush resets dropped_. The client learns from those to rescan, so the lost details do
    // not matter to it.
    if (pending_.size() >= kMaxPending) {
      if (!dropped_) {
        dropped_ = true;
        for (const auto& r : s_->roots)
          pending_.push_back({r, kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagUserDropped});
      }
      return;
    }
    if (pending_.empty()) firstAt_ = Clock::now();
    pending_.push_back(std::move(e));
  }

  // Sets the deadline once per batch; later events do not push it back. With a latency of 0.5 s
  // and a last flush at 10.0, an event at 10.2 goes out at 10.7, or at 10.5 with NoDefer. With
  // NoDefer an event at 11.0 goes at once, as the latency has already passed.
  void schedule() {
    if (pending_.empty() || deadline_) return;
    const auto lat = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s_->latency));
    if ((s_->flags & kFSEventStreamCreateFlagNoDefer) && (!lastFlush_ || Clock::now() - *lastFlush_ >= lat))
      deadline_ = Clock::now();
    else if (s_->flags & kFSEventStreamCreateFlagNoDefer)
      deadline_ = *lastFlush_ + lat;
    else
      deadline_ = firstAt_ + lat;
  }

  void flush() {
    sendBatch(s_, std::move(pending_));
    // A moved-from vector has unspecified contents, so it is cleared before reuse.
    pending_.clear();
    dropped_ = false;
    scanned_.clear();
    deadline_.reset();
    lastFlush_ = Clock::now();
  }

  // Watches path and every folder below it; with report, the entries found are reported
  // as created, and non-empty files as modified (they appeared with a new folder before
  // its watch existed).
  void addTree(const std::string& path, std::size_t root, bool report) {
    // The watch is set before the folder is read. An entry made in between may then turn up in
    // both the scan and a record, which scanned_ sorts out; in the opposite order it could be
    // missed by both.
    int wd = inotify_add_watch(fd_, path.c_str(), kMask | IN_MASK_ADD);
    if (wd < 0) {
      // The watch limit or kernel memory is used up, so this subtree stays unwatched and the
      // client is told to scan it. Other failures, such as a folder that is already gone, end
      // quietly.
      if (errno == ENOSPC || errno == ENOMEM)
        add(path, kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagUserDropped);
      return;
    }
    dirs_[wd] = {path, root};
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    // Names are gathered and the folder closed before the recursion, so a deep tree does not hold
    // one open descriptor per level.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      std::string child = path == "/" ? "/" + std::string(e->d_name) : path + "/" + e->d_name;
      bool isDir = e->d_type == DT_DIR;
      // Some file systems leave d_type unset, so the type is asked for with lstat, which does not
      // follow links.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(std::move(child), isDir);
    }
    ::closedir(d);
    for (const auto& [child, isDir] : entries) {
      if (report) {
        const uint32_t type = typeFlag(child, isDir);
        add(child, kFSEventStreamEventFlagItemCreated | type);
        // Marks that the created event is out, so parse can skip the entry's own IN_CREATE; true
        // below does the same for one IN_MODIFY.
        scanned_[child] = false;
        // Written before the watch existed: its data changed too.
        struct stat st;
        if (type == kFSEventStreamEventFlagItemIsFile && ::lstat(child.c_str(), &st) == 0 && st.st_size > 0) {
          add(child, kFSEventStreamEventFlagItemModified | type);
          scanned_[child] = true;
        }
      }
      if (isDir) addTree(child, root, report);
    }
  }

  void forgetTree(const std::string& path) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      // The added "/" keeps siblings apart: forgetting "/r/a" takes "/r/a/x" along but leaves
      // "/r/ab".
      if (it->second.path == path || it->second.path.starts_with(path + "/")) {
        inotify_rm_watch(fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // inotify watches follow the folder, not its name, so after a rename inside the tree they stay
  // valid and just the stored paths change: from "/r/a" to "/r/b", "/r/a/x" becomes "/r/b/x".
  void renameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, dir] : dirs_) {
      if (dir.path == from) dir.path = to;
      else if (dir.path.starts_with(from + "/")) dir.path = to + dir.path.substr(from.size());
    }
  }

  void parse(const char* buf, std::size_t len) {
    // Lives for one read. If the matching IN_MOVED_TO comes in the next read, the folder is
    // forgotten at the end of this one and then watched afresh by addTree.
    std::map<uint32_t, std::string> movedDirs;  // cookie -> old path of a folder moved away
    for (std::size_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // ev->len counts the name with its zero padding, so this step lands on the next record.
      off += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // An overflow record has descriptor -1 and names no folder, so every root has to be
        // scanned again.
        for (const auto& r : s_->roots)
          add(r, kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagKernelDropped);
        continue;
      }
      const std::string name = ev->len ? std::string(ev->name) : std::string();
      if (auto p = parents_.find(ev->wd); p != parents_.end()) {
        for (std::size_t i : p->second) {
          const std::string& root = s_->roots[i];
          // The parent also reports its other entries; just the one whose full path equals the
          // root counts.
          if (name.empty() || root != (parentOf(root) == "/" ? "/" + name : parentOf(root) + "/" + name)) continue;
          add(root, kFSEventStreamEventFlagRootChanged);
          // The new folder has a new inode, so the old watches do not cover it. What it already
          // holds is reported as created.
          addTree(root, i, true);
        }
        // A parent folder may also belong to a watched tree; then the same record goes on to be
        // handled as an ordinary item event.
        if (dirs_.find(ev->wd) == dirs_.end()) continue;
      }
      auto d = dirs_.find(ev->wd);
      if (d == dirs_.end()) continue;
      const std::string dir = d->second.path;
      const std::size_t root = d->second.root;
      if (ev->mask & IN_IGNORED) {
        // The kernel has dropped this watch, after a deletion, an unmount or inotify_rm_watch, so
        // the descriptor must no longer map to a path.
        dirs_.erase(d);
        continue;
      }
      if (ev->mask & IN_UNMOUNT) {
        add(dir, kFSEventStreamEventFlagUnmount);
        continue;
      }
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // For a folder below the root, the record in its parent folder reports the change, so the
        // self record adds nothing. A root needs it, since its parent's watch does not ask for
        // departures.
        if (dir == s_->roots[root]) {
          if (watchRoot()) add(dir, kFSEventStreamEventFlagRootChanged);
          // A moved root would otherwise go on reporting changes from its new place under its old
          // path.
          forgetTree(dir);
        }
        continue;
      }
      // A record without a name concerns the watched folder itself, such as a change of its
      // attributes.
      const std::string path = name.empty() ? dir : dir == "/" ? "/" + name : dir + "/" + name;
      const bool isDir = ev->mask & IN_ISDIR;
      const uint32_t type = typeFlag(path, isDir);
      // A scan of a new folder may have reported an entry whose own record follows.
      auto scanned = scanned_.find(path);
      if ((ev->mask & IN_CREATE) && scanned == scanned_.end()) {
        add(path, kFSEventStreamEventFlagItemCreated | type);
        if (isDir) addTree(path, root, true);
      }
      // Once the entry is gone, a new one of the same name must be reported as created again.
      if (ev->mask & (IN_DELETE | IN_MOVED_FROM) && scanned != scanned_.end()) scanned_.erase(scanned);
      if (ev->mask & IN_DELETE) add(path, kFSEventStreamEventFlagItemRemoved | type);
      if (ev->mask & IN_MODIFY) {
        // The scan already reported this data change, so one IN_MODIFY is swallowed; clearing the
        // mark lets the next write through.
        if (scanned != scanned_.end() && scanned->second) scanned->second = false;
        else add(path, kFSEventStreamEventFlagItemModified | type);
      }
      if (ev->mask & IN_ATTRIB) add(path, kFSEventStreamEventFlagItemInodeMetaMod | type);
      if (ev->mask & IN_MOVED_FROM) {
        add(path, kFSEventStreamEventFlagItemRenamed | type);
        if (isDir) movedDirs[ev->cookie] = path;
      }
      if (ev->mask & IN_MOVED_TO) {
        add(path, kFSEventStreamEventFlagItemRenamed | type);
        if (isDir) {
          if (auto m = movedDirs.find(ev->cookie); m != movedDirs.end()) {
            renameTree(m->second, path);
            movedDirs.erase(m);
          } else {
            addTree(path, root, false);  // moved in from outside the tree
          }
        }
      }
    }
    for (const auto& [cookie, path] : movedDirs) forgetTree(path);  // moved out of the tree
  }

  struct Dir {
    std::string path;
    std::size_t root;
  };
  FSEventStreamRef s_;
  int fd_, stopFd_;
  std::map<int, Dir> dirs_;
  std::map<int, std::set<std::size_t>> parents_;  // a root's parent folder -> the roots
  std::vector<Event> pending_;
  std::map<std::string, bool> scanned_;  // entries a scan reported in this batch; true: also as modified
  bool dropped_ = false;
  Clock::time_point firstAt_;
  std::optional<Clock::time_point> deadline_, lastFlush_;
};

// Safe to repeat in sequence, as Stop, Invalidate and the last release do: the thread and
// descriptor are taken out under the lock, so a second call finds nothing to stop.
void stopReader(FSEventStreamRef s) {
  std::thread reader;
  int stopFd;
  {
    std::lock_guard lock(s->mu);
    s->started = false;
    reader = std::move(s->reader);
    stopFd = std::exchange(s->stopFd, -1);
  }
  // Writing and joining happen without s->mu, because the reader may be in sendBatch waiting for
  // that mutex; joining under it would deadlock.
  if (stopFd >= 0) {
    uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
  }
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id()) reader.detach();
    else reader.join();
  }
  // Closed after the join, since the reader polls this descriptor until it ends.
  if (stopFd >= 0) ::close(stopFd);
}

// The path as the platform reports it: resolved when it exists, without a trailing "/".
std::string canonical(std::string p) {
  // A path that does not exist yet keeps its own text, so a root may be named before it is made;
  // with WatchRoot its parent's watch then reports it.
  if (char* r = ::realpath(p.c_str(), nullptr)) {  // files: resolved as the platform reports it; opens nothing
    p = r;
    std::free(r);
  }
  while (p.size() > 1 && p.ends_with('/')) p.pop_back();
  return p;
}

}  // namespace

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback, FSEventStreamContext* context,
                                     CFArrayRef pathsToWatch, FSEventStreamEventId sinceWhen, CFTimeInterval latency,
                                     FSEventStreamCreateFlags flags) {
  if (!callback || !pathsToWatch || (flags & kFSEventStreamCreateFlagUseCFTypes)) return nullptr;
  std::vector<std::string> roots;
  for (CFIndex i = 0, n = CFArrayGetCount(pathsToWatch); i < n; ++i) {
    CFTypeRef v = CFArrayGetValueAtIndex(pathsToWatch, i);
    // One entry that is not a string, or not an absolute path, refuses the whole stream. This
    // comes before anything is allocated or retained, so there is nothing to undo.
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return nullptr;
    std::string p = cf::Text(v);
    if (p.empty() || p[0] != '/') return nullptr;
    roots.push_back(canonical(p));
  }
  if (roots.empty()) return nullptr;
  auto* s = new __FSEventStream;
  s->callback = callback;
  if (context) {
    s->context = *context;
    // The retained pointer replaces the given one, and the last releaseStream passes it to
    // context.release. Without a retain function the caller must keep info alive.
    if (s->context.retain) s->context.info = const_cast<void*>(s->context.retain(s->context.info));
  }
  s->roots = std::move(roots);
  s->latency = latency > 0 ? latency : 0;
  s->flags = flags;
  s->replayHistory = sinceWhen != kFSEventStreamEventIdSinceNow;
  g_live++;
  std::lock_guard lock(g_streamsMu);
  g_streams.insert(s);
  return s;
}

void FSEventStreamSetDispatchQueue(FSEventStreamRef s, void* queue) {
  if (!s) return;
  // The new queue is retained before the old one is released, so setting the same queue again
  // cannot free it in between.
  if (queue) dispatch_retain(queue);
  void* old;
  {
    std::lock_guard lock(s->mu);
    old = s->queue;
    s->queue = queue;
  }
  if (old) dispatch_release(old);
}

Boolean FSEventStreamStart(FSEventStreamRef s) {
  if (!s) return false;
  std::lock_guard lock(s->mu);
  if (s->invalidated || !s->queue) return false;
  if (s->started) return true;
  // Non-blocking, so a read after poll cannot hang the reader and keep it from seeing stopFd.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    ::close(fd);
    return false;
  }
  s->stopFd = stopFd;
  s->started = true;
  // The reader sets its watches before Start returns, so changes made right after are seen.
  auto ready = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto isReady = std::make_shared<bool>(false);
  // Assigning to a joinable std::thread would end the process. started is false here, and
  // stopReader clears it in the same locked step that moves the old thread out. The new thread
  // owns fd and closes it; stopFd belongs to the stream.
  s->reader = std::thread([s, fd, stopFd, ready, isReady] {
    Reader r(s, fd, stopFd);
    r.run([&] {
      std::lock_guard l(ready->first);
      *isReady = true;
      ready->second.notify_all();
    });
    ::close(fd);
  });
  std::unique_lock l(ready->first);
  // Waits while holding s->mu, so the reader must not lock that mutex before it calls ready. Its
  // first use is in sendBatch, from the loop that follows.
  ready->second.wait(l, [&] { return *isReady; });
  return true;
}

void FSEventStreamStop(FSEventStreamRef s) {
  if (s) stopReader(s);
}

void FSEventStreamInvalidate(FSEventStreamRef s) {
  if (!s) return;
  stopReader(s);
  std::lock_guard lock(s->mu);
  s->invalidated = true;
}

void FSEventStreamRetain(FSEventStreamRef s) {
  if (s) retainStream(s);
}

void FSEventStreamRelease(FSEventStreamRef s) {
  if (s) releaseStream(s);
}

// --- test controls -------------------------------------------------------------------

int zrfse_inject(const char* root, size_t n, const char* const* paths, const uint32_t* flags) {
  // The streams are retained under the locks but served after them, because sendBatch locks s->mu
  // and a last releaseStream locks g_streamsMu. The lock order here is g_streamsMu, then s->mu.
  std::vector<FSEventStreamRef> reached;
  {
    std::lock_guard lock(g_streamsMu);
    for (FSEventStreamRef s : g_streams) {
      std::lock_guard sl(s->mu);
      if (!s->started || s->invalidated) continue;
      bool watches = false;
      for (const auto& r : s->roots) watches = watches || r == root;
      if (watches && retainLive(s)) reached.push_back(s);
    }
  }
  for (FSEventStreamRef s : reached) {
    std::vector<Event> events;
    for (size_t i = 0; i < n; ++i) events.push_back({paths[i], flags[i]});
    sendBatch(s, std::move(events));
    releaseStream(s);
  }
  return static_cast<int>(reached.size());
}

void zrfse_hold_next_delivery(void) {
  Hold& h = hold();
  std::lock_guard lock(h.mu);
  h.armed = true;
}

int zrfse_wait_held(double seconds) {
  Hold& h = hold();
  std::unique_lock lock(h.mu);
  return h.cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return h.held; }) ? 1 : 0;
}

void zrfse_release_delivery(void) {
  Hold& h = hold();
  std::lock_guard lock(h.mu);
  h.held = false;
  // Also cancels a hold that no delivery has reached yet.
  h.armed = false;
  h.cv.notify_all();
}

int zrfse_live_streams(void) { return g_live.load(); }
