// Program values to Foundation objects and back, and their edge cases: empty and
// invalid text, empty and absent buffers, nil arrays, file-reference URLs, constants
// and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/darwin_test.hpp"

namespace ruvi::darwin::testing {
namespace {

using Conversions = Bridge;

// Takes the length from the view, so zero bytes in the text are kept.
std::vector<std::uint8_t> Bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

TEST_F(Conversions, Strings) {
  // An empty string must become a real object of length 0. A null object is kept for text that
  // cannot be converted, as in the two invalid cases below.
  const objc::ID empty = nsString("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(sendBool(empty, "isKindOfClass:", class_("NSString")));
  EXPECT_EQ(sendInt(empty, "length"), 0);
  EXPECT_FALSE(nsString("ab\xFF"));
  EXPECT_FALSE(nsString("\xED\xA0\x80"));  // an encoded surrogate
  for (std::string_view text : {std::string_view("plain"), std::string_view("h\xC3\xA9 \xF0\x9F\x98\x80"),
                                std::string_view("a\0b", 3)}) {
    // The third text has a zero byte in the middle and comes back whole only if both directions go
    // by length rather than stop at the zero.
    EXPECT_EQ(goString(nsString(text)), text);
  }
  EXPECT_EQ(goString({}), "");
}

TEST_F(Conversions, StringWithoutUTF8FormIsEmpty) {
  // Static, because a class name can be registered only once per process and the test may be
  // repeated. Its UTF8String answers null, from which no std::string may be built, so goString has
  // to catch it.
  static const objc::Class cls = classDef("RuviMuteString", "NSString", {},
                                          {{sel("UTF8String"), +[](objc::ID, objc::SEL) -> const char* { return nullptr; }}});
  // "new" gives an owned object, which the release at the end pays back.
  const objc::ID s = send(cls, "new");
  EXPECT_EQ(goString(s), "");
  release(s);
}

TEST_F(Conversions, Bytes) {
  const auto empty = goBytes(nsData({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(sendInt(nsData({}), "length"), 0);
  // An absent buffer gives no value, while an empty one gives an empty vector; callers can tell
  // the two apart.
  EXPECT_FALSE(goBytes({}).has_value());
  const std::vector<std::uint8_t> some = {0, 1, 2, 255};
  EXPECT_EQ(goBytes(nsData(some)), some);
}

TEST_F(Conversions, Arrays) {
  const objc::ID none = nsArray({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(sendBool(none, "isKindOfClass:", class_("NSMutableArray")));
  EXPECT_EQ(sendInt(none, "count"), 0);
  EXPECT_EQ(arrayItems(none), std::vector<objc::ID>{});
  // As with buffers, a null array gives no value and an empty array gives an empty list.
  EXPECT_FALSE(arrayItems({}).has_value());
  const objc::ID a = nsString("a"), b = nsNumberInt(-5);
  // Compares the objects themselves: the order is kept, and an object put in twice comes out
  // twice.
  EXPECT_EQ(arrayItems(nsArray({a, b, a})), (std::vector<objc::ID>{a, b, a}));
}

TEST_F(Conversions, Numbers) {
  EXPECT_EQ(sendInt(nsNumberInt(-5), "longLongValue"), -5);
  // The largest value would be rounded on a way through double, which holds only 53 bits exactly.
  EXPECT_EQ(sendInt(nsNumberInt(INT64_MAX), "longLongValue"), INT64_MAX);
  EXPECT_TRUE(sendBool(nsBool(true), "boolValue"));
  EXPECT_FALSE(sendBool(nsBool(false), "boolValue"));
}

TEST_F(Conversions, URLs) {
  // A space is not allowed in URL text and is not escaped on the caller's behalf, so the result is
  // null. fileURL below takes a path instead and does the escaping itself.
  EXPECT_FALSE(nsURL("a b"));
  EXPECT_FALSE(nsURL("ab\xFF"));
  const objc::ID web = nsURL("https://example.com/a?b#c");
  ASSERT_TRUE(web);
  EXPECT_EQ(goString(send(web, "absoluteString")), "https://example.com/a?b#c");
  EXPECT_FALSE(sendBool(web, "isFileURL"));
  const objc::ID file = fileURL("/tmp/a b");
  EXPECT_TRUE(sendBool(file, "isFileURL"));
  EXPECT_EQ(goString(send(file, "path")), "/tmp/a b");
  EXPECT_EQ(goString(send(file, "absoluteString")), "file:///tmp/a%20b");
}

TEST_F(Conversions, FileReferenceURLs) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("ruvi-darwin-ref-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "note.txt";
  std::ofstream(path) << "x";
  // The reference can be made only while the file exists, which is why the file is written first.
  const std::string reference = goString(send(send(fileURL(path.string()), "fileReferenceURL"), "absoluteString"));
  ASSERT_TRUE(reference.starts_with("file:///.file/id=")) << reference;
  // Joined without percent-encoding, so the expected text holds only for a temporary directory
  // whose path needs none.
  const std::string plain = "file://" + path.string();

  struct Case {
    std::string in, want;
  };
  // Two zero bytes with their length given. They are dropped when a reference is resolved and kept
  // whenever the input is returned unchanged.
  const std::string zeros("\0\0", 2);
  const std::vector<Case> cases = {
      {plain, plain},                                                  // a path URL stays as it is
      {plain + zeros, plain + zeros},                                  // zeros and all
      {reference + zeros, plain},                                      // resolved
      {reference, plain},                                              //
      {"file:///.file/id=1.2/" + zeros, "file:///.file/id=1.2/" + zeros},  // unknown file
      {"file:///.file/id=1 2/" + zeros, "file:///.file/id=1 2/" + zeros},  // not a URL
      {"https://example.com/", "https://example.com/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filePathURLBytes(Bytes(c.in)), Bytes(c.want)) << ::testing::PrintToString(c.in);
  }
  std::filesystem::remove(path);  // the file is gone: the reference resolves no more
  EXPECT_EQ(filePathURLBytes(Bytes(reference)), Bytes(reference));
  std::filesystem::remove_all(dir);
}

TEST_F(Conversions, Constants) {
  // The two lookups differ on a missing name: constString gives null, while appKitString falls
  // back to a string made of the name itself.
  EXPECT_EQ(goString(constString(libCoreFoundation(), "kCFRunLoopCommonModes")), "kCFRunLoopCommonModes");
  EXPECT_FALSE(constString(libCoreFoundation(), "kNoSuchConstant"));
  const objc::ID named = appKitString("NSNoSuchAppKitConstant");
  ASSERT_TRUE(named);
  EXPECT_EQ(goString(named), "NSNoSuchAppKitConstant");
}

TEST_F(Conversions, Errors) {
  // No error object means success, so the status is true.
  EXPECT_TRUE(nsError({}));
  // Both errors share the domain and the code and differ only in the user-info key, so the message
  // can come only from the entry found under that key.
  auto errorWith = [](std::string_view key, std::string_view text) {
    const objc::ID info = send(class_("NSMutableDictionary"), "dictionary");
    send(info, "setObject:forKey:", nsString(text), nsString(key));
    return send(class_("NSError"), "errorWithDomain:code:userInfo:", nsString("WKErrorDomain"), 4, info);
  };
  const auto script = nsError(errorWith("WKJavaScriptExceptionMessage", "TypeError: x is undefined"));
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().Message(), "TypeError: x is undefined");
  const auto described = nsError(errorWith("NSLocalizedDescription", "The network connection was lost."));
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().Message(), "The network connection was lost.");
}

}  // namespace
}  // namespace ruvi::darwin::testing
