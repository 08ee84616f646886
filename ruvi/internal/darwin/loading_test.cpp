// The one-time binding: concurrent first calls, libraries that are missing (required
// ones stop the program, optional ones leave their functions unbound), and the
// programming errors of classes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "standin/objc/objc.h"

namespace ruvi::darwin::testing {
namespace {

// Checks what the one-time binding leaves behind and how it fails. The plain tests call load() in
// the test process, where repeated calls are harmless, and inspect the bound libraries, function
// pointers and classes. The failure tests need a process that ends, and some need one with a
// different library directory, so they run load() or classDef inside a death-test child. The last
// tests cover protocol adoption and the type encodings derived from C++ signatures.
TEST(Loading, ConcurrentCallsBindOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { load(); });
  for (auto& t : threads) t.join();
  load();
  // Four racing calls and a fifth after them must still add up to a single run.
  EXPECT_EQ(internal::bindingRuns(), 1);
  for (const base::Library* lib : {&libObjC(), &libFoundation(), &libCoreFoundation(), &libCoreGraphics(), &libAppKit(),
                                   &libWebKit(), &libCarbon(), &libCoreServices()}) {
    ASSERT_TRUE(lib->IsOpen());
    // With RTLD_NOLOAD, dlopen returns a handle only for a library already in the process, so this
    // proves that load() opened it. The handle adds a reference, which dlclose gives back.
    void* h = dlopen(lib->Path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << lib->Path();
    if (h) dlclose(h);
  }
  EXPECT_EQ(objcMsgSend, dlsym(RTLD_DEFAULT, "objc_msgSend"));
  EXPECT_EQ(objcMsgSendSuper, dlsym(RTLD_DEFAULT, "objc_msgSendSuper"));
  // A rectangle is four doubles, 32 bytes, too large to be returned in registers on x86-64, so it
  // needs the _stret entry point. The other typed pointers below are the ordinary entry points
  // under a different signature.
  EXPECT_EQ(reinterpret_cast<void*>(msgSendRect), dlsym(RTLD_DEFAULT, "objc_msgSend_stret"));
  EXPECT_EQ(reinterpret_cast<void*>(msgSendSuperWithSize), objcMsgSendSuper);
  EXPECT_EQ(reinterpret_cast<void*>(msgSendFontWithFamily), objcMsgSend);
  for (void* fn : {reinterpret_cast<void*>(autoreleasePoolPush), reinterpret_cast<void*>(blockCopy),
                   reinterpret_cast<void*>(blockRelease), reinterpret_cast<void*>(pthreadMainNP),
                   reinterpret_cast<void*>(CFRunLoopGetMain), reinterpret_cast<void*>(CFRunLoopSourceSignal),
                   reinterpret_cast<void*>(LSCopyDefaultHandlerForURLScheme), reinterpret_cast<void*>(NSBeep),
                   reinterpret_cast<void*>(CGDisplayRotation), reinterpret_cast<void*>(GetEventParameter)}) {
    EXPECT_NE(fn, nullptr);
  }
  EXPECT_NE(kCFRunLoopCommonModes, nullptr);
  EXPECT_EQ(pthreadMainNP(), 1);  // the test body runs on the process's first thread
}

TEST(Loading, TheStandinsAnswerNothingYet) {
  load();
  EXPECT_NE(LSSetDefaultHandlerForURLScheme(nullptr, nullptr), 0);
  EXPECT_EQ(LSCopyDefaultHandlerForURLScheme(nullptr), nullptr);
  EXPECT_EQ(CGDisplayIsBuiltin(1), 0);
  EXPECT_EQ(CGDisplayRotation(1), 0);
  NSBeep();
  EXPECT_TRUE(lookUpClass("WKWebView"));  // opening WebKit registers its classes
}

class LoadingDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary again for the child and runs the test body from
  // its beginning. The child therefore has not bound anything yet, but it also repeats every
  // statement that precedes the death assertion.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoadingDeathTest, MissingFrameworkStops) {
  const auto dir = StandinsWithout("NOAPPKIT", {"libAppKit.so"});
  // The directory has to be set before load(), because the binding happens once and later changes
  // would have no effect.
  EXPECT_DEATH(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        load();
      },
      "ruvi: cannot load /System/Library/Frameworks/AppKit\\.framework/AppKit: cannot open .*libAppKit\\.so: ");
  DropStandins("NOAPPKIT", dir);
}

TEST_F(LoadingDeathTest, OptionalLibrariesMayBeMissing) {
  const auto dir = StandinsWithout("NOOPTIONAL", {"libUserNotifications.so", "libIOKit.so"});
  // The child prints what was bound to stderr, where the pattern is matched, and leaves with
  // _Exit, which skips destructors and exit handlers.
  EXPECT_EXIT(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        load();
        std::fprintf(stderr, "bound power=%d%d notifications=%d\n", IOPSCopyPowerSourcesInfo != nullptr,
                     IOPSGetProvidingPowerSourceType != nullptr, static_cast<bool>(lookUpClass("UNUserNotificationCenter")));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "bound power=00 notifications=0");
  DropStandins("NOOPTIONAL", dir);
}

TEST_F(LoadingDeathTest, IOKitWithoutItsFunctionsStops) {
  // A library in IOKit's place that lacks the power-source functions.
  const auto dir = StandinsWithout("BADIOKIT", {"libIOKit.so"});
  const char* var = "ZR_TEST_DARWIN_BADIOKIT_LINKED";
  // The child repeats this body, and create_symlink throws if the link exists. The variable is
  // inherited by the child and tells it that the parent has already made the link.
  if (!std::getenv(var)) {
    // The WebKit library opens without trouble under IOKit's name, so the failure comes from
    // looking up the function and not from opening the file.
    std::filesystem::create_symlink(std::filesystem::path(ZR_STANDIN_DIR) / "libWebKit.so", dir / "libIOKit.so");
    ::setenv(var, "1", 1);
  }
  EXPECT_DEATH(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        load();
      },
      "IOPSCopyPowerSourcesInfo");
  ::unsetenv(var);
  DropStandins("BADIOKIT", dir);
}

TEST_F(LoadingDeathTest, UnknownClassStops) {
  load();
  EXPECT_DEATH(class_("NSNope"), "ruvi: Objective-C class NSNope not found");
  // lookUpClass is the gentle counterpart of class_: an unknown name gives an empty class and the
  // program goes on.
  EXPECT_FALSE(lookUpClass("NSNope"));
}

TEST_F(LoadingDeathTest, ClassRegisteredTwiceStops) {
  load();
  // Both definitions stay inside the child: the first must succeed for the second to collide, and
  // the test process itself never gets the class.
  EXPECT_DEATH(
      {
        classDef("RuviTwice", "NSObject", {}, {});
        classDef("RuviTwice", "NSObject", {}, {});
      },
      "ruvi: cannot register class RuviTwice: ");
}

TEST_F(LoadingDeathTest, UnknownSuperclassStops) {
  load();
  EXPECT_DEATH(classDef("RuviOrphan", "NSNothing", {}, {}),
               "ruvi: cannot register class RuviOrphan: superclass NSNothing not found");
}

TEST(Classes, UnknownProtocolIsSkipped) {
  load();
  // The unknown protocol comes first in the list, so finding NSObject adopted below shows that the
  // loop went on after skipping it.
  const objc::Class cls = classDef("RuviProtocols", "NSObject", {"RuviNoSuchProtocol", "NSObject"}, {});
  ASSERT_TRUE(cls);
  EXPECT_EQ(class_("RuviProtocols"), cls);
  EXPECT_TRUE(class_conformsToProtocol(cls.ptr<objc_class>(), objc_getProtocol("NSObject")));
  EXPECT_EQ(objc_getProtocol("RuviNoSuchProtocol"), nullptr);
}

TEST(Classes, MethodEncodingsFollowTheSignature) {
  // The encoding starts with the return type, followed by the receiver (@), the selector (:) and
  // the arguments. Structures are spelled out field by field, and C++ bool is B.
  EXPECT_EQ((objc::signature<objc::ID, objc::ID, objc::SEL, NSRect, bool>()), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}B");
  // objc::BOOL is encoded as c, a signed char, and so differs from bool.
  EXPECT_EQ((objc::signature<void, objc::ID, objc::SEL, objc::BOOL, double, NSPoint, NSSize>()),
            "v@:cd{CGPoint=dd}{CGSize=dd}");
  EXPECT_EQ((objc::signature<long, objc::ID, objc::SEL, unsigned long, int, objc::Class, objc::Block, void*,
                              const char*, std::int16_t>()),
            "q@:Qi#@?^vr*s");
  // The unary plus turns the captureless lambda into a plain function pointer, from whose type the
  // encoding is deduced.
  const objc::MethodDef m(objc::SEL(), +[](objc::ID, objc::SEL, std::uint64_t) -> objc::BOOL { return 0; });
  EXPECT_EQ(m.Types, "c@:Q");
}

}  // namespace
}  // namespace ruvi::darwin::testing
