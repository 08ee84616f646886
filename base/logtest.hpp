#pragma once
// Tests: the log lines written while a capture lives (from any thread).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace base::logtest {

struct capture {
  std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink old = base::SetLogSink([this](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  capture() = default;
  capture(const capture&) = delete;
  capture& operator=(const capture&) = delete;
  ~capture() { base::SetLogSink(old); }

  // The lines that contain part.
  std::vector<std::string> with(std::string_view part) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  bool has(std::string_view part) { return !with(part).empty(); }
};

}  // namespace base::logtest
