/*
 * Keeps a call log and the errors scripted per operation behind one mutex, so one thread can
 * record while another reads.
 */
#include "ruvi/testing/platformtest/recorder.hpp"

namespace ruvi::platformtest {

std::vector<std::string> Recorder::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int Recorder::Count(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  int n = 0;
  // starts_with adds 0 or 1, so an empty prefix counts every line.
  for (const auto& c : calls_) n += c.starts_with(prefix);
  return n;
}

void Recorder::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void Recorder::SetError(const std::string& op, base::Error err) {
  std::lock_guard lock(mu_);
  errors_.insert_or_assign(op, std::move(err));
}

void Recorder::ClearError(const std::string& op) {
  std::lock_guard lock(mu_);
  errors_.erase(op);
}

void Recorder::add(std::string line) const {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(line));
}

std::optional<base::Error> Recorder::scriptedError(const std::string& op) const {
  std::lock_guard lock(mu_);
  auto it = errors_.find(op);
  if (it == errors_.end()) return std::nullopt;
  // The entry stays in the map, so the error applies until ClearError.
  return it->second;
}

}  // namespace ruvi::platformtest
