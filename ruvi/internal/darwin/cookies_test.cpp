// The shared cookie store over the real engine's cookie manager (the WebKit stand-in's
// web host), the reading of NSHTTPCookie objects, and cookies travelling between a
// page and a local server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/appcontroller.hpp"
#include "ruvi/internal/darwin/engine_test.hpp"
#include "ruvi/internal/darwin/cookies.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using ID = objc::ID;
using Clock = std::chrono::system_clock;

// Whole seconds since the Unix epoch. Second 0 equals a default-constructed time_point, the value
// the tests below take to mean "no expiry".
Clock::time_point atSeconds(std::int64_t s) { return Clock::time_point(std::chrono::seconds(s)); }

// The controller's operations answer through callbacks. wait and list turn that into a return
// value by stepping until the callback has run, so a test reads as a plain sequence of calls.
class Cookies : public EngineWindows {
 protected:
  // The controller is built from *b_, so the base set-up has to come first.
  void SetUp() override {
    EngineWindows::SetUp();
    app_ = std::make_unique<appController>(*b_);
  }
  void TearDown() override {
    // The switch belongs to the loaded library, not to the fixture. Left at 1 by the
    // unsupported-system test, it would make the store missing for later tests in the same
    // process. TearDown also runs after a failed assertion, so the reset is not skipped.
    mustDlsymAs<void (*)(int)>(libWebKit(), "zrwk_hide_cookie_store")(0);
    EngineWindows::TearDown();
  }
  // An operation's error text ("" for none) once it has answered.
  std::string wait(const std::function<void(platform::Done)>& op) {
    // An empty optional means no answer yet, which keeps it apart from success, whose text is "".
    // If stepping gives up, the returned "<no answer>" also fails a caller's comparison with "".
    std::optional<std::string> got;
    op([&](std::optional<base::Error> err) { got = err ? err->Message() : ""; });
    EXPECT_TRUE(stepUntil([&] { return got.has_value(); }));
    return got.value_or("<no answer>");
  }
  std::string set(const platform::Cookie& c) {
    return wait([&](platform::Done d) { app_->SetCookie(c, std::move(d)); });
  }
  // A failed listing and an empty store can both give an empty vector, so a test that must tell
  // them apart passes err, which gets "" on success.
  std::vector<platform::Cookie> list(const std::string& url, std::string* err = nullptr) {
    std::optional<std::vector<platform::Cookie>> got;
    app_->ListCookies(url, [&](std::vector<platform::Cookie> cs, std::optional<base::Error> e) {
      if (err) *err = e ? e->Message() : "";
      got = std::move(cs);
    });
    EXPECT_TRUE(stepUntil([&] { return got.has_value(); }));
    return got.value_or(std::vector<platform::Cookie>{});
  }
  // Sorted, so that expectations do not depend on the order in which the store lists its cookies.
  // Duplicates stay in and would show up.
  static std::vector<std::string> names(const std::vector<platform::Cookie>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.Name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The result points into cs, so the caller has to keep that vector alive; a temporary from
  // list() would not do. The first match wins, and null means there is none.
  static const platform::Cookie* named(const std::vector<platform::Cookie>& cs, const std::string& n) {
    for (const auto& c : cs)
      if (c.Name == n) return &c;
    return nullptr;
  }

  std::unique_ptr<appController> app_;
};

TEST_F(Cookies, ReadingNSHTTPCookies) {
  struct Case {
    const char* what;
    const char* domain;
    const char* sameSite;  // null: none given
    // Seconds since 1970, possibly with a fraction; nullopt leaves the property out altogether.
    std::optional<double> expires;
    bool discard;
    platform::Cookie want;
  };
  // A wanted cookie that names no Expires expects the epoch time_point. The second case turns 1.9
  // into second 1; the third gives a far expiry together with Discard and still expects none.
  const Case cases[] = {
      {"no expiry", ".Example.COM", "lax", std::nullopt, false,
       {.Name = "n", .Value = "v", .Domain = ".example.com", .Path = "/p", .SameSite = "lax"}},
      {"fraction dropped", "example.com", "strict", 1.9, false,
       {.Name = "n", .Value = "v", .Domain = "example.com", .Path = "/p", .Expires = atSeconds(1), .SameSite = "strict"}},
      {"session only", "example.com", nullptr, 2000000000.0, true,
       {.Name = "n", .Value = "v", .Domain = "example.com", .Path = "/p", .SameSite = "none"}},
  };
  for (const Case& c : cases) {
    const ID props = send(class_("NSMutableDictionary"), "dictionary");
    const auto put = [&](const char* key, ID v) { send(props, "setObject:forKey:", v, nsString(key)); };
    put("Name", nsString("n"));
    put("Value", nsString("v"));
    put("Domain", nsString(c.domain));
    put("Path", nsString("/p"));
    // With a null policy the key is not set at all, and readCookie is expected to report "none".
    if (c.sameSite) put("SameSite", nsString(c.sameSite));
    if (c.expires) put("Expires", msgSendIDWithFloat(class_("NSDate"), sel("dateWithTimeIntervalSince1970:"), *c.expires));
    // The property is the string "TRUE", not a boolean number. It makes the cookie last for the
    // session, whatever Expires says.
    if (c.discard) put("Discard", nsString("TRUE"));
    const ID cookie = send(class_("NSHTTPCookie"), "cookieWithProperties:", props);
    // cookieWithProperties: gives nil for properties it cannot accept, so the test stops here
    // rather than read from nil.
    ASSERT_TRUE(cookie) << c.what;
    const platform::Cookie got = readCookie(cookie);
    EXPECT_EQ(got.Domain, c.want.Domain) << c.what;
    EXPECT_EQ(got.SameSite, c.want.SameSite) << c.what;
    EXPECT_EQ(got.Expires, c.want.Expires) << c.what;
    EXPECT_EQ(got.Path, "/p");
  }
}

// One long sequence: each step relies on the cookies the earlier ones left in the store, so the
// order of the blocks matters.
TEST_F(Cookies, SetListDeleteAndClearInTheEngine) {
  // The store is shared, and the exact lists expected below hold only if it starts out empty.
  ASSERT_EQ(wait([&](platform::Done d) { app_->ClearCookies(std::move(d)); }), "");
  // A starting text other than "" shows that the callback really wrote the error.
  std::string err = "unset";
  EXPECT_TRUE(list("", &err).empty());
  EXPECT_EQ(err, "") << "nothing stored: an empty list, no error";

  // Set: a value with ";" and "=", a host-only cookie, an expiry written in GMT whatever
  // the local zone.
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // A whole number of seconds, so it survives the dropping of fractions, and far enough ahead not
  // to have expired. Tokyo is nine hours from GMT, so an expiry written in local time would come
  // back 32400 seconds off.
  const auto later = atSeconds(1999999999);
  // The leading dot makes the cookie valid for subdomains too; the next one, without it, is meant
  // for example.com alone.
  const platform::Cookie wide{.Name = "wide", .Value = "a;b=c", .Domain = ".example.com", .Path = "/", .SameSite = "lax"};
  const platform::Cookie host{.Name = "host", .Value = "h", .Domain = "example.com", .Path = "/docs",
                              .Expires = later, .HTTPOnly = true, .SameSite = "strict"};
  // Secure keeps this cookie off plain http, which the two other.org filters below tell apart.
  const platform::Cookie safe{.Name = "safe", .Value = "s", .Domain = "other.org", .Path = "/", .Secure = true,
                              .SameSite = "none"};
  for (const auto& c : {wide, host, safe}) EXPECT_EQ(set(c), "") << c.Name;

  // Refused before the store is asked: capitals, an empty policy.
  struct Bad {
    platform::Cookie c;
  };
  // Each value begins with "secret", so one search of the error text shows whether a value leaked
  // into it.
  for (const Bad& bad : {Bad{{.Name = "x", .Value = "secret1", .Domain = "Example.com", .Path = "/", .SameSite = "lax"}},
                         Bad{{.Name = "x", .Value = "secret2", .Domain = "example.com", .Path = "/", .SameSite = "Lax"}},
                         Bad{{.Name = "x", .Value = "secret3", .Domain = "example.com", .Path = "/", .SameSite = ""}}}) {
    const std::string e = set(bad.c);
    EXPECT_TRUE(e.starts_with("ruvi: cookies: Set made NSHTTPCookie ")) << e;
    EXPECT_NE(e.find(" of "), std::string::npos) << e;
    EXPECT_EQ(e.find("secret"), std::string::npos) << "no value in the error: " << e;
  }

  const auto all = list("");
  // The three names also prove that none of the refused cookies named "x" was stored.
  EXPECT_EQ(names(all), (std::vector<std::string>{"host", "safe", "wide"}));
  // A missing cookie has already failed the comparison above; the null check merely keeps the test
  // from crashing afterwards.
  if (const auto* w = named(all, "wide")) {
    EXPECT_EQ(w->Value, "a;b=c");
    EXPECT_EQ(w->Domain, ".example.com");
    EXPECT_EQ(w->Expires, Clock::time_point{}) << "a session cookie";
  }
  if (const auto* h = named(all, "host")) {
    EXPECT_EQ(h->Domain, "example.com") << "host-only";
    EXPECT_EQ(h->Expires, later);
    EXPECT_TRUE(h->HTTPOnly);
    EXPECT_EQ(h->SameSite, "strict");
  }
  struct Filter {
    const char* url;
    std::vector<std::string> want;
  };
  for (const Filter& f : {Filter{"http://www.example.com/docs/a", {"wide"}},
                          Filter{"http://example.com/docs/a", {"host", "wide"}},
                          Filter{"http://other.org/", {}},
                          Filter{"https://other.org/", {"safe"}}})
    EXPECT_EQ(names(list(f.url)), f.want) << f.url;
  err.clear();
  // The bracket opens an IPv6 address that is not closed, so the text cannot be parsed as a URL.
  EXPECT_TRUE(list("http://[bad", &err).empty());
  EXPECT_NE(err, "") << "an unparsable URL";

  // Delete: a key differing in the domain's case matches nothing and succeeds.
  EXPECT_EQ(wait([&](platform::Done d) { app_->DeleteCookie({"host", "Example.com", "/docs"}, std::move(d)); }), "");
  // Success alone would not show that the delete missed; the full list does.
  EXPECT_EQ(names(list("")), (std::vector<std::string>{"host", "safe", "wide"}));
  EXPECT_EQ(wait([&](platform::Done d) { app_->DeleteCookie({"host", "example.com", "/docs"}, std::move(d)); }), "");
  EXPECT_EQ(names(list("")), (std::vector<std::string>{"safe", "wide"}));

  // Two stored cookies of one key (the engine never holds such, so the list is played):
  // refused, nothing deleted.
  mustDlsymAs<void (*)(const char*)>(libWebKit(), "zrwk_play_cookies")(
      R"([{"name":"twin","value":"1","domain":"example.com","path":"/"},
          {"name":"twin","value":"2","domain":"example.com","path":"/"}])");
  // The twins differ in value alone, which is not part of the key, so the key cannot say which one
  // is meant. The listing that follows shows the engine's own cookies again, both still there.
  EXPECT_EQ(wait([&](platform::Done d) { app_->DeleteCookie({"twin", "example.com", "/"}, std::move(d)); }),
            "ruvi: cookies: ambiguous cookie key");
  EXPECT_EQ(names(list("")), (std::vector<std::string>{"safe", "wide"}));

  EXPECT_EQ(wait([&](platform::Done d) { app_->ClearCookies(std::move(d)); }), "");
  EXPECT_TRUE(list("").empty());
}

TEST_F(Cookies, OldSystemsAnswerUnsupported) {
  mustDlsymAs<void (*)(int)>(libWebKit(), "zrwk_hide_cookie_store")(1);
  const std::string want = "ruvi: cookies: requires macOS 10.15 or newer: not supported on this platform";
  std::vector<std::optional<base::Error>> errs;
  // It has the shape of a Done callback, so three operations take it directly; ListCookies needs a
  // wrapper that drops its list.
  const auto keep = [&errs](std::optional<base::Error> e) { errs.push_back(std::move(e)); };
  app_->SetCookie({.Name = "a", .Value = "b", .Domain = "example.com", .Path = "/", .SameSite = "lax"}, keep);
  app_->DeleteCookie({"a", "example.com", "/"}, keep);
  app_->ClearCookies(keep);
  app_->ListCookies("", [&](std::vector<platform::Cookie>, std::optional<base::Error> e) { keep(std::move(e)); });
  // There is no stepping in this test: without a store, each operation has to call back before it
  // returns.
  ASSERT_EQ(errs.size(), 4u) << "answered before the calls returned";
  for (const auto& e : errs) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Message(), want);
    // The cause stays reachable through the wrapping, so callers can test for it instead of
    // comparing texts.
    EXPECT_TRUE(e->Is(platform::ErrUnsupported));
  }
}

// Checks both directions: a cookie set by a response appears in ListCookies, and one set through
// SetCookie is sent in the next request's header.
TEST_F(Cookies, TravelBetweenTheStoreAndAServer) {
  httplib::Server server;
  // Handlers run on the server's side while the test reads seen from its own thread, so both take
  // this lock.
  std::mutex mu;
  std::vector<std::string> seen;  // the Cookie headers the server got
  server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "fromserver=1; Path=/");
    res.set_content("<html><body>set</body></html>", "text/html");
  });
  server.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    seen.push_back(req.get_header_value("Cookie"));
    res.set_content("<html><body>echo</body></html>", "text/html");
  });
  // Binding before the thread starts makes the port known for the URLs, and a failed bind ends the
  // test before there is a thread to join.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto h = std::make_shared<platformtest::WindowRecorder>();
  platform::WindowOptions o;
  o.Width = 300;
  o.Height = 200;
  auto w = asWindow(*b_->NewWindow(o, h));
  made_.push_back(w);
  // The recorder keeps earlier calls, so without clearing it the previous page's LoadFinished
  // would end the wait at once. Waiting for LoadFailed as well lets a failed load end the wait,
  // after which the second check reports it.
  const auto load = [&](const std::string& url) {
    h->ClearCalls();
    w->LoadURL(url);
    EXPECT_TRUE(stepUntil([&] { return h->Called("LoadFinished") || h->Called("LoadFailed"); }));
    EXPECT_TRUE(h->Called("LoadFinished")) << url;
  };
  ASSERT_EQ(wait([&](platform::Done d) { app_->ClearCookies(std::move(d)); }), "");
  load(base + "/set");
  EXPECT_EQ(names(list(base + "/")), (std::vector<std::string>{"fromserver"}));

  // The value itself contains "=", so the header is expected to carry "mine=v=1".
  EXPECT_EQ(set({.Name = "mine", .Value = "v=1", .Domain = "127.0.0.1", .Path = "/", .SameSite = "lax"}), "");
  load(base + "/echo");
  {
    std::lock_guard l(mu);
    ASSERT_FALSE(seen.empty());
    // The search is for substrings because the order of the cookies within the header is not
    // fixed.
    EXPECT_NE(seen.back().find("mine=v=1"), std::string::npos) << seen.back();
    EXPECT_NE(seen.back().find("fromserver=1"), std::string::npos) << seen.back();
  }
  // stop() makes listen_after_bind return, which lets the join finish; joining first would wait
  // forever.
  server.stop();
  serving.join();
  EXPECT_EQ(wait([&](platform::Done d) { app_->ClearCookies(std::move(d)); }), "");
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
