#pragma once
// The process-wide job registry behind the zr_* functions. A job is one piece of
// background work: it runs on its own thread, publishes its text through Set, and
// is polled and released by id.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zrnative {

enum State : std::int32_t { kRunning = 0, kDone = 1, kFailed = 2, kNoSuchJob = -1 };

// Cancellation of one job's task. The task installs an interrupt (the platform's
// cancel call for the request it is waiting on) while it waits; Cancel runs it.
class Task {
 public:
  void Cancel();
  bool Cancelled() const;
  // Installs interrupt; runs it at once when the task is already cancelled.
  void Attach(std::function<void()> interrupt);
  // Removes the interrupt; once this returns it is not running and never will.
  void Detach();

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> interrupt_;
};

class Job {
 public:
  // Replaces text and state while the job is running; a finished job keeps its outcome.
  void Set(std::string text, State state);
  // Ends a running job as done, keeping its current text.
  void Finish();
  // The state; a copy of the text, read together with it, is stored at *out (null
  // when it cannot be allocated). The copy is the caller's, freed with free().
  State CopyOut(char** out) const;

  void SetTask(std::shared_ptr<Task> task);
  std::shared_ptr<Task> GetTask() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
  State state_ = kRunning;
  std::shared_ptr<Task> task_;
};

// A new running job entered in the registry, and its id (1, 2, 3, ... never reused).
std::pair<std::uint64_t, std::shared_ptr<Job>> MakeJob();
// The registered job, or null.
std::shared_ptr<Job> FindJob(std::uint64_t id);
// Removes the job; null when it was not registered.
std::shared_ptr<Job> RemoveJob(std::uint64_t id);

using TaskWork = std::function<void(Job&, Task&)>;

// Runs work(job, task) on a detached thread that holds the job. When no thread can
// be started the job fails at once.
void StartTask(const std::shared_ptr<Job>& job, TaskWork work);

// The text every job on a system older than the frameworks need fails with.
inline constexpr const char* kOldSystem = "系统版本太低，需要 macOS 26 或更新";
inline constexpr const char* kCanceled = "已取消";

}  // namespace zrnative
