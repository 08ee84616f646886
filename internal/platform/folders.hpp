#pragma once
// Where the application's resources lie: the resources folder (set once by the
// controller at start-up), the library folder inside it that holds the native
// libraries, and the recognition models.
#include <string>

namespace zindrel::platform {

// Sets the resources folder. Until it is called the folder is "resources",
// relative to the working directory.
void SetResourceDir(std::string dir);
std::string resourceDir();

// The library folder, looked up on every call: resourceDir/"<system>-<processor>"
// when that entry exists, else resourceDir/"<system>", else resourceDir itself.
std::string libDir();

// The folder of the recognition models: resourceDir/"ocr".
std::string modelDir();

}  // namespace zindrel::platform
