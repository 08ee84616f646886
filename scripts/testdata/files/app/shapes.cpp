#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Nothing here reaches a file: members and functions named like the system's calls,
// the remove algorithm, comments and strings.
namespace zindrel {
struct View {
  int open(int shot) { return shot + 1; }
  void remove(int id) { ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end()); }
  std::vector<int> ids;
};
int notCalls(View& v, const std::string& path) {
  v.remove(3);
  // ::open(path.c_str(), O_RDONLY) in a comment
  const char* s = "::unlink(path.c_str()); fopen(p, \"w\")";
  return v.open(1) + static_cast<int>(path.size() + std::string(s).size());
}
}  // namespace zindrel
