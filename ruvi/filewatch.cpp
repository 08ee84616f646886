/*
 * Collects file events into a batch for each watcher and hands them to waiting callers, with a
 * process-wide registry of the watchers whose loops still run. A loop runs on its own detached
 * thread and can feed addEvents, while wait takes the batch at once or queues a handover that
 * addEvents or stop fills later. When the loop returns, its thread takes the watcher out of the
 * registry and then raises done.
 */
#include "ruvi/filewatch.hpp"

#include <set>
#include <thread>

#include "ruvi/modules.hpp"

namespace ruvi {

constinit const base::Sentinel errEOF("EOF");

namespace {

struct registry {
  std::mutex mu;
  bool over = false;  // file watching stopped for good
  std::set<std::shared_ptr<FileWatcher>> live;
};

registry& watchers() {
  static registry* r = new registry;
  return *r;
}

}  // namespace

void FileWatcher::stop(std::optional<base::Error> err, bool discard) {
  std::vector<Handover<fileResult>> waiters;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      if (discard) batch_.clear();
      return;
    }
    stopped_ = true;
    err_ = err;
    if (discard) batch_.clear();
    waiters.swap(waiters_);
  }
  // The list was swapped out under mu_, so a waiter is served once, and the lock is released by
  // now, so nothing that deliver or cancel_ runs can block on it.
  for (auto& w : waiters) deliver(w, fileResult{{}, {}, err ? *err : base::Error(errEOF)});
  if (cancel_) cancel_();
}

Handover<fileResult> FileWatcher::wait() {
  auto h = newHandover<fileResult>();
  std::optional<fileResult> now;
  {
    std::lock_guard lock(mu_);
    // Events not yet taken come before the stop error: after a stop without discard, one pending
    // event goes to the next wait and the error to the one after.
    if (!batch_.empty() || gone_.ok) {
      now = fileResult{std::move(batch_), gone_, std::nullopt};
      batch_.clear();
      gone_ = {};
    } else if (stopped_) {
      now = fileResult{{}, {}, err_ ? *err_ : base::Error(errEOF)};
    } else {
      waiters_.push_back(h);
    }
  }
  if (now) deliver(h, std::move(*now));
  return h;
}

void FileWatcher::addEvents(std::vector<FileEvent> events) {
  Handover<fileResult> w;
  fileResult r;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    batch_.insert(batch_.end(), events.begin(), events.end());
    if (waiters_.empty()) return;
    w = waiters_.front();
    waiters_.erase(waiters_.begin());
    r = fileResult{std::move(batch_), gone_, std::nullopt};
    batch_.clear();
    gone_ = {};
  }
  deliver(w, std::move(r));
}

std::size_t FileWatcher::pending() const {
  std::lock_guard lock(mu_);
  return batch_.size();
}

bool FileWatcher::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

void FileWatcher::raiseDone() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  doneCv_.notify_all();
}

void FileWatcher::waitDone() {
  std::unique_lock lock(mu_);
  doneCv_.wait(lock, [this] { return done_; });
}

std::shared_ptr<FileWatcher> startFileWatcher(std::string root, FileWatchOptions opts,
                                              std::function<void(const base::Context&, FileWatcher&)> loop) {
  auto w = std::make_shared<FileWatcher>();
  w->root_ = std::move(root);
  w->opts_ = std::move(opts);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  w->ctx_ = ctx;
  w->cancel_ = cancel;
  auto& r = watchers();
  {
    std::lock_guard lock(r.mu);
    if (r.over) {
      cancel();
      return nullptr;
    }
    r.live.insert(w);
  }
  std::thread([w, loop = std::move(loop)] {
    loop(w->ctx_, *w);
    {
      auto& r = watchers();
      std::lock_guard lock(r.mu);
      r.live.erase(w);
    }
    w->raiseDone();
  }).detach();
  return w;
}

void stopFileWatches() {
  auto& r = watchers();
  std::vector<std::shared_ptr<FileWatcher>> list;
  {
    // startFileWatcher inserts under this same lock, so a new watcher is either in list or
    // refused. The lock must be dropped before waitDone, because a loop's thread needs it to erase
    // itself before it raises done.
    std::lock_guard lock(r.mu);
    r.over = true;
    list.assign(r.live.begin(), r.live.end());
  }
  for (auto& w : list) w->stop(std::nullopt, true);
  for (auto& w : list) w->waitDone();
}

}  // namespace ruvi
