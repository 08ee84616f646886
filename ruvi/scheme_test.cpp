/*
 * Drives scheme requests end to end: send builds a platform request and fires it into the window's
 * handler on the main thread, and a recorder collects what the serving side passes to the
 * responder. Serving is asynchronous, so a test normally waits for Finish through wait() before it
 * reads status, head or body. SchemeTest supplies a window and clears the front end, the zrtest
 * handler and the chunk hook after each test. The last tests call the HTTP helpers directly:
 * content sniffing, path and URL parsing, header names and the protocol table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/scheme.hpp"
#include "ruvi/windowfixture_test.hpp"

// Scheme requests reach the window as the web view hands them over; a recording
// responder notes every call, in order, and where it ran.
namespace ruvi::schemetest {
namespace {

using testing::NativeOf;
constexpr auto patience = std::chrono::seconds(20);

// Calls arrive on other threads while the test thread reads, so the recorded data is guarded by
// mu_ and the getters return copies. After a successful wait() the answer is complete, because
// Finish is the last call the writer posts.
class recorder : public platform::SchemeResponder {
 public:
  void Fail(const base::Error& err) override { note("Fail " + err.Message()); }
  void Finish() override {
    // Noted before the promise is fulfilled, so a woken waiter already finds Finish in events(). A
    // second Finish would throw, as a promise takes one value.
    note("Finish");
    done_.set_value();
  }
  void Respond(int status, const platform::Header& header) override {
    std::lock_guard lock(mu_);
    status_ = status;
    head_ = header;
    noteLocked("Respond " + std::to_string(status));
  }
  void Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    body_.append(bytes);
    ++writes_;
    noteLocked("Write " + std::to_string(bytes.size()));
  }
  bool wait() { return finished_.wait_for(patience) == std::future_status::ready; }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  int status() {
    std::lock_guard lock(mu_);
    return status_;
  }
  platform::Header head() {
    std::lock_guard lock(mu_);
    return head_;
  }
  std::string body() {
    std::lock_guard lock(mu_);
    return body_;
  }
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool allOnMain() {
    std::lock_guard lock(mu_);
    return allOnMain_;
  }

 public:
  void note(const std::string& e) {
    std::lock_guard lock(mu_);
    noteLocked(e);
  }
  // The caller must hold mu_. The mutex is not recursive, so going through note() from a method
  // that already locked it would deadlock. One call off the main thread clears allOnMain_ for
  // good.
  void noteLocked(const std::string& e) {
    events_.push_back(e);
    if (!isMainThread()) allOnMain_ = false;
  }
  std::mutex mu_;

 private:
  std::vector<std::string> events_;
  int status_ = 0;
  platform::Header head_;
  std::string body_;
  int writes_ = 0;
  bool allOnMain_ = true;
  std::promise<void> done_;
  // Has to stay below done_: members are initialised in declaration order, and this one takes its
  // future from done_.
  std::future<void> finished_ = done_.get_future();
};

// Sends one request to w as its web view would; the recorder answers once finished.
struct sent {
  std::shared_ptr<recorder> rec;
  std::function<void()> cancel;
};
// Returns once the window has taken the request, possibly while the worker is still serving, so
// callers wait on rec before reading. An empty body leaves req->Body unset. A test that needs its
// own kind of responder passes rec.
sent send(const std::shared_ptr<Window>& w, const std::string& method, const std::string& url,
          platform::Header header = {}, const std::string& body = "",
          std::shared_ptr<recorder> rec = std::make_shared<recorder>()) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  auto req = std::make_shared<platform::SchemeRequest>();
  req->Context = ctx;
  req->Method = method;
  req->URL = url;
  req->Header = std::move(header);
  if (!body.empty()) req->Body = std::make_shared<std::istringstream>(body);
  req->Responder = rec;
  auto n = NativeOf(w);
  // onMain waits until the window handler has been called, which is why the locals may be captured
  // by reference. It also means that send cannot return while the main thread is blocked.
  onMain([&] { n->FireNow([&](platform::WindowHandler& h) { h.SchemeRequest(req); }); });
  return {rec, cancel};
}

std::string headOf(const platform::Header& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() || it->second.empty() ? "<none>" : base::Join(it->second, ",");
}

// Collects log lines for one scope.
struct logLines {
  std::mutex mu;
  std::vector<std::string> lines;
  base::LogSink old;
  logLines() {
    // The sink keeps a pointer to this object and is called from serving workers, hence the mutex;
    // the destructor must put the old sink back before the object goes away.
    old = base::SetLogSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~logLines() { base::SetLogSink(old); }
  std::string all() {
    std::lock_guard lock(mu);
    return base::Join(lines, "\n");
  }
};

class SchemeTest : public testing::WindowsFixture {
 protected:
  void SetUp() override {
    testing::WindowsFixture::SetUp();
    SetFrontend(nullptr);
    // One outside origin is listed as trusted. The cross-origin test relies on it, and on the
    // application's own origin being trusted without a listing.
    w_ = NewWindow({.Hidden = true, .Page = {.TrustedOrigins = {"https://app.example"}}});
  }
  void TearDown() override {
    // Handlers and the hook capture locals of the test by reference, so they are removed before
    // another test can send a request.
    Protocol.Handle("zrtest", nullptr);
    SetFrontend(nullptr);
    internal::setChunkWaitHook(nullptr);
    testing::WindowsFixture::TearDown();
  }
  std::shared_ptr<Window> w_;
};

TEST_F(SchemeTest, WithoutAFrontEndTheApplicationSchemeAnswersTheNoFrontendPage) {
  auto s = send(w_, "GET", "ruvi:");
  ASSERT_TRUE(s.rec->wait());
  EXPECT_EQ(s.rec->status(), 404);
  EXPECT_EQ(headOf(s.rec->head(), "Content-Type"), "text/html; charset=utf-8");
  auto body = s.rec->body();
  EXPECT_EQ(body.size(), 366u);
  EXPECT_TRUE(body.starts_with("<!doctype html>\n<meta charset=\"utf-8\">\n<title>No frontend</title>\n")) << body;
  EXPECT_EQ((std::vector<std::string>{"Respond 404", "Write 366", "Finish"}), s.rec->events());
  EXPECT_TRUE(s.rec->allOnMain());
}

TEST_F(SchemeTest, FrontEndTreeServesFilesFoldersAndClientRoutes) {
  // data.bin needs the explicit length 3: built from the bare literal, the string would end at its
  // first byte, a NUL.
  SetFrontend(MemoryTree({{"index.html", "<!doctype html><p>app"},
                          {"assets/app.css", "body{}"},
                          {"docs/index.html", "docs page"},
                          {"data.bin", std::string("\x00\x01\x02", 3)}}));
  struct fileCase {
    std::string url;
    int status;
    std::string type, body, location = "<none>";
  };
  const std::string index = "<!doctype html><p>app";
  // A path that matches no file gets the index page, so client routes work, but a missing file
  // with an extension does not: settings/general answers 200 and app.js 404. A folder without its
  // trailing slash is redirected to a relative address that keeps the query, docs?x=1 to
  // docs/?x=1. Parent steps and doubled slashes are cleaned before the lookup.
  const fileCase cases[] = {
      {"ruvi://localhost/settings/general", 200, "text/html; charset=utf-8", index},
      {"ruvi://localhost/app.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"ruvi://localhost", 200, "text/html; charset=utf-8", index},
      {"ruvi://localhost/", 200, "text/html; charset=utf-8", index},
      {"ruvi://localhost/assets/app.css?v=2", 200, "text/css; charset=utf-8", "body{}"},
      {"ruvi://localhost/docs/", 200, "text/html; charset=utf-8", "docs page"},
      {"ruvi://localhost/docs?x=1", 301, "text/plain; charset=utf-8", "", "docs/?x=1"},
      {"ruvi://localhost/a/../assets//app.css", 200, "text/css; charset=utf-8", "body{}"},
      {"ruvi://localhost/data.bin", 200, "application/octet-stream", std::string("\x00\x01\x02", 3)},
      {"ruvi://localhost/assets", 301, "text/plain; charset=utf-8", "", "assets/"},
  };
  for (const auto& c : cases) {
    auto s = send(w_, "GET", c.url);
    ASSERT_TRUE(s.rec->wait()) << c.url;
    EXPECT_EQ(s.rec->status(), c.status) << c.url;
    EXPECT_EQ(headOf(s.rec->head(), "Content-Type"), c.type) << c.url;
    EXPECT_EQ(s.rec->body(), c.body) << c.url;
    EXPECT_EQ(headOf(s.rec->head(), "Location"), c.location) << c.url;
  }
  auto head = send(w_, "HEAD", "ruvi://localhost/assets/app.css");
  ASSERT_TRUE(head.rec->wait());
  EXPECT_EQ(head.rec->status(), 200);
  EXPECT_EQ(headOf(head.rec->head(), "Content-Length"), "6");
  EXPECT_EQ(head.rec->body(), "");
}

TEST_F(SchemeTest, AFolderTreeNeverServesWhatLiesOutsideIt) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path / "dist");
  std::ofstream(root.path / "dist" / "index.html") << "front";
  std::ofstream(root.path / "secret.txt") << "secret";
  std::ofstream(root.path / "dist" / "..inside.txt") << "dotted";
  SetFrontend(DirTree((root.path / "dist").string()));
  // The climb to the file beside dist is tried plainly, with encoded dots and with an encoded
  // slash, since the URL parser decodes both; the last name carries a NUL byte. Each must end in
  // 404, not in the index page that a plain route gets.
  for (const std::string url : {"ruvi://localhost/../secret.txt", "ruvi://localhost/%2e%2e/secret.txt",
                                "ruvi://localhost/..%2fsecret.txt", "ruvi://localhost/x%00.txt"}) {
    auto s = send(w_, "GET", url);
    ASSERT_TRUE(s.rec->wait()) << url;
    EXPECT_EQ(s.rec->status(), 404) << url;
    EXPECT_EQ(s.rec->body().find("secret"), std::string::npos) << url;
  }
  // Shows that the tree is really being served, so the 404 answers above do not come from a
  // missing front end.
  auto s = send(w_, "GET", "ruvi://localhost/route");
  ASSERT_TRUE(s.rec->wait());
  EXPECT_EQ(s.rec->body(), "front");
  // A name that merely begins with two dots is the folder's own.
  auto dotted = send(w_, "GET", "ruvi://localhost/..inside.txt");
  ASSERT_TRUE(dotted.rec->wait());
  EXPECT_EQ(dotted.rec->body(), "dotted");
}

TEST(SchemeFrontend, TheFolderNamedInTheEnvironmentCountsInDevelopmentOnly) {
  struct envCase {
    const char* marker;
    const char* env;
    const char* dist;
    std::string want;
  };
  // With marker 1 or the value production the folder is ignored, otherwise it is used. A null
  // folder must give an empty string, not a crash.
  const envCase cases[] = {
      {"", nullptr, "/srv/dist", "/srv/dist"},
      {"", "development", "/srv/dist", "/srv/dist"},
      {"", "production", "/srv/dist", ""},
      {"1", nullptr, "/srv/dist", ""},
      {"", nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::frontendDirFor(c.marker, c.env, c.dist), c.want)
        << c.marker << " " << (c.env ? c.env : "-") << " " << (c.dist ? c.dist : "-");
}

TEST_F(SchemeTest, CrossOriginHeadersGoToTrustedOriginsAndPreflightsAreAnswered) {
  // Atomic because the handler runs on a new worker for each request. It counts real handler runs,
  // which tells an answered preflight from an OPTIONS request that was passed on.
  std::atomic<int> served{0};
  Protocol.Handle("zrtest", HandlerFunc([&](ResponseWriter& w, const HTTPRequest&) {
                    ++served;
                    w.Write("ok");
                  }));
  struct corsCase {
    std::string method;
    platform::Header header;
    int status;
    bool handled;
    std::string allowOrigin, expose, vary, methods, headers, maxAge;
  };
  const std::string no = "<none>";
  // Two OPTIONS rows come back as 200: one names no requested method, the other has an untrusted
  // origin, so neither is answered as a preflight and the handler runs.
  const corsCase cases[] = {
      {"GET", {{"Origin", {"https://app.example"}}}, 200, true, "https://app.example", "*", "Origin", no, no, no},
      {"GET", {{"Origin", {"https://evil.example"}}}, 200, true, no, no, no, no, no, no},
      {"GET", {{"Origin", {"null"}}}, 200, true, no, no, no, no, no, no},
      {"GET", {}, 200, true, no, no, no, no, no, no},
      {"OPTIONS",
       {{"Origin", {"ruvi://localhost"}}, {"Access-Control-Request-Method", {"POST"}}},
       204, false, "ruvi://localhost", "*", "Origin", "POST", no, "600"},
      {"OPTIONS",
       {{"Origin", {"https://app.example"}},
        {"Access-Control-Request-Method", {"PUT"}},
        {"Access-Control-Request-Headers", {"X-Token"}}},
       204, false, "https://app.example", "*", "Origin", "PUT", "X-Token", "600"},
      {"OPTIONS", {{"Origin", {"https://app.example"}}}, 200, true, "https://app.example", "*", "Origin", no, no, no},
      {"OPTIONS", {{"Origin", {"https://evil.example"}}, {"Access-Control-Request-Method", {"POST"}}}, 200, true, no,
       no, no, no, no, no},
  };
  for (const auto& c : cases) {
    std::string label = c.method + " " + headOf(c.header, "Origin") + " " + headOf(c.header, "Access-Control-Request-Method");
    int before = served.load();
    auto s = send(w_, c.method, "zrtest://api/items", c.header);
    ASSERT_TRUE(s.rec->wait()) << label;
    auto h = s.rec->head();
    EXPECT_EQ(s.rec->status(), c.status) << label;
    EXPECT_EQ(served.load() - before, c.handled ? 1 : 0) << label;
    EXPECT_EQ(headOf(h, "Access-Control-Allow-Origin"), c.allowOrigin) << label;
    EXPECT_EQ(headOf(h, "Access-Control-Expose-Headers"), c.expose) << label;
    EXPECT_EQ(headOf(h, "Vary"), c.vary) << label;
    EXPECT_EQ(headOf(h, "Access-Control-Allow-Methods"), c.methods) << label;
    EXPECT_EQ(headOf(h, "Access-Control-Allow-Headers"), c.headers) << label;
    EXPECT_EQ(headOf(h, "Access-Control-Max-Age"), c.maxAge) << label;
    EXPECT_EQ(headOf(h, "Content-Type"), c.status == 204 ? no : "text/plain; charset=utf-8") << label;
  }
}

TEST_F(SchemeTest, TheWriterSendsHeadChunksAndEndInOrder) {
  struct writeCase {
    std::string name;
    std::function<void(ResponseWriter&)> handler;
    std::vector<std::string> events;
    std::string type;
    std::size_t bodySize;
    bool logged = false;
  };
  // Each row is a handler with the exact calls it must cause. One chunk and a byte gives two
  // writes, 262144 and 1; exactly one chunk gives no empty write after it, because Flush stops at
  // an empty buffer. The two throwing rows differ in timing: after ten bytes the 200 stands and
  // the bytes are delivered, while before a status the handler's headers are dropped and a 500
  // goes out.
  const writeCase cases[] = {
      {"a chunk and a byte",
       [](ResponseWriter& w) { w.Write(std::string(schemeChunkSize + 1, 'a')); },
       {"Respond 200", "Write 262144", "Write 1", "Finish"},
       "text/plain; charset=utf-8",
       schemeChunkSize + 1},
      {"exactly one chunk",
       [](ResponseWriter& w) { w.Write(std::string(schemeChunkSize, 'a')); },
       {"Respond 200", "Write 262144", "Finish"},
       "text/plain; charset=utf-8",
       schemeChunkSize},
      {"the first status wins",
       [](ResponseWriter& w) {
         w.WriteHeader(201);
         w.WriteHeader(500);
         w.Write("status");
       },
       {"Respond 201", "Write 6", "Finish"},
       "text/plain; charset=utf-8",
       6},
      {"nothing written", [](ResponseWriter&) {}, {"Respond 200", "Finish"}, "text/plain; charset=utf-8", 0},
      {"no content", [](ResponseWriter& w) { w.WriteHeader(204); }, {"Respond 204", "Finish"}, "<none>", 0},
      {"sniffed html", [](ResponseWriter& w) { w.Write("<!DOCTYPE html><p>"); },
       {"Respond 200", "Write 18", "Finish"}, "text/html; charset=utf-8", 18},
      {"flushed by hand",
       [](ResponseWriter& w) {
         w.Write("ab");
         w.Flush();
         w.Write("c");
       },
       {"Respond 200", "Write 2", "Write 1", "Finish"},
       "text/plain; charset=utf-8",
       3},
      {"throws after ten bytes",
       [](ResponseWriter& w) {
         w.Write("0123456789");
         throw std::runtime_error("boom");
       },
       {"Respond 200", "Write 10", "Finish"},
       "text/plain; charset=utf-8",
       10,
       true},
      {"throws before a status",
       [](ResponseWriter& w) {
         w.Header()["X-Half"] = {"done"};
         throw std::runtime_error("boom");
       },
       {"Respond 500", "Finish"},
       "text/plain; charset=utf-8",
       0,
       true},
  };
  for (const auto& c : cases) {
    logLines log;
    Protocol.Handle("zrtest", HandlerFunc([&](ResponseWriter& w, const HTTPRequest&) { c.handler(w); }));
    auto s = send(w_, "GET", "ZrTest://x/y");  // the scheme in any case
    ASSERT_TRUE(s.rec->wait()) << c.name;
    EXPECT_EQ(s.rec->events(), c.events) << c.name;
    EXPECT_EQ(headOf(s.rec->head(), "Content-Type"), c.type) << c.name;
    EXPECT_EQ(s.rec->body().size(), c.bodySize) << c.name;
    EXPECT_TRUE(s.rec->allOnMain()) << c.name;
    EXPECT_EQ(headOf(s.rec->head(), "X-Half"), "<none>") << c.name;
    // The log line is written before the end is posted, so it is there after wait(). It quotes the
    // URL as sent, with its original case.
    if (c.logged) EXPECT_NE(log.all().find("ruvi: panic serving ZrTest://x/y: boom"), std::string::npos) << log.all();
    else EXPECT_EQ(log.all(), "") << c.name;
  }
}

TEST_F(SchemeTest, RequestsWithoutAHandlerOrThatCannotBeBuiltAreAnswered) {
  struct badCase {
    std::string method, url;
    int status;
  };
  Protocol.Handle("zrtest", HandlerFunc([](ResponseWriter& w, const HTTPRequest&) { w.Write("served"); }));
  // No handler is known for zrnothing, which gives 404. A method with a space and a malformed
  // escape are refused with 400 before the registered handler sees them.
  const badCase cases[] = {
      {"GET", "zrnothing://x/y", 404},
      {"GE T", "zrtest://x/y", 400},
      {"GET", "zrtest://x/%zz", 400},
      {"", "zrtest://x/y", 200},
  };
  for (const auto& c : cases) {
    auto s = send(w_, c.method, c.url);
    ASSERT_TRUE(s.rec->wait()) << c.url;
    EXPECT_EQ(s.rec->status(), c.status) << c.method << " " << c.url;
    EXPECT_EQ(headOf(s.rec->head(), "Content-Type"), "text/plain; charset=utf-8") << c.url;
  }
}

TEST_F(SchemeTest, HandlersSeeTheRequestAsSent) {
  std::promise<HTTPRequest> seen;
  std::promise<std::string> body;
  Protocol.Handle("zrtest", HandlerFunc([&](ResponseWriter&, const HTTPRequest& r) {
                    std::ostringstream b;
                    b << r.Body->rdbuf();
                    body.set_value(b.str());
                    seen.set_value(r);
                  }));
  auto s = send(w_, "POST", "zrtest://host:8080/a%20b/c?q=1#frag",
                {{"Content-Length", {"12"}}, {"X-Thing", {"1", "2"}}}, "hello, world");
  ASSERT_TRUE(s.rec->wait());
  auto r = seen.get_future().get();
  EXPECT_EQ(r.Method, "POST");
  EXPECT_EQ(r.URL.Host, "host:8080");
  // Path is percent-decoded, RequestURI is not; it keeps the query and drops the fragment.
  EXPECT_EQ(r.URL.Path, "/a b/c");
  EXPECT_EQ(r.RequestURI, "/a%20b/c?q=1");
  EXPECT_EQ(r.RemoteAddr, "ruvi:" + std::to_string(w_->ID()));
  EXPECT_EQ(r.ContentLength, 12);
  EXPECT_EQ(r.Header.at("X-Thing"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(body.get_future().get(), "hello, world");

  struct lengthCase {
    std::string text;
    std::int64_t want;
  };
  // Text that is not a plain signed decimal counts as 0, be it for an exponent or a leading blank.
  // Values out of range stick to the nearest limit, and the last two rows are the limits
  // themselves, which must pass unchanged.
  const lengthCase lengths[] = {
      {"12", 12},
      {"+7", 7},
      {"-3", -3},
      {"1e3", 0},
      {" 5", 0},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : lengths) EXPECT_EQ(contentLengthOf(c.text), c.want) << c.text;
}

TEST_F(SchemeTest, ACancelledRequestFailsFurtherWritesAndStillFinishes) {
  std::promise<void> started, cancelled;
  std::promise<Written> after;
  Protocol.Handle("zrtest", HandlerFunc([&](ResponseWriter& w, const HTTPRequest& r) {
                    w.Write("first");
                    started.set_value();
                    // The two promises fix the order: the first write is done, then the context is
                    // cancelled, then the second write is tried. Without them the second write
                    // could come before the cancellation.
                    cancelled.get_future().wait();
                    after.set_value(w.Write("second"));
                    EXPECT_TRUE(r.Context.Done());
                  }));
  auto s = send(w_, "GET", "zrtest://x/");
  started.get_future().wait();
  s.cancel();
  cancelled.set_value();
  auto wrote = after.get_future().get();
  EXPECT_EQ(wrote.N, 0u);
  ASSERT_TRUE(wrote.Err);
  EXPECT_TRUE(wrote.Err->Is(base::ErrCanceled)) << wrote.Err->Message();
  ASSERT_TRUE(s.rec->wait());
  // The refused write adds nothing, but the five bytes of the first one were still in the buffer,
  // and finish() sends them although the context is cancelled.
  EXPECT_EQ(s.rec->events(), (std::vector<std::string>{"Respond 200", "Write 5", "Finish"}));
}

// A slow main thread: the handler's chunks wait once four are queued there.
TEST_F(SchemeTest, ASlowMainThreadNeverHoldsMoreThanFourChunks) {
  constexpr int chunks = 7;
  std::promise<void> go;
  auto goF = go.get_future().share();
  std::atomic<int> handed{0};
  Protocol.Handle("zrtest", HandlerFunc([&, goF](ResponseWriter& w, const HTTPRequest&) {
                    goF.wait();
                    for (int i = 0; i < chunks; ++i) {
                      w.Write(std::string(schemeChunkSize, static_cast<char>('a' + i)));
                      ++handed;
                    }
                  }));
  std::promise<void> waiting, release;
  std::atomic<bool> first{true};
  std::atomic<int> handedAtWait{-1};
  internal::setChunkWaitHook([&] {
    // The hook runs for each chunk that has to wait, up to three times with seven chunks and four
    // slots, but the promise may be set only once.
    if (!first.exchange(false)) return;
    handedAtWait = handed.load();
    waiting.set_value();
  });
  auto rec = std::make_shared<recorder>();
  auto s = send(w_, "GET", "zrtest://big", {}, "", rec);
  auto releaseF = release.get_future().share();
  // The order matters. send needs the main thread, so it comes before this blocking task; the
  // handler waits for go, so no chunk can be queued ahead of the task.
  postMain([releaseF] { releaseF.wait(); });  // the main thread is busy elsewhere
  go.set_value();
  bool blocked = waiting.get_future().wait_for(patience) == std::future_status::ready;
  int writtenWhileBlocked = rec->writes();
  // The number of writes has to be read before this line, because afterwards the main thread
  // starts to drain its queue.
  release.set_value();
  internal::setChunkWaitHook(nullptr);
  ASSERT_TRUE(blocked) << "the handler never waited for room";
  EXPECT_EQ(handedAtWait.load(), 4);  // the fifth chunk waits
  EXPECT_EQ(writtenWhileBlocked, 0);
  ASSERT_TRUE(rec->wait());
  auto body = rec->body();
  ASSERT_EQ(body.size(), chunks * schemeChunkSize);
  for (int i = 0; i < chunks; ++i) EXPECT_EQ(body[i * schemeChunkSize], 'a' + i);
  EXPECT_EQ(rec->writes(), chunks);
}

// A responder that takes the body itself, on the serving worker.
class bodyRecorder : public recorder, public platform::SchemeBodyWriter {
 public:
  // The second call keeps its bytes and then fails, so two whole chunks, 524288 bytes, are
  // recorded. No event is noted here, which is why the event list holds only head and end.
  base::Status WriteBody(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    if (isMainThread()) onMainWrites_ = true;
    bytes_ += bytes;
    if (++calls_ == 2) return base::Fail(base::Error("ruvi: disk full"));
    return {};
  }
  std::string bytes_;
  int calls_ = 0;
  bool onMainWrites_ = false;
};

TEST_F(SchemeTest, AResponderThatTakesTheBodyGetsItOnTheWorkerUntilItFails) {
  std::promise<Written> third;
  Protocol.Handle("zrtest", HandlerFunc([&](ResponseWriter& w, const HTTPRequest&) {
                    w.Write(std::string(schemeChunkSize, 'x'));
                    w.Write(std::string(schemeChunkSize, 'y'));
                    // The failure comes up while the second chunk is flushed and stays in the
                    // writer, so this write is turned down before it reaches WriteBody and the
                    // call count remains 2.
                    third.set_value(w.Write("z"));
                  }));
  auto rec = std::make_shared<bodyRecorder>();
  auto s = send(w_, "GET", "zrtest://x", {}, "", rec);
  ASSERT_TRUE(rec->wait());
  auto w = third.get_future().get();
  ASSERT_TRUE(w.Err);
  EXPECT_EQ(w.Err->Message(), "ruvi: disk full");
  EXPECT_EQ(rec->events(), (std::vector<std::string>{"Respond 200", "Finish"}));
  // Taken only now: events() locks mu_ itself and would deadlock under this lock.
  std::lock_guard lock(rec->mu_);
  EXPECT_EQ(rec->calls_, 2);
  EXPECT_EQ(rec->bytes_.size(), 2 * schemeChunkSize);
  EXPECT_FALSE(rec->onMainWrites_);
}

// ---- The pieces of the HTTP model ----

TEST(SchemeModel, SniffingFollowsTheFirstBytes) {
  struct sniffCase {
    std::string data, want;
  };
  // Leading blanks are skipped and tags match in any case, but an html tag cut off before its
  // closing character is plain text. Binary bytes count only within the first 512: the last row
  // has one just behind them and is still text. Literals that contain a NUL need their length, and
  // the video one is split because the f of ftyp would otherwise be read as part of the hex
  // escape.
  const sniffCase cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello", "text/plain; charset=utf-8"},
      {" \n<HtMl>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"GIF89a..", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFFx", "text/plain; charset=utf-16be"},
      {"wOF2....", "font/woff2"},
      {std::string("\x00\x61\x73\x6D\x01", 5), "application/wasm"},
      {std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "isommp42", 24), "video/mp4"},
      {std::string("ab\x01", 3), "application/octet-stream"},
      {std::string(512, 'a') + std::string("\x01", 1), "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << base::Quote(c.data);
  EXPECT_EQ(TypeByExtension(".JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".unknown"), "");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(599), "");
}

TEST(SchemeModel, PathsAndURLsAreTakenApart) {
  struct cleanCase {
    std::string in, want;
  };
  // A rooted path cannot climb above its root, so surplus parent steps vanish; a relative one
  // keeps the step it could not resolve, and a/../../b becomes ../b.
  const cleanCase cleans[] = {
      {"", "."}, {"/", "/"}, {"/a/./b/../c//d/", "/a/c/d"}, {"/../..", "/"}, {"a/../../b", "../b"}, {"..", ".."},
  };
  for (const auto& c : cleans) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;

  struct urlCase {
    std::string url;
    bool ok;
    std::string host, path, uri;
  };
  // An escaped slash is decoded in the path but stays escaped in the request URI. mailto has no
  // slash after its colon, so all that follows becomes the request URI while host and path stay
  // empty. The last three, with a bad escape, a line break and a missing scheme, must not parse.
  const urlCase urls[] = {
      {"ruvi://localhost/a%2Fb?x=%20#f", true, "localhost", "/a/b", "/a%2Fb?x=%20"},
      {"ruvi:", true, "", "", "/"},
      {"ruvi://localhost", true, "localhost", "", "/"},
      {"mailto:someone", true, "", "", "someone"},
      {"ruvi://h/%G0", false, "", "", ""},
      {"ruvi://h/a\nb", false, "", "", ""},
      {":nothing", false, "", "", ""},
  };
  for (const auto& c : urls) {
    auto u = ParseRequestURL(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->Host, c.host) << c.url;
    EXPECT_EQ(u->Path, c.path) << c.url;
    EXPECT_EQ(u->RequestURI(), c.uri) << c.url;
  }
  EXPECT_EQ(CanonicalHeaderKey("content-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("x-a-b"), "X-A-B");
}

// Registration and lookup both ignore the case of the scheme, so ZrCase, zrcase and ZRCASE name
// one entry. Passing null removes it again, which also keeps it out of other tests, since they use
// the same table. The application's own scheme is listed last.
TEST(SchemeModel, TheProtocolTableIsKeyedInLowerCase) {
  auto h = HandlerFunc([](ResponseWriter&, const HTTPRequest&) {});
  Protocol.Handle("ZrCase", h);
  EXPECT_TRUE(Protocol.IsHandled("zrcase"));
  EXPECT_EQ(Protocol.handlerFor("ZRCASE://x"), h);
  auto list = Protocol.schemes();
  EXPECT_NE(std::find(list.begin(), list.end(), "zrcase"), list.end());
  EXPECT_EQ(list.back(), "ruvi");
  Protocol.Handle("zrcase", nullptr);
  EXPECT_FALSE(Protocol.IsHandled("zrcase"));
  EXPECT_EQ(Protocol.handlerFor("zrcase://x"), nullptr);
}

}  // namespace
}  // namespace ruvi::schemetest
