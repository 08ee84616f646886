#include <fstream>
#include <string>

// Reads the recent list raw: a FIFO there would hold the open for good.
std::string readRecent(const std::string& path) {
  std::string text;
  std::ifstream in(path);
  std::getline(in, text);
  return text;
}

// A stream declared first and opened later is the same read.
std::string readLater(const std::string& path) {
  std::ifstream in;
  in.open(path);
  return {};
}

// Named without std:: under a using-declaration.
using std::ifstream;
void readUsing(const std::string& path) {
  ifstream in{path};
}

// The same read with the reason on the line passes.
std::string readSystem() {
  std::ifstream in("/proc/self/status");  // files: system file
  std::ifstream other;
  other.open("/proc/meminfo");  /* files: system file */
  return {};
}

// A reference or a pointer to a stream is opened elsewhere.
void drain(std::ifstream& in, std::ifstream* p);
