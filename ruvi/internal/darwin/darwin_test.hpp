#pragma once
// Shared by the bridge's tests: a fixture that binds the platform (the stand-ins) and
// proves every object a test made was released, and stand-in folders without some
// libraries for the child processes of the loading tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ruvi/internal/darwin/objc.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::testing {

// Binds the platform; each test runs inside its own autorelease pool, and everything it
// made is gone when the pool is popped.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    load();
    live_ = ::objc::LiveObjects();
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override {
    autoreleasePoolPop(pool_);
    EXPECT_EQ(::objc::LiveObjects(), live_) << "objects left alive";
  }

 private:
  std::int64_t live_ = 0;
  void* pool_ = nullptr;
};

// A stand-in folder holding links to every stand-in library but the named ones. Made
// once by the parent of a death test; the child (which runs the test body again) finds
// it through the environment variable. Links, not copies: a library the test program
// already loaded must resolve to the same file, or the process would hold two runtimes.
inline std::filesystem::path StandinsWithout(std::string_view tag, std::initializer_list<std::string_view> left) {
  namespace fs = std::filesystem;
  const std::string var = "ZR_TEST_DARWIN_" + std::string(tag);
  if (const char* made = std::getenv(var.c_str())) return made;
  fs::path dir = fs::path(::testing::TempDir()) / ("ruvi-darwin-" + std::string(tag) + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(ZR_STANDIN_DIR)) {
    const std::string name = e.path().filename().string();
    bool skip = e.path().extension() != ".so";
    for (std::string_view l : left) skip = skip || name == l;
    if (!skip) fs::create_symlink(e.path(), dir / name);
  }
  ::setenv(var.c_str(), dir.c_str(), 1);
  return dir;
}

// Removes a folder made by StandinsWithout (in the parent, after the child ended).
inline void DropStandins(std::string_view tag, const std::filesystem::path& dir) {
  ::unsetenv(("ZR_TEST_DARWIN_" + std::string(tag)).c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace ruvi::darwin::testing
