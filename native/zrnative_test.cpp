// libzrnative is opened with dlopen and its functions bound by name, as the
// application does; the scripted on-device stand-ins sit underneath.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/hostilefiletest.hpp"
#include "standin/ondevice/script.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kOldSystem = "系统版本太低，需要 macOS 26 或更新";

template <typename Fn>
void BindTo(void* handle, Fn*& out, const char* name) {
  out = reinterpret_cast<Fn*>(dlsym(handle, name));
  if (!out) ADD_FAILURE() << "cannot bind " << name;
}

struct Native {
  int32_t (*model_status)() = nullptr;
  uint64_t (*model_start)(const char*, const char*, int32_t) = nullptr;
  uint64_t (*translate_status_start)(const char*, const char*) = nullptr;
  uint64_t (*translate_start)(const char*, const char*, const char*) = nullptr;
  int32_t (*poll)(uint64_t, char**) = nullptr;
  void (*free)(char*) = nullptr;
  void (*release)(uint64_t) = nullptr;
  // Stand-in counters, for seeing what reached the platform.
  int64_t (*fm_calls)() = nullptr;
  int32_t (*fm_live)() = nullptr;
  int64_t (*tr_calls)() = nullptr;
  int32_t (*tr_live)() = nullptr;
};

// Opened once; never closed, since released jobs may still be finishing.
const Native& Lib() {
  static const Native* lib = [] {
    auto* n = new Native;
    void* h = dlopen(ZR_NATIVE_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      ADD_FAILURE() << dlerror();
      return n;
    }
    BindTo(h, n->model_status, "zr_model_status");
    BindTo(h, n->model_start, "zr_model_start");
    BindTo(h, n->translate_status_start, "zr_translate_status_start");
    BindTo(h, n->translate_start, "zr_translate_start");
    BindTo(h, n->poll, "zr_poll");
    BindTo(h, n->free, "zr_free");
    BindTo(h, n->release, "zr_release");
    // The same files libzrnative falls back to, so the same loaded copies.
    std::string dir = std::getenv("ZR_STANDIN_DIR") ? std::getenv("ZR_STANDIN_DIR") : ZR_STANDIN_DIR;
    void* fm = dlopen((dir + "/libFoundationModels.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* tr = dlopen((dir + "/libTranslation.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!fm || !tr) {
      ADD_FAILURE() << "stand-ins missing in " << dir;
      return n;
    }
    BindTo(fm, n->fm_calls, "FMStandinCallCount");
    BindTo(fm, n->fm_live, "FMStandinLiveStreams");
    BindTo(tr, n->tr_calls, "TRStandinCallCount");
    BindTo(tr, n->tr_live, "TRStandinLiveSessions");
    return n;
  }();
  return *lib;
}

std::string ScriptPath() {
  return (std::filesystem::temp_directory_path() / ("zrnative_script_" + std::to_string(getpid()) + ".json")).string();
}

// The script is named once, before any job thread exists; tests only rewrite the file.
class ScriptEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZR_ONDEVICE_SCRIPT", ScriptPath().c_str(), 1);
    Lib();
  }
  void TearDown() override { std::filesystem::remove(ScriptPath()); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

void WriteScript(const json& overrides) { standin::WriteScript(ScriptPath(), overrides); }

// Set once a test that starts jobs has run in this process.
bool g_jobs_started = false;

struct Polled {
  int32_t state;
  std::string text;
};

// Waits until cond holds, for at most 10 s.
template <typename Cond>
bool Eventually(Cond cond) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class NativeTest : public ::testing::Test {
 protected:
  const Native& n = Lib();

  void SetUp() override {
    g_jobs_started = true;
    Script({});
  }

  void TearDown() override {
    // Leave no task of this test running into the next one.
    EXPECT_TRUE(Eventually([&] { return n.fm_live() == 0 && n.tr_live() == 0; }));
  }

  static void Script(const json& overrides) { WriteScript(overrides); }

  Polled Poll(uint64_t id) {
    char* p = nullptr;
    int32_t s = n.poll(id, &p);
    Polled out{s, p ? p : ""};
    n.free(p);
    return out;
  }

  // Polls until the job is no longer running, then releases it.
  Polled Finish(uint64_t id) {
    Polled last{};
    EXPECT_TRUE(Eventually([&] {
      last = Poll(id);
      return last.state != 0;
    })) << "job "
        << id << " still running";
    n.release(id);
    return last;
  }
};

TEST_F(NativeTest, IdsCountUpAndUnknownIdsAreLeftAlone) {
  uint64_t a = n.translate_status_start("en", "zh-Hans");
  uint64_t b = n.model_start("", "x", 10);
  uint64_t c = n.translate_start("en", "ja", "");
  EXPECT_GE(a, 1u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);

  char sentinel = 0;
  for (uint64_t id : {uint64_t{0}, c + 1, c + 1000}) {
    char* p = &sentinel;
    EXPECT_EQ(n.poll(id, &p), -1) << id;
    EXPECT_EQ(p, &sentinel);
  }

  Finish(a);
  char* p = &sentinel;
  EXPECT_EQ(n.poll(a, &p), -1);
  EXPECT_EQ(p, &sentinel);
  n.release(a);  // a second release does nothing
  EXPECT_EQ(n.poll(a, &p), -1);
  EXPECT_NE(Poll(b).state, -1);
  Finish(b);
  Finish(c);
  n.free(nullptr);
}

TEST(NativeFirstJob, FirstIdOfTheProcessIsOne) {
  // Only meaningful for the first job of the process (ctest runs each test alone).
  if (g_jobs_started) GTEST_SKIP() << "other tests started jobs in this process";
  const Native& n = Lib();
  uint64_t id = n.translate_status_start("en", "ja");
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(Eventually([&] {
    char* p = nullptr;
    int32_t s = n.poll(id, &p);
    n.free(p);
    return s != 0;
  }));
  n.release(id);
}

TEST_F(NativeTest, ModelSnapshotsReplaceTheTextThenTheJobIsDone) {
  Script({{"model", {{"streams", {{"abc", {{"snapshots", {"A", "AB", "ABC"}}, {"delay_ms", 15}}}}}}}});
  uint64_t id = n.model_start("be brief", "abc", 100);
  std::vector<std::string> seen;
  Polled p{};
  ASSERT_TRUE(Eventually([&] {
    p = Poll(id);
    if (p.state == 0 && (seen.empty() || seen.back() != p.text)) seen.push_back(p.text);
    return p.state != 0;
  }));
  EXPECT_EQ(p.state, 1);
  EXPECT_EQ(p.text, "ABC");
  // While running, the text only ever moved forward through the snapshots.
  const std::vector<std::string> order = {"", "A", "AB", "ABC"};
  auto at = order.begin();
  for (const auto& t : seen) {
    at = std::find(at, order.end(), t);
    ASSERT_NE(at, order.end()) << "unexpected or out-of-order text " << t;
  }
  // A finished job keeps its outcome.
  Polled again = Poll(id);
  EXPECT_EQ(again.state, 1);
  EXPECT_EQ(again.text, "ABC");
  n.release(id);
}

TEST_F(NativeTest, ModelReceivesCopiedInputsAndFixedOptions) {
  Script({{"model",
           {{"streams",
             {{"*", {{"snapshots", {"{instructions}|{prompt}|{temperature}|{maximumResponseTokens}"}}}},
              {"silent", {{"snapshots", json::array()}}}}}}}});
  std::string instructions = "指示";
  std::string prompt = "bad \xff byte";
  uint64_t id = n.model_start(instructions.c_str(), prompt.c_str(), -5);
  instructions.assign("overwritten");  // the library keeps its own copies
  prompt.assign("overwritten");
  Polled p = Finish(id);
  EXPECT_EQ(p.state, 1);
  EXPECT_EQ(p.text, "指示|bad \xEF\xBF\xBD byte|0.3|-5");

  // A stream without any snapshot ends done with an empty text.
  Polled silent = Finish(n.model_start("", "silent", 1));
  EXPECT_EQ(silent.state, 1);
  EXPECT_EQ(silent.text, "");
}

TEST_F(NativeTest, ModelFailuresGiveTheirTexts) {
  struct Case {
    json error;
    std::string text;
  };
  auto gen = [](const char* c) { return json{{"kind", "generation"}, {"case", c}}; };
  const std::vector<Case> cases = {
      {gen("exceededContextWindowSize"), "文字太长，超出了系统模型能处理的长度"},
      {gen("assetsUnavailable"), "系统模型还没准备好（可能正在下载）"},
      {gen("guardrailViolation"), "内容触发了系统模型的安全限制"},
      {gen("unsupportedLanguageOrLocale"), "系统模型不支持这种语言"},
      {gen("rateLimited"), "系统模型正忙，请稍后再试"},
      {gen("concurrentRequests"), "系统模型正忙，请稍后再试"},
      {gen("refusal"), "系统模型拒绝回答"},
      {{{"kind", "cancellation"}}, "已取消"},
      {{{"kind", "generation"}, {"case", "decodingFailure"}, {"description", "could not decode"}}, "could not decode"},
      {{{"kind", "generation"}, {"case", "addedLater"}, {"description", "a new case"}}, "a new case"},
      {{{"kind", "other"}, {"description", "disk on fire"}}, "disk on fire"},
  };
  for (const auto& c : cases) {
    // Snapshots come first: the failure replaces the partial text.
    Script({{"model", {{"streams", {{"p", {{"snapshots", {"partial"}}, {"error", c.error}}}}}}}});
    Polled p = Finish(n.model_start("", "p", 50));
    EXPECT_EQ(p.state, 2) << c.error.dump();
    EXPECT_EQ(p.text, c.text) << c.error.dump();
  }
}

TEST_F(NativeTest, ModelStatusFollowsAvailability) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"available", 0},     {"deviceNotEligible", 1}, {"appleIntelligenceNotEnabled", 2},
      {"modelNotReady", 3}, {"addedLater", 4},
  };
  for (const auto& [availability, code] : cases) {
    Script({{"model", {{"availability", availability}}}});
    EXPECT_EQ(n.model_status(), code) << availability;
  }
}

// Whatever else stands where the script belongs (a FIFO with no writer, a link to a
// device, a socket, a folder) is no script: the stand-ins answer their defaults at
// once, never waiting on it or reading it without end.
TEST_F(NativeTest, ScriptOfAnotherKindIsNoScript) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind k : hf::kKinds) {
    std::filesystem::remove(ScriptPath());
    hf::Make(k, ScriptPath());
    int32_t status = -1;
    EXPECT_TRUE(hf::EndsPromptly([&] { status = n.model_status(); }, {ScriptPath()})) << hf::Name(k);
    EXPECT_EQ(status, 0) << hf::Name(k);
    std::filesystem::remove(ScriptPath());
  }
  Script({});
}

TEST_F(NativeTest, OlderSystemFinishesJobsAtOnceWithoutTouchingTheFrameworks) {
  // A version that cannot be read counts as older too.
  for (const char* version : {"15.2", "25.9.1", "unknown"}) {
    Script({{"os_version", version}});
    int64_t fm_before = n.fm_calls(), tr_before = n.tr_calls();
    EXPECT_EQ(n.model_status(), 5) << version;

    uint64_t model = n.model_start("i", "p", 10);
    uint64_t status = n.translate_status_start("en", "zh-Hans");
    uint64_t translate = n.translate_start("en", "zh-Hans", "hello");
    Polled m = Poll(model), s = Poll(status), t = Poll(translate);
    EXPECT_EQ(m.state, 2);
    EXPECT_EQ(m.text, kOldSystem);
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.text, "2");
    EXPECT_EQ(t.state, 2);
    EXPECT_EQ(t.text, kOldSystem);
    for (uint64_t id : {model, status, translate}) n.release(id);
    EXPECT_EQ(n.fm_calls(), fm_before) << version;
    EXPECT_EQ(n.tr_calls(), tr_before) << version;
  }
  for (const char* version : {"26.0", "26.0.1", "27.1"}) {
    Script({{"os_version", version}});
    EXPECT_EQ(n.model_status(), 0) << version;
  }
}

TEST_F(NativeTest, ReleaseCancelsRunningJobs) {
  Script({{"model", {{"streams", {{"held", {{"snapshots", {"A"}}, {"hold", true}}}}}}},
          {"translation", {{"batches", {{"*", {{"hold", true}}}}}}}});
  uint64_t model = n.model_start("", "held", 10);
  uint64_t translate = n.translate_start("en", "zh-Hans", "text");
  ASSERT_TRUE(Eventually([&] { return Poll(model).text == "A" && n.tr_live() == 1; }));
  // No partial result while running, but still a text of its own to free.
  char* running = nullptr;
  EXPECT_EQ(n.poll(translate, &running), 0);
  ASSERT_NE(running, nullptr);
  EXPECT_STREQ(running, "");
  n.free(running);
  n.release(model);
  n.release(translate);
  EXPECT_EQ(Poll(model).state, -1);
  EXPECT_EQ(Poll(translate).state, -1);
  // The cancellation reached the platform: the held stream and session ended.
  EXPECT_TRUE(Eventually([&] { return n.fm_live() == 0 && n.tr_live() == 0; }));
  n.release(model);
}

TEST_F(NativeTest, TranslationSplitsParagraphsAndJoinsAnswersInInputOrder) {
  // Answers come back in reverse order; each is "T:" and its request's source text.
  Script({{"translation", {{"batches", {{"en>zh-Hans", {{"prefix", "T:"}, {"order", "reverse"}}}}}}}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\n\nb", "T:a\n\nT:b"},
      {"a\n\n\n\nb", "T:a\n\nT:b"},  // the empty middle piece is dropped
      {"a\n\n\nb", "T:a\n\nT:\nb"},  // plain split: the rest starts with a line feed
      {"  \n\n a ", "T: a "},        // one request, sent untrimmed as identifier 0
      {" \n\t\n\n\u3000\r\n", ""},   // only white space: an empty batch
      // Every other white space and line break counts as blank too...
      {"\v\f\u0085\u00A0\u1680\n\n\u2000\u2005\u200A\u2028\u2029\u202F\u205F", ""},
      // ...but a zero-width space or a byte-order mark is text.
      {"\u200B\n\n\uFEFF", "T:\u200B\n\nT:\uFEFF"},
      {"", ""},
      {"one\ntwo\nthree", "T:one\ntwo\nthree"},
      {"a\r\n\r\nb", "T:a\r\n\r\nb"},  // carriage returns do not separate
      {"x\n\ny\n\nz", "T:x\n\nT:y\n\nT:z"},
  };
  for (const auto& [text, want] : cases) {
    Polled p = Finish(n.translate_start("en", "zh-Hans", text.c_str()));
    EXPECT_EQ(p.state, 1) << text;
    EXPECT_EQ(p.text, want) << text;
  }
}

TEST_F(NativeTest, TranslationIgnoresAnswersWithoutAUsableIdentifier) {
  json extra = json::array({
      {{"id", "7"}, {"text", "out of range"}},
      {{"id", "-1"}, {"text", "negative"}},
      {{"id", ""}, {"text", "empty"}},
      {{"id", "x"}, {"text", "not a number"}},
      {{"id", "1 "}, {"text", "trailing space"}},
      {{"id", nullptr}, {"text", "absent"}},
      {{"id", "0"}, {"text", "later answer"}},  // replaces the earlier answer for 0
  });
  Script({{"translation", {{"batches", {{"*", {{"prefix", "T:"}, {"omit", {1}}, {"extra", extra}}}}}}}});
  Polled p = Finish(n.translate_start("en", "fr", "a\n\nb\n\nc"));
  EXPECT_EQ(p.state, 1);
  EXPECT_EQ(p.text, "later answer\n\n\n\nT:c");  // b was never answered: its place stays empty
}

TEST_F(NativeTest, TranslationFailuresGiveTheirTexts) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"kind", "translation"}, {"case", "notInstalled"}}, "没有下载这对语言的翻译语言包"},
      {{{"kind", "translation"}, {"case", "unsupportedLanguagePairing"}, {"description", "no such pair"}},
       "no such pair"},
      {{{"kind", "other"}, {"description", "offline"}}, "offline"},
      {{{"kind", "cancellation"}}, "已取消"},
  };
  for (const auto& [error, text] : cases) {
    Script({{"translation", {{"batches", {{"*", {{"error", error}}}}}}}});
    Polled p = Finish(n.translate_start("en", "de", "hello"));
    EXPECT_EQ(p.state, 2) << error.dump();
    EXPECT_EQ(p.text, text) << error.dump();
  }
}

TEST_F(NativeTest, PairStatusIsDoneWithItsCode) {
  Script(
      {{"translation",
        {{"pairs",
          {{"en>zh-Hans", "installed"}, {"en>ja", "supported"}, {"en>xx", "unsupported"}, {"en>ko", "addedLater"}}}}}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-Hans", "0"}, {"ja", "1"}, {"xx", "2"}, {"ko", "2"}, {"not-listed", "2"},
  };
  for (const auto& [target, want] : cases) {
    Polled p = Finish(n.translate_status_start("en", target.c_str()));
    EXPECT_EQ(p.state, 1) << target;
    EXPECT_EQ(p.text, want) << target;
  }
}

// A framework that cannot be loaded on a new-enough system. The library binds each
// framework once per process, so every case runs in a child process of its own, in
// which the stand-ins disappear after the system version has been read.
class NativeMissingFramework : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs in the child: polls until the job has finished, then releases it.
  static Polled Settle(uint64_t id) {
    const Native& n = Lib();
    Polled p{0, ""};
    Eventually([&] {
      char* text = nullptr;
      p.state = n.poll(id, &text);
      p.text = text ? text : "";
      n.free(text);
      return p.state != 0;
    });
    n.release(id);
    return p;
  }

  static void HideStandins() { setenv("ZR_STANDIN_DIR", "/nonexistent/zrnative-standins", 1); }

  // Ends the child: status 0 when ok, otherwise 1 with what was seen.
  [[noreturn]] static void Exit(bool ok, const std::string& seen) {
    std::filesystem::remove(ScriptPath());
    std::fprintf(stderr, "%s\n", seen.c_str());
    std::exit(ok ? 0 : 1);
  }
};

TEST_F(NativeMissingFramework, ModelIsUnavailableAndItsJobsFail) {
  EXPECT_EXIT(
      {
        WriteScript({{"model", {{"streams", {{"*", {{"snapshots", {"A"}}}}}}}}});
        Settle(Lib().translate_status_start("en", "ja"));  // reads the version
        HideStandins();
        int32_t status = Lib().model_status();
        Polled job = Settle(Lib().model_start("", "p", 10));
        Exit(status == 4 && job.state == 2 && job.text.starts_with("无法加载系统模型框架："),
             "status " + std::to_string(status) + ", job " + std::to_string(job.state) + " " + job.text);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(NativeMissingFramework, PairIsUnsupportedAndTranslationsFail) {
  EXPECT_EXIT(
      {
        WriteScript({{"translation", {{"pairs", {{"en>ja", "installed"}}}}}});
        Lib().model_status();  // reads the version
        HideStandins();
        Polled pair = Settle(Lib().translate_status_start("en", "ja"));
        Polled job = Settle(Lib().translate_start("en", "ja", "hello"));
        Exit(pair.state == 1 && pair.text == "2" && job.state == 2 && job.text.starts_with("无法加载系统翻译框架："),
             "pair " + std::to_string(pair.state) + " " + pair.text + ", job " + std::to_string(job.state) + " " +
                 job.text);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(NativeTest, JobsFromManyThreadsAtOnce) {
  Script({{"model", {{"streams", {{"fast", {{"snapshots", {"A", "AB", "ABC"}}}}, {"held", {{"hold", true}}}}}}},
          {"translation", {{"pairs", {{"en>ja", "installed"}}}, {"batches", {{"*", {{"prefix", "J:"}}}}}}}});
  constexpr int kThreads = 8, kJobsPerThread = 24;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::atomic<uint64_t> highest{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobsPerThread; ++i) {
        int kind = (t + i) % 4;
        uint64_t id = kind == 0   ? n.model_start("", "fast", 20)
                      : kind == 1 ? n.model_start("", "held", 20)
                      : kind == 2 ? n.translate_start("en", "ja", "a\n\nb")
                                  : n.translate_status_start("en", "ja");
        ids[t].push_back(id);
        highest.store(std::max(highest.load(), id));
        // Poll somebody else's job too; it may be running, finished or released.
        Poll(1 + (id * 7919) % std::max<uint64_t>(highest.load(), 1));
        if (kind == 1) {
          if (Poll(id).state != 0) ++wrong;
          n.release(id);
          if (Poll(id).state != -1) ++wrong;
          continue;
        }
        Polled p = Finish(id);
        const char* want = kind == 0 ? "ABC" : kind == 2 ? "J:a\n\nJ:b" : "0";
        if (p.state != 1 || p.text != want) ++wrong;
        n.release(id);  // a second release is harmless
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::set<uint64_t> unique;
  for (const auto& v : ids) unique.insert(v.begin(), v.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kJobsPerThread));
  for (uint64_t id : unique) EXPECT_EQ(Poll(id).state, -1);
}

}  // namespace
