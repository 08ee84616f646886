#pragma once
// Tests only: a new folder under the system's temporary folder (its canonical path),
// removed with everything in it at the end of the scope.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace base {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* prefix = "zr-test") {
    std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path = std::filesystem::canonical(::mkdtemp(t.data()));  // files: test
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // files: test
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace base
