#include "base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

using Clock = Context::Clock;

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  std::shared_ptr<State> parent;
  std::uint64_t parent_cb = 0;

  ~State() {
    if (parent && parent_cb) {
      std::lock_guard lock(parent->mu);
      parent->callbacks.erase(parent_cb);
    }
  }

  void Finish(const Error& e) {
    std::map<std::uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }

  // A deadline is checked lazily, whenever somebody looks.
  void CheckDeadline() {
    bool expired;
    {
      std::lock_guard lock(mu);
      expired = !err && deadline && Clock::now() >= *deadline;
    }
    if (expired) Finish(ErrDeadlineExceeded);
  }
};

namespace {
// One watcher thread per deadline context fires callbacks even when nobody polls.
void WatchDeadline(const std::shared_ptr<Context::State>& s) {
  std::weak_ptr<Context::State> weak = s;
  std::thread([weak] {
    while (true) {
      auto st = weak.lock();
      if (!st) return;
      std::unique_lock lock(st->mu);
      if (st->err) return;
      auto dl = *st->deadline;
      if (Clock::now() >= dl) {
        lock.unlock();
        st->Finish(ErrDeadlineExceeded);
        return;
      }
      // Wake at least every 50 ms so a dropped context lets the thread end.
      st->cv.wait_until(lock, std::min(dl, Clock::now() + std::chrono::milliseconds(50)));
    }
  }).detach();
}
}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
  }
  child->parent = state_;
  std::weak_ptr<State> weak = child;
  child->parent_cb = Context(state_).OnDone([weak] {
    if (auto c = weak.lock()) {
      std::optional<Error> perr;
      {
        std::lock_guard lock(c->parent->mu);
        perr = c->parent->err;
      }
      c->Finish(perr ? *perr : ErrCanceled);
    }
  });
  auto cancel = [weak] {
    if (auto c = weak.lock()) c->Finish(ErrCanceled);
  };
  return {Context(child), cancel};
}

std::pair<Context, std::function<void()>> Context::WithDeadline(Clock::time_point deadline) const {
  auto [ctx, cancel] = WithCancel();
  {
    std::lock_guard lock(ctx.state_->mu);
    if (!ctx.state_->deadline || deadline < *ctx.state_->deadline) ctx.state_->deadline = deadline;
  }
  WatchDeadline(ctx.state_);
  return {ctx, cancel};
}

std::pair<Context, std::function<void()>> Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

bool Context::Done() const {
  state_->CheckDeadline();
  std::lock_guard lock(state_->mu);
  return state_->err.has_value();
}

std::optional<Error> Context::Err() const {
  state_->CheckDeadline();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    auto now = Clock::now();
    if (state_->deadline && now >= *state_->deadline) {
      lock.unlock();
      state_->Finish(ErrDeadlineExceeded);
      return true;
    }
    if (now >= until) return false;
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->cv.wait_until(lock, wake);
  }
  return true;
}

std::uint64_t Context::OnDone(std::function<void()> fn) const {
  state_->CheckDeadline();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveCallback(std::uint64_t id) const {
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace base
