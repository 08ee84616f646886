#include <fcntl.h>
#include <unistd.h>

// Test code (a test program, a benchmark, a fuzz target): not checked.
#include "base/files/folder.hpp"
int raw(const char* p) { return ::open(p, O_RDONLY) + ::unlink(p) + base::Folder::Open(p); }
int main(int argc, char** argv) { return argc > 1 ? raw(argv[1]) : 0; }
