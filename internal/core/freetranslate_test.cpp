/*
 * Checks the fallback between the two services, the requests they send and the parsing of their
 * answers, using nothing beyond the local machine. Fixture tests put recording fakes in googleFn
 * and tranSmartFn, or keep the real functions and point the base addresses at local HTTP servers;
 * the last two tests call doRequest, shortErr and the parsers directly. Functions, addresses and
 * back-off are process-wide, so the fixture resets them around its tests. Within a test, a failed
 * Google call starts the back-off, so the order of steps decides which service answers next.
 */
#include "internal/core/freetranslate.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/httptest.hpp"
#include "base/utf8.hpp"

namespace zindrel::core {
namespace {

using namespace std::chrono_literals;

// Every test starts with the real service functions pointed at nothing reachable
// and no back-off.
class FreeTranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    googleFn = googleTranslate;
    tranSmartFn = tranSmartTranslate;
    googleBaseURL = "http://127.0.0.1:1";
    tranSmartBaseURL = "http://127.0.0.1:1";
    setGoogleBackoff(std::nullopt);
  }
  // Resetting again drops fakes that refer to locals of the finished test, and any back-off it
  // started, before another test runs.
  void TearDown() override { SetUp(); }

  // A service function that records its arguments and answers result.
  struct Fake {
    std::mutex mu;
    int calls = 0;
    std::string text, source, target;
    base::Result<std::string> result = std::string("ok");
  };
  // The returned function holds a reference to f, so f must outlive every call made through it.
  static FreeTranslateFunc fake(Fake& f) {
    return [&f](const base::Context&, std::string_view text, std::string_view source,
                std::string_view target) -> base::Result<std::string> {
      std::lock_guard lock(f.mu);
      ++f.calls;
      // Copied into strings because the views point at values that FreeTranslate keeps only for
      // the length of the call.
      f.text = text;
      f.source = source;
      f.target = target;
      return f.result;
    };
  }
};

// The text trims to nothing, so FreeTranslate returns before it looks at the back-off, and both
// counters stay at zero.
TEST_F(FreeTranslateTest, BlankTextSendsNothing) {
  Fake g, t;
  googleFn = fake(g);
  tranSmartFn = fake(t);
  auto r = FreeTranslate(base::Context::Background(), " \n\t ", "en", "zh-Hans");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "没有要翻译的文字");
  EXPECT_EQ(g.calls + t.calls, 0);
}

TEST_F(FreeTranslateTest, CapsRedactsAndMapsCodes) {
  Fake g, t;
  googleFn = fake(g);
  tranSmartFn = fake(t);
  std::string text;
  // Each "字" is three bytes, 15,000 in all. A limit counted in bytes would leave 1,500 characters
  // instead of the 4,500 expected below.
  for (int i = 0; i < 5000; ++i) text += "字";
  auto r = FreeTranslate(base::Context::Background(), "  " + text + "  ", "en", "zh-Hans");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, "ok");
  EXPECT_EQ(r->Provider, "Google 翻译");
  EXPECT_EQ(base::utf8::RuneCount(g.text), 4500u);
  EXPECT_EQ(g.target, "zh-CN");

  r = FreeTranslate(base::Context::Background(), "password: hunter2", "zh-Hant", "en");
  ASSERT_TRUE(r);
  EXPECT_EQ(g.text, "password: [已打码]");
  EXPECT_EQ(g.source, "zh-TW");
  EXPECT_EQ(g.target, "en");

  // This step has to come last: the failure starts the back-off, after which g would no longer be
  // called. The same target code now arrives as "zh", not "zh-CN".
  g.result = base::Fail("HTTP 500");
  r = FreeTranslate(base::Context::Background(), "hi", "zh-Hant", "zh-Hans");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Provider, "腾讯交互翻译");
  EXPECT_EQ(t.source, "zh-TW");
  EXPECT_EQ(t.target, "zh");
  EXPECT_EQ(t.text, "hi");
}

TEST_F(FreeTranslateTest, GoogleRequestAndAnswer) {
  base::httptest::Server srv;
  std::string seen;
  srv.http.Post("/translate_a/single", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_param_value("client") + "|" + req.get_param_value("dt") + "|" +
           req.get_param_value("sl") + "|" + req.get_param_value("tl") + "|" +
           req.get_header_value("Content-Type") + "|" + req.body;
    // The second string of a segment is the source piece and must not reach the result; the [null]
    // segment must be skipped without an error.
    res.set_content(R"([[["Hallo ","Hello ",null],["Welt","world"],[null]],null,"en"])",
                    "application/json");
  });
  srv.Start();
  googleBaseURL = srv.URL("");
  auto r = FreeTranslate(base::Context::Background(), "Hello world & more", "en", "zh-Hant");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, "Hallo Welt");
  EXPECT_EQ(r->Provider, "Google 翻译");
  // "&" has to arrive as %26, since a bare one would end the q field in the form body.
  EXPECT_EQ(seen, "gtx|t|en|zh-TW|application/x-www-form-urlencoded|q=Hello+world+%26+more");
}

// A TranSmart server that answers each request with reply(request body).
void serveTranSmart(base::httptest::Server& srv, std::function<std::string(const nlohmann::json&)> reply,
                    std::string* userAgent = nullptr) {
  // reply is captured by value because this function returns before any request arrives; whatever
  // reply itself refers to must still exist when requests come in.
  srv.http.Post("/api/imt", [reply, userAgent](const httplib::Request& req, httplib::Response& res) {
    if (userAgent) *userAgent = req.get_header_value("User-Agent");
    res.set_content(reply(nlohmann::json::parse(req.body)), "application/json");
  });
}

TEST_F(FreeTranslateTest, TranSmartLinesAndEcho) {
  base::httptest::Server srv;
  nlohmann::json sent;
  std::string ua;
  serveTranSmart(
      srv,
      [&](const nlohmann::json& body) {
        sent = body;
        nlohmann::json out = {{"header", {{"ret_code", "succ"}}}, {"auto_translation", nlohmann::json::array()}};
        // Marking each line, the empty one included, shows that lines go out and come back one for
        // one. The 16-byte answer is longer than the 10-byte source but does not end in it, so the
        // echo removal cuts nothing.
        for (const auto& l : body["source"]["text_list"]) out["auto_translation"].push_back("T:" + l.get<std::string>());
        return out.dump();
      },
      &ua);
  srv.Start();
  tranSmartBaseURL = srv.URL("");
  // An hour of back-off makes FreeTranslate skip Google and go straight to TranSmart.
  setGoogleBackoff(BackoffClock::now() + 1h);

  auto r = FreeTranslate(base::Context::Background(), "one\n\nthree", "en", "zh-Hans");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, "T:one\nT:\nT:three");
  EXPECT_EQ(r->Provider, "腾讯交互翻译");
  EXPECT_EQ(sent["source"]["text_list"], nlohmann::json({"one", "", "three"}));
  EXPECT_EQ(sent["source"]["lang"], "en");
  EXPECT_EQ(sent["target"]["lang"], "zh");
  EXPECT_EQ(sent["header"]["fn"], "auto_translation");
  EXPECT_EQ(sent["type"], "plain");
  EXPECT_EQ(sent["model_category"], "normal");
  EXPECT_EQ(sent["text_domain"], "general");
  std::string key = sent["header"]["client_key"];
  // The size check makes key[39] valid and proves that digits follow. Index 39 is the last
  // character of the 40-character prefix; from 40 on there are only the digits of the time in
  // milliseconds.
  ASSERT_GT(key.size(), 40u);
  EXPECT_EQ(key[39], '-');
  EXPECT_EQ(key.find_first_not_of("0123456789", 40), std::string::npos);
  EXPECT_NE(ua.find("Mozilla/5.0"), std::string::npos);
}

TEST_F(FreeTranslateTest, TranSmartEchoRemoved) {
  base::httptest::Server srv;
  serveTranSmart(srv, [](const nlohmann::json&) {
    // The lines join to "你好 \nHello there"; cutting the 11-byte source leaves a space and a line
    // feed for the trim. The "error" code has no effect because lines are present.
    return R"({"auto_translation":["你好 ","Hello there"],"header":{"ret_code":"error"}})";
  });
  srv.Start();
  tranSmartBaseURL = srv.URL("");
  auto r = tranSmartTranslate(base::Context::Background(), "Hello there", "en", "zh");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "你好");
}

TEST_F(FreeTranslateTest, GoogleTimeoutThenBackoff) {
  base::httptest::Server google, transmart;
  std::atomic<int> googleCalls = 0;
  google.http.Post("/translate_a/single", [&](const httplib::Request&, httplib::Response& res) {
    ++googleCalls;
    // Holding the answer back makes the Google attempt run into its two-second limit, so this test
    // takes at least that long.
    google.WaitReleased();
    res.set_content("[]", "application/json");
  });
  // Atomic because the server's handler reads it on another thread than the one that sets it.
  std::atomic<bool> fail = false;
  serveTranSmart(transmart, [&](const nlohmann::json&) {
    return fail ? std::string(R"({"header":{"ret_code":"too_many"}})")
                : std::string(R"({"auto_translation":["好"]})");
  });
  google.Start();
  transmart.Start();
  googleBaseURL = google.URL("");
  tranSmartBaseURL = transmart.URL("");

  auto r = FreeTranslate(base::Context::Background(), "good", "en", "zh-Hans");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, "好");
  EXPECT_EQ(r->Provider, "腾讯交互翻译");
  auto until = googleBackoff();
  ASSERT_TRUE(until);
  // The back-off is five minutes from a failure just now; asking for more than four leaves slack
  // for a slow machine.
  EXPECT_GT(*until, BackoffClock::now() + 4min);

  // Google is still in its back-off, so the error below has no Google part and the call count
  // stays at 1.
  fail = true;
  r = FreeTranslate(base::Context::Background(), "good", "en", "zh-Hans");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "腾讯交互翻译：too_many");
  EXPECT_EQ(googleCalls, 1);
}

TEST_F(FreeTranslateTest, BothFail) {
  base::httptest::Server google, transmart;
  google.http.Post("/translate_a/single", [](const httplib::Request&, httplib::Response& res) {
    // The status alone makes the error text, "HTTP 429"; the body "slow down" must not show up in
    // it.
    res.status = 429;
    res.set_content("slow down", "text/plain");
  });
  serveTranSmart(transmart, [](const nlohmann::json&) {
    return std::string(R"({"header":{"ret_code":"error_code_42"}})");
  });
  google.Start();
  transmart.Start();
  googleBaseURL = google.URL("");
  tranSmartBaseURL = transmart.URL("");
  auto r = FreeTranslate(base::Context::Background(), "x", "en", "de");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Google：HTTP 429；腾讯交互翻译：error_code_42");

  // Nothing listening: both unreachable.
  setGoogleBackoff(std::nullopt);
  // Clearing the back-off just above is needed: the 429 had started it, and a skipped Google would
  // leave its half out of the message.
  googleBaseURL = "http://127.0.0.1:1";
  tranSmartBaseURL = "http://127.0.0.1:1";
  r = FreeTranslate(base::Context::Background(), "x", "en", "de");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Google：连不上；腾讯交互翻译：连不上");
}

TEST_F(FreeTranslateTest, CancelDuringGoogle) {
  base::httptest::Server google;
  google.http.Post("/translate_a/single", [&](const httplib::Request&, httplib::Response& res) {
    google.WaitReleased();
    res.set_content("[]", "application/json");
  });
  google.Start();
  googleBaseURL = google.URL("");
  Fake t;
  tranSmartFn = fake(t);

  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // 100 ms lies well inside Google's two-second limit, so it is the caller's cancellation that
  // ends the request.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto r = FreeTranslate(ctx, "x", "en", "de");
  // Joined before the assertions: an ASSERT that returned early with the thread still joinable
  // would terminate the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCanceled)) << r.error().Message();
  // A cancelled caller says nothing about Google's health, so there is neither a fallback nor a
  // back-off.
  EXPECT_EQ(t.calls, 0);
  EXPECT_FALSE(googleBackoff());
}

TEST(FreeTranslateParse, ShortErrors) {
  // A real exchange that runs out of time on a server that never answers.
  base::httptest::Server stalled;
  stalled.http.Post("/x", [&](const httplib::Request&, httplib::Response&) { stalled.WaitReleased(); });
  stalled.Start();
  auto [ctx, cancel] = base::Context::Background().WithTimeout(100ms);
  // Calls doRequest with a full URL, so the base addresses and the back-off play no part and the
  // fixture is not needed.
  auto late = doRequest(ctx, {.method = "POST", .url = stalled.URL("/x")});
  cancel();
  ASSERT_FALSE(late);

  // The built transport errors carry their marks beneath a wrapping text, so shortErr has to find
  // them through the chain, not by the message. The last two have no mark and come back as their
  // own text.
  const std::pair<base::Error, std::string> cases[] = {
      {late.error(), "超时"},
      {base::Error::Wrap("POST x: timeout awaiting response headers",
                         base::Error::Join(base::http::ErrTransport, base::http::ErrTimeout)),
       "超时"},
      {base::Error::Wrap("POST x: connection refused",
                         base::Error::Join(base::http::ErrTransport, base::Error("refused"))),
       "连不上"},
      {base::Error("HTTP 429"), "HTTP 429"},
      {base::Error("返回格式不对"), "返回格式不对"},
  };
  for (const auto& [err, want] : cases) EXPECT_EQ(shortErr(err), want) << err.Message();
}

TEST(FreeTranslateParse, Answers) {
  struct Case {
    std::string body;
    std::string want;  // the text, or "!" + the error text
  };
  // "[]" has no first element and is a format error, while [null] has one that holds no segments
  // and counts as a missing translation.
  const Case google[] = {
      {R"([[["a"],["b"]]])", "ab"},
      {R"([[[1],["b"],[]]])", "b"},
      {"not json", "!返回格式不对"},
      {"[]", "!返回格式不对"},
      {R"({"a":1})", "!返回格式不对"},
      {R"([null])", "!没有译文"},
      {R"([[[null]]])", "!没有译文"},
  };
  for (const auto& c : google) {
    auto r = parseGoogle(c.body);
    EXPECT_EQ(r ? *r : "!" + r.error().Message(), c.want) << c.body;
  }
  // Absent fields are no format error: {} reports a missing translation. A field of the wrong type
  // is one, such as a string where the array of lines belongs.
  const Case transmart[] = {
      {R"({"auto_translation":["a","b"],"header":{"ret_code":"succ"}})", "a\nb"},
      {R"({"auto_translation":["a"],"header":{"ret_code":"bad"}})", "a"},
      {R"({"auto_translation":[],"header":{"ret_code":"bad"}})", "!bad"},
      {R"({"header":{"ret_code":"succ"}})", "!没有译文"},
      {R"({})", "!没有译文"},
      {R"([1])", "!返回格式不对"},
      {R"({"auto_translation":"a"})", "!返回格式不对"},
  };
  for (const auto& c : transmart) {
    auto r = parseTranSmart(c.body);
    EXPECT_EQ(r ? *r : "!" + r.error().Message(), c.want) << c.body;
  }
}

}  // namespace
}  // namespace zindrel::core
