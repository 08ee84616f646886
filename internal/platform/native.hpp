#pragma once
// The client of libzrnative, the only way to the platform's on-device language
// model and on-device translation. The library runs each request as a job; this
// side opens it once from the library folder, turns jobs into blocking calls with
// cancellation (a poll every 30 ms, the job always released), streams model output
// as deltas, caches availability answers and gives every failure a message the
// user can read. Without the library every operation answers at once that the
// service is unavailable, so callers take their other routes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/llm.hpp"

namespace zindrel::platform {

// Availability of the on-device model: 0 available, 1 device not eligible,
// 2 switched off, 3 still downloading, 4 unavailable for another reason, 5 system
// too old (all from the library), 6 the library is missing (the client's own).
class ModelStatus {
 public:
  constexpr ModelStatus(std::int64_t v = 0) : v_(v) {}  // NOLINT: an integer status
  constexpr std::int64_t Value() const { return v_; }
  constexpr operator std::int64_t() const { return v_; }  // NOLINT
  // The text shown to the user.
  std::string_view Text() const;

 private:
  std::int64_t v_;
};

inline constexpr ModelStatus kModelAvailable = 0;
inline constexpr ModelStatus kModelLibraryMissing = 6;

// Whether a language pair can be translated on the device.
enum TranslateStatus : int {
  kTranslateReady = 0,          // language packs installed
  kTranslateNotDownloaded = 1,  // supported, packs not downloaded
  kTranslateUnavailable = 2,    // unsupported, library missing, or the question failed
};

// Opens the library once per process; every later call returns the same answer.
base::Status loadNative();

// Runs job id to its end: polls every 30 ms, calls onText (on this thread, between
// polls) whenever the job's text changed, and releases the job however it ends.
base::Result<std::string> runJob(const base::Context& ctx, std::uint64_t id,
                                 const std::function<void(const std::string&)>& onText = {});

ModelStatus SystemModelStatus();

// Streams the model's answer as deltas: only text that extends what was already
// delivered is passed on. Has the shape of core::SystemModelFunc.
base::Status SystemModelStream(const base::Context& ctx, std::string_view instructions,
                               std::string_view prompt, int maxTokens, const core::DeltaFunc& onDelta);

TranslateStatus SystemTranslateStatus(std::string_view source, std::string_view target);

// Translates text on the device. Blocks until the job or the context ends.
base::Result<std::string> SystemTranslate(const base::Context& ctx, std::string_view text,
                                          std::string_view source, std::string_view target);

// Tests: forget the opened library and both caches (the next call opens the
// library folder again), and read the caches' time from clock (null: the real one).
void resetNativeForTest(std::function<std::chrono::steady_clock::time_point()> clock = {});

}  // namespace zindrel::platform
