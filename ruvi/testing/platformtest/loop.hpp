#pragma once
// The test backend's event loop. The thread that creates it is the main thread.
// Events are functions run on the main thread, one at a time, in the order posted;
// Signal queues one Dispatch (signals merge while one is queued, none is lost).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ruvi::platformtest {

class Loop {
 public:
  using Event = std::function<void()>;
  Loop();

  bool IsMainThread() const { return std::this_thread::get_id() == main_; }
  // Enables Signal and Wake; dispatch runs for every merged Signal.
  void Start(Event dispatch);
  bool Started() const;

  // Any thread.
  void Post(Event e);
  void Signal();
  void Wake();
  void Quit();

  // Main thread: runs events until Quit; first (if any) runs before anything queued.
  void Run(Event first = {});
  bool Running() const;
  // Main thread: handles one pending event, or returns after a Wake or after the step
  // limit without events.
  void Step();
  void SetStepLimit(std::chrono::milliseconds limit);
  // Main thread: handles the events queued before the call (one loop turn); events
  // they queue wait for the next turn. Returns how many ran.
  int Turn();
  // Turns until nothing is queued (at most maxTurns). Returns how many events ran.
  int Drain(int maxTurns = 1000);
  int Pending() const;

 private:
  struct Entry {
    bool dispatch = false;
    Event fn;
  };
  void mustBeMain(const char* op) const;
  void handle(Entry e);

  const std::thread::id main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> q_;
  Event dispatch_;
  bool started_ = false;
  bool dispatchQueued_ = false;
  bool woken_ = false;
  bool quit_ = false;
  bool running_ = false;
  std::chrono::milliseconds stepLimit_{500};
};

}  // namespace ruvi::platformtest
