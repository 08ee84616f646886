/*
 * Keeps background jobs in a process-wide table and runs their work on detached threads. MakeJob
 * enters a job under a new id, StartTask gives it a Task and starts the thread, and the work
 * publishes through Job::Set while pollers find the job by id and call CopyOut. Cancelling a Task
 * leaves the job's state as it is.
 */
#include "native/jobs.hpp"

#include <fmt/format.h>

#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace zrnative {

void Task::Cancel() {
  // The interrupt runs under the lock so that Detach cannot return while it runs:
  // the platform object it touches is released right after Detach.
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  if (interrupt_) interrupt_();
}

bool Task::Cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void Task::Attach(std::function<void()> interrupt) {
  std::lock_guard lock(mu_);
  if (cancelled_) {
    // Cancel has already run and will not call this one later, so it must fire here. It runs with
    // mu_ held: an interrupt that calls back into this Task would deadlock.
    interrupt();
    return;
  }
  interrupt_ = std::move(interrupt);
}

void Task::Detach() {
  std::lock_guard lock(mu_);
  interrupt_ = nullptr;
}

void Job::Set(std::string text, State state) {
  std::lock_guard lock(mu_);
  // The first state other than kRunning is final, so a late Set cannot overwrite the outcome.
  if (state_ != kRunning) return;
  text_ = std::move(text);
  state_ = state;
}

void Job::Finish() {
  std::lock_guard lock(mu_);
  if (state_ == kRunning) state_ = kDone;
}

State Job::CopyOut(char** out) const {
  std::lock_guard lock(mu_);
  if (out) *out = strdup(text_.c_str());
  return state_;
}

void Job::SetTask(std::shared_ptr<Task> task) {
  std::lock_guard lock(mu_);
  task_ = std::move(task);
}

std::shared_ptr<Task> Job::GetTask() const {
  std::lock_guard lock(mu_);
  return task_;
}

namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<Job>> table;
  std::uint64_t counter = 0;
};

// Created on first use and never destroyed: detached tasks may outlive main.
Registry& Jobs() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::pair<std::uint64_t, std::shared_ptr<Job>> MakeJob() {
  auto job = std::make_shared<Job>();
  Registry& r = Jobs();
  std::lock_guard lock(r.mu);
  // Incremented before use, so the first id is 1 and 0 never names a job.
  std::uint64_t id = ++r.counter;
  r.table.emplace(id, job);
  return {id, job};
}

std::shared_ptr<Job> FindJob(std::uint64_t id) {
  Registry& r = Jobs();
  std::lock_guard lock(r.mu);
  auto it = r.table.find(id);
  return it == r.table.end() ? nullptr : it->second;
}

std::shared_ptr<Job> RemoveJob(std::uint64_t id) {
  Registry& r = Jobs();
  std::lock_guard lock(r.mu);
  auto it = r.table.find(id);
  if (it == r.table.end()) return nullptr;
  auto job = std::move(it->second);
  r.table.erase(it);
  return job;
}

void StartTask(const std::shared_ptr<Job>& job, TaskWork work) {
  auto task = std::make_shared<Task>();
  job->SetTask(task);
  try {
    // The thread's own shared_ptrs keep job and task alive after RemoveJob.
    std::thread([job, task, work = std::move(work)] { work(*job, *task); }).detach();
  } catch (const std::system_error& e) {
    job->Set(fmt::format("无法启动后台任务：{}", e.what()), kFailed);
  }
}

}  // namespace zrnative
