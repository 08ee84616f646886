#include "ruvi/internal/watchdriver/watchdriver.hpp"

#include <thread>

namespace ruvi::watchdriver {

constinit const base::Sentinel ErrClosed("file watch closed");

std::shared_ptr<Watch> New(std::unique_ptr<Driver> driver, std::function<void(const platform::FileWatchNotice&)> notify) {
  std::shared_ptr<Watch> w(new Watch(std::move(driver), std::move(notify)));
  // The thread keeps the watch alive until its loop has ended.
  std::thread([w] { w->run(); }).detach();
  return w;
}

bool Watch::send(command c) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(c));
  }
  driver_->Wake();
  return true;
}

base::Status Watch::Add(const platform::FileWatchTarget& target) {
  auto rep = std::make_shared<reply>();
  if (!send(command{target, 0, rep})) return base::Fail(ErrClosed);
  // The reply comes from the loop; a loop that ends first drops the command and
  // raises done, which also wakes this waiter.
  std::unique_lock lock(mu_);
  for (;;) {
    {
      std::lock_guard rl(rep->mu);
      if (rep->value) {
        if (*rep->value) return base::Fail(**rep->value);
        return {};
      }
    }
    if (done_) return base::Fail(ErrClosed);
    doneCv_.wait(lock);
  }
}

void Watch::Remove(std::uint64_t id) { send(command{{}, id, nullptr}); }

void Watch::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  driver_->Wake();
  waitDone();
}

void Watch::waitDone() {
  std::unique_lock lock(mu_);
  doneCv_.wait(lock, [this] { return done_; });
}

void Watch::run() {
  for (;;) {
    std::vector<command> cmds;
    bool closed;
    {
      std::lock_guard lock(mu_);
      cmds.swap(queue_);
      closed = closed_;
    }
    if (closed) break;  // commands taken now are dropped; their adds see done
    for (auto& c : cmds) {
      if (!c.rep) {
        driver_->Remove(c.remove);
        continue;
      }
      auto st = driver_->Add(c.target);
      {
        std::lock_guard rl(c.rep->mu);
        c.rep->value.emplace(st ? std::nullopt : std::optional<base::Error>(st.error()));
      }
      // The adder waits on doneCv_ under mu_; taking mu_ here orders the wake-up.
      std::lock_guard lock(mu_);
      doneCv_.notify_all();
    }
    auto got = driver_->Wait();
    for (const auto& n : got.Notices) notify_(n);
    if (!got.Err) continue;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notify_(platform::FileWatchNotice{0, platform::FileWatchKind::Changed, "", *got.Err});
    break;
  }
  driver_->Close();
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  doneCv_.notify_all();
}

}  // namespace ruvi::watchdriver
