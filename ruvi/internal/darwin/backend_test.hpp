#pragma once
// Shared by the tests of the backend's services: the process's one backend (started
// through its launch by the contract's world, as a real process starts), its recorder,
// the stand-ins' controls and a stand-in view factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/internal/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin::backendtest {

// A control function of the AppKit (appKit) or Foundation stand-in.
template <typename F>
F control(const char* name, bool appKit = true) {
  return reinterpret_cast<F>(mustDlsym(appKit ? libAppKit() : libFoundation(), name));
}
// One of the virtual desktop's calls (the stand-ins load it).
template <typename F>
F desktop(const char* name) {
  return reinterpret_cast<F>(mustDlsymDefault(name));
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    b_ = static_cast<Backend*>(&contract::darwinWorld().backend());
    rec_ = &contract::darwinWorld().handler();
    rec_->take();
    rec_->recordDispatch = false;
    rec_->agreeToQuit = true;
    pool_ = autoreleasePoolPush();
  }
  void TearDown() override { autoreleasePoolPop(pool_); }

  Backend* b_ = nullptr;
  contract::Recorder* rec_ = nullptr;
  void* pool_ = nullptr;
};

}  // namespace ruvi::darwin::backendtest
