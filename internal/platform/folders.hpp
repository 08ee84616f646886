#pragma once
// Where the application's resources lie: the resources folder (set once by the
// controller at start-up), the library folder inside it that holds the native
// libraries, and the recognition models.
#include <string>
#include <string_view>

namespace zindrel::platform {

// Sets the resources folder. Until it is called there is none, and nothing native
// is opened: a folder relative to wherever the program was started would load any
// library planted there into the program.
void SetResourceDir(std::string dir);
std::string resourceDir();  // empty while unset

// The system and processor this build runs on: "linux" or "darwin", "amd64" or
// "arm64" (the names of the library folders).
std::string_view buildSystem();
std::string_view buildProcessor();

// The library folder, looked up on every call: resourceDir/"<system>-<processor>"
// when that entry exists, else resourceDir/"<system>", else resourceDir itself.
// Empty while no resources folder is set.
std::string libDir();

// The folder of the recognition models: resourceDir/"ocr" (empty while unset).
std::string modelDir();

// The error of opening a native library while no resources folder is set.
extern const char* const kNoResourceDir;

}  // namespace zindrel::platform
