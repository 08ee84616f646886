#include "base/workers.hpp"

#include <pthread.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"

namespace base {

struct Workers::State {
  struct worker {
    std::string name;
    std::thread thread;
    bool done = false;
    bool letGo = false;  // detached at a stop that found it running
  };
  mutable std::mutex mu;
  std::condition_variable cv;
  std::list<worker> all;
  bool stopped = false;
  Context ctx = Context::Background();
  std::function<void()> cancel;
};

namespace {

// Joins the workers that said they are done: only their return is left. Called with
// the lock held; the joins themselves run after it is released.
std::list<Workers::State::worker> takeDone(Workers::State& s) {
  std::list<Workers::State::worker> done;
  for (auto it = s.all.begin(); it != s.all.end();) {
    auto next = std::next(it);
    if (it->done) done.splice(done.end(), s.all, it);
    it = next;
  }
  return done;
}

void joinAll(std::list<Workers::State::worker>& done) {
  for (auto& w : done)
    if (w.thread.joinable()) w.thread.join();
}

}  // namespace

Workers::Workers() : s_(std::make_shared<State>()) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  s_->ctx = ctx;
  s_->cancel = cancel;
}

Workers::~Workers() { Stop(std::chrono::steady_clock::duration::zero()); }

Context Workers::context() const { return s_->ctx; }

bool Workers::Go(std::string name, std::function<void()> fn) {
  std::list<State::worker> done;
  bool started = false;
  {
    std::lock_guard lock(s_->mu);
    done = takeDone(*s_);
    if (!s_->stopped) {
      auto it = s_->all.insert(s_->all.end(), State::worker{.name = std::move(name)});
      try {
        it->thread = std::thread([s = s_, it, fn = std::move(fn)]() mutable {
          // The kernel keeps 15 bytes of a thread's name: enough to tell workers
          // apart in a debugger or a crash report.
          ::pthread_setname_np(::pthread_self(), it->name.substr(0, 15).c_str());
          fn();
          // What fn held goes before the worker counts as done.
          fn = nullptr;
          {
            std::lock_guard lock(s->mu);
            it->done = true;
          }
          s->cv.notify_all();
        });
        started = true;
      } catch (const std::system_error& e) {
        Logf("workers: cannot start {}: {}", it->name, e.what());
        s_->all.erase(it);
      }
    }
  }
  joinAll(done);
  return started;
}

void Workers::Cancel() { s_->cancel(); }

std::vector<std::string> Workers::Stop(std::chrono::steady_clock::duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  s_->cancel();
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(s_->mu);
  s_->stopped = true;
  const auto waitedFor = [&] {
    for (const auto& w : s_->all)
      if (!w.done && w.thread.get_id() != self) return false;
    return true;
  };
  s_->cv.wait_until(lock, until, waitedFor);
  std::list<State::worker> done = takeDone(*s_);
  std::vector<std::string> left, letGo;
  for (auto& w : s_->all) {
    if (w.letGo) {
      left.push_back(w.name);
      continue;
    }
    w.letGo = true;
    if (w.thread.get_id() == self) {
      // The caller's own thread returns after this call; nobody could join it.
      w.thread.detach();
      continue;
    }
    left.push_back(w.name);
    letGo.push_back(w.name);
    w.thread.detach();
  }
  lock.unlock();
  for (const auto& name : letGo) Logf("workers: {} still runs after the stop; left to end on its own", name);
  joinAll(done);
  return left;
}

std::size_t Workers::Running() const {
  std::lock_guard lock(s_->mu);
  std::size_t n = 0;
  for (const auto& w : s_->all) n += w.done ? 0 : 1;
  return n;
}

}  // namespace base
