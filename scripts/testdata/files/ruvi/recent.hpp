#pragma once
#include <cstdio>
#include <fstream>
#include <string>

namespace ruvi {
// A stream member declared here, opened in recent.cpp.
struct Recent {
  std::ofstream out_;
  void open(const std::string& path);
};
int replaceRecent(const std::string& from, const std::string& to);
int rotate(const std::string& p);
// A call written in a header is judged on the header's line.
inline int dropRecent(const std::string& path) {
  return std::remove(path.c_str());  // PLANT: a call in a header
}
}  // namespace ruvi
