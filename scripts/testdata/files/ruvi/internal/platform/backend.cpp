#include <stdio.h>

// A folder named internal is checked like any other.
namespace ruvi::platform {
FILE* openLog(const char* path) {
  return fopen(path, "a");  // PLANT: fopen in a folder named internal
}
}  // namespace ruvi::platform
