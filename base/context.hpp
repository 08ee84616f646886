#pragma once
// Cancellation for long calls (network streams, downloads, jobs). A Context is a
// cheap shared handle; a child is cancelled when its parent is, when its own
// cancel function runs, or when its deadline passes. Err() then answers
// ErrCanceled or ErrDeadlineExceeded.
#include <chrono>
#include <cstdint>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.hpp"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline.
  static Context Background();

  // A child and the function that cancels it (safe to call more than once, from any thread).
  std::pair<Context, std::function<void()>> WithCancel() const;
  std::pair<Context, std::function<void()>> WithTimeout(Clock::duration timeout) const;
  std::pair<Context, std::function<void()>> WithDeadline(Clock::time_point deadline) const;
  // A child that carries value under key (an address that names the value) and
  // ends with this context.
  Context WithValue(const void* key, std::any value) const;
  // The value under key of this context or the nearest ancestor that has one; null
  // when none has.
  const std::any* Value(const void* key) const;

  bool Done() const;
  // Null while running; ErrCanceled or ErrDeadlineExceeded once done.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done or until timeout passes; true when done.
  bool WaitFor(Clock::duration timeout) const;
  // Sleeps for d unless the context ends first; true when the full time passed.
  bool Sleep(Clock::duration d) const { return !WaitFor(d); }

  // Runs fn once when the context ends: at once, on this thread, if it already has;
  // otherwise, with no lock held, on the thread that ends it (a cancel call, the
  // deadline watcher, or any call here that finds the deadline passed). The returned
  // id removes the callback with RemoveCallback.
  std::uint64_t OnDone(std::function<void()> fn) const;
  // After this returns fn is not running and never will, so what it uses may be
  // freed: a call that has already started on another thread is waited for (so do
  // not hold a lock that fn takes). Called from inside fn itself it returns at once.
  void RemoveCallback(std::uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace base
