#include "ruvi/shelf.hpp"

#include <cstdio>

namespace ruvi {
Shelf::~Shelf() = default;
int Shelf::Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());  // files: the shelf's own file, replaced whole
}
int Shelf::Remove(const std::string& path) {
  return std::remove(path.c_str());  // files: the shelf's own file
}
int Shelf::Move(const std::string& from, const std::string& to) { return this->Replace(from, to); }
}  // namespace ruvi
