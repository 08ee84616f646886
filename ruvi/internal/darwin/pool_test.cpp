// Autorelease pools around program functions, and blocks made from program functions:
// pools are popped on every way out, a block's function lives exactly as long as the
// last reference to the block.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ruvi/internal/darwin/darwin_test.hpp"

namespace ruvi::darwin::testing {
namespace {

using Pools = Bridge;

TEST_F(Pools, PopsWhenTheFunctionThrows) {
  const std::int64_t before = ::objc::LiveObjects();
  std::int64_t inside = 0, after = 0;
  try {
    withPool([&] {
      nsString("temporary");
      nsData(std::vector<std::uint8_t>{1, 2, 3});
      inside = ::objc::LiveObjects();
      throw std::runtime_error("failed");
    });
  } catch (const std::runtime_error&) {
    after = ::objc::LiveObjects();
  }
  EXPECT_EQ(inside, before + 2);
  EXPECT_EQ(after, before);
}

TEST_F(Pools, AnswersTheFunctionsResultAndNests) {
  const std::int64_t before = ::objc::LiveObjects();
  const std::string text = withPool([] {
    objc::ID kept = retain(nsString("kept"));
    withPool([] { nsString("inner"); });
    std::string s = goString(kept);
    release(kept);
    return s;
  });
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(::objc::LiveObjects(), before);
}

TEST_F(Pools, OtherThreads) {
  const std::int64_t before = ::objc::LiveObjects();
  std::thread t([] { withPool([] { EXPECT_EQ(goString(nsString("elsewhere")), "elsewhere"); }); });
  t.join();
  EXPECT_EQ(::objc::LiveObjects(), before);
  EXPECT_EQ(pthreadMainNP(), 1);
}

using Blocks = Bridge;

// A receiver that keeps the block it is given, as a system API keeps a completion
// handler, and calls it later.
objc::Block kept;
objc::ID Keeper() {
  static const objc::Class cls = classDef(
      "RuviBlockKeeper", "NSObject", {},
      {
          {sel("keep:"), +[](objc::ID, objc::SEL, objc::Block b) { kept = blockCopy(b); }},
          {sel("finish:"), +[](objc::ID, objc::SEL, long v) {
             callBlock(kept, v);
             blockRelease(kept);
             kept = {};
           }},
      });
  return cls;
}

TEST_F(Blocks, DisposedOnceAfterTheSystemsCopyIsReleased) {
  auto token = std::make_shared<long>(0);
  objc::Block b = newBlock<void(long)>([token](long v) { *token += v; });
  EXPECT_EQ(token.use_count(), 2);  // the test's and the heap block's
  const objc::ID keeper = send(Keeper(), "new");
  send(keeper, "keep:", b);
  blockRelease(b);  // the creator's reference, right after handing it over
  EXPECT_EQ(token.use_count(), 2) << "disposed while the system still holds it";
  send(keeper, "finish:", 5L);
  EXPECT_EQ(*token, 5);
  EXPECT_EQ(token.use_count(), 1);
  release(keeper);
}

TEST_F(Blocks, CarryTheirSignature) {
  objc::Block b = newBlock<void(bool, objc::ID)>([](bool, objc::ID) {});
  const auto* lit = b.ptr<base::block::Literal>();
  EXPECT_TRUE(lit->flags & base::block::kHasCopyDispose);
  EXPECT_TRUE(lit->flags & base::block::kHasSignature);
  EXPECT_STREQ(lit->descriptor->signature, "v@?B@");
  EXPECT_EQ(lit->isa, dlsym(RTLD_DEFAULT, "_NSConcreteMallocBlock"));
  blockRelease(b);
}

TEST_F(Blocks, CallsWithArgumentsAndResult) {
  objc::Block b = newBlock<long(long, objc::ID)>([](long v, objc::ID o) { return o ? v * 2 : -1; });
  EXPECT_EQ(callBlock(b, 21L, nsString("x")).word, 42u);
  EXPECT_EQ(static_cast<long>(callBlock(b, 21L, objc::ID()).word), -1);
  blockRelease(b);
  EXPECT_FALSE(callBlock(objc::Block(), 1));  // nil: nothing to call
}

}  // namespace
}  // namespace ruvi::darwin::testing
