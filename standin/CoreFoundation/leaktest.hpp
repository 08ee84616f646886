#pragma once
// Tests only: a fixture whose tests run inside an autorelease pool and must release
// every object they create by their end.

#include <gtest/gtest.h>

#include <cstdint>

#include "standin/CoreFoundation/cf.hpp"

namespace cftest {

class NoLeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = objc_autoreleasePoolPush();
    live_ = objc::LiveObjects();
  }
  void TearDown() override {
    objc_autoreleasePoolPop(pool_);
    EXPECT_EQ(objc::LiveObjects(), live_) << "objects left alive";
  }
  void* pool_ = nullptr;
  std::int64_t live_ = 0;
};

}  // namespace cftest
