#pragma once
// The framework's file watchers and their registry. The application's finish step
// stops every live watcher and waits for its loop before the clipboard closes; from
// then on file watching is over for the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/mainloop.hpp"

namespace ruvi {

// The kind of a change ("create", "write", "remove", "rename", ...).
using FileOp = std::string;

struct FileEvent {
  FileOp Op;
  std::string Path;
  std::string OldPath;  // the former path of a rename
  bool IsDir = false;
};

struct FileWatchOptions {
  bool Recursive = false;
  std::function<bool(const std::string& path, bool isDir)> Ignore;  // true skips the entry
  std::chrono::nanoseconds Debounce{0}, MaxDelay{0};
  int MaxEntries = 0;
  bool HintsOnly = false;
};

// A file by its file system and number, whatever its name.
struct fileWatchID {
  std::uint64_t volume = 0, index = 0;
};
// A watched root that disappeared.
struct fileWatchGone {
  fileWatchID id;
  bool ok = false;
};
// One result handed to a waiter.
struct fileResult {
  std::vector<FileEvent> events;
  fileWatchGone gone;
  std::optional<base::Error> err;
};

// "EOF": what waiters of a watcher stopped without an error receive.
extern const base::Sentinel errEOF;

class FileWatcher {
 public:
  // Stops the watcher once: every waiter gets err (or errEOF) and the watcher's loop
  // is canceled. discard drops the events not yet taken (also on a later call).
  void stop(std::optional<base::Error> err, bool discard);

  // A caller waiting for the next result (handed over when one is ready or at stop).
  Handover<fileResult> wait();
  // The events not yet taken.
  std::size_t pending() const;
  const std::string& Root() const { return root_; }
  // Whether the loop has ended.
  bool Done() const;

 private:
  friend std::shared_ptr<FileWatcher> startFileWatcher(std::string, FileWatchOptions,
                                                       std::function<void(const base::Context&, FileWatcher&)>);
  friend void stopFileWatches();
  void raiseDone();
  void waitDone();

  mutable std::mutex mu_;  // guards the fields up to done_
  std::vector<FileEvent> batch_;
  fileWatchGone gone_;
  std::vector<Handover<fileResult>> waiters_;
  bool stopped_ = false;
  std::optional<base::Error> err_;
  bool done_ = false;
  std::condition_variable doneCv_;
  base::Context ctx_ = base::Context::Background();
  std::function<void()> cancel_;
  std::shared_ptr<platform::FileWatch> native_;
  std::string root_;
  FileWatchOptions opts_;

 public:
  // Adds events to the batch (the watcher's loop turns raw notices into them).
  void addEvents(std::vector<FileEvent> events);
};

// Registers a watcher of root and runs loop on its own thread until the watcher's
// context ends; the watcher's done is raised when loop returns. None once file
// watching has stopped for good.
std::shared_ptr<FileWatcher> startFileWatcher(std::string root, FileWatchOptions opts,
                                              std::function<void(const base::Context&, FileWatcher&)> loop);

}  // namespace ruvi
