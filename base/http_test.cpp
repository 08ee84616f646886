#include "base/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/deflatetest.hpp"
#include "base/httptest.hpp"
#include "base/waittest.hpp"

namespace base::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void ClearProxyEnv(EnvGuard& env) {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY"})
    env.Set(n, nullptr);
}

class HTTPTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnv(env_); }
  EnvGuard env_;
  httptest::Server srv_;
  Client client_;
};

TEST_F(HTTPTest, RequestAndResponse) {
  srv_.http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Method", req.method);
    res.set_header("X-Type", req.get_header_value("Content-Type"));
    res.set_content(req.body, "text/plain");
  });
  srv_.http.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Method", req.method);
    res.set_header("X-Type", req.get_header_value("Content-Type"));
    res.set_content(req.body, "text/plain");
  });
  srv_.Start();

  auto resp = client_.Send(Context::Background(), {.method = "POST",
                                                   .url = srv_.URL("/echo"),
                                                   .headers = {{"Content-Type", "text/plain"}},
                                                   .body = "hello"});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->Status(), 201);
  EXPECT_EQ(resp->Header("x-method"), "POST");
  EXPECT_EQ(resp->Header("X-Type"), "text/plain");
  EXPECT_EQ(resp->ContentLength(), 5);
  auto body = resp->ReadAll(1 << 20);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello");

  auto put = client_.Send(Context::Background(), {.method = "PUT", .url = srv_.URL("/echo"), .body = "abc"});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->Header("X-Method"), "PUT");
  EXPECT_EQ(put->Header("X-Type"), "");  // no content type the caller did not ask for
  EXPECT_EQ(*put->ReadAll(2), "ab");  // cut at the limit

  auto missing = client_.Send(Context::Background(), {.url = srv_.URL("/nothing")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Status(), 404);
}

TEST_F(HTTPTest, RangeAndRedirect) {
  srv_.http.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    httptest::KeepRange(req);
    res.status = 206;
    res.set_header("X-Range", req.get_header_value("Range"));
    res.set_content("rest", "application/octet-stream");
  });
  srv_.http.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
  srv_.Start();
  auto resp = client_.Send(Context::Background(), {.url = srv_.URL("/old"), .headers = {{"Range", "bytes=1000-"}}});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->Status(), 206);
  EXPECT_EQ(resp->Header("X-Range"), "bytes=1000-");
  EXPECT_EQ(*resp->ReadAll(100), "rest");
}

// The status arrives before the body, and each piece of the body reaches the
// caller while the server still holds back the next.
TEST_F(HTTPTest, StreamsBodyAsItArrives) {
  // Shared with the handler: the second transfer below ends on the client's side
  // while the handler still waits, until the server stops after the test's body.
  auto first_seen = std::make_shared<std::atomic<bool>>(false);
  srv_.http.Get("/stream", [this, first_seen](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Early", "1");
    res.set_chunked_content_provider("text/plain", [this, first_seen](size_t, httplib::DataSink& sink) {
      sink.write("one\n", 4);
      while (!*first_seen && !srv_.Released()) std::this_thread::sleep_for(1ms);
      sink.write("two\n", 4);
      sink.done();
      return true;
    });
  });
  srv_.Start();
  auto resp = client_.Send(Context::Background(), {.url = srv_.URL("/stream")});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Status(), 200);
  EXPECT_EQ(resp->Header("X-Early"), "1");
  EXPECT_EQ(resp->ContentLength(), -1);
  std::string got;
  auto st = resp->ReadEach([&](std::string_view chunk) -> Status {
    got += chunk;
    if (got == "one\n") *first_seen = true;
    return {};
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(*first_seen);
  EXPECT_EQ(got, "one\ntwo\n");

  // An error from the callback ends the transfer and comes back unchanged.
  *first_seen = false;
  const Error stop("stop");
  auto again = client_.Send(Context::Background(), {.url = srv_.URL("/stream")});
  ASSERT_TRUE(again);
  auto st2 = again->ReadEach([&](std::string_view) -> Status { return Fail(stop); });
  ASSERT_FALSE(st2);
  EXPECT_TRUE(st2.error().SameAs(stop));
}

// A stalled server: cancelling, a context deadline or the header time-out end the
// call long before the server would answer.
TEST_F(HTTPTest, CancellationAndTimeouts) {
  srv_.http.Get("/stall-head", [&](const httplib::Request&, httplib::Response& res) {
    srv_.WaitReleased();
    res.set_content("late", "text/plain");
  });
  srv_.http.Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      srv_.WaitReleased();
      sink.done();
      return true;
    });
  });
  srv_.Start();

  auto within = [](auto fn) {
    auto start = Clock::now();
    fn();
    return Clock::now() - start < 5s;  // the server would stall for 20 s
  };

  EXPECT_TRUE(within([&] {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(100ms);
      c();
    });
    auto resp = client_.Send(ctx, {.url = srv_.URL("/stall-head")});
    t.join();
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(ErrCanceled)) << resp.error().Message();
    EXPECT_TRUE(resp.error().Is(ErrTransport));
  }));

  // The deadline has to fall after the headers came, which a loaded machine (or a
  // sanitizer writing a report meanwhile) can delay past it: a try whose deadline
  // came first is made again with twice the time.
  bool bodyRead = false;
  auto deadline = 150ms * waittest::slowdown;
  for (int attempt = 0; attempt < 3 && !bodyRead; ++attempt, deadline *= 2) {
    EXPECT_TRUE(within([&] {
      auto [ctx, cancel] = Context::Background().WithTimeout(deadline);
      auto resp = client_.Send(ctx, {.url = srv_.URL("/stall-body")});
      if (!resp) {
        EXPECT_TRUE(resp.error().Is(ErrDeadlineExceeded)) << resp.error().Message();
        return;
      }
      bodyRead = true;
      std::string got;
      auto st = resp->ReadEach([&](std::string_view c) -> Status {
        got += c;
        return {};
      });
      ASSERT_FALSE(st);
      EXPECT_EQ(got, "part");
      EXPECT_TRUE(st.error().Is(ErrDeadlineExceeded)) << st.error().Message();
      // Later reads keep answering the same failure.
      char buf[8];
      EXPECT_FALSE(resp->Read(buf));
    }));
  }
  EXPECT_TRUE(bodyRead) << "the headers came after the deadline in every try";

  EXPECT_TRUE(within([&] {
    Client quick({.header_timeout = 150ms});
    auto resp = quick.Send(Context::Background(), {.url = srv_.URL("/stall-head")});
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().Is(ErrTimeout)) << resp.error().Message();
    EXPECT_TRUE(resp.error().Is(ErrTransport));
  }));

  // A context that has already ended sends nothing.
  auto [done, cancel] = Context::Background().WithCancel();
  cancel();
  auto resp = client_.Send(done, {.url = srv_.URL("/stall-head")});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrCanceled));
}

// The header wait is counted for each request from when it goes out, so two
// slow hops of a redirect that together take longer than the limit still succeed.
TEST_F(HTTPTest, HeaderTimeoutCountsEachRequest) {
  srv_.http.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms * waittest::slowdown);
    res.set_redirect("/end");
  });
  srv_.http.Get("/end", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms * waittest::slowdown);
    res.set_content("end", "text/plain");
  });
  srv_.Start();
  Client client({.header_timeout = 500ms * waittest::slowdown});
  auto resp = client.Send(Context::Background(), {.url = srv_.URL("/hop")});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(*resp->ReadAll(10), "end");
}

// Offered gzip is decoded before the caller sees a byte; without the option the
// encoding is neither offered nor undone.
TEST_F(HTTPTest, GzipIsOfferedAndDecoded) {
  const std::string plain(5000, 'z');
  srv_.http.Get("/z", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos)
      return res.set_content(plain, "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
    res.set_content(base::test::Gzip(plain), "application/octet-stream");
  });
  srv_.Start();
  Client gz({.gzip = true});
  auto resp = gz.Send(Context::Background(), {.url = srv_.URL("/z")});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(*resp->ReadAll(1 << 20), plain);
  auto raw = client_.Send(Context::Background(), {.url = srv_.URL("/z")});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Header("Content-Encoding"), "");
  EXPECT_EQ(*raw->ReadAll(1 << 20), plain);
}

// Every hop is shown to the check as an absolute address before it is followed; a
// refusal ends the transfer with the check's own error and the target is never asked.
TEST_F(HTTPTest, RedirectCheckSeesEveryHop) {
  std::atomic<int> reached{0};
  srv_.http.Get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
  srv_.http.Get("/b", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("c?x=1"); });
  srv_.http.Get("/c", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("end", "text/plain");
  });
  srv_.Start();
  std::vector<std::string> seen;
  std::mutex mu;
  std::string refuse;
  Client checked({.check_redirect = [&](const std::string& url) -> Status {
    std::lock_guard lock(mu);
    seen.push_back(url);
    if (url == refuse) return Fail("refused " + url);
    return {};
  }});
  auto resp = checked.Send(Context::Background(), {.url = srv_.URL("/a")});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(*resp->ReadAll(10), "end");
  EXPECT_EQ(seen, (std::vector<std::string>{srv_.URL("/b"), srv_.URL("/c?x=1")}));
  EXPECT_EQ(reached.load(), 1);

  seen.clear();
  refuse = srv_.URL("/c?x=1");
  resp = checked.Send(Context::Background(), {.url = srv_.URL("/a")});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "refused " + refuse);
  EXPECT_FALSE(resp.error().Is(ErrTransport));
  EXPECT_EQ(reached.load(), 1);
}

TEST_F(HTTPTest, ConnectionRefused) {
  srv_.Start();
  int port = srv_.Port();
  srv_.Stop();
  auto resp = client_.Send(Context::Background(), {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrTransport));
  EXPECT_FALSE(resp.error().Is(ErrTimeout));
  EXPECT_NE(resp.error().Message().find("127.0.0.1"), std::string::npos) << resp.error().Message();
}

TEST(ProxyFor, Environment) {
  EnvGuard env;
  ClearProxyEnv(env);
  EXPECT_EQ(ProxyFor("http://example.com/"), "");
  env.Set("HTTP_PROXY", "http://upper:1");
  EXPECT_EQ(ProxyFor("http://example.com/"), "http://upper:1");
  env.Set("http_proxy", "http://lower:1");
  env.Set("ALL_PROXY", "socks5://all:1");
  env.Set("NO_PROXY", "skip.org, .dot.net,*.star.io,10.0.0.0/8,192.168.1.5,ported.com:8080,[::2]");

  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://example.com/", "http://lower:1"},  // lower case wins
      {"https://example.com/", "socks5://all:1"},  // no https proxy: all_proxy
      {"ftp://example.com/", "socks5://all:1"},
      {"http://127.0.0.1:8080/x", ""},  // loopback is always direct
      {"http://127.9.9.9/", ""},
      {"http://[::1]:99/", ""},
      {"http://LOCALHOST/", ""},
      {"http://skip.org/", ""},
      {"http://a.skip.org/", ""},
      {"http://noskip.org/", "http://lower:1"},
      {"http://dot.net/", "http://lower:1"},
      {"http://a.dot.net/", ""},
      {"http://star.io/", "http://lower:1"},
      {"http://a.star.io/", ""},
      {"http://10.1.2.3/", ""},
      {"http://11.1.2.3/", "http://lower:1"},
      {"http://192.168.1.5/", ""},
      {"http://ported.com:8080/", ""},
      {"http://ported.com/", "http://lower:1"},
      {"http://[::2]/", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyFor(c.url), c.want) << c.url;

  env.Set("https_proxy", "http://secure:1");
  EXPECT_EQ(ProxyFor("https://example.com/"), "http://secure:1");
  env.Set("no_proxy", "*");
  EXPECT_EQ(ProxyFor("https://example.com/"), "");
}

// Requests for other hosts go through the proxy the environment names; loopback
// requests never do.
TEST_F(HTTPTest, UsesEnvironmentProxy) {
  std::atomic<int> proxied{0};
  httptest::Server proxy;
  proxy.http.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    ++proxied;
    if (req.path.ends_with("/back")) return res.set_redirect(srv_.URL("/direct"));
    res.set_content("via proxy " + req.get_header_value("Host"), "text/plain");
  });
  proxy.Start();
  srv_.http.Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  srv_.Start();
  env_.Set("http_proxy", proxy.URL("").c_str());

  auto resp = client_.Send(Context::Background(), {.url = "http://dicts.example.invalid/dicts.json"});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(*resp->ReadAll(100), "via proxy dicts.example.invalid");
  auto direct = client_.Send(Context::Background(), {.url = srv_.URL("/direct")});
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct->ReadAll(100), "direct");
  EXPECT_EQ(proxied, 1);

  // A redirect to a loopback address leaves the proxy too.
  auto back = client_.Send(Context::Background(), {.url = "http://dicts.example.invalid/back"});
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back->ReadAll(100), "direct");
  EXPECT_EQ(proxied, 2);
}

}  // namespace
}  // namespace base::http
