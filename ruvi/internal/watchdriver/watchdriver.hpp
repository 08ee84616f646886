#pragma once
// A file watch over a blocking platform driver. The watch's own thread alone calls
// the driver's Add, Remove, Wait and Close: commands sent while it waits are applied
// together, in call order, before the next Wait; each notice goes to the callback on
// that thread. A failing Wait closes the watch and its error reaches the callback
// once, as the Err of a final notice.
//
//   auto w = watchdriver::New(std::make_unique<myDriver>(), [](const FileWatchNotice& n) { ... });
//   w->Add(target);  // waits until the driver has applied it
//   w->Close();      // waits until the loop has ended and the driver is closed
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/services.hpp"

namespace ruvi::watchdriver {

// What one Wait returns: the notices, then (when set) the error that ends the watch.
struct WaitResult {
  std::vector<platform::FileWatchNotice> Notices;
  std::optional<base::Error> Err;
};

// What a platform's file-event driver offers. Only Wake may be called from another
// thread than the watch's own.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual base::Status Add(const platform::FileWatchTarget& target) = 0;
  // Called once, after the loop has ended.
  virtual void Close() = 0;
  virtual void Remove(std::uint64_t id) = 0;
  // Blocks until notices are available or Wake was called; an error ends the watch.
  virtual WaitResult Wait() = 0;
  // Makes a blocked (or the next) Wait return promptly. Any thread.
  virtual void Wake() = 0;
};

// "file watch closed": Add on a closed watch, or one that closed while it waited.
extern const base::Sentinel ErrClosed;

class Watch : public platform::FileWatch, public std::enable_shared_from_this<Watch> {
 public:
  // Waits until the driver applied the add; ErrClosed when the watch is closed.
  base::Status Add(const platform::FileWatchTarget& target) override;
  // Marks the watch closed, wakes the driver and waits until the loop has ended.
  void Close() override;
  // Returns at once; ignored on a closed watch.
  void Remove(std::uint64_t id) override;

 private:
  friend std::shared_ptr<Watch> New(std::unique_ptr<Driver>, std::function<void(const platform::FileWatchNotice&)>);
  struct reply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::optional<base::Error>> value;
  };
  struct command {
    platform::FileWatchTarget target;
    std::uint64_t remove = 0;
    std::shared_ptr<reply> rep;  // an add waits on it; none for a remove
  };
  Watch(std::unique_ptr<Driver> d, std::function<void(const platform::FileWatchNotice&)> notify)
      : driver_(std::move(d)), notify_(std::move(notify)) {}
  bool send(command c);
  void run();
  void waitDone();

  std::unique_ptr<Driver> driver_;
  std::function<void(const platform::FileWatchNotice&)> notify_;
  std::mutex mu_;  // guards queue_, closed_ and done_
  std::condition_variable doneCv_;
  std::vector<command> queue_;
  bool closed_ = false;
  bool done_ = false;
};

// Makes the watch and starts its thread.
std::shared_ptr<Watch> New(std::unique_ptr<Driver> driver, std::function<void(const platform::FileWatchNotice&)> notify);

}  // namespace ruvi::watchdriver
