#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Creates the export raw: a link there would be followed and its target truncated.
int createExport(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

void replace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) unlink(from.c_str());
  fs::remove_all(to + ".old");
  std::filesystem::create_directories(
      to + ".d");
}

// A reason that says nothing is no reason.
void removeIt(const std::string& path) {
  ::unlink(path.c_str());  // files:
}

// Not calls of the system's: members, the algorithm, a function of this file's own,
// comments and strings.
struct inlineView {
  int open(int shot, int rect, bool ocr);
};
int inlineView::open(int shot, int rect, bool ocr) { return shot + rect + ocr; }
struct list {
  void remove(int id);
};
void list::remove(int id) {}
int rename(int a, int b);
void notCalls(inlineView& v, list* l, int* first, int* last, const std::string& path) {
  v.open(1, 2, true);
  l->remove(3);
  std::remove(first, last, 0);
  rename(1, 2);
  // ::open(path.c_str(), O_RDONLY) in a comment
  /* std::ofstream out(path); */
  const char* s = "::unlink(path.c_str()); fopen(p, \"w\")";
  const char* r = R"x(std::filesystem::remove(")" path)")x";
  const long n = 1'000'000;
  const char c = '(';
  const char* after = "unlink(x)";
}

// A path the user chose.
FILE* openChosen(const char* chosen) {
  return std::fopen(chosen, "rb");  // files: user-chosen path
}
