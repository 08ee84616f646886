#pragma once
// Frame statistics (RUVI_FRAME_STATS: one log line per slow frame with its phases,
// how it was shown and what the process allocated meanwhile) and the call site
// named by the duplicate-key warning.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ruvi::ui {

struct engine;

// The setting's value → (threshold, enabled); an unreadable value logs a warning
// and gives 8 ms.
std::pair<std::chrono::nanoseconds, bool> frameStatsSetting(const char* value);

// A host that can say how its last frame was shown.
class framePathHost {
 public:
  virtual ~framePathHost() = default;
  virtual std::string framePath() = 0;
};

// The process counters, cumulative: allocations, small allocations (none counted
// apart here), bytes allocated, collector cycles and collector assist seconds (no
// collector: 0).
std::array<double, 5> readCounters();

struct frameStats {
  explicit frameStats(std::chrono::nanoseconds t) : threshold(t) {}
  std::chrono::nanoseconds threshold;
  std::chrono::steady_clock::time_point start{}, last{};
  std::array<std::chrono::nanoseconds, 4> laps{};  // build, layout, paint, present
  int passes = 0;
  std::array<double, 5> before{};
  uint64_t layouts = 0;
};

// A record for a new engine when the process's setting enables statistics.
std::shared_ptr<frameStats> newFrameStats();

// A duration in milliseconds with one decimal, an exact half to the even digit.
std::string millis(std::chrono::nanoseconds d);

// One resolved return address: function name, source file and line (file empty
// when unknown).
struct stackFrame {
  std::string function, file;
  int line = 0;
};
// "file:line" of the first frame that is neither the toolkit's nor the standard
// library's (nor nameless, nor without a source position); empty when none is.
std::string pickCallSite(std::span<const stackFrame> frames);
// The source position of the nearest application frame on the call stack, or empty.
std::string callSite();

}  // namespace ruvi::ui
