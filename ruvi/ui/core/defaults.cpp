/*
 * Fills one record of process-wide values from the system's random source and the environment. The
 * first call of defaults() builds it and later calls return the same object, so a change to the
 * environment after that has no effect.
 */
#include "ruvi/ui/core/defaults.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>

#include "base/log.hpp"
#include "ruvi/ui/core/stats.hpp"

namespace ruvi::ui {

uint64_t randomSeed() {
  uint64_t v = 0;
  while (v == 0) {
    ssize_t n = getrandom(&v, sizeof v, 0);
    if (n < 0 && errno != EINTR) base::Fatalf("ui: no random source: {}", std::strerror(errno));
    // An interrupted or short read may leave v partly filled; clearing it makes the loop draw
    // again.
    if (n != static_cast<ssize_t>(sizeof v)) v = 0;
  }
  return v;
}

namespace {

uint8_t readDirection() {
  const char* v = std::getenv("RUVI_DIRECTION");
  if (!v) return 0;
  std::string_view s(v);
  // Matches exactly; "RTL" or an empty value gives 0, like an unset variable.
  return s == "ltr" ? 1 : s == "rtl" ? 2 : 0;
}

packageDefaults makeDefaults() {
  packageDefaults d;
  d.keySeed = randomSeed();
  d.directionOverride = readDirection();
  // Offsets count letters from KeyA, so KeyA + 1 is B, and rely on consecutive key values.
  d.emacsKeys = {{{platform::KeyA + 1, platform::KeyLeft},
                  {platform::KeyA + 5, platform::KeyRight},
                  {platform::KeyA + 15, platform::KeyUp},
                  {platform::KeyA + 13, platform::KeyDown},
                  {platform::KeyA + 7, platform::KeyBackspace},
                  {platform::KeyA + 3, platform::KeyDelete}}};
  std::tie(d.statsThreshold, d.statsOn) = frameStatsSetting(std::getenv("RUVI_FRAME_STATS"));
  d.pathSeed = randomSeed();
  d.iconSeed = randomSeed();
  return d;
}

}  // namespace

const packageDefaults& defaults() {
  static const packageDefaults d = makeDefaults();
  return d;
}

platform::Key emacsKey(platform::Key k) {
  for (auto& [from, to] : defaults().emacsKeys)
    if (from == k) return to;
  return platform::KeyNone;
}

}  // namespace ruvi::ui
