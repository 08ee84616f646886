/*
 * Tests calls as text in and text out: a small service named "calls" is bound once, and whole
 * reply strings are compared. The helpers belong together, since call sends id 3 and key K, and ok
 * and err build replies with the same two. Each test that uses the service runs bindCallService
 * first, so tests can run alone or in any order. Channel tests pass their own maker to see what a
 * call does with its channels, and the last test runs the window service against a fixture window.
 */
#include "ruvi/servicecall.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <stdexcept>

#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "ruvi/service_test.hpp"
#include "ruvi/windowfixture_test.hpp"

namespace ruvi {
namespace {

using namespace testing;

void bindCallService() {
  static std::once_flag once;
  // Bindings outlive a single test, so the service is registered once per process. A failed
  // assertion here leaves only the lambda; the test that called it goes on.
  std::call_once(once, [] {
    auto st = bindFuncs(
        "calls",
        {
            Func("Add", [](int a, int b) { return a + b; }),
            Func("Join",
                 [](const std::string& sep, Variadic<std::string> parts) {
                   std::string s;
                   for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
                   // The count after the slash shows how many parts arrived, which tells an empty
                   // list ("/0") from a list holding one empty string ("/1").
                   return s + "/" + std::to_string(parts.size());
                 }),
            Func("Maybe",
                 [](bool fail) -> base::Result<int> {
                   if (fail) return base::Fail("no luck");
                   return 7;
                 }),
            Func("Nothing", [](const CallContext&) {}),
            Func("Panics", []() -> int { throw std::runtime_error("boom"); }),
            Func("Text", [] { return std::string("<b> & \u2028"); }),
            Func("NaN", [] { return std::numeric_limits<double>::quiet_NaN(); }),
            Func("Stream",
                 [](const CallContext& ctx, Channel<int>* ch) -> base::Status {
                   if (auto st = ch->Send(1); !st) return st;
                   if (auto st = ch->Send(2); !st) return st;
                   // The context must still be live while the method runs; callMethod cancels it
                   // only afterwards. A cancel that came too early would show up as an error
                   // reply.
                   return ctx.Done() ? base::Fail("cancelled too early") : base::Status{};
                 }),
        });
    ASSERT_TRUE(st) << st.error().Message();
  });
}

std::string answer(std::string_view text, bool trusted = true, const channelMaker& maker = {}) {
  auto msg = answerCall(7, CallContext(), text, trusted, maker);
  return msg ? msg->text() : "<none>";
}

// args is pasted in as raw JSON and method is not escaped, so both must already fit inside the
// message. Doubled braces are literal ones to the formatter.
std::string call(std::string_view method, std::string_view args) {
  return answer(fmt::format(R"({{"t":"call","id":3,"k":"K","m":"{}","a":{}}})", method, args));
}

std::string ok(std::string_view v) { return fmt::format(R"({{"t":"reply","id":3,"k":"K","ok":true,"v":{}}})", v); }
// The message is escaped by the same function encodeReply uses, so quotes and odd bytes in it
// compare equal.
std::string err(std::string_view e) {
  std::string s = R"({"t":"reply","id":3,"k":"K","ok":false,"e":)";
  base::AppendJSONString(s, e, false);
  return s + "}";
}

// Argument numbers in errors count from 1 over the whole list: the 3 in ["-","a",3] is argument 3,
// though it is the second of the variadic parts. Nothing takes only a context, which the page does
// not supply, so its 1 is an extra argument. NaN fails after the method has run, when the result
// is encoded. The Stream rows are refused before its body starts, as a channel id must be an
// integer above 0.
TEST(Calls, ArgumentsResultsAndErrors) {
  bindCallService();
  struct Case {
    const char* method;
    const char* args;
    std::string reply;
  } cases[] = {
      {"calls.Add", "[2]", ok("2")},  // a missing argument is the zero value
      {"calls.Add", "[2,3,4]", ok("5")},  // extra ones are ignored
      {"calls.Add", "[]", ok("0")},
      {"calls.Add", R"([1,"2"])", err("invalid argument 2: json: cannot decode string into int32")},
      {"calls.Join", R"(["-"])", ok(R"("/0")")},
      {"calls.Join", R"(["-","a","b","c"])", ok(R"("a-b-c/3")")},
      {"calls.Join", R"(["-","a",3])", err("invalid argument 3: json: cannot decode number into string")},
      {"calls.Maybe", "[true]", err("no luck")},
      {"calls.Maybe", "[false]", ok("7")},
      {"calls.Nothing", "[1]", ok("null")},
      {"calls.Text", "[]", ok(R"("<b> & \u2028")")},
      {"calls.NaN", "[]", err("cannot encode result: json: unsupported value: nan")},
      {"calls.Missing", "[]", err("method calls.Missing is not bound")},
      {"plugin:absent.Watch", "[]",
       err("the absent plugin is not used: call ruvi.Use with it before App.Run")},
      {"calls.Stream", "[]", err("invalid argument 1: not a Channel")},
      {"calls.Stream", "[0]", err("invalid argument 1: not a Channel")},
      {"calls.Stream", "[-1]", err("invalid argument 1: not a Channel")},
      {"calls.Stream", R"(["1"])", err("invalid argument 1: not a Channel")},
      {"calls.Stream", "[1.5]", err("invalid argument 1: not a Channel")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.args), c.reply) << c.method << " " << c.args;
}

TEST(Calls, UntrustedAndMalformed) {
  bindCallService();
  std::string untrusted = err(base::Error(ErrUntrustedPage).Message());
  EXPECT_EQ(answer(R"({"t":"call","id":3,"k":"K","m":"calls.Add","a":[1]})", false), untrusted);
  // The name is not bound, yet the reply is the same as for a bound one: the refusal comes before
  // any lookup.
  EXPECT_EQ(answer(R"({"t":"call","id":3,"k":"K","m":"no.Such","a":[]})", false), untrusted);
  LogCapture log;
  // In turn: arguments that are not a list, an id that is a string, a repeated id, a top level
  // that is not an object, and text cut short. None of them gets a reply, not even where an id
  // could be read.
  for (const char* text : {R"({"t":"call","id":3,"k":"K","m":"calls.Add","a":{}})",
                           R"({"t":"call","id":"3","k":"K","m":"calls.Add","a":[]})",
                           R"({"t":"call","id":3,"id":4,"k":"K","m":"calls.Add","a":[]})", R"([1])", R"({"t":)"}) {
    EXPECT_EQ(answer(text), "<none>") << text;
  }
  EXPECT_NE(log.all().find("ruvi: malformed call from window 7: "), std::string::npos) << log.all();
  // The key and the error are JSON strings: invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(answer("{\"t\":\"call\",\"id\":-9,\"k\":\"a\\u00e9\",\"m\":\"x\xff\"}"), "<none>");
  // Called directly, because a call whose text holds the raw byte is refused while it is decoded,
  // as the line above shows, and never gets as far as a reply.
  auto reply = encodeReply(-9, "k\xff", {}, base::Error("bad \xff"));
  EXPECT_EQ(reply.text(), R"({"t":"reply","id":-9,"k":"k\ufffd","ok":false,"e":"bad \ufffd"})");
  EXPECT_TRUE(reply.value.empty() && reply.tail.empty());
  auto fine = encodeReply(1, "k", tsgen::Value::Of(std::vector<int>{1}), std::nullopt);
  EXPECT_EQ(fine.value, "[1]");
  EXPECT_EQ(fine.tail, "}");
}

TEST(Calls, APanicIsAnsweredAndLoggedWithItsStack) {
  bindCallService();
  LogCapture log;
  EXPECT_EQ(call("calls.Panics", "[]"), err("panic: boom"));
  std::string lines = log.all();
  auto at = lines.find("ruvi: panic in calls.Panics: boom\n");
  ASSERT_NE(at, std::string::npos) << lines;
  // LogCapture adds a newline to the entry, which accounts for the 1; anything beyond it must be
  // stack text. The frames themselves differ between builds, so they are not compared.
  EXPECT_GT(lines.size(), at + std::string_view("ruvi: panic in calls.Panics: boom\n").size() + 1)
      << "the stack follows";
  // A method that threw leaves the service usable for the next call.
  EXPECT_EQ(call("calls.Add", "[1,1]"), ok("2"));
}

TEST(Calls, ChannelsAreClosedBeforeTheReplyAndTheContextCancelled) {
  bindCallService();
  std::vector<std::shared_ptr<RecordingChannel>> made;
  std::vector<std::int64_t> ids;
  std::vector<CallContext> contexts;
  channelMaker maker = [&](const CallContext& ctx, std::function<void()> cancel, std::int64_t id, const std::string& token) {
    EXPECT_EQ(token, "K");
    EXPECT_TRUE(cancel);
    ids.push_back(id);
    // Kept as a copy, since the context passed in is local to callMethod. The copy still sees the
    // cancellation, which the Done check below relies on.
    contexts.push_back(ctx);
    made.push_back(std::make_shared<RecordingChannel>());
    return made.back();
  };
  EXPECT_EQ(answer(R"({"t":"call","id":3,"k":"K","m":"calls.Stream","a":[5]})", true, maker), ok("null"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(ids, std::vector<std::int64_t>{5});
  // Values reach the channel as JSON text, one entry for each Send, in order.
  EXPECT_EQ(made[0]->sent, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(made[0]->closed);
  // The method never closes its channel, so this one end message comes from callMethod.
  EXPECT_EQ(made[0]->endMessages, 1);
  EXPECT_TRUE(contexts[0].Done());
  // An unattached handle refuses to send.
  Channel<int> loose;
  auto st = loose.Send(1);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrChannelClosed));
  Channel<double> nan;
  auto rec = std::make_shared<RecordingChannel>();
  // Attaches the channel by hand, as no call is made here. The failed Send below must return an
  // error and leave the handle able to close.
  nan.init(rec);
  auto bad = nan.Send(std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "ruvi: cannot encode channel value: json: unsupported value: nan");
  nan.Close();
  nan.Close();
  // RecordingChannel counts only the first close made for the program reason, so 1 shows that
  // Close passed that reason on and that a second Close does no harm.
  EXPECT_EQ(rec->endMessages, 1);
}

TEST(Calls, EventMessages) {
  auto ev = encodeEvent("ruvi:locale", tsgen::Value::Of(std::map<std::string, std::string>{{"dir", "ltr"}}));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->text(), R"({"t":"event","n":"ruvi:locale","p":{"dir":"ltr"}})");
  // Infinity has no JSON form, so there is no message at all, only an error that names the event.
  auto bad = encodeEvent("x", tsgen::Value::Of(std::numeric_limits<double>::infinity()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(ruvi: cannot encode event "x": json: unsupported value: inf)");
}

using WindowServiceTest = WindowsFixture;

TEST_F(WindowServiceTest, ThePageActsOnItsOwnWindow) {
  auto w = NewWindow({.Title = "before", .Hidden = true});
  // The window travels in the context, which is why none of the calls below names it in its
  // arguments.
  CallContext ctx(base::Context::Background(), w);
  auto run = [&](std::string_view method, std::string_view args) {
    auto msg = answerCall(w->ID(), ctx, fmt::format(R"({{"t":"call","id":1,"k":"P","m":"{}","a":{}}})", method, args),
                          true, {});
    return msg ? msg->text() : "<none>";
  };
  EXPECT_EQ(run("ruvi:window.SetTitle", R"(["after"])"), R"({"t":"reply","id":1,"k":"P","ok":true,"v":null})");
  EXPECT_EQ(w->Title(), "after");
  EXPECT_EQ(run("ruvi:window.IsMaximized", "[]"), R"({"t":"reply","id":1,"k":"P","ok":true,"v":false})");
  EXPECT_EQ(run("ruvi:window.Maximize", "[]"), R"({"t":"reply","id":1,"k":"P","ok":true,"v":null})");
  EXPECT_EQ(run("ruvi:window.IsMaximized", "[]"), R"({"t":"reply","id":1,"k":"P","ok":true,"v":true})");
  // Without a window in the context the service does nothing.
  auto none = answerCall(0, CallContext(), R"({"t":"call","id":2,"k":"P","m":"ruvi:window.IsMaximized"})", true, {});
  // The message has no "a" member, which counts as an empty argument list. The call still
  // succeeds, with false as its value.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), R"({"t":"reply","id":2,"k":"P","ok":true,"v":false})");
}

}  // namespace
}  // namespace ruvi
