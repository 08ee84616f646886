#include "app/waittest.hpp"
#include "base/files/folder.hpp"

int main(int argc, char** argv) {
  if (argc > 3) return clearWait(argv[1]);  // PLANT: a caller in another file of a header's call
  return base::OpenRead(argv[0]);
}
