#include <stdio.h>

// A folder named internal is checked like any other.
namespace ruvi::platform {
FILE* openLog(const char* path) {
  return fopen(path, "a");  // PLANT: fopen in a folder named internal
}
}  // namespace ruvi::platform
// Another library's open by path: FreeType's (declared here rather than from its header).
extern "C" int FT_New_Face(void* library, const char* path, long index, void** face);
int loadFont(void* library, const char* path, void** face) {
  return FT_New_Face(library, path, 0, face);  // PLANT: FreeType's open by path
}
