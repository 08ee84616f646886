#pragma once
// For tests only: a fixture over the Foundation stand-in, opened by path as the
// program's binding opens it, with an autorelease pool around each case.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "standin/CoreFoundation/cf.hpp"

namespace foundationtest {

class Case : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = std::string(ZR_STANDIN_DIR) + "/libFoundation.so";
    ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  }
  void SetUp() override { pool_ = objc_autoreleasePoolPush(); }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }

 private:
  void* pool_ = nullptr;
};

}  // namespace foundationtest
