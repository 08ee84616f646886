/*
 * Checks the way of a script from Page::Eval through the wrapped call to the decoded value, with a
 * fake page that answers by script text. The cancel and retry tests hold the native callback back
 * and release it from the main thread, so that the window or the context can end in between. The
 * blocking call then runs on a second thread while the test thread goes on steering the main loop.
 * The last two tests look at the scripts given to each page and at the life of the context made
 * for each document.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruvi/app.hpp"
#include "ruvi/locale.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/page_test.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

using testing::ActAsPage;
using testing::NativeOf;

using EvalTest = testing::PageFixture;

TEST_F(EvalTest, ValuesAndErrorsAsThePageGivesThem) {
  // The answers are keyed by the bare script. A script listed only under bodies gets its value
  // through the second, statement-list run.
  auto w = open();
  ActAsPage(w, {.expressions = {{"1+1", R"({"ok":true,"v":2})"},
                                {"document.title", R"({"ok":true,"v":"Zindrel"})"},
                                {"undefined", R"({"ok":true})"},
                                {"fetchAnswer()", R"({"ok":true,"v":{"a":[1,null,"x"]}})"},
                                {"boom()", R"({"ok":false,"e":"boom"})"},
                                {"garbled()", "not json"}},
                .bodies = {{"const a = 1; return a", R"({"ok":true,"v":1})"},
                           {"throw 'plain'", R"({"ok":false,"e":"plain"})"}}});
  struct Case {
    std::string script;
    nlohmann::json want;
    std::string err;  // a prefix of the error text
  } cases[] = {
      {"1+1;  \n", 2.0, ""},
      {"document.title", "Zindrel", ""},
      {"undefined", nullptr, ""},
      {"fetchAnswer()", nlohmann::json{{"a", {1.0, nullptr, "x"}}}, ""},
      {"const a = 1; return a", 1.0, ""},
      {"boom()", nullptr, "ruvi: javascript error: boom"},
      {"throw 'plain'", nullptr, "ruvi: javascript error: plain"},
      {"garbled()", nullptr, "ruvi: unexpected eval result \"not json\": "},
  };
  for (const auto& c : cases) {
    auto got = w->Page()->Eval(c.script);
    // An empty err marks a case that must succeed; its want is then compared as a whole.
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.script << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.script;
      // The JSON library treats 2 and 2.0 as equal, so the comparison above would not notice an
      // integer. The type needs a check of its own.
      if (c.want.is_number()) {
        EXPECT_TRUE(got->is_number_float()) << c.script;
      }
    } else {
      ASSERT_FALSE(got) << c.script;
      EXPECT_TRUE(got.error().Message().starts_with(c.err)) << got.error().Message();
      // Only what the page's script threw counts as an EvalError. The garbled answer fails too,
      // but in eval's own parsing, so it must not be recognised as one.
      EXPECT_EQ(AsEvalError(got.error()).has_value(), c.err.starts_with("ruvi: javascript")) << c.script;
    }
  }
  auto thrown = AsEvalError(w->Page()->Eval("boom()").error());
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->Message, "boom");

  // The expression is stripped of its trailing ";" and spaces; the retry gets the
  // statement list exactly as given.
  auto calls = onMainValue([&] { return NativeOf(w)->page.asyncCalls; });
  // The first case was "1+1;  \n", so this call shows both the cut end and the line breaks put
  // around the script.
  EXPECT_EQ(calls.front(),
            "try{return JSON.stringify({ok:true,v:await(\n1+1\n)})}catch(e){return "
            "JSON.stringify({ok:false,e:String(e&&e.message||e)})}");
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "try{return JSON.stringify({ok:true,v:await(async()=>{\nconst a = 1; return a\n})()})}catch(e){"
                      "return JSON.stringify({ok:false,e:String(e&&e.message||e)})}"),
            calls.end());
}

TEST_F(EvalTest, EvalAsDecodesIntoTheCallersType) {
  auto w = open();
  // The additional "extra" member must not disturb decoding, since from_json looks up just the two
  // names it knows.
  ActAsPage(w, {.expressions = {{"find()", R"({"ok":true,"v":{"matches":3,"active":2,"extra":true}})"},
                                {"count()", R"({"ok":true,"v":7})"},
                                {"nothing()", R"({"ok":true})"},
                                {"text()", R"({"ok":true,"v":"seven"})"}}});
  auto found = EvalAs<FindResult>(w->Page(), "find()");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (FindResult{3, 2}));
  EXPECT_EQ(EvalAs<int>(w->Page(), "count()").value_or(0), 7);
  // An undefined result is a success, not an error: it arrives as null and leaves the int at 0.
  auto none = EvalAs<int>(w->Page(), "nothing()");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(EvalAs<int>(w->Page(), "text()"));  // the decoder's error
}

TEST_F(EvalTest, AWindowWithoutAPageOrNativeWindowFailsAtOnce) {
  // A window showing Content has no page, so Page() is null; EvalAs has to turn that null into the
  // same error that eval gives.
  auto c = open({.Content = std::make_shared<testing::BlankContent>()});
  EXPECT_EQ(c->Page(), nullptr);
  auto viaPage = EvalAs<int>(c->Page(), "1");
  ASSERT_FALSE(viaPage);
  EXPECT_EQ(viaPage.error().Message(), "ruvi: the window shows Content, not a web page");
  auto viaWindow = c->eval(base::Context::Background(), "1");
  ASSERT_FALSE(viaWindow);
  EXPECT_EQ(viaWindow.error().Message(), "ruvi: the window shows Content, not a web page");

  auto w = open();
  // The page pointer is taken while the window lives, to show that a call through it after destroy
  // reports an error instead of waiting.
  auto page = w->Page();
  onMain([&] { w->destroy(); });
  auto gone = page->Eval("1+1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "ruvi: window has been destroyed");
}

TEST_F(EvalTest, CancellingReturnsAtOnceAndDropsTheLateAnswer) {
  auto w = open();
  auto n = NativeOf(w);
  // Keeps the native callback, so the test decides when the page answers, if at all.
  std::function<void(std::string, std::optional<base::Error>)> held;
  onMain([&] { n->page.asyncLater = [&](const std::string&, auto done) { held = std::move(done); }; });
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  auto page = w->Page();
  // EvalContext blocks until there is an answer, so it runs on another thread. The context is
  // copied into the lambda.
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return page->EvalContext(ctx, "slow()"); });
  while (!onMainValue([&] { return bool(held); })) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The callback has been caught by now, so the cancel meets a call already waiting for the page,
  // not one yet to start.
  cancel();
  // The limit turns a hang into a failed check; the call itself should return right after the
  // cancel.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto got = result.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::ErrCanceled));
  // The callback shares ownership of the handover, so it can still deliver after eval has
  // returned. The cancel came first and has already been counted.
  onMain([&] { held(R"({"ok":true,"v":1})", std::nullopt); });  // nobody reads it

  // A context that has already ended answers with its error.
  auto late = page->EvalContext(ctx, "slow()");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::ErrCanceled));
}

TEST_F(EvalTest, TheRetryOfAStatementListNeedsTheWindow) {
  auto w = open();
  auto n = NativeOf(w);
  std::function<void(std::string, std::optional<base::Error>)> held;
  onMain([&] { n->page.asyncLater = [&](const std::string&, auto done) { held = std::move(done); }; });
  auto page = w->Page();
  // As an expression this script is a syntax error, the one kind of error that leads to a second
  // run.
  auto result = std::async(std::launch::async, [&] { return page->Eval("let x = 1; return x"); });
  while (!onMainValue([&] { return bool(held); })) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both steps happen in one turn of the main thread, so the retry finds the window already
  // destroyed. The text must begin with "SyntaxError", or eval would pass the error on without
  // trying again.
  onMain([&] {
    w->destroy();
    held("", base::Error("SyntaxError: Unexpected identifier 'x'"));
  });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto got = result.get();
  // Had the retry been dropped silently, the wait above would have run into its limit.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "ruvi: window has been destroyed");
}

TEST_F(EvalTest, ScriptsInjectedIntoPages) {
  auto w = open({.Page = {.PreloadScript = "window.preloaded = 1"}});
  auto plain = open();
  auto cfg = onMainValue([&] { return w->bridgeConfig(); });
  EXPECT_EQ(cfg.Platform, "darwin");
  EXPECT_EQ(cfg.WindowID, w->ID());
  EXPECT_EQ(cfg.Version, "0.5.5");
  EXPECT_EQ(cfg.Secret, w->secret);
  EXPECT_EQ(cfg.Locale, App.Locale());
  EXPECT_EQ(cfg.Dir, appRightToLeft() ? "rtl" : "ltr");

  auto scripts = onMainValue([&] { return w->pageScripts(); });
  auto prefs = onMainValue([] { return preferencesScript(); });
  // The bridge, the preferences and the preload script, in the order they must run.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0].Source, onMainValue([&] { return w->bridgeScript(); }));
  EXPECT_EQ(scripts[1].Source, prefs);
  EXPECT_EQ(scripts[2].Source, "window.preloaded = 1");
  for (const auto& s : scripts) {
    EXPECT_FALSE(s.AtDocumentEnd);
    EXPECT_FALSE(s.AllFrames);
  }
  // The native window must have been created with the very same list.
  EXPECT_EQ(onMainValue([&] { return NativeOf(w)->Options().UserScripts; }), scripts);
  EXPECT_EQ(onMainValue([&] { return plain->pageScripts(); }).size(), 2u);  // no empty preload

  const std::string head = R"(window.__ruvi&&window.__ruvi.receive({"t":"event","n":"ruvi:preferences","p":{)";
  EXPECT_TRUE(prefs.starts_with(head)) << prefs;
  EXPECT_TRUE(prefs.ends_with("});")) << prefs;
  // The head ends with the payload's own "{", so the cut starts one character earlier to keep it.
  // The closing "});" takes three characters, which together with that one gives the 2 in the
  // length.
  auto payload = nlohmann::json::parse(prefs.substr(head.size() - 1, prefs.size() - head.size() - 2));
  EXPECT_TRUE(payload.contains("textScale")) << prefs;
}

TEST_F(EvalTest, EachDocumentGetsAPageContextOfItsOwn) {
  auto w = open();
  auto first = w->pageContext();
  EXPECT_EQ(contextCaller(first), w);
  EXPECT_EQ(contextPage(first), w->Page());
  EXPECT_EQ(contextCaller(base::Context::Background()), nullptr);

  // A committed navigation stands for a new document: it ends the first context and puts a fresh
  // one in its place.
  onMain([&] { NativeOf(w)->FireNow([](platform::WindowHandler& h) { h.NavigationCommitted("ruvi://localhost/b"); }); });
  auto second = w->pageContext();
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  EXPECT_EQ(contextCaller(second), w);

  // A child web view's page answers for its host window.
  auto host = open();
  onMain([&] {
    // The host is set only while resetPage makes the new context and is dropped again in the same
    // step. The check below thus shows that the context keeps the caller it was made with.
    w->host = host;
    w->resetPage();
    w->host.reset();
  });
  EXPECT_EQ(contextCaller(w->pageContext()), host);
  EXPECT_EQ(contextPage(w->pageContext()), w->Page());
  EXPECT_TRUE(second.Done());

  // Taken before destroy, to show that closing the window ends the context of the current document
  // too.
  auto last = w->pageContext();
  onMain([&] { w->destroy(); });
  EXPECT_TRUE(last.Done());
}

}  // namespace
}  // namespace ruvi
