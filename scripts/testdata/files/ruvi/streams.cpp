#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace ruvi {
// Streams however they are made.
void fill(std::ifstream& in, const std::string& path) {
  in.open(path);  // PLANT: a stream passed by reference and opened
}
std::unique_ptr<std::ofstream> make(const std::string& path) {
  return std::make_unique<std::ofstream>(path);  // PLANT: make_unique<ofstream>
}
void later(std::optional<std::ofstream>& o, const std::string& path) {
  o.emplace(path);  // PLANT: optional<ofstream>::emplace
}
void wide(const std::string& path) {
  std::wofstream w(path);  // PLANT: wofstream
  w << L"x";
}
bool buffer(std::filebuf& b, const char* path) {
  return b.open(path, std::ios::in) != nullptr;  // PLANT: filebuf::open
}
}  // namespace ruvi
