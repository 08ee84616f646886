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
  std::condition_variable cv;  // signals done, and each callback Finish has run
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t running = 0;    // id of the callback Finish is running, 0 when none
  std::thread::id runner;       // the thread that runs the callbacks
  std::shared_ptr<State> parent;
  std::uint64_t parent_cb = 0;
  const void* key = nullptr;  // set once, before the state is shared
  std::any value;

  ~State() {
    if (parent && parent_cb) {
      // The parent's callback holds only a weak reference to this state, so it
      // cannot be running on another thread now; no need to wait for it.
      std::function<void()> fn;
      std::lock_guard lock(parent->mu);
      if (auto it = parent->callbacks.find(parent_cb); it != parent->callbacks.end()) {
        fn = std::move(it->second);
        parent->callbacks.erase(it);
      }
    }
  }

  // Ends the context once. The callbacks run one at a time on this thread with no
  // lock held, so they may use the context (or cancel others) freely; the one
  // running is recorded so RemoveCallback on another thread can wait for it.
  void Finish(const Error& e) {
    std::unique_lock lock(mu);
    if (err) return;
    err = e;
    runner = std::this_thread::get_id();
    cv.notify_all();
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      running = it->first;
      std::function<void()> fn = std::move(it->second);
      callbacks.erase(it);
      lock.unlock();
      struct Done {
        State* s;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
          if (!lock.owns_lock()) lock.lock();
          s->running = 0;
          s->cv.notify_all();
        }
      };
      {
        Done done{this, lock};
        fn();
        fn = nullptr;  // whatever it captured goes with no lock held
      }
    }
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
// now + d, held at the ends of the clock's range instead of overflowing.
Clock::time_point After(Clock::duration d) {
  Clock::rep at;
  if (__builtin_add_overflow(Clock::now().time_since_epoch().count(), d.count(), &at))
    return d.count() > 0 ? Clock::time_point::max() : Clock::time_point::min();
  return Clock::time_point(Clock::duration(at));
}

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

Context Context::WithValue(const void* key, std::any value) const {
  auto [child, cancel] = WithCancel();
  child.state_->key = key;
  child.state_->value = std::move(value);
  return child;
}

const std::any* Context::Value(const void* key) const {
  for (const State* s = state_.get(); s; s = s->parent.get())
    if (s->key == key && key) return &s->value;
  return nullptr;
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
  return WithDeadline(After(timeout));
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
  const auto until = After(timeout);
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
  std::function<void()> fn;  // destroyed after the lock is released
  std::unique_lock lock(state_->mu);
  if (auto it = state_->callbacks.find(id); it != state_->callbacks.end()) {
    fn = std::move(it->second);
    state_->callbacks.erase(it);
    return;
  }
  // Already started on another thread: wait until it has returned, so the caller may
  // free what it uses. From inside the callback itself there is nothing to wait for.
  if (id != 0 && state_->runner != std::this_thread::get_id())
    state_->cv.wait(lock, [&] { return state_->running != id; });
}

}  // namespace base
