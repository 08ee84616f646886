#pragma once
// The process-wide values of the toolkit, set up once before the first window and
// read-only afterwards.
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "ruvi/internal/platform/surface.hpp"

namespace ruvi::ui {

// The fixed id of every window's overlay layer root.
inline constexpr uint64_t overlayRootID = 0x56D6D2F80FBDE250ull;
// The available size that imposes no limit on layout.
inline constexpr float unboundedSize = std::numeric_limits<float>::infinity();

struct packageDefaults {
  uint64_t keySeed = 0;           // seeds the hash of keys into element ids
  uint8_t directionOverride = 0;  // RUVI_DIRECTION: 0 none, 1 left-to-right, 2 right-to-left
  // Control+letter → the key it stands for in the text editor.
  std::array<std::pair<platform::Key, platform::Key>, 6> emacsKeys{};
  // RUVI_FRAME_STATS: whether every engine keeps frame statistics, and the shortest
  // frame logged.
  bool statsOn = false;
  std::chrono::nanoseconds statsThreshold{0};
  uint64_t pathSeed = 0;  // seeds the keys of the path mask cache
  uint64_t iconSeed = 0;  // seeds the keys of the icon cache
};

// Initialised on first use (in the order above), which is before any window: the
// seeds change from process to process, so nothing derived from them is stored.
const packageDefaults& defaults();

// The key Control+k stands for, or KeyNone.
platform::Key emacsKey(platform::Key k);

// A non-zero 64-bit value from the system's random source.
uint64_t randomSeed();

}  // namespace ruvi::ui
