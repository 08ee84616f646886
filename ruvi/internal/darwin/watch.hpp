#pragma once
// File watching over FSEvents streams. A watch (`fseWatch`, the driver that
// watchdriver::New runs on its own thread) owns one stream per watched folder; every
// stream of the process delivers on the serial dispatch queue "ruvi.watch", where the
// event callback finds its stream through a registry keyed by the stream's context
// info, maps each event to a notice and queues it on the watch (at most 4096 between two
// Waits; past that one overflow notice replaces them). Stopping a stream waits for the
// queue to run dry before the stream leaves the registry and is released, so no
// callback ever sees a released stream. The registry's lock and a watch's lock are never
// held together.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/queue.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/internal/watchdriver/watchdriver.hpp"

namespace ruvi::darwin {

// The platform's stream context record.
struct FSEventStreamContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  const void* (*copyDescription)(const void*) = nullptr;
};

// Binds FSEvents, the CoreFoundation and dispatch functions it needs and `realpath`,
// and creates the queue "ruvi.watch"; once per process, any thread. A missing function
// stops the program.
void loadFSEvents();

// path with links and relative parts resolved by the C library; unchanged when that
// fails.
std::string canonicalPath(const std::string& path);

class fseWatch;

// One FSEvents stream: the target it reports for and the folder it watches.
struct fseStream {
  std::uint64_t id = 0;     // the target's id
  std::string path;         // canonical
  bool subtree = false;     // the whole tree, else the folder and its direct children
  fseWatch* driver = nullptr;
  void* stream = nullptr;   // null once released
  bool started = false;
  FSEventStreamContext context;  // info: the registry key

  ~fseStream() { stop(); }
  // One event as a notice; none when this stream does not report it.
  std::optional<platform::FileWatchNotice> event(std::string_view eventPath, std::uint32_t flags) const;
  // Stops, invalidates, drains the queue, leaves the registry and releases the stream.
  // Never on the queue itself.
  void stop();
};

class fseWatch final : public watchdriver::Driver {
 public:
  static constexpr std::size_t kMaxNotices = 4096;

  // Starts a stream for a folder, unless one of this watch's streams already covers it.
  base::Status Add(const platform::FileWatchTarget& target) override;
  void Close() override;
  void Remove(std::uint64_t id) override;
  // Blocks until woken; the error is always absent.
  watchdriver::WaitResult Wait() override;
  void Wake() override;

  // Queues a notice and wakes Wait (the queue's thread).
  void deliver(platform::FileWatchNotice n);
  // The streams this watch runs (driver thread).
  std::size_t streamCount() const { return streams_.size(); }

 private:
  std::mutex mu_;  // guards notices_ and overflow_
  std::vector<platform::FileWatchNotice> notices_;
  bool overflow_ = false;
  base::Queue<bool> wake_{1};
  std::map<std::uint64_t, std::unique_ptr<fseStream>> streams_;  // by target id; driver thread only
};

// A new watch driver; fails when the queue "ruvi.watch" could not be created.
base::Result<std::unique_ptr<fseWatch>> newFSEWatch();

}  // namespace ruvi::darwin
