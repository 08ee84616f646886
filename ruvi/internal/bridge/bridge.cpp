#include "ruvi/internal/bridge/bridge.hpp"

namespace ruvi::bridge {

// Least behaviour until the page end of the bridge lands.
std::string Script(const Config&) { return {}; }
std::string TitleBarScript(int, int, int, double) { return {}; }

}  // namespace ruvi::bridge
