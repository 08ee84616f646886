#include "internal/platform/native.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/folders.hpp"
#include "standin/ondevice/script.hpp"

namespace zp = zindrel::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The process id keeps test processes running side by side from sharing a script.
std::string ScriptPath() {
  return (fs::temp_directory_path() / ("platform_native_script_" + std::to_string(getpid()) + ".json")).string();
}

// The real library's on-device stand-ins read their script from a file named
// before any of their threads exists; tests rewrite the file in one step.
class ScriptEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("ZR_ONDEVICE_SCRIPT", ScriptPath().c_str(), 1); }
  // fs::remove only returns false for a file that does not exist, so a run that wrote no script
  // ends without an error.
  void TearDown() override { fs::remove(ScriptPath()); }
};
// Registered during static initialisation, which is before the tests run. GoogleTest owns the
// object and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

void WriteScript(const json& overrides) { standin::WriteScript(ScriptPath(), overrides); }

// The scripted library's controls, reached through its own handle (the client's
// opening of the same file shares it).
struct Fake {
  void (*reset)();
  // Appends one poll answer (state, text) for a Kind. The tests count on the last answer repeating
  // and on every job of that kind playing the plan from its beginning.
  void (*plan)(int, std::int32_t, const char*);
  void (*setModelStatus)(std::int32_t);
  int (*starts)(int);
  int (*releases)();
  int (*live)();
  int (*modelStatusCalls)();
  char* (*lastArgs)();

  // The library hands over a malloc'ed string, so it is copied and then freed here. Arguments are
  // joined with "|", as in "en|ja|hello".
  std::string LastArgs() const {
    char* p = lastArgs();
    std::string s = p;
    std::free(p);
    return s;
  }
  // Adds up the three values of Kind; a new kind has to be added here or the comparison with
  // releases() goes wrong.
  int TotalStarts() const { return starts(0) + starts(1) + starts(2); }
};

// Returns through a parameter because ASSERT_NE can be used only in functions that return void.
template <typename T>
void BindFake(void* h, T& out, const char* name) {
  out = reinterpret_cast<T>(dlsym(h, name));
  ASSERT_NE(out, nullptr) << name;
}

enum Kind { kModel = 0, kPair = 1, kTranslate = 2 };

class NativeClientTest : public ::testing::Test {
 protected:
  fs::path dir;
  // Stands still unless Advance moves it, so cached answers do not age however long a test takes.
  // clockMu is needed because client threads may read it while the test changes it.
  Clock::time_point now = Clock::now();
  std::mutex clockMu;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("zr_native_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, which would otherwise
    // make create_symlink in Install throw.
    fs::remove_all(dir);
    fs::create_directories(dir);
    zp::SetResourceDir(dir.string());
    // Without this reset the client would go on using the library and the cached answers of the
    // test before.
    zp::resetNativeForTest([this] {
      std::lock_guard lock(clockMu);
      return now;
    });
  }
  void TearDown() override {
    // The clock installed by SetUp captures this fixture, so it must be dropped before the fixture
    // is destroyed.
    zp::resetNativeForTest();
    fs::remove_all(dir);
  }

  void Advance(Clock::duration d) {
    std::lock_guard lock(clockMu);
    now += d;
  }

  // Puts lib into the library folder as libzrnative.so.
  void Install(const char* lib) {
    // libDir prefers this folder over the resource folder itself. Install works once per test,
    // since create_symlink throws when the link already exists.
    fs::create_directories(dir / "linux-amd64");
    fs::create_symlink(lib, dir / "linux-amd64" / "libzrnative.so");
  }

  Fake InstallFake() {
    Install(ZR_TEST_NATIVE_LIB);
    // The handle is not closed, so the control functions stay callable for the whole test.
    void* h = dlopen(ZR_TEST_NATIVE_LIB, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    Fake f{};
    BindFake(h, f.reset, "zrtest_reset");
    BindFake(h, f.plan, "zrtest_plan");
    BindFake(h, f.setModelStatus, "zrtest_set_model_status");
    BindFake(h, f.starts, "zrtest_starts");
    BindFake(h, f.releases, "zrtest_releases");
    BindFake(h, f.live, "zrtest_live");
    BindFake(h, f.modelStatusCalls, "zrtest_model_status_calls");
    BindFake(h, f.lastArgs, "zrtest_last_args");
    // The library stays loaded between tests, so the plans and counters of the previous one would
    // otherwise still be there.
    f.reset();
    return f;
  }
};

struct Streamed {
  std::vector<std::string> deltas;
  base::Status status;
};

// The fixed instructions and the limit 77 make the recorded arguments predictable. Each delta is
// copied because the view points into a snapshot that is gone after the callback.
Streamed Stream(const base::Context& ctx, std::string_view prompt = "p") {
  Streamed out;
  out.status = zp::SystemModelStream(ctx, "指示", prompt, 77,
                                     [&](std::string_view d) { out.deltas.emplace_back(d); });
  return out;
}

// The second round runs with the fake installed and must still see every answer of the first,
// which shows that the failed opening is remembered.
TEST_F(NativeClientTest, MissingLibraryAnswersUnavailableWithoutRetrying) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(zp::loadNative());
    EXPECT_EQ(zp::SystemModelStatus(), zp::kModelLibraryMissing);
    EXPECT_EQ(zp::SystemModelStatus().Text(), "缺少原生组件，请重新安装 Zindrel");
    EXPECT_EQ(zp::SystemTranslateStatus("en", "zh-Hans"), zp::kTranslateUnavailable);
    auto t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "zh-Hans");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "缺少原生组件，请重新安装 Zindrel");
    Streamed s = Stream(base::Context::Background());
    ASSERT_FALSE(s.status);
    EXPECT_EQ(s.status.error().Message(), "缺少原生组件，请重新安装 Zindrel");
    EXPECT_TRUE(s.deltas.empty());
    // Installing the library later changes nothing in this process.
    if (round == 0) Install(ZR_TEST_NATIVE_LIB);
  }
}

TEST(NativeFolders, LibraryFolderPrefersProcessorThenSystemThenResources) {
  const fs::path dir = fs::temp_directory_path() / ("zr_folders_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  zp::SetResourceDir(dir.string());
  EXPECT_EQ(zp::libDir(), dir.string());
  EXPECT_EQ(zp::modelDir(), (dir / "ocr").string());
  std::ofstream(dir / "linux") << "";  // any kind of entry counts
  EXPECT_EQ(zp::libDir(), (dir / "linux").string());
  // The link points to nothing, yet its folder must win over "linux": the lookup may not follow
  // links when it asks whether an entry exists.
  fs::create_symlink(dir / "nowhere", dir / "linux-amd64");
  EXPECT_EQ(zp::libDir(), (dir / "linux-amd64").string());
  fs::remove_all(dir);
  zp::SetResourceDir("");
  EXPECT_EQ(zp::libDir(), "");
  EXPECT_EQ(zp::modelDir(), "");
}

TEST_F(NativeClientTest, NothingIsOpenedWithoutAResourcesFolder) {
  // A library planted in the working folder's "resources" must not be picked up.
  fs::create_directories(dir / "resources" / "linux-amd64");
  fs::create_symlink(ZR_TEST_NATIVE_LIB, dir / "resources" / "linux-amd64" / "libzrnative.so");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  zp::SetResourceDir("");
  auto st = zp::loadNative();
  // Put back before the assertion, which would leave the function on failure and let later tests
  // run in a folder that TearDown deletes.
  fs::current_path(cwd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), zp::kNoResourceDir);
  EXPECT_EQ(zp::SystemModelStatus(), zp::kModelLibraryMissing);
}

TEST_F(NativeClientTest, StreamDeliversOnlyTextThatExtendsWhatWasSent) {
  struct Step {
    std::int32_t state;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> deltas;
    const char* error;  // null: success
  };
  // In "empty start" the two empty texts equal runJob's initial empty text and cause no delta. In
  // "lost job" the state -1 falls into runJob's default branch, while the "A" delivered before it
  // stays delivered.
  const std::vector<Case> cases = {
      {"growing", {{0, "A"}, {0, "AB"}, {1, "ABC"}}, {"A", "B", "C"}, nullptr},
      {"rewrite passed over", {{0, "AB"}, {0, "AX"}, {1, "ABC"}}, {"AB", "C"}, nullptr},
      {"equal snapshots", {{0, "A"}, {0, "A"}, {1, "AB"}}, {"A", "B"}, nullptr},
      {"empty start", {{0, ""}, {0, ""}, {1, "xyz"}}, {"xyz"}, nullptr},
      {"failed", {{0, "A"}, {2, "系统模型拒绝回答"}}, {"A"}, "系统模型拒绝回答"},
      {"lost job", {{0, "A"}, {-1, ""}}, {"A"}, "系统任务丢失"},
  };
  Fake f = InstallFake();
  for (const Case& c : cases) {
    f.reset();
    for (const Step& s : c.steps) f.plan(kModel, s.state, s.text);
    Streamed got = Stream(base::Context::Background(), c.name);
    EXPECT_EQ(got.deltas, c.deltas) << c.name;
    if (c.error) {
      ASSERT_FALSE(got.status) << c.name;
      EXPECT_EQ(got.status.error().Message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(got.status) << c.name;
    }
    // The case name serves as prompt, so "growing" is recorded as "指示|growing|77", which proves
    // the order of the arguments as well as their values.
    EXPECT_EQ(f.LastArgs(), std::string("指示|") + c.name + "|77");
    EXPECT_EQ(f.starts(kModel), 1) << c.name;
    // Counts are per case because of the reset above; the failed and the lost job must be released
    // exactly once too.
    EXPECT_EQ(f.releases(), 1) << c.name;
    EXPECT_EQ(f.live(), 0) << c.name;
  }
}

TEST_F(NativeClientTest, CancelledContextEndsTheWaitAndReleasesTheJob) {
  Fake f = InstallFake();
  f.plan(kModel, 0, "A");  // runs for ever
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // cancel comes from a structured binding; the init-capture gives the lambda a plain reference to
  // it.
  std::thread canceller([&, &cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  Streamed got = Stream(ctx);
  // Joined before any ASSERT can return, since destroying a joinable std::thread terminates the
  // process.
  canceller.join();
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().Is(base::ErrCanceled));
  // The job is polled several times during the 100 ms, but its unchanged text is delivered once.
  EXPECT_EQ(got.deltas, std::vector<std::string>{"A"});
  EXPECT_EQ(f.releases(), 1);
  EXPECT_EQ(f.live(), 0);
}

TEST_F(NativeClientTest, ModelStatusIsAskedAtMostOnceASecond) {
  Fake f = InstallFake();
  f.setModelStatus(3);
  EXPECT_EQ(zp::SystemModelStatus(), 3);
  EXPECT_EQ(zp::SystemModelStatus().Text(), "系统模型正在下载，稍后再试");
  f.setModelStatus(0);
  // At 900 ms the old answer 3 is still served although the library now says 0; the later step of
  // 200 ms brings its age to 1.1 s and causes the second call.
  Advance(900ms);
  EXPECT_EQ(zp::SystemModelStatus(), 3);
  EXPECT_EQ(f.modelStatusCalls(), 1);
  // A stream refuses at once with the cached status's text.
  Streamed s = Stream(base::Context::Background());
  ASSERT_FALSE(s.status);
  EXPECT_EQ(s.status.error().Message(), "系统模型正在下载，稍后再试");
  EXPECT_EQ(f.starts(kModel), 0);
  Advance(200ms);
  EXPECT_EQ(zp::SystemModelStatus(), 0);
  EXPECT_EQ(f.modelStatusCalls(), 2);
  // Values the table does not name read as unavailable.
  for (std::int64_t v : {std::int64_t{4}, std::int64_t{7}, std::int64_t{-1}, std::int64_t{1} << 40})
    EXPECT_EQ(zp::ModelStatus(v).Text(), "系统模型暂时不可用") << v;
}

TEST_F(NativeClientTest, PairStatusIsCachedForThirtySecondsAndGatesTranslation) {
  Fake f = InstallFake();
  f.plan(kPair, 1, "1");
  auto t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "ja");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "系统翻译还没有下载这对语言的语言包");
  EXPECT_EQ(f.starts(kTranslate), 0);
  EXPECT_EQ(f.LastArgs(), "en|ja");
  // The age is now 29 s, inside the 30 s limit. The 2 s added further down make it 31 s, so the
  // pair is asked about again.
  Advance(29s);
  EXPECT_EQ(zp::SystemTranslateStatus("en", "ja"), zp::kTranslateNotDownloaded);
  EXPECT_EQ(f.starts(kPair), 1);

  // Clears the fake's plans and counters only; the client's cached answer survives and has to
  // expire by the clock.
  f.reset();
  f.plan(kPair, 1, "0");
  f.plan(kTranslate, 0, "你");
  f.plan(kTranslate, 1, "你好");
  Advance(2s);  // the "ja" answer has expired
  t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "ja");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, "你好");
  EXPECT_EQ(f.LastArgs(), "en|ja|hello");
  EXPECT_EQ(f.starts(kPair), 1);

  f.reset();
  f.plan(kPair, 1, "no such answer");
  t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "xx");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "系统翻译不支持这对语言");
  // The one release belongs to the pair question: an unsupported pair starts no translation.
  EXPECT_EQ(f.releases(), 1);
  EXPECT_EQ(f.live(), 0);
}

TEST_F(NativeClientTest, FailedOrSlowPairQuestionsAreNotCached) {
  Fake f = InstallFake();
  f.plan(kPair, 0, "");  // never finishes
  // Measured with the real clock, as the question's time limit does not follow the fixture's
  // clock; this test therefore takes at least two seconds.
  const auto start = Clock::now();
  EXPECT_EQ(zp::SystemTranslateStatus("en", "de"), zp::kTranslateUnavailable);
  EXPECT_GE(Clock::now() - start, 2s);
  EXPECT_EQ(f.live(), 0);

  f.reset();
  f.plan(kPair, 2, "boom");
  EXPECT_EQ(zp::SystemTranslateStatus("en", "de"), zp::kTranslateUnavailable);
  f.reset();
  f.plan(kPair, 1, "0");
  EXPECT_EQ(zp::SystemTranslateStatus("en", "de"), zp::kTranslateReady);
  EXPECT_EQ(zp::SystemTranslateStatus("en", "de"), zp::kTranslateReady);
  // Two calls but one start: the successful answer is cached, where the timeout and the "boom"
  // failure before it were not.
  EXPECT_EQ(f.starts(kPair), 1);
}

TEST_F(NativeClientTest, EveryJobIsReleasedUnderConcurrentUse) {
  Fake f = InstallFake();
  f.plan(kModel, 0, "A");
  f.plan(kModel, 1, "AB");
  f.plan(kPair, 1, "0");
  f.plan(kTranslate, 1, "done");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 4; ++k) {
        if (!Stream(base::Context::Background()).status) ++failures;
        if (!zp::SystemTranslate(base::Context::Background(), "x", "en", "fr")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Six threads with four rounds each make 24 jobs of either kind. The number of pair questions is
  // not fixed, between 1 and 6, because threads may ask before the first answer is cached;
  // releases are therefore compared with the total.
  EXPECT_EQ(f.starts(kModel), 24);
  EXPECT_EQ(f.starts(kTranslate), 24);
  EXPECT_EQ(f.releases(), f.TotalStarts());
  EXPECT_EQ(f.live(), 0);
}

// The real library over its scripted on-device stand-ins.
TEST_F(NativeClientTest, RealLibraryStreamsTranslatesAndReportsFailures) {
  Install(ZR_NATIVE_LIB);
  ASSERT_TRUE(zp::loadNative()) << zp::loadNative().error().Message();
  WriteScript({{"model", {{"availability", "deviceNotEligible"}}}});
  EXPECT_EQ(zp::SystemModelStatus(), 1);
  // Makes the cached "not eligible" answer expire; without it the new script would not be noticed
  // and streaming would be refused.
  Advance(2s);
  WriteScript({{"model",
                {{"streams",
                  {{"abc", {{"snapshots", {"A", "AB", "ABC"}}, {"delay_ms", 40}}},
                   {"no", {{"snapshots", {"x"}}, {"error", {{"kind", "generation"}, {"case", "refusal"}}}}}}}}},
               {"translation", {{"pairs", {{"en>zh-Hans", "installed"}, {"en>ja", "supported"}}}}}});
  EXPECT_EQ(zp::SystemModelStatus(), 0);

  Streamed s = Stream(base::Context::Background(), "abc");
  ASSERT_TRUE(s.status) << s.status.error().Message();
  std::string joined;
  for (const auto& d : s.deltas) joined += d;
  // Only the joined text is certain: the snapshots come at the library's own pace, so one poll may
  // pick up two of them as a single delta.
  EXPECT_EQ(joined, "ABC");

  s = Stream(base::Context::Background(), "no");
  ASSERT_FALSE(s.status);
  EXPECT_EQ(s.status.error().Message(), "系统模型拒绝回答");

  auto t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "zh-Hans");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, "zh-Hans:hello");
  t = zp::SystemTranslate(base::Context::Background(), "hello", "en", "ja");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "系统翻译还没有下载这对语言的语言包");
}

}  // namespace
