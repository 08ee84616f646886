#include "ruvi/internal/darwin/watch.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

constexpr std::string_view kFSEvents = "/System/Library/Frameworks/CoreServices.framework/Frameworks/FSEvents.framework/FSEvents";
constexpr std::uint32_t kUTF8 = 0x08000100;
constexpr std::uint64_t kSinceNow = ~std::uint64_t{0};
constexpr double kLatency = 0.01;
// No defer 0x02, watch root 0x04, file events 0x10.
constexpr std::uint32_t kCreateFlags = 0x16;

using Callback = void (*)(const void* stream, void* info, std::size_t n, void* paths, const std::uint32_t* flags,
                          const std::uint64_t* ids);

struct fseAPI {
  void* (*create)(const void*, Callback, FSEventStreamContext*, const void*, std::uint64_t, double, std::uint32_t) =
      nullptr;
  unsigned char (*start)(void*) = nullptr;
  void (*stop)(void*) = nullptr;
  void (*invalidate)(void*) = nullptr;
  void (*release)(void*) = nullptr;
  void (*setQueue)(void*, void*) = nullptr;
  const void* (*cfString)(const void*, const char*, std::uint32_t) = nullptr;
  const void* (*cfArray)(const void*, const void**, long, const void*) = nullptr;
  const void* arrayCallbacks = nullptr;
  void* (*queueCreate)(const char*, void*) = nullptr;
  void (*syncF)(void*, void*, void (*)(void*)) = nullptr;
  char* (*realpath)(const char*, char*) = nullptr;
  void* queue = nullptr;  // "ruvi.watch"; null when the system refused it
};
fseAPI api;
std::once_flag loaded;

// How an event callback finds its stream: context info -> stream, from registration in
// Add until stop.
struct registry {
  std::mutex mu;  // fseMu
  std::unordered_map<std::uintptr_t, fseStream*> streams;
  std::uintptr_t next = 1;
};
registry& fse() {
  static registry* r = new registry;
  return *r;
}

template <typename Fn>
void bindFn(Fn*& slot, void* sym) {
  slot = reinterpret_cast<Fn*>(sym);
}

void fseNoop(void*) {}

void fseEvents(const void*, void* info, std::size_t n, void* paths, const std::uint32_t* flags, const std::uint64_t*) {
  if (!info) return;
  fseStream* s = nullptr;
  {
    registry& r = fse();
    std::lock_guard lock(r.mu);
    auto it = r.streams.find(reinterpret_cast<std::uintptr_t>(info));
    if (it == r.streams.end()) return;
    s = it->second;
  }
  // The stream lives on: stop drains this queue before it releases it.
  auto* const* list = static_cast<const char* const*>(paths);
  for (std::size_t i = 0; i < n; ++i) {
    if (!list[i]) continue;
    if (auto notice = s->event(list[i], flags[i])) s->driver->deliver(std::move(*notice));
  }
}

// The folder prefix of names under path.
std::string under(const std::string& path) { return path == "/" ? path : path + "/"; }

}  // namespace

void loadFSEvents() {
  std::call_once(loaded, [] {
    load();
    auto own = base::Library::Open(kFSEvents, {.global = true});
    const base::Library* lib = own ? &*own : &libCoreServices();
    bindFn(api.create, mustDlsym(*lib, "FSEventStreamCreate"));
    bindFn(api.start, mustDlsym(*lib, "FSEventStreamStart"));
    bindFn(api.stop, mustDlsym(*lib, "FSEventStreamStop"));
    bindFn(api.invalidate, mustDlsym(*lib, "FSEventStreamInvalidate"));
    bindFn(api.release, mustDlsym(*lib, "FSEventStreamRelease"));
    bindFn(api.setQueue, mustDlsym(*lib, "FSEventStreamSetDispatchQueue"));
    bindFn(api.cfString, mustDlsym(libCoreFoundation(), "CFStringCreateWithCString"));
    bindFn(api.cfArray, mustDlsym(libCoreFoundation(), "CFArrayCreate"));
    api.arrayCallbacks = mustDlsym(libCoreFoundation(), "kCFTypeArrayCallBacks");
    bindFn(api.queueCreate, mustDlsymDefault("dispatch_queue_create"));
    bindFn(api.syncF, mustDlsymDefault("dispatch_sync_f"));
    void* rp = ::dlsym(RTLD_DEFAULT, "realpath$DARWIN_EXTSN");  // files: the watcher resolves the folder it was asked to watch
    bindFn(api.realpath, rp ? rp : mustDlsymDefault("realpath"));  // files: the same, by the plain name
    api.queue = api.queueCreate("ruvi.watch", nullptr);
    if (own) own->Leak();  // platform libraries stay loaded for the life of the process
  });
}

std::string canonicalPath(const std::string& path) {
  loadFSEvents();
  // realpath may write up to PATH_MAX bytes into a caller's buffer; its own buffer has
  // whatever size the result needs.
  char* resolved = api.realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<platform::FileWatchNotice> fseStream::event(std::string_view eventPath, std::uint32_t flags) const {
  std::string name;
  if (eventPath != path) {
    const std::string prefix = under(path);
    if (!eventPath.starts_with(prefix) || eventPath.size() == prefix.size()) return std::nullopt;
    name = eventPath.substr(prefix.size());
  }
  using K = platform::FileWatchKind;
  // Must scan, user or kernel dropped, ids wrapped: what happened is unknown.
  if (flags & 0x0f) return platform::FileWatchNotice{id, K::Changed, "", platform::ErrWatchOverflow};
  if (!subtree && name.find('/') != std::string::npos) return std::nullopt;
  if (flags & 0x10) return std::nullopt;  // history done
  K kind = K::Changed;
  if (flags & 0x20) kind = K::Changed;  // root changed
  else if (flags & 0x80) kind = K::Unmounted;
  else if (flags & 0x40) kind = K::Changed;  // mount
  else if (flags & (0x100 | 0x200 | 0x800)) kind = K::Changed;  // created, removed, renamed
  else if ((flags & 0x1000) && (flags & 0x10000)) kind = K::Modified;  // a file's data
  return platform::FileWatchNotice{id, kind, std::move(name), std::nullopt};
}

void fseStream::stop() {
  if (!stream) return;
  if (started) {
    api.stop(stream);
    started = false;
  }
  api.invalidate(stream);
  // The queue is serial: once this returns, no callback for the stream is running.
  api.syncF(api.queue, nullptr, fseNoop);
  {
    registry& r = fse();
    std::lock_guard lock(r.mu);
    r.streams.erase(reinterpret_cast<std::uintptr_t>(context.info));
  }
  api.release(stream);
  stream = nullptr;
}

base::Status fseWatch::Add(const platform::FileWatchTarget& target) {
  if (!target.Directory) return base::Fail(platform::ErrUnsupported);
  const std::string path = canonicalPath(target.Path);
  // Covered: a stream of the same folder that watches at least as deep, or one of an
  // enclosing folder that watches its whole tree (a stream of the folder alone drops
  // every deeper name, so it cannot report for a folder inside it).
  for (const auto& [id, s] : streams_) {
    if (id == target.ID) continue;
    if ((s->path == path && (s->subtree || !target.Subtree)) || (s->subtree && path.starts_with(under(s->path))))
      return {};
  }
  auto now = platform::Lstat(path);
  if (!now) return base::Fail(now.error());
  if (!now->Sys || !target.Info || !target.Info->Sys || *now->Sys != *target.Info->Sys)
    return base::Fail(base::Error("watch target identity changed"));

  const void* str = api.cfString(nullptr, path.c_str(), kUTF8);
  if (!str) return base::Fail(base::Error("cannot make the watch path a CFString"));
  const void* arr = api.cfArray(nullptr, &str, 1, api.arrayCallbacks);
  if (!arr) {
    CFRelease(str);
    return base::Fail(base::Error("cannot make the watch paths a CFArray"));
  }
  auto s = std::make_unique<fseStream>();
  s->id = target.ID;
  s->path = path;
  s->subtree = target.Subtree;
  s->driver = this;
  {
    registry& r = fse();
    std::lock_guard lock(r.mu);
    s->context.info = reinterpret_cast<void*>(r.next++);
  }
  s->stream = api.create(nullptr, fseEvents, &s->context, arr, kSinceNow, kLatency, kCreateFlags);
  CFRelease(arr);
  CFRelease(str);
  if (!s->stream) return base::Fail(base::Error("cannot create an FSEventStream"));
  {
    registry& r = fse();
    std::lock_guard lock(r.mu);
    r.streams[reinterpret_cast<std::uintptr_t>(s->context.info)] = s.get();
  }
  api.setQueue(s->stream, api.queue);
  if (!api.start(s->stream)) {
    s->stop();
    return base::Fail(base::Error("cannot start an FSEventStream"));
  }
  s->started = true;
  // A target added again under its id replaces its former stream.
  streams_[target.ID] = std::move(s);
  return {};
}

void fseWatch::Remove(std::uint64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->stop();
  streams_.erase(it);
}

void fseWatch::Close() {
  for (auto& [id, s] : streams_) s->stop();
  streams_.clear();
}

watchdriver::WaitResult fseWatch::Wait() {
  wake_.Receive();
  watchdriver::WaitResult r;
  std::lock_guard lock(mu_);
  r.Notices.swap(notices_);
  if (overflow_) {
    overflow_ = false;
    r.Notices = {platform::FileWatchNotice{0, platform::FileWatchKind::Changed, "", platform::ErrWatchOverflow}};
  }
  return r;
}

void fseWatch::Wake() { wake_.TrySend(true); }

void fseWatch::deliver(platform::FileWatchNotice n) {
  {
    std::lock_guard lock(mu_);
    if (notices_.size() < kMaxNotices) notices_.push_back(std::move(n));
    else overflow_ = true;
  }
  Wake();
}

base::Result<std::unique_ptr<fseWatch>> newFSEWatch() {
  loadFSEvents();
  if (!api.queue) return base::Fail(base::Error("cannot create the watch dispatch queue"));
  return std::make_unique<fseWatch>();
}

base::Result<std::shared_ptr<platform::FileWatch>> Backend::NewFileWatch(
    std::function<void(const platform::FileWatchNotice&)> cb) {
  auto driver = newFSEWatch();
  if (!driver) return base::Fail(driver.error());
  return std::shared_ptr<platform::FileWatch>(watchdriver::New(std::move(*driver), std::move(cb)));
}

}  // namespace ruvi::darwin
