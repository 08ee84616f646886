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
int clear(const std::string& p) {
  return dropRecent(p);  // PLANT: a caller in another file of a function in a header that reaches a file
}
// A function whose call says why: its callers in this file need no reason of their own,
// those in other files each give theirs.
int replaceRecent(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());  // files: the recent list's own file, replaced whole
}
int rotate(const std::string& p) { return replaceRecent(p + ".new", p); }
}  // namespace ruvi
