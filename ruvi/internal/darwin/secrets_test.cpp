// Keychain secrets over the Security stand-in, whose store lives under a HOME made for
// each test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "ruvi/internal/darwin/secrets.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin::testing {
namespace {

// The same path that the code under test opens, so the controls are looked up in the library that
// it calls.
constexpr const char* kSecurityPath = "/System/Library/Frameworks/Security.framework/Security";

// The stand-in's controls.
struct KeychainControls {
  void (*failNext)(const char*, std::int32_t);
  void (*dropNextResult)();
  void (*insertBeforeNextAdd)(const char*, const char*, const void*, std::size_t);
  void (*reset)();
  long (*itemLabel)(const char*, const char*, char*, std::size_t);
  long (*itemCount)();
};

const KeychainControls& controls() {
  static const KeychainControls c = [] {
    static const base::Library& lib = mustDlopen(kSecurityPath);
    KeychainControls k{};
    k.failNext = reinterpret_cast<decltype(k.failNext)>(mustDlsym(lib, "zrsec_fail_next"));
    k.dropNextResult = reinterpret_cast<decltype(k.dropNextResult)>(mustDlsym(lib, "zrsec_drop_next_result"));
    k.insertBeforeNextAdd =
        reinterpret_cast<decltype(k.insertBeforeNextAdd)>(mustDlsym(lib, "zrsec_insert_before_next_add"));
    k.reset = reinterpret_cast<decltype(k.reset)>(mustDlsym(lib, "zrsec_reset"));
    k.itemLabel = reinterpret_cast<decltype(k.itemLabel)>(mustDlsym(lib, "zrsec_item_label"));
    k.itemCount = reinterpret_cast<decltype(k.itemCount)>(mustDlsym(lib, "zrsec_item_count"));
    return k;
  }();
  return c;
}

// Takes the characters without a terminating zero, so "ours" becomes 4 bytes.
platform::Bytes bytesOf(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

// Each test works in its own temporary HOME. The folder is also published in an environment
// variable, so that a process started by a death test shares the store instead of making another
// one.
class Keychain : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    // A death test's child runs the test again from the start: it takes its parent's folder.
    if (const char* parent = std::getenv(kHomeVar)) {
      ::setenv("HOME", parent, 1);
    } else {
      // Only the parent process gets here; in a child home_ stays empty, so the child neither owns
      // the folder nor clears the variable.
      home_.emplace("zr-darwin-keychain");
      ::setenv("HOME", home_->path.c_str(), 1);
      ::setenv(kHomeVar, home_->path.c_str(), 1);
    }
    // A death test's child runs this again on its parent's folder, so do not count on items stored
    // before EXPECT_EXIT.
    controls().reset();
  }
  std::string label(const char* service, const char* account) {
    char buf[256] = {};
    return controls().itemLabel(service, account, buf, sizeof buf) < 0 ? "<none>" : buf;
  }
  void TearDown() override {
    // If the variable stayed set, the next test would take this test's folder for a parent's and
    // make none of its own.
    if (home_) ::unsetenv(kHomeVar);
    Bridge::TearDown();
  }
  static constexpr const char* kHomeVar = "ZR_TEST_KEYCHAIN_HOME";
  std::optional<base::TempDir> home_;
  secrets s_;
};

TEST_F(Keychain, StoringTwiceKeepsOneItemLabelledWithTheService) {
  ASSERT_TRUE(s_.SetSecret("svc", "acct", bytesOf("first")).has_value());
  // The item exists by now, so this store ends at the update; the count of 1 and the unchanged
  // label below confirm it.
  ASSERT_TRUE(s_.SetSecret("svc", "acct", bytesOf("second")).has_value());
  auto v = s_.Secret("svc", "acct");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(*v, bytesOf("second"));
  EXPECT_EQ(controls().itemCount(), 1);
  EXPECT_EQ(label("svc", "acct"), "svc");

  // An empty value is still a present item: reading it gives success with no bytes, not
  // ErrSecretNotFound.
  ASSERT_TRUE(s_.SetSecret("svc", "empty", {}).has_value());
  auto empty = s_.Secret("svc", "empty");
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(Keychain, MissingItemsAndTheDuplicateRace) {
  auto missing = s_.Secret("svc", "never");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().SameAs(platform::ErrSecretNotFound));
  EXPECT_TRUE(s_.DeleteSecret("svc", "never").has_value());
  ASSERT_TRUE(s_.SetSecret("svc", "acct", bytesOf("v")).has_value());
  EXPECT_TRUE(s_.DeleteSecret("svc", "acct").has_value());
  // The second delete finds nothing and must still report success.
  EXPECT_TRUE(s_.DeleteSecret("svc", "acct").has_value());

  // Another writer adds the item between our failed update and our add.
  controls().insertBeforeNextAdd("svc", "raced", "theirs", 6);
  // The first update finds no item, the add then meets the one just inserted and reports a
  // duplicate, and the second update replaces "theirs" with "ours", leaving one item.
  ASSERT_TRUE(s_.SetSecret("svc", "raced", bytesOf("ours")).has_value());
  EXPECT_EQ(*s_.Secret("svc", "raced"), bytesOf("ours"));
  EXPECT_EQ(controls().itemCount(), 1);
}

TEST_F(Keychain, StatusesBecomeErrors) {
  // The item has to exist for the cases below, or a store would go past the update to the add.
  ASSERT_TRUE(s_.SetSecret("svc", "acct", bytesOf("v")).has_value());
  struct Case {
    const char* op;  // the stand-in's operation that fails
    std::int32_t status;
    int call;  // 0 read, 1 store, 2 delete
    std::string want;
  };
  // The word after "keychain:" names the step that failed, and the rest is the framework's text
  // for the status; -12345 has no text and falls back to "unknown error".
  const Case cases[] = {
      {"copy", -25293, 0,
       "keychain: read: The user name or passphrase you entered is not correct. (OSStatus -25293)"},
      {"copy", -12345, 0, "keychain: read: unknown error (OSStatus -12345)"},
      {"update", -25308, 1, "keychain: update: User interaction is not allowed. (OSStatus -25308)"},
      {"delete", -25291, 2, "keychain: delete: No keychain is available. (OSStatus -25291)"},
  };
  for (const Case& c : cases) {
    controls().failNext(c.op, c.status);
    std::string got;
    if (c.call == 0) got = s_.Secret("svc", "acct").error().Message();
    if (c.call == 1) got = s_.SetSecret("svc", "acct", bytesOf("w")).error().Message();
    if (c.call == 2) got = s_.DeleteSecret("svc", "acct").error().Message();
    EXPECT_EQ(got, c.want);
  }
  // The add of a missing item has its own word.
  controls().failNext("add", -25291);
  // No item "new" exists, so the update answers not found and the prepared failure strikes the
  // add.
  auto added = s_.SetSecret("svc", "new", bytesOf("w"));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().Message(), "keychain: add: No keychain is available. (OSStatus -25291)");

  // The next read reports status 0 but delivers a null result, which must become an error and not
  // an empty secret.
  controls().dropNextResult();
  auto noData = s_.Secret("svc", "acct");
  ASSERT_FALSE(noData.has_value());
  EXPECT_EQ(noData.error().Message(), "keychain: read: no data");
  EXPECT_EQ(*s_.Secret("svc", "acct"), bytesOf("v"));  // nothing was changed
}

TEST_F(Keychain, AnotherProcessSeesWhatOneStored) {
  // In this style the child is a new run of the test program that repeats SetUp, which is why the
  // folder travels in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child stores through its own secrets object and reports the outcome as its exit code. It
  // leaves by _Exit, so neither its teardown nor static destructors run.
  EXPECT_EXIT(
      {
        secrets child;
        std::_Exit(child.SetSecret("svc", "shared", bytesOf("from the child")).has_value() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  auto v = s_.Secret("svc", "shared");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(*v, bytesOf("from the child"));
}

// This test stands outside the fixture and makes its own HOME, so that nothing but the threads'
// own calls is involved.
TEST(KeychainBinding, ConcurrentFirstCallsBindOnce) {
  load();
  base::TempDir home("zr-darwin-keychain");
  ::setenv("HOME", home.path.c_str(), 1);
  std::vector<std::thread> threads;
  std::vector<bool> notFound(6);
  for (std::size_t i = 0; i < notFound.size(); ++i) {
    threads.emplace_back([&, i] {
      // Every thread uses a separate secrets object and account; what they share is the
      // process-wide binding. ErrSecretNotFound proves that a call got through it to the store.
      auto v = secrets().Secret("svc", "acct" + std::to_string(i));
      notFound[i] = !v && v.error().SameAs(platform::ErrSecretNotFound);
    });
  }
  // All threads are joined before the count and the results are read.
  for (auto& t : threads) t.join();
  // The count is 1 whether these threads bound the framework or an earlier test in the same
  // process did.
  EXPECT_EQ(internal::keychainLoads(), 1);
  for (bool b : notFound) EXPECT_TRUE(b);
}

TEST(KeychainDeathTest, WithoutTheSecurityFrameworkEveryCallFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = StandinsWithout("NOSECURITY", {"libSecurity.so"});
  // A separate process is needed because a binding, once made, lasts for the life of the process.
  // The child points to the reduced folder before load(). The pattern expects the same error from
  // all three calls, split by "|", and loads=1 shows that the failure was remembered and not
  // retried.
  EXPECT_EXIT(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        load();
        secrets s;
        std::string out = s.SetSecret("svc", "acct", {}).error().Message() + "|" +
                          s.Secret("svc", "acct").error().Message() + "|" +
                          s.DeleteSecret("svc", "acct").error().Message();
        std::fprintf(stderr, "%s loads=%d\n", out.c_str(), internal::keychainLoads());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "cannot load the Security framework: cannot open [^|]*libSecurity\\.so[^|]*\\|cannot load the Security "
      "framework: [^|]*\\|cannot load the Security framework: .* loads=1");
  DropStandins("NOSECURITY", dir);
}

}  // namespace
}  // namespace ruvi::darwin::testing
