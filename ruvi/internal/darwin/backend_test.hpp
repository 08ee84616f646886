#pragma once
// Shared by the tests of the backend's services: the process's one backend (started
// through its launch by the contract's world, as a real process starts), its recorder,
// the stand-ins' controls and a stand-in view factory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin::backendtest {

// CoreGraphics event flags of the Option and Command keys.
inline constexpr std::uint64_t kOptionFlag = 1u << 19, kCommandFlag = 1u << 20;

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

// Gives the desktop a 1440 × 900 display of its own, where no other test draws, unless
// it has one already.
inline void ensureDisplay() {
  if (desktop<std::uint32_t (*)(std::uint32_t*, std::uint32_t)>("zrd_display_ids")(nullptr, 0) == 0) {
    ASSERT_EQ(desktop<int (*)(std::uint32_t, double, double, double, double, double)>("zrd_add_display")(1, 0, 0, 1440,
                                                                                                      900, 1),
              0);
  }
}

// A hardware event from the desktop at a global top-left point (the platform's event
// type, flags, button and key code).
inline void injectEvent(std::uint32_t type, std::uint64_t flags, double x, double y, std::int64_t button = 0,
                        std::int64_t keycode = 0) {
  struct zrdEvent {
    std::uint32_t type;
    std::uint64_t flags;
    double x, y;
    std::int64_t keycode, autorepeat, button;
    int posted;
    double at;
  };
  const zrdEvent e{type, flags, x, y, keycode, 0, button, 0, 0};
  desktop<std::uint64_t (*)(const void*)>("zrd_inject")(&e);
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
