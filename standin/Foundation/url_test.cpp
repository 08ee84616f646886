// NSURL: which texts are URLs (RFC 3986), file URLs from paths, and file-reference
// URLs that resolve back to their path while the file stays where it was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/Foundation/foundationtest.hpp"

namespace {

// Exercises NSURL through the Objective-C runtime, looking classes up by name and sending messages
// as a client would. The fixture's helpers turn C++ strings into NSString arguments and string
// results back into C++ strings for comparison. The tests cover the accepted grammar, the parts
// read from a URL, and file references against real files in a temporary folder.
class URL : public foundationtest::Case {
 protected:
  static id Str(const std::string& s) {
    return objc::Send(objc::AsId(objc_getClass("NSString")), "stringWithUTF8String:", s.c_str());
  }
  static id WithString(const std::string& s) { return objc::Send(objc::AsId(objc_getClass("NSURL")), "URLWithString:", Str(s)); }
  static id WithPath(const std::string& s) { return objc::Send(objc::AsId(objc_getClass("NSURL")), "fileURLWithPath:", Str(s)); }
  static std::string Text(id url, const char* sel) { return cf::Text(objc::Send(url, sel)); }
};

TEST_F(URL, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a/b?q=1&r=%20#frag", true},
      {"mailto:someone@example.com", true},
      {"file:///tmp/x", true},
      {"http://[::1]:8080/", true},
      {"http://user:pw@host:80/p", true},
      {"relative/path", true},
      {"", true},
      {"a b", false},
      {"http://example.com/a b", false},
      {"http://host/%zz", false},
      {"http://host/%4", false},
      {"http://host/a#b#c", false},
      {"http://host:8o/", false},
      {"http://[::1/", false},
      {"http://host/[x]", false},
      {"1http://host/", false},
      {"a\"b", false},
      {"caf\xC3\xA9", false},
  };
  // URLWithString: answers nil for text it refuses, so nil against non-nil is the verdict; the
  // text is printed to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(WithString(c.text) != nullptr, c.valid) << c.text;
}

TEST_F(URL, Parts) {
  id web = WithString("https://example.com/a%20b/?q#f");
  EXPECT_EQ(Text(web, "absoluteString"), "https://example.com/a%20b/?q#f");
  EXPECT_EQ(Text(web, "path"), "/a b");
  EXPECT_FALSE(objc::Send<BOOL>(web, "isFileURL"));
  EXPECT_EQ(objc::Send(web, "fileReferenceURL"), nullptr);
  EXPECT_EQ(objc::Send(web, "filePathURL"), nullptr);

  // The space and "#" must be escaped in the URL text and come back unchanged in the path; a bare
  // "#" would cut the path short.
  id file = WithPath("/tmp/a b/c#d");
  EXPECT_TRUE(objc::Send<BOOL>(file, "isFileURL"));
  EXPECT_EQ(Text(file, "absoluteString"), "file:///tmp/a%20b/c%23d");
  EXPECT_EQ(Text(file, "path"), "/tmp/a b/c#d");
  // The same object is expected, not just an equal one, because a URL that already holds a path
  // returns itself.
  EXPECT_EQ(objc::Send(file, "filePathURL"), file);
  EXPECT_TRUE(objc::Send<BOOL>(WithString("FILE:///x"), "isFileURL"));
}

TEST_F(URL, FileReferences) {
  namespace fs = std::filesystem;
  // The process id keeps test runs in parallel from sharing a folder.
  const fs::path dir = fs::path(::testing::TempDir()) / ("zr-url-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "x";
  EXPECT_EQ(Text(WithPath(dir.string()), "absoluteString"), "file://" + dir.string() + "/");  // a folder

  id ref = objc::Send(WithPath((dir / "a.txt").string()), "fileReferenceURL");
  ASSERT_NE(ref, nullptr);
  const std::string refText = Text(ref, "absoluteString");
  EXPECT_TRUE(refText.starts_with("file:///.file/id=")) << refText;
  // The reference is rebuilt from its text, which shows that resolving depends on the identity in
  // the URL and not on the object that was made first.
  EXPECT_EQ(Text(objc::Send(WithString(refText), "filePathURL"), "path"), (dir / "a.txt").string());
  EXPECT_EQ(objc::Send(WithPath((dir / "missing").string()), "fileReferenceURL"), nullptr);
  // Well formed, but this identity was never recorded by fileReferenceURL, so there is no path to
  // give.
  EXPECT_EQ(objc::Send(WithString("file:///.file/id=1.2/"), "filePathURL"), nullptr);

  fs::rename(dir / "a.txt", dir / "b.txt");  // the file left the path it was seen at
  // The file keeps its inode under the new name, but the recorded path no longer exists and stat
  // fails.
  EXPECT_EQ(objc::Send(WithString(refText), "filePathURL"), nullptr);
  fs::remove_all(dir);
}

}  // namespace
