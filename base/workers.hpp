#pragma once
// The threads one owner starts and must end: each worker is named, runs while the
// group's context is live and is joined when its owner stops. Workers that return
// are reaped as new ones start, so a long-lived group holds only running threads.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"

namespace base {

class Workers {
 public:
  Workers();
  // Stops the group with no time to spare: workers still running are left, named
  // in the log.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Live until Stop; the context requests of the group's workers derive from.
  Context context() const;

  // Starts fn on a thread of its own; false (fn not run) once the group stopped or
  // when no thread can be started. Any thread, a worker of the group included.
  bool Go(std::string name, std::function<void()> fn);

  // Cancels the context and so every request derived from it; the workers run on
  // until they return, and Stop still waits for them. Any thread.
  void Cancel();

  // Cancels the context, refuses new workers, and waits until every worker has
  // returned or bound has passed. Joins those that returned and answers the names
  // of those still running, which are let go (each is named in a log line). A
  // worker of the group that calls Stop is not waited for. Any thread; later calls
  // wait again for what is left.
  std::vector<std::string> Stop(std::chrono::steady_clock::duration bound);

  // How many workers are running. Any thread.
  std::size_t Running() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace base
