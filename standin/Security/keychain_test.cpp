// The keychain stand-in: generic-password items kept in a private file under HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/heldfoldertest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "base/tempdir.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreFoundation/leftoverstest.hpp"
#include "standin/CoreFoundation/swappedlevelstest.hpp"
#include "standin/Security/Security.h"

namespace {

namespace fs = std::filesystem;

// The library's log lines, into this program's log, where a test's capture sees them.
void IntoTheTestsLog(const char* line) { base::LogLine(line); }

// Points HOME at a fresh folder for the test.
class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path.c_str(), 1);
    zrsec_reset();
    zrsec_log_to(&IntoTheTestsLog);
  }
  void TearDown() override {
    zrsec_log_to(nullptr);
    for (CFTypeRef o : owned_) CFRelease(o);
  }
  CFTypeRef own(CFTypeRef o) {
    owned_.push_back(o);
    return o;
  }
  CFStringRef str(const char* s) { return static_cast<CFStringRef>(own(cf::MakeString(s))); }
  // A query of the two names, plus extra key/value pairs.
  CFDictionaryRef query(const char* service, const char* account,
                        std::vector<std::pair<CFTypeRef, CFTypeRef>> extra = {}) {
    std::vector<const void*> keys{kSecClass, kSecAttrService, kSecAttrAccount};
    std::vector<const void*> values{kSecClassGenericPassword, str(service), str(account)};
    for (auto [k, v] : extra) {
      keys.push_back(k);
      values.push_back(v);
    }
    return static_cast<CFDictionaryRef>(own(CFDictionaryCreate(nullptr, keys.data(), values.data(),
                                                               static_cast<CFIndex>(keys.size()),
                                                               &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks)));
  }
  CFDataRef data(const std::string& s) {
    return static_cast<CFDataRef>(
        own(CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(s.data()), static_cast<CFIndex>(s.size()))));
  }
  // The stored value, or the status.
  std::string read(const char* service, const char* account, OSStatus* status = nullptr) {
    CFTypeRef out = nullptr;
    OSStatus st = SecItemCopyMatching(
        query(service, account, {{kSecReturnData, kCFBooleanTrue}, {kSecMatchLimit, kSecMatchLimitOne}}), &out);
    if (status) *status = st;
    if (!out) return "<none>";
    std::string s(reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(out))),
                  static_cast<std::size_t>(CFDataGetLength(static_cast<CFDataRef>(out))));
    CFRelease(out);
    return s;
  }
  fs::path store() const { return home_.path / "Library/Keychains/login.keychain.json"; }

  base::TempDir home_{"zr-keychain"};
  std::vector<CFTypeRef> owned_;
};

TEST_F(Keychain, ItemsAreAddedFoundUpdatedAndDeleted) {
  OSStatus st = 0;
  EXPECT_EQ(read("svc", "acct", &st), "<none>");
  EXPECT_EQ(st, errSecItemNotFound);
  EXPECT_EQ(SecItemUpdate(query("svc", "acct"), query("x", "y", {{kSecValueData, data("v")}})), errSecItemNotFound);
  EXPECT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("one")}, {kSecAttrLabel, str("svc")}}), nullptr),
            errSecSuccess);
  EXPECT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("two")}}), nullptr), errSecDuplicateItem);
  EXPECT_EQ(SecItemAdd(query("svc", "other", {{kSecValueData, data("")}}), nullptr), errSecSuccess);
  EXPECT_EQ(read("svc", "acct"), "one");
  EXPECT_EQ(read("svc", "other", &st), "");  // present and empty
  EXPECT_EQ(st, errSecSuccess);

  const void* k[] = {kSecValueData};
  const void* v[] = {data(std::string("t\0w", 3))};
  auto change = static_cast<CFDictionaryRef>(
      own(CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
  EXPECT_EQ(SecItemUpdate(query("svc", "acct"), change), errSecSuccess);
  EXPECT_EQ(read("svc", "acct"), std::string("t\0w", 3));
  char label[16];
  EXPECT_EQ(zrsec_item_label("svc", "acct", label, sizeof label), 3);
  EXPECT_STREQ(label, "svc");  // the update kept it
  EXPECT_EQ(zrsec_item_count(), 2);

  EXPECT_EQ(SecItemDelete(query("svc", "acct")), errSecSuccess);
  EXPECT_EQ(SecItemDelete(query("svc", "acct")), errSecItemNotFound);
  EXPECT_EQ(zrsec_item_label("svc", "acct", label, sizeof label), -1);
  EXPECT_EQ(zrsec_item_count(), 1);
}

TEST_F(Keychain, StoreIsPrivateAndReplacedWhole) {
  ASSERT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("hunter2")}}), nullptr), errSecSuccess);
  struct stat st;
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Replaced whole: nothing but the store and its lock is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store().parent_path())) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"login.keychain.json", "login.keychain.lock"}));

  // A folder someone loosened is tightened again.
  fs::permissions(store().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(read("svc", "acct"), "hunter2");
  ASSERT_EQ(::stat(store().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Keychain, AnotherProcessSeesWhatOneStored) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const void* k[] = {kSecClass, kSecAttrService, kSecAttrAccount, kSecValueData};
    const std::string v = "from the child";
    const void* vals[] = {kSecClassGenericPassword, cf::MakeString("svc"), cf::MakeString("acct"),
                          CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(v.data()), v.size())};
    CFDictionaryRef q = CFDictionaryCreate(nullptr, k, vals, 4, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    ::_exit(SecItemAdd(q, nullptr) == errSecSuccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read("svc", "acct"), "from the child");
}

// Another process that holds the store's lock (hung, or stopped in a debugger) makes
// every call answer "not available" after a bounded wait instead of waiting with it;
// once it lets go, the item is there again.
TEST_F(Keychain, ALockHeldElsewhereMakesTheKeychainNotAvailable) {
  ASSERT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr), errSecSuccess);
  const long holder = zrsec_hold_lock();
  ASSERT_GT(holder, 0);
  OSStatus st = 0;
  EXPECT_EQ(read("svc", "acct", &st), "<none>");
  EXPECT_EQ(st, errSecNotAvailable);
  EXPECT_EQ(SecItemAdd(query("svc", "other", {{kSecValueData, data("w")}}), nullptr), errSecNotAvailable);
  ::kill(static_cast<pid_t>(holder), SIGKILL);
  ASSERT_EQ(::waitpid(static_cast<pid_t>(holder), nullptr, 0), holder);
  EXPECT_EQ(read("svc", "acct"), "v");
  EXPECT_EQ(read("svc", "other", &st), "<none>");
  EXPECT_EQ(st, errSecItemNotFound);
}

TEST_F(Keychain, DamagedStoreIsReportedAndKept) {
  fs::create_directories(store().parent_path());
  { std::ofstream(store()) << "{not json"; }
  OSStatus st = 0;
  read("svc", "acct", &st);
  EXPECT_EQ(st, errSecDecode);
  EXPECT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr), errSecDecode);
  std::ifstream in(store());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

// The store or its lock replaced by something that is no regular file: every call
// ends at once, failing, and leaves it as it is.
TEST_F(Keychain, WhatIsNoRegularFileFailsAtOnceAndIsKept) {
  namespace hf = base::hostilefiletest;
  const struct {
    const char* name;
    fs::path path;
    OSStatus status;
  } files[] = {
      {"store", store(), errSecIO},
      {"lock", store().parent_path() / "login.keychain.lock", errSecNotAvailable},
  };
  for (const auto& f : files) {
    for (hf::Kind kind : hf::kKinds) {
      SCOPED_TRACE(std::string(f.name) + " as " + std::string(hf::Name(kind)));
      fs::remove_all(home_.path / "Library");
      fs::create_directories(store().parent_path());
      fs::permissions(store().parent_path(), fs::perms::owner_all);
      hf::Make(kind, f.path.string());
      OSStatus read_st = 0, add_st = 0;
      ASSERT_TRUE(hf::EndsPromptly(
          [&] {
            read("svc", "acct", &read_st);
            add_st = SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr);
          },
          {f.path.string()}));
      EXPECT_EQ(read_st, f.status);
      EXPECT_EQ(add_st, f.status);
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(f.path)));
    }
  }
}

// A link to a file outside, or a second name of one, left at any file of the store,
// is never followed: the file keeps its bytes and mode. At the store or its lock the
// call fails (a second name at the store is read, and is no store); at the name an
// earlier writer used for its temporary file the store is written all the same,
// private, and the link is left as it is (no writer uses that name).
TEST_F(Keychain, NoLinkInTheFolderLeadsOutside) {
  const struct {
    const char* name;
    const char* file;  // in the store's folder
    bool second;       // a second name (a hard link) rather than a symbolic link
    OSStatus status;
  } cases[] = {
      {"the store", "login.keychain.json", false, errSecIO},
      {"the lock", "login.keychain.lock", false, errSecNotAvailable},
      {"the temporary file", "login.keychain.json.tmp", false, errSecSuccess},
      {"a second name at the store", "login.keychain.json", true, errSecDecode},
      {"a second name at the lock", "login.keychain.lock", true, errSecNotAvailable},
      {"a second name at the temporary file", "login.keychain.json.tmp", true, errSecSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path / "Library");
    fs::create_directories(store().parent_path());
    fs::permissions(store().parent_path(), fs::perms::owner_all);
    // Beside the store's folder, on its file system, so that a second name can be made.
    const fs::path elsewhere = home_.path / "Library" / "elsewhere";
    fs::create_directories(elsewhere);
    const base::outsidetest::Outside outside((elsewhere / ".bashrc").string());
    const std::string at = (store().parent_path() / c.file).string();
    if (c.second) fs::create_hard_link(outside.path, at);
    else outside.LinkFrom(at);
    EXPECT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr), c.status);
    EXPECT_TRUE(outside.Unchanged());
    if (c.status == errSecSuccess) {
      EXPECT_EQ(read("svc", "acct"), "v");
      EXPECT_FALSE(base::outsidetest::IsLink(store().string()));
      EXPECT_EQ(base::outsidetest::ModeOf(store().string()), 0600u);
      EXPECT_EQ(fs::exists(fs::symlink_status(store().string() + ".tmp")), std::string(c.file).ends_with(".tmp"));
    }
  }
  // A store someone made readable to others is private again after a change.
  fs::permissions(store(), fs::perms(0644));
  EXPECT_EQ(SecItemAdd(query("svc", "two", {{kSecValueData, data("w")}}), nullptr), errSecSuccess);
  EXPECT_EQ(base::outsidetest::ModeOf(store().string()), 0600u);
}

// Whatever stands at the name beside the store that an earlier writer used for its
// temporary file (a folder, which cannot be removed; a FIFO; a socket; a file a
// writer left), every save still works, and it is left as it is.
TEST_F(Keychain, AnythingAtAnEarlierWritersTemporaryNameLeavesSavesWorking) {
  namespace hf = base::hostilefiletest;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a folder holding a file",
       [](const fs::path& at) {
         fs::create_directory(at);
         std::ofstream(at / "kept") << "x";
       }},
      {"a FIFO", [](const fs::path& at) { hf::Make(hf::Kind::Fifo, at.string()); }},
      {"a socket", [](const fs::path& at) { hf::Make(hf::Kind::Socket, at.string()); }},
      {"a file an earlier writer left", [](const fs::path& at) { std::ofstream(at) << R"({"items":[)"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path / "Library");
    fs::create_directories(store().parent_path());
    fs::permissions(store().parent_path(), fs::perms::owner_all);
    const fs::path at = store().string() + ".tmp";
    c.plant(at);
    const fs::file_type planted = fs::symlink_status(at).type();
    ASSERT_TRUE(hf::EndsPromptly(
        [&] {
          EXPECT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("one")}}), nullptr), errSecSuccess);
          EXPECT_EQ(SecItemUpdate(query("svc", "acct"), query("svc", "acct", {{kSecValueData, data("two")}})),
                    errSecSuccess);
        },
        {at.string()}));
    EXPECT_EQ(read("svc", "acct"), "two");
    EXPECT_EQ(fs::symlink_status(at).type(), planted);
  }
}

// A save cut short leaves its temporary file, the secrets in it, beside the store: the
// next process's first call clears it, but never a save going on in another process.
TEST_F(Keychain, WhatSavesCutShortLeftIsClearedButNoLiveSave) {
  cftest::ExpectLeftoversCleared({
      .name = "keychain",
      .folder = "Library/Keychains",
      .file = "login.keychain.json",
      .begin = [](const fs::path& home) { ::setenv("HOME", home.c_str(), 1); },
      .write = [&](const char* who) { return SecItemAdd(query("svc", who, {{kSecValueData, data(who)}}), nullptr) == errSecSuccess; },
      .has = [&](const char* who) { return read("svc", who) == who; },
      .whileWrite =
          [](void (*stop)()) {
            static void (*stopping)() = nullptr;
            stopping = stop;
            zrsec_while_store_write([] { stopping(); });
          },
      .waitsForOthers = true,
  });
}

// The store's folder, and the library folder holding it, held to the ones the store
// was read in (see base/heldfoldertest.hpp); a folder made anew is private, and a
// link at the store's own folder is refused from the first call on.
TEST_F(Keychain, TheStoresFolderIsHeldToTheOneReadIn) {
  namespace hft = base::heldfoldertest;
  int n = 0;
  fs::path keychains;
  for (const char* moved : {"Library/Keychains", "Library"}) {
    hft::ExpectSavesHeld({
        .name = moved,
        .begin =
            [&](const fs::path& home) {
              ::setenv("HOME", home.c_str(), 1);
              keychains = home / "Library/Keychains";
              return hft::Place{(home / moved).string(), (keychains / "login.keychain.json").string()};
            },
        .good = R"({"items":[{"class":"genp","service":"svc","account":"first","data":"76"}]})",
        .load = [&] { (void)read("svc", "first"); },
        .save =
            [&] {
              const std::string account = "added" + std::to_string(n++);
              const OSStatus st = SecItemAdd(query("svc", account.c_str(), {{kSecValueData, data("w")}}), nullptr);
              if (st != errSecSuccess) {
                EXPECT_EQ(st, errSecNotAvailable);
                return;
              }
              EXPECT_EQ(base::outsidetest::ModeOf(keychains.string()), 0700u);
            },
        // The store's own folder is never taken through a link.
        .followsLink = moved != std::string_view("Library/Keychains"),
    });
  }
}

// A folder on the way to the store's folder swapped for a link to a folder outside
// after the first write (see standin/CoreFoundation/swappedlevelstest.hpp): nothing
// lands there.
TEST_F(Keychain, NoWriteLandsWhereALinkPutOnTheWayLeads) {
  int n = 0;
  cftest::ExpectNoWriteLandsOutside({
      .name = "keychain",
      .folder = "Library/Keychains",
      .begin = [](const fs::path& home) { ::setenv("HOME", home.c_str(), 1); },
      .write =
          [&] {
            const std::string account = "added" + std::to_string(n++);
            return SecItemAdd(query("svc", account.c_str(), {{kSecValueData, data("w")}}), nullptr) == errSecSuccess;
          },
  });
}

// The store and its lock against every hostile kind, read and then added to, the
// kind there before the read or put there between the two: nothing blocks, nothing
// reads past the store's bound, nothing outside changes. The row is the row of
// docs/files.md that names this file.
// The most bytes of the store a call reads (Security.h).
constexpr std::size_t kStoreBound = 64 << 20;

constexpr const char* kKeychainRow = "~/Library/Keychains/login.keychain.json`, `.lock";
TEST_F(Keychain, EveryHostileKindAtTheStoreOrItsLock) {
  namespace hf = base::hostilefiletest;
  const struct {
    fs::path path;
    const char* good;  // what the stand-in keeps there
  } files[] = {{store(), R"({"items":[]})"}, {store().parent_path() / "login.keychain.lock", ""}};
  for (const auto& f : files) {
    for (hf::Kind kind : hf::kAllKinds) {
      for (hf::Moment moment : hf::kMoments) {
        SCOPED_TRACE(f.path.filename().string() + " as " + std::string(hf::Name(kind)) + ", " +
                     std::string(hf::Name(moment)));
        fs::remove_all(home_.path / "Library");
        fs::create_directories(store().parent_path());
        fs::permissions(store().parent_path(), fs::perms::owner_all);
        if (moment == hf::Moment::AfterLoad) std::ofstream(f.path) << f.good;
        hf::Planted planted(kind, f.path.string(), kStoreBound, moment, f.good);
        for (const std::string& p : planted.Meet(
                 [&] {
                   OSStatus st = 0;
                   read("svc", "acct", &st);
                 },
                 [&] { (void)SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr); }, kKeychainRow))
          ADD_FAILURE() << p;
      }
    }
  }
}

// A change that would make the store longer than a call reads is refused, and the
// store stays as it was, every item in it readable.
TEST_F(Keychain, AStoreLongerThanItsReaderTakesIsNotWritten) {
  ASSERT_EQ(SecItemAdd(query("svc", "kept", {{kSecValueData, data("v")}}), nullptr), errSecSuccess);
  std::ifstream in(store());
  const std::string before(std::istreambuf_iterator<char>(in), {});
  const std::string big(kStoreBound / 2, 'x');  // written as twice as many hex digits
  EXPECT_EQ(SecItemAdd(query("svc", "big", {{kSecValueData, data(big)}}), nullptr), errSecDataTooLarge);
  std::ifstream again(store());
  const std::string after(std::istreambuf_iterator<char>(again), {});
  EXPECT_TRUE(after == before) << "the store now holds " << after.size() << " bytes";
  EXPECT_EQ(read("svc", "kept"), "v");
  EXPECT_EQ(base::outsidetest::NamesIn(store().parent_path().string()), "login.keychain.json login.keychain.lock");
  CFStringRef message = SecCopyErrorMessageString(errSecDataTooLarge, nullptr);
  EXPECT_NE(message, nullptr);
  if (message) CFRelease(message);
}

TEST(KeychainFiles, TheTableHoldsTheRowTheMapGivesIt) {
  namespace hf = base::hostilefiletest;
  EXPECT_EQ(hf::MapRowsOf(ZR_SOURCE_DIR, "standin/Security/keychain_test.cpp"), std::set<std::string>{kKeychainRow});
}

TEST_F(Keychain, ScriptedAnswers) {
  ASSERT_EQ(SecItemAdd(query("svc", "acct", {{kSecValueData, data("v")}}), nullptr), errSecSuccess);
  zrsec_fail_next("copy", errSecAuthFailed);
  OSStatus st = 0;
  EXPECT_EQ(read("svc", "acct", &st), "<none>");
  EXPECT_EQ(st, errSecAuthFailed);
  EXPECT_EQ(read("svc", "acct"), "v");  // only the next call

  zrsec_drop_next_result();
  EXPECT_EQ(read("svc", "acct", &st), "<none>");
  EXPECT_EQ(st, errSecSuccess);

  zrsec_insert_before_next_add("svc", "raced", "theirs", 6);
  EXPECT_EQ(SecItemAdd(query("svc", "raced", {{kSecValueData, data("mine")}}), nullptr), errSecDuplicateItem);
  EXPECT_EQ(read("svc", "raced"), "theirs");
}

TEST_F(Keychain, QueriesOutsideGenericPasswordsAreRefused) {
  const void* k[] = {kSecAttrService};
  const void* v[] = {str("svc")};
  auto noClass = static_cast<CFDictionaryRef>(
      own(CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
  EXPECT_EQ(SecItemDelete(noClass), errSecParam);
  const void* k2[] = {kSecClass};
  const void* v2[] = {str("inet")};
  auto internet = static_cast<CFDictionaryRef>(
      own(CFDictionaryCreate(nullptr, k2, v2, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
  EXPECT_EQ(SecItemDelete(internet), errSecUnimplemented);
}

TEST(KeychainMessages, KnownStatusesHaveText) {
  struct Case {
    OSStatus status;
    const char* text;
  };
  for (const Case& c : {Case{errSecAuthFailed, "The user name or passphrase you entered is not correct."},
                        Case{errSecItemNotFound, "The specified item could not be found in the keychain."},
                        Case{-12345, nullptr}}) {
    CFStringRef s = SecCopyErrorMessageString(c.status, nullptr);
    if (!c.text) {
      EXPECT_EQ(s, nullptr) << c.status;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.status;
    EXPECT_EQ(cf::Text(s), c.text);
    CFRelease(s);
  }
}

}  // namespace
