// UTType over the public table and shared-mime-info's database: lookups by MIME type,
// identifier and extension, and nil for what neither knows.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

class UTType : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = std::string(ZR_STANDIN_DIR) + "/libUniformTypeIdentifiers.so";
    ASSERT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  }
  void SetUp() override { pool_ = objc_autoreleasePoolPush(); }
  void TearDown() override { objc_autoreleasePoolPop(pool_); }

  static id Str(const std::string& s) {
    return objc::Send(objc::AsId(objc_getClass("NSString")), "stringWithUTF8String:", s.c_str());
  }
  static id Ask(const char* sel, const std::string& arg) { return objc::Send(objc::AsId(objc_getClass("UTType")), sel, Str(arg)); }
  // "<nil>" for a nil answer.
  static std::string Text(id t, const char* sel) {
    id s = objc::Send(t, sel);
    // Nil becomes text so that the table can expect a missing MIME type, as the public.file-url
    // row does, with the same string comparison.
    return s ? cf::Text(s) : "<nil>";
  }

  void* pool_ = nullptr;
};

TEST_F(UTType, Lookups) {
  struct Case {
    const char* sel;
    std::string arg, identifier, mime;
  };
  // The upper-case IMAGE/JPEG and TIF rows check that letter case in the argument does not matter.
  const std::vector<Case> cases = {
      {"typeWithMIMEType:", "image/png", "public.png", "image/png"},
      {"typeWithMIMEType:", "IMAGE/JPEG", "public.jpeg", "image/jpeg"},
      {"typeWithMIMEType:", "application/pdf", "com.adobe.pdf", "application/pdf"},
      {"typeWithMIMEType:", "text/plain", "public.plain-text", "text/plain"},
      // Known to shared-mime-info only: an identifier that leads back to it.
      {"typeWithMIMEType:", "application/x-perl", "org.freedesktop.mime.application.x-perl", "application/x-perl"},
      {"typeWithIdentifier:", "public.html", "public.html", "text/html"},
      {"typeWithIdentifier:", "org.freedesktop.mime.application.x-perl", "org.freedesktop.mime.application.x-perl",
       "application/x-perl"},
      {"typeWithIdentifier:", "public.file-url", "public.file-url", "<nil>"},
      {"typeWithFilenameExtension:", "TIF", "public.tiff", "image/tiff"},
      {"typeWithFilenameExtension:", "rb", "org.freedesktop.mime.application.x-ruby", "application/x-ruby"},
  };
  for (const auto& c : cases) {
    id t = Ask(c.sel, c.arg);
    // A nil type ends the whole test here, before it is asked for its identifier; the rows after
    // it then go unchecked.
    ASSERT_NE(t, nullptr) << c.sel << " " << c.arg;
    EXPECT_EQ(Text(t, "identifier"), c.identifier) << c.arg;
    EXPECT_EQ(Text(t, "preferredMIMEType"), c.mime) << c.arg;
  }
  for (const auto& [sel, arg] : std::vector<std::pair<const char*, std::string>>{
           {"typeWithMIMEType:", "application/x-ruvi-file-list"},
           {"typeWithMIMEType:", "a/b"},
           {"typeWithMIMEType:", ""},
           {"typeWithIdentifier:", "dev.example.nothing"},
           {"typeWithFilenameExtension:", "nosuchextension"}}) {
    // Not fatal, so one unexpected answer does not hide the rows after it.
    EXPECT_EQ(Ask(sel, arg), nullptr) << sel << " " << arg;
  }
}

TEST_F(UTType, OneObjectPerType) {
  // Compares object pointers, not contents: lookups by MIME type, extension and identifier must
  // hand out the same object for public.png.
  EXPECT_EQ(Ask("typeWithMIMEType:", "image/png"), Ask("typeWithIdentifier:", "public.png"));
  EXPECT_EQ(Ask("typeWithFilenameExtension:", "png"), Ask("typeWithIdentifier:", "public.png"));
}

}  // namespace
