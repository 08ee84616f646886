/*
 * Binds function tables and service objects, then reads the registry back through lookupMethod.
 * The tests cover refusals with their exact messages, accepted signatures, naming rules,
 * duplicates and the built-in window service. The registry is process-wide and has no way to
 * unbind, so a name bound in one test is taken in the next, and the tests use distinct names for
 * that reason.
 */
#include "ruvi/service.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "ruvi/service_test.hpp"

namespace ruvi {
namespace {

using namespace testing;

TEST(Bind, EveryRefusalHasItsMessage) {
  // Builds a table with the single row "M", which is why the expected messages name "<service>.M".
  auto row = [](auto f) { return std::vector<funcRow>{Func("M", std::move(f))}; };
  struct Case {
    const char* service;
    std::vector<funcRow> rows;
    const char* err;
  };
  // Dotted service names pass here because bindFuncs makes no identifier check, so each row fails
  // on its signature. The messages use the described type names: a vector prints as "[]", an
  // optional as "*", and int as int32.
  Case cases[] = {
      {"refuse.three", row([] { return std::tuple<int, int, int>{}; }),
       "ruvi: refuse.three.M: methods may return at most a value and an error"},
      {"refuse.second", row([] { return std::tuple<int, std::string>{}; }),
       "ruvi: refuse.second.M: the second result must be an error"},
      {"refuse.seq", row([](std::vector<Channel<int>*>) {}),
       "ruvi: refuse.seq.M: parameter 1: type []*ruvi.Channel[int32] holds a Channel, which can only be a parameter"},
      {"refuse.value", row([](int, Channel<std::string>) {}),
       "ruvi: refuse.value.M: parameter 2: type ruvi.Channel[string] holds a Channel, which can only be a parameter"},
      {"refuse.field", row([](PublicChannel) {}),
       "ruvi: refuse.field.M: parameter 1: type svc.PublicChannel holds a Channel, which can only be a parameter"},
      // Counting starts after the context; a channel parameter is parameter 1.
      {"refuse.third", row([](const CallContext&, Channel<int>*, std::complex<double>) {}),
       "ruvi: refuse.third.M: parameter 2: type complex128 cannot be encoded as JSON"},
      {"refuse.result", row([]() { return std::map<tsgen::Uintptr, int>{}; }),
       "ruvi: refuse.result.M: result: map key type uintptr cannot be encoded as JSON"},
      {"refuse.chanvalue", row([](Channel<std::function<void()>>*) {}),
       "ruvi: refuse.chanvalue.M: parameter 1: type func cannot be encoded as JSON"},
      {"refuse.chanresult", row([] { return std::optional<Channel<int>>{}; }),
       "ruvi: refuse.chanresult.M: result: type *ruvi.Channel[int32] holds a Channel, which can only be a parameter"},
  };
  for (auto& c : cases) {
    auto st = bindFuncs(c.service, std::move(c.rows));
    ASSERT_FALSE(st) << c.service;
    EXPECT_EQ(st.error().Message(), c.err);
    // The whole table is checked before the registry is touched, so a refused one leaves no method
    // behind.
    EXPECT_EQ(lookupMethod(std::string(c.service) + ".M"), nullptr) << "nothing is registered";
  }
  // The check's own error stays retrievable.
  auto st = bindFuncs("refuse.wrap", row([](std::complex<float>) {}));
  ASSERT_FALSE(st);
  // The cause is the inner check's error, without the "ruvi: refuse.wrap.M: parameter 1: " prefix
  // that newMethod puts in front.
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->Message(), "type complex64 cannot be encoded as JSON");
}

TEST(Bind, AcceptedShapes) {
  // All shapes share one table, and one refused row would fail the whole bind. The assertion on st
  // therefore guards every lookup below.
  auto st = bindFuncs("accept",
                      {
                          Func("PrivateField", [](PrivateChannel p) { return p.N; }),
                          Func("Stream", [](const CallContext&, Channel<int>*, Channel<std::string>*) {}),
                          Func("Pair", [] { return std::tuple<int, std::optional<base::Error>>{}; }),
                          Func("Status", []() -> base::Status { return {}; }),
                          Func("Result", []() -> base::Result<std::string> { return "x"; }),
                          Func("Tail", [](int, Variadic<std::string>) {}),
                          Func("LateContext", [](int, const CallContext&) {}),
                      });
  ASSERT_TRUE(st) << st.error().Message();
  auto stream = lookupMethod("accept.Stream");
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->ctx);
  EXPECT_TRUE(stream->streams);
  // Two entries for three declared parameters: the context is not counted in chans or params.
  EXPECT_EQ(stream->chans, (std::vector<bool>{true, true}));
  auto pair = lookupMethod("accept.Pair");
  // The optional<base::Error> in second place counts as the error result, leaving int as the
  // value.
  EXPECT_TRUE(pair->hasErr);
  EXPECT_EQ(pair->result, tsgen::TypeOf<int>());
  auto status = lookupMethod("accept.Status");
  EXPECT_TRUE(status->hasErr);
  // A method returning just base::Status has no value type, which is distinct from having no
  // results at all: hasErr is set.
  EXPECT_EQ(status->result, nullptr);
  EXPECT_TRUE(lookupMethod("accept.Tail")->variadic);
  // A context after the first parameter is an ordinary (any-value) parameter.
  auto late = lookupMethod("accept.LateContext");
  EXPECT_FALSE(late->ctx);
  // Both int and the late context are counted, since the context is split off at the first
  // position alone.
  EXPECT_EQ(late->params.size(), 2u);
}

TEST(Bind, ServiceNamesAndValues) {
  struct Case {
    std::string name;
    Service value;
    bool internal;
    const char* err;  // "" when bound
  };
  // Makes a new object on each call, so the rows do not share a Greeter.
  auto greeter = [] { return ServiceOf(std::make_shared<Greeter>()); };
  // Row order matters: the row with the empty name takes "Greeter" from the type, and the next row
  // needs that name taken to be refused. The "plugin:greeter-test" row binds despite its colon and
  // hyphen because it is internal.
  Case cases[] = {
      {"x", Service{}, false, "ruvi: cannot bind nil"},
      {"x", ServiceOf(std::shared_ptr<Greeter>()), false, "ruvi: cannot bind nil"},
      {"", ServiceOf(std::make_shared<Unnamed>()), false, "ruvi: cannot bind *struct {}: type has no name, use BindAs"},
      {"Empty", ServiceOf(std::make_shared<NoMethods>()), false, "ruvi: *svc.NoMethods has no exported methods to bind"},
      {"Empty", ServiceOf(NoMethods{}), false, "ruvi: svc.NoMethods has no exported methods to bind"},
      {"my-greeter", greeter(), false, R"(ruvi: service name "my-greeter" is not a valid identifier)"},
      {"1greeter", greeter(), false, R"(ruvi: service name "1greeter" is not a valid identifier)"},
      {"$greeter", greeter(), false, ""},
      {"_greeter2", greeter(), false, ""},
      {"plugin:greeter-test", greeter(), true, ""},
      {"", greeter(), false, ""},  // named after its type: "Greeter"
      {"Greeter", greeter(), false, "ruvi: a service named Greeter is already bound"},
      {"ByValue", ServiceOf(Greeter{"hi"}), false, ""},
  };
  for (auto& c : cases) {
    // The call is qualified because a std::string argument would otherwise bring std::bind into
    // the overload set through argument-dependent lookup.
    auto st = ruvi::bind(c.name, c.value, c.internal);
    EXPECT_EQ(st ? "" : st.error().Message(), c.err) << c.name;
  }
  auto hello = lookupMethod("Greeter.Hello");
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->pc, 0u);
  // The two values come from different Greeter objects. They agree because pc identifies the
  // member function, not the object it is bound to.
  EXPECT_EQ(hello->pc, methodPC(greeter(), "Hello"));
  EXPECT_EQ(methodPC(greeter(), "Nope"), 0u);
  ASSERT_TRUE(lookupMethod("plugin:greeter-test.Ask"));
  ASSERT_TRUE(lookupMethod("ByValue.Hello"));
}

TEST(Bind, ADuplicateLeavesTheFirstServiceAnswering) {
  ASSERT_TRUE(bindFuncs("dup", {Func("Which", [] { return 1; })}));
  // "Other" is a new method name, but the service name is refused first, so no part of this table
  // is registered.
  auto st = bindFuncs("dup", {Func("Which", [] { return 2; }), Func("Other", [] {})});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: a service named dup is already bound");
  auto m = lookupMethod("dup.Which");
  ASSERT_TRUE(m);
  // Null is fine for args here because the function has no parameters and no slot is read.
  auto r = m->fn(nullptr);
  // The result is held untyped, so the cast must name exactly the type the lambda returns, here
  // int.
  EXPECT_EQ(*static_cast<int*>(r.value.ptr.get()), 1);
  EXPECT_EQ(lookupMethod("dup.Other"), nullptr);
  // An empty table binds; a repeated name within one table keeps the last row.
  EXPECT_TRUE(bindFuncs("emptyTable", {}));
  ASSERT_TRUE(bindFuncs("repeat", {Func("A", [] { return 1; }), Func("A", [] { return 2; })}));
  // The looked-up method and the returned value are temporaries that last until the end of this
  // full expression, so the pointer is read while its owner still exists.
  EXPECT_EQ(*static_cast<int*>(lookupMethod("repeat.A")->fn(nullptr).value.ptr.get()), 2);
}

TEST(Bind, TheWindowServiceAndTheClientHook) {
  for (const char* name : {"Minimize", "Maximize", "Unmaximize", "ToggleMaximize", "IsMaximized", "ToggleFullScreen",
                           "Close", "SetTitle"}) {
    // No bind comes first: lookupMethod itself makes sure the window service has been registered.
    auto m = lookupMethod(std::string("ruvi:window.") + name);
    ASSERT_TRUE(m) << name;
    EXPECT_TRUE(m->ctx) << name;
  }
  // The context is left out and the const reference stripped, so the title's std::string is all
  // that remains.
  EXPECT_EQ(lookupMethod("ruvi:window.SetTitle")->params, std::vector<const tsgen::Type*>{tsgen::TypeOf<std::string>()});
  // An empty table binds under a free name, so this refusal can only come from the name being
  // taken.
  EXPECT_FALSE(bindFuncs("ruvi:window", {}));
  EXPECT_EQ(CallerWindow(CallContext()), nullptr);
  // With no generator installed the path is never used, so even a directory that does not exist
  // gives success.
  EXPECT_TRUE(writeClient("/nonexistent/dir/client.ts"));
}

}  // namespace
}  // namespace ruvi
