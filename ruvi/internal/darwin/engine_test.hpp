#pragma once
// Shared by the tests whose windows show pages in the real engine (the WebKit stand-in's
// web host): a display of the desktop's own, the windows made closed at the end, and the
// main loop stepped until a condition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin::backendtest {

class EngineWindows : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    ensureDisplay();
  }
  void TearDown() override {
    for (auto& w : made_) w->Close();
    contract::darwinWorld().settle();
    Service::TearDown();
  }
  // Steps the main loop until done() or 30 s passed.
  bool stepUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) b_->Step();
    return done();
  }

  std::vector<std::shared_ptr<window>> made_;  // closed at the end
};

}  // namespace ruvi::darwin::backendtest
