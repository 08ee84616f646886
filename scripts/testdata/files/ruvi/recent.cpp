#include "ruvi/recent.hpp"

#include <filesystem>

namespace ruvi {
void Recent::open(const std::string& path) {
  out_.open(path);  // PLANT: a stream member opened away from its declaration
}
using namespace std::filesystem;
void prune(const path& p, const path& q) {
  remove(p);  // PLANT: remove under using namespace std::filesystem
  rename(p, q);  // PLANT: rename under using namespace std::filesystem
}
int clear(const std::string& p) { return dropRecent(p); }
}  // namespace ruvi
