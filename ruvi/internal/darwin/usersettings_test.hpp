#pragma once
// Shared by the tests of the user-settings services (locale, login items, URL schemes):
// a fixture with a fresh home folder, the desktop's user settings forgotten, and a main
// bundle the test describes by its Info.plist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/tempdir.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "standin/desktop/desktop.h"

// A call of the virtual desktop (the stand-ins load it; the tests do not link it):
// ZR_DESKTOP(set_region)("de_DE").
#define ZR_DESKTOP(name) \
  reinterpret_cast<decltype(&::zrd_##name)>(::ruvi::darwin::mustDlsymDefault("zrd_" #name))

namespace ruvi::darwin::usertest {

namespace fs = std::filesystem;

// Makes the folder the main bundle (nullptr: the executable's again).
inline void setMain(const char* path) {
  mustDlsymAs<void (*)(const char*)>(libFoundation(), "zrfd_set_main_bundle")(path);
}

class UserSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = static_cast<Backend*>(&contract::darwinWorld().backend());
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    ::setenv("HOME", home_.path.c_str(), 1);
    ZR_DESKTOP(user_reset)();
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override {
    autoreleasePoolPop(pool_);
    setMain(nullptr);
    ZR_DESKTOP(user_reset)();
    if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  platform::AppController& app() { return b_->App(); }
  // Makes the bundle folder (name ending in ".app" or not) with the Info.plist's
  // dictionary body and makes it the main bundle; answers its path.
  std::string installBundle(const std::string& name, const std::string& dictBody) {
    const fs::path path = home_.path / "Applications" / name;
    fs::create_directories(path / "Contents");
    std::ofstream(path / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dictBody << "</dict></plist>\n";
    setMain(path.c_str());
    return path.string();
  }
  fs::path home() const { return home_.path; }

  Backend* b_ = nullptr;

 private:
  base::TempDir home_{"zr-darwin-user"};
  std::optional<std::string> oldHome_;
  void* pool_ = nullptr;
};

}  // namespace ruvi::darwin::usertest
