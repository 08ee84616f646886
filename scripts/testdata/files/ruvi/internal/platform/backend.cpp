#include <unicode/resbund.h>
#include <unicode/udata.h>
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
// ICU's, whose headers rename its functions after its version (udata_open_72) and put
// its classes in a namespace named so (icu_72).
int loadData(const char* path) {
  UErrorCode status = U_ZERO_ERROR;
  UDataMemory* data = udata_open(path, "dat", "names", &status);  // PLANT: ICU's versioned udata_open
  udata_close(data);
  icu::ResourceBundle bundle(path, icu::Locale::getRoot(), status);  // PLANT: ICU's versioned ResourceBundle from a path
  return status;
}
// stb's load by path (a library the build links, censused as the C library is).
extern "C" unsigned char* stbi_load(const char* path, int* x, int* y, int* channels, int wanted);
unsigned char* loadImage(const char* path, int* x, int* y) {
  return stbi_load(path, x, y, nullptr, 4);  // PLANT: stb's load by path
}
