#include <fcntl.h>
#include <unistd.h>

// Test code (a test program, a benchmark, a fuzz target): not checked.
#include "base/files/folder.hpp"
#include "ruvi/shelf.hpp"
int raw(const char* p) { return ::open(p, O_RDONLY) + ::unlink(p) + base::Folder::Open(p); }
int shelved(ruvi::Shelf& shelf, const char* p) { return shelf.Remove(p) + shelf.Replace(p, p); }
int main(int argc, char** argv) {
  ruvi::Shelf shelf;
  return argc > 1 ? raw(argv[1]) + shelved(shelf, argv[1]) : 0;
}
