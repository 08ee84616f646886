#pragma once
// The main-thread queue and the hand-over helpers. Only the main thread touches
// native objects; every other thread reaches it by posting here. Posting signals the
// backend when the queue goes from empty to non-empty; the backend calls the
// application handler's Dispatch on the main thread, which drains the queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "ruvi/backend.hpp"

namespace ruvi {

class mainLoop {
 public:
  // Appends fn; false (fn dropped) once the queue has stopped. Any thread.
  bool post(std::function<void()> fn);
  // Main thread: runs queued functions one at a time until the queue is empty.
  void drain();
  bool stopped() const;
  // Main thread: drains until empty, then stops the queue for good.
  void shutdown();

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
};

// The process's main-thread queue (created on first use, never destroyed).
mainLoop& mainQueue();

// Posts fn to the main thread; dropped silently after the queue stopped.
void postMain(std::function<void()> fn);

// Runs fn on the main thread and waits for it: inline on the main thread, else
// posted. Returns at once without running fn once the queue has stopped.
void onMain(const std::function<void()>& fn);

// The public name of onMain.
inline void RunOnMain(const std::function<void()>& fn) { onMain(fn); }

// fn's value computed on the main thread; the zero value when fn did not run.
template <typename F>
auto onMainValue(F&& fn) -> std::decay_t<std::invoke_result_t<F&>> {
  std::decay_t<std::invoke_result_t<F&>> slot{};
  onMain([&] { slot = fn(); });
  return slot;
}

// A one-slot hand-over carrying one value from the thread that produces it to the
// thread that waits for it. Shared between them (std::shared_ptr).
template <typename T>
class handover {
 public:
  // Never blocks: each hand-over carries one value.
  void put(T v) {
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_.emplace(std::move(v));
    }
    cv_.notify_all();
  }
  std::optional<T> tryTake() {
    std::lock_guard lock(mu_);
    auto v = std::move(value_);
    value_.reset();
    return v;
  }
  T take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    T v = std::move(*value_);
    value_.reset();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

template <typename T>
using Handover = std::shared_ptr<handover<T>>;

template <typename T>
Handover<T> newHandover() {
  return std::make_shared<handover<T>>();
}

// Waits for h's value. Off the main thread it blocks; on the main thread it keeps
// stepping the native loop (events, repaints and queued work go on) until it arrives.
template <typename T>
T await(const Handover<T>& h) {
  if (!isMainThread()) return h->take();
  for (;;) {
    if (auto v = h->tryTake()) return std::move(*v);
    backend().Step();
  }
}

// Hands v over and wakes a main thread waiting in Step. Any thread; never blocks.
template <typename T>
void deliver(const Handover<T>& h, T v) {
  h->put(std::move(v));
  backend().Wake();
}

namespace internal {
// Whether the backend accepted Init (main-thread state of the application).
bool appInitialized();
}  // namespace internal

// Runs fn on a worker while a main-thread caller keeps pumping native events;
// directly on the caller off the main thread, before the backend is initialized or
// after the queue stopped.
template <typename F>
auto offMain(F fn) -> std::decay_t<std::invoke_result_t<F&>> {
  using T = std::decay_t<std::invoke_result_t<F&>>;
  if (!isMainThread() || !internal::appInitialized() || mainQueue().stopped()) return fn();
  auto h = newHandover<T>();
  std::thread([h, fn = std::move(fn)]() mutable { deliver(h, fn()); }).detach();
  return await(h);
}

}  // namespace ruvi
