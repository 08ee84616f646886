// The custom-scheme handler played with stub WebKit tasks: what WebKit sees of each
// responder call, the request read from the task, stops, loads of web views without a
// live record, body streams that fail, and the remembered dispositions.
#include "ruvi/internal/darwin/scheme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;

// A stub request's parts, a stub stream's chunks, and what each stub task heard.
struct StubRequest {
  // Plain references: the fixture's keep and own hold the objects until TearDown.
  ID url, method, fields, body, stream;
};
struct StubStream {
  // One read returns bytes from one chunk at most, so the chunk borders set where reads end.
  std::vector<std::string> chunks;
  // Once the chunks are used up, a read returns -1 instead of 0, so the error comes after part of
  // the body was delivered.
  bool fails = false;
  int opened = 0, closed = 0;
};
// The stub classes have no fields of their own, so their state lives in these tables, keyed by
// object. TearDown empties them, because a later object may get the same address.
std::unordered_map<ID, StubRequest> g_requests;
std::unordered_map<ID, StubStream> g_streams;
std::unordered_map<ID, ID> g_taskRequest;
std::unordered_map<ID, std::vector<std::string>> g_heard;

// "k: v" pairs of a dictionary, sorted.
std::string fieldsText(ID dict) {
  std::vector<std::string> pairs;
  for (ID k : arrayItems(send(dict, "allKeys")).value_or(std::vector<ID>{})) {
    pairs.push_back(goString(k) + ": " + goString(send(dict, "objectForKey:", k)));
  }
  // A dictionary promises no key order, so the pairs are sorted to give the expected texts one
  // fixed form.
  std::sort(pairs.begin(), pairs.end());
  return base::Join(pairs, "; ");
}

void registerSchemeStubs() {
  // SetUp runs for each test, but a class name can be registered with the runtime only once. The
  // static's initialiser runs a single time per process.
  static const bool once = [] {
    classDef("TestSchemeRequest", "NSObject", {},
             {{sel("URL"), +[](ID self, SELh) { return g_requests[self].url; }},
              {sel("HTTPMethod"), +[](ID self, SELh) { return g_requests[self].method; }},
              {sel("allHTTPHeaderFields"), +[](ID self, SELh) { return g_requests[self].fields; }},
              {sel("HTTPBody"), +[](ID self, SELh) { return g_requests[self].body; }},
              {sel("HTTPBodyStream"), +[](ID self, SELh) { return g_requests[self].stream; }}});
    classDef("TestBodyStream", "NSObject", {},
             {{sel("open"), +[](ID self, SELh) { ++g_streams[self].opened; }},
              {sel("close"), +[](ID self, SELh) { ++g_streams[self].closed; }},
              {sel("read:maxLength:"),
               +[](ID self, SELh, std::uint8_t* buf, std::uint64_t max) -> std::int64_t {
                 auto& s = g_streams[self];
                 if (s.chunks.empty()) return s.fails ? -1 : 0;
                 std::string& c = s.chunks.front();
                 // A chunk larger than the buffer is handed out in parts: 70000 bytes with room
                 // for 65536 give 65536, then 4464.
                 const std::size_t n = std::min<std::size_t>(c.size(), max);
                 std::memcpy(buf, c.data(), n);
                 c.erase(0, n);
                 // A used-up chunk is dropped at once. An empty string put in the list would
                 // return 0 and so read as the end of the stream.
                 if (c.empty()) s.chunks.erase(s.chunks.begin());
                 return static_cast<std::int64_t>(n);
               }},
              {sel("streamError"), +[](ID, SELh) {
                 const ID info = send(class_("NSMutableDictionary"), "dictionary");
                 // The text under this key is what localizedDescription returns, and so what
                 // readStream puts in its error.
                 send(info, "setObject:forKey:", nsString("the disk went away"), nsString("NSLocalizedDescription"));
                 return send(class_("NSError"), "errorWithDomain:code:userInfo:", nsString("NSPOSIXErrorDomain"),
                             static_cast<std::int64_t>(5), info);
               }}});
    classDef("TestSchemeTask", "NSObject", {},
             {{sel("request"), +[](ID self, SELh) { return g_taskRequest[self]; }},
              {sel("didReceiveResponse:"),
               +[](ID self, SELh, ID r) {
                 // One entry per message, so the lists show how often and in which order the task
                 // was called, not only the content.
                 g_heard[self].push_back("response " + std::to_string(sendInt(r, "statusCode")) + " {" +
                                         fieldsText(send(r, "allHeaderFields")) + "}");
               }},
              {sel("didReceiveData:"),
               +[](ID self, SELh, ID d) {
                 const auto b = goBytes(d).value_or(std::vector<std::uint8_t>{});
                 g_heard[self].push_back("data " + std::string(b.begin(), b.end()));
               }},
              {sel("didFinish"), +[](ID self, SELh) { g_heard[self].push_back("finish"); }},
              {sel("didFailWithError:"), +[](ID self, SELh, ID e) {
                 g_heard[self].push_back("fail " + goString(send(e, "domain")) + " " + std::to_string(sendInt(e, "code")) +
                                         " " + goString(send(e, "localizedDescription")));
               }}});
    return true;
  }();
  (void)once;
}

class SchemeHandler : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    // The requests' strings and URLs are autoreleased: a pool for the whole test frees them.
    pool_ = autoreleasePoolPush();
    registerSchemeStubs();
    ensureDisplay();
    h_ = std::make_shared<platformtest::WindowRecorder>();
    platform::WindowOptions o;
    o.Width = 300;
    o.Height = 200;
    o.Schemes = {"ruvi"};
    auto w = b_->NewWindow(o, h_);
    // A failed assertion here only leaves SetUp, and TearDown still runs. That is why it tests w_
    // before closing.
    ASSERT_TRUE(w.has_value());
    w_ = asWindow(*w);
    ASSERT_TRUE(w_->web) << "a page window has its web view";
    handler_ = sharedSchemeHandler();
    // The tests on dispositions compare exact table sizes, so entries left by earlier loads must
    // be gone.
    b_->schemeDispositions.clear();
  }
  void TearDown() override {
    if (w_) w_->Close();
    // Gives back one reference per entry: the retain made by keep, or the +1 handed to own.
    for (ID o : made_) release(o);
    g_requests.clear();
    g_streams.clear();
    g_taskRequest.clear();
    g_heard.clear();
    b_->schemeDispositions.clear();
    autoreleasePoolPop(pool_);
    Service::TearDown();
  }

  // Keeps an autoreleased object until the test ends.
  ID keep(ID o) {
    made_.push_back(retain(o));
    return o;
  }
  // Takes an object the test made (+1) to release when it ends.
  ID own(ID o) {
    made_.push_back(o);
    return o;
  }
  // A stub task for a request; fields are set in order (two keys may differ in case).
  ID task(const std::string& url, const std::string& method = "GET",
          std::vector<std::pair<std::string, std::string>> fields = {}, const char* body = nullptr, ID stream = {}) {
    const ID req = own(alloc("TestSchemeRequest"));
    ID dict;
    // Without fields the dictionary stays null, so readRequest is also tried on a request that has
    // no header fields.
    if (!fields.empty()) {
      dict = keep(send(class_("NSMutableDictionary"), "dictionary"));
      for (const auto& [k, v] : fields) send(dict, "setObject:forKey:", nsString(v), nsString(k));
    }
    ID data;
    // A null body leaves HTTPBody null, which makes readRequest turn to the stream. The length
    // comes from strlen, so a test body ends at its first zero byte.
    if (body) data = keep(nsData({reinterpret_cast<const std::uint8_t*>(body), std::strlen(body)}));
    g_requests[req] = {keep(nsURL(url)), keep(nsString(method)), dict, data, stream};
    const ID t = own(alloc("TestSchemeTask"));
    g_taskRequest[t] = req;
    return t;
  }
  ID stream(std::vector<std::string> chunks, bool fails) {
    const ID s = own(alloc("TestBodyStream"));
    // The two counters keep their initial 0, so a test can check for exactly one open and one
    // close.
    g_streams[s] = {std::move(chunks), fails};
    return s;
  }
  // WebKit starts the task on the window's web view (or another view); the request the
  // record's handler got, if any.
  std::shared_ptr<platform::SchemeRequest> start(ID t, ID web = {}) {
    // The recorder keeps earlier requests, so the size is compared. Returning the last entry
    // unchecked would pass off an older request as the answer to a refused load.
    const std::size_t before = h_->schemeRequests.size();
    // Sent as a message, so the class registration and its selectors are tested along with
    // startTask.
    send(handler_, "webView:startURLSchemeTask:", web ? web : w_->web, t);
    return h_->schemeRequests.size() > before ? h_->schemeRequests.back() : nullptr;
  }
  static std::string bodyOf(const platform::SchemeRequest& r) {
    // Tells a request without a body from one whose body is empty, which gives an empty string.
    if (!r.Body) return "<none>";
    std::ostringstream s;
    // This reads the stream to its end, so a body can be taken only once per request.
    s << r.Body->rdbuf();
    return s.str();
  }

  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> w_;
  ID handler_;
  std::vector<ID> made_;
  void* pool_ = nullptr;
};

TEST_F(SchemeHandler, ResponderCallsReachWebKitInOrderOnce) {
  using V = std::vector<std::string>;
  // The answer is run against the responder of a new load, and want is the full list of what its
  // task heard.
  struct Case {
    const char* name;
    std::function<void(platform::SchemeResponder&)> answer;
    V want;
  };
  const Case cases[] = {
      {"finish alone", [](auto& r) { r.Finish(); }, V{"response 200 {}", "finish"}},
      {"empty write first sends nothing",
       [](auto& r) {
         r.Write("");
         r.Write("ab");
         r.Write("");
         r.Write("c");
         r.Finish();
       },
       V{"response 200 {}", "data ab", "data c", "finish"}},
      {"head with joined values, second head ignored",
       [](auto& r) {
         r.Respond(404, {{"Content-Type", {"text/plain"}}, {"X-Two", {"a", "b"}}});
         r.Respond(200, {});
         r.Write("gone");
         r.Finish();
       },
       V{"response 404 {Content-Type: text/plain; X-Two: a, b}", "data gone", "finish"}},
      {"failure after the head sends no second head",
       [](auto& r) {
         r.Respond(200, {});
         r.Fail(base::Error("broken pipe"));
         r.Write("late");
         r.Finish();
       },
       V{"response 200 {}", "fail ruvi -1 broken pipe"}},
      {"failure first", [](auto& r) { r.Fail(base::Error("nope")); }, V{"fail ruvi -1 nope"}},
  };
  for (const Case& c : cases) {
    // A new task per case starts with an empty list, so the cases do not affect each other.
    const ID t = task("ruvi://app/x");
    auto req = start(t);
    ASSERT_TRUE(req) << c.name;
    // req shares ownership of the record, so calls made after Finish or Fail reach a living object
    // that ignores them.
    c.answer(*req->Responder);
    EXPECT_EQ(g_heard[t], c.want) << c.name;
    // Leaving the table is checked apart from the messages, since a record left behind would keep
    // its task retained.
    EXPECT_FALSE(schemeTasks().contains(t)) << c.name << ": released at the end";
    EXPECT_FALSE(req->Context.Err()) << c.name << ": only a stop cancels the request";
  }
}

TEST_F(SchemeHandler, RequestsAreReadFromTheTask) {
  // The first two names differ only in case and must end up as one entry. The name with a space is
  // no valid header name and keeps its spelling.
  auto req = start(task("ruvi://app/api?q=1", "", {{"content-type", "a"}, {"Content-Type", "b"}, {"x name", "c"}}));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->URL, "ruvi://app/api?q=1");
  EXPECT_EQ(req->Method, "GET") << "an empty method is a GET";
  EXPECT_EQ(req->Header, (platform::Header{{"Content-Type", {"a", "b"}}, {"x name", {"c"}}}));
  EXPECT_EQ(bodyOf(*req), "<none>");

  req = start(task("ruvi://app/up", "POST", {}, "a=1"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Method, "POST");
  EXPECT_EQ(bodyOf(*req), "a=1");

  // 70006 bytes in all. The reads return 6, 65536 and 4464 bytes, then 0.
  const ID whole = stream({"hello ", std::string(70000, 'x')}, false);
  req = start(task("ruvi://app/up", "PUT", {}, nullptr, whole));
  ASSERT_TRUE(req);
  // A plain comparison inside EXPECT_TRUE, so a mismatch does not print both long strings.
  EXPECT_TRUE(bodyOf(*req) == "hello " + std::string(70000, 'x')) << "read whole, in more than one read";
  EXPECT_EQ(g_streams[whole].opened, 1);
  EXPECT_EQ(g_streams[whole].closed, 1);

  // A stream that breaks off: the load fails, the framework is not asked with half a body.
  const ID broken = stream({"half"}, true);
  const ID t = task("ruvi://app/up", "PUT", {}, nullptr, broken);
  // Clears the calls of the loads above, so the check for SchemeRequest concerns the broken stream
  // alone.
  h_->ClearCalls();
  EXPECT_FALSE(start(t));
  EXPECT_FALSE(h_->Called("SchemeRequest"));
  // The first part is the error's domain and code as the stub writes them; the rest is
  // readStream's message with the stream's own text at its end.
  EXPECT_EQ(g_heard[t], (std::vector<std::string>{"fail ruvi -1 ruvi: cannot read the request body: the disk went away"}));
  EXPECT_EQ(g_streams[broken].closed, 1) << "closed also when the read fails";
  EXPECT_FALSE(schemeTasks().contains(t));
}

TEST_F(SchemeHandler, StopsLoadsWithoutARecordAndDispositions) {
  // WebKit stops the task: the request is cancelled and nothing more reaches the task.
  const ID t = task("ruvi://app/slow");
  auto req = start(t);
  ASSERT_TRUE(req);
  // The head goes out before the stop, so the list below must hold this one entry and none of the
  // three late calls.
  req->Responder->Respond(200, {});
  send(handler_, "webView:stopURLSchemeTask:", w_->web, t);
  EXPECT_TRUE(req->Context.Err()) << "the request's context is cancelled";
  req->Responder->Write("late");
  req->Responder->Finish();
  req->Responder->Fail(base::Error("late"));
  EXPECT_EQ(g_heard[t], (std::vector<std::string>{"response 200 {}"}));
  // The first stop took the record out of the table, so this one ends at the lookup.
  send(handler_, "webView:stopURLSchemeTask:", w_->web, t);  // an unknown task is ignored

  // A web view with no record, and one whose record closed: 503, nobody asked.
  const ID stranger = task("ruvi://app/a"), other = alloc("NSObject");
  made_.push_back(other);
  h_->ClearCalls();
  EXPECT_FALSE(start(stranger, other));
  EXPECT_EQ(g_heard[stranger], (std::vector<std::string>{"response 503 {}", "finish"}));

  // Dispositions: recorded under the URL, replaced by the next head for it, "" without.
  b_->schemeDispositions.clear();
  // An assertion that fails in here returns from the lambda alone; the checks after the call still
  // run.
  auto answer = [&](const std::string& url, platform::Header header) {
    auto r = start(task(url));
    ASSERT_TRUE(r);
    r->Responder->Respond(200, header);
    r->Responder->Finish();
  };
  answer("ruvi://app/r.csv", {{"Content-Disposition", {"attachment; filename=r.csv"}}});
  EXPECT_EQ(b_->schemeDispositions.at("ruvi://app/r.csv"), "attachment; filename=r.csv");
  answer("ruvi://app/r.csv", {{"Content-Type", {"text/csv"}}});
  EXPECT_EQ(b_->schemeDispositions.at("ruvi://app/r.csv"), "");
  // With r.csv these 64 URLs make 65 entries. The last is added while the table holds 64, which is
  // not above the limit.
  for (int i = 1; i < 65; ++i) answer("ruvi://app/" + std::to_string(i), {});
  EXPECT_EQ(b_->schemeDispositions.size(), 65u);
  // The table now holds 65, above the limit of 64, so it is emptied and this URL is the only one
  // left.
  answer("ruvi://app/66th", {});
  EXPECT_EQ(b_->schemeDispositions.size(), 1u) << "the 66th URL empties the table first";
  EXPECT_TRUE(b_->schemeDispositions.contains("ruvi://app/66th"));

  // The record's window closed while its page loads: 503 as well.
  const ID late = task("ruvi://app/b"), web = retain(w_->web);
  made_.push_back(web);
  w_->Close();
  h_->ClearCalls();
  contract::darwinWorld().settle();
  EXPECT_FALSE(start(late, web));
  EXPECT_EQ(g_heard[late], (std::vector<std::string>{"response 503 {}", "finish"}));
  EXPECT_FALSE(h_->Called("SchemeRequest"));
  // Checked last, so it covers the finished, failed, stopped and refused loads of this test
  // together.
  EXPECT_TRUE(schemeTasks().empty()) << "every record released";
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
