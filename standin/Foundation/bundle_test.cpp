// NSBundle over a folder: its Info.plist, whatever stands at that path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hostilefiletest.hpp"
#include "base/tempdir.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/Foundation/foundationtest.hpp"

namespace {

namespace fs = std::filesystem;
namespace hf = base::hostilefiletest;

class Bundle : public foundationtest::Case {
 protected:
  // The bundle's identifier as its Info.plist gives it ("" when none).
  static std::string Identifier(const fs::path& bundle) {
    id s = objc::Send(objc::AsId(objc_getClass("NSString")), "stringWithUTF8String:", bundle.c_str());
    id b = objc::Send(objc::AsId(objc_getClass("NSBundle")), "bundleWithPath:", s);
    if (!b) return "<no bundle>";
    id v = objc::Send(b, "bundleIdentifier");
    return v ? cf::Text(v) : "";
  }
};

// An Info.plist that is no regular file reads at once as none.
TEST_F(Bundle, AnInfoPlistThatIsNoRegularFileIsNone) {
  base::TempDir dir;
  const fs::path bundle = dir.path / "A.app";
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>app.a</string></dict></plist>)";
  ASSERT_EQ(Identifier(bundle), "app.a");
  for (hf::Kind kind : hf::kKinds) {
    SCOPED_TRACE(hf::Name(kind));
    const fs::path info = bundle / "Contents" / "Info.plist";
    fs::remove_all(info);
    hf::Make(kind, info.string());
    std::string got = "not read";
    ASSERT_TRUE(hf::EndsPromptly(
        [&] {
          void* pool = objc_autoreleasePoolPush();
          got = Identifier(bundle);
          objc_autoreleasePoolPop(pool);
        },
        {info.string()}));
    EXPECT_EQ(got, "");
  }
}

}  // namespace
