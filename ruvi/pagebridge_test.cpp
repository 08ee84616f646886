// The program's end of the page bridge, with the test acting as the page: it posts
// secret-prefixed strings to the window's message callback and reads what the
// window hands the page to evaluate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/newcount.hpp"
#include "ruvi/app.hpp"
#include "ruvi/pagebridge_test.hpp"

namespace ruvi {
namespace {

using testing::NativeOf;

// These tests play the page: they post secret-prefixed text to a window's message callback and
// compare the scripts the test window recorded. A message goes through handleMessage into the
// window's own action or into enqueue, which holds events until dom-ready and puts the rest in the
// outbox; flush then joins the outbox into one __ruvi.receive call. That flush runs on the main
// thread, and evals reads there too, so it sees deliveries already posted. Expected batches depend
// on this order: held messages first, then the title bar, then the locale.
class PageBridgeTest : public testing::BridgeFixture {
 protected:
  // The direction is fixed at "ltr", so comparisons with this text need an application that runs
  // left to right.
  static std::string localeText() {
    return R"({"t":"event","n":"ruvi:locale","p":{"locale":")" + App.Locale() + R"(","dir":"ltr"}})";
  }
  // The fixture's bar of 56 device pixels at zoom 2 gives the height 56 / 2 = 28.
  static constexpr const char* kTitleBarText =
      R"({"t":"event","n":"ruvi:title-bar","p":{"height":28,"left":39,"right":0}})";
};

// A message nested past the bound in a member the dispatch ignores is refused at
// the first level too many, whatever its length: its bookkeeping does not grow.
TEST(PageMessage, DeepMessagesAreRefusedAtTheirFirstLevelsCost) {
  // Both sizes must stay under the same 64 KiB, which shows that the cost does not follow the
  // length of the message.
  for (std::size_t size : {std::size_t(100 * 1000), std::size_t(4 * 1000 * 1000)}) {
    // The brackets are never closed, so the text would fail at its end anyway; only the allocation
    // count tells an early refusal from a late one.
    const std::string deep = R"({"t":"call","u":)" + std::string(size, '[');
    pageMessage m;
    // Counting starts after the long text is built, so its own bytes are left out.
    const std::int64_t before = base::ThreadNewBytes();
    EXPECT_FALSE(decodePageMessage(deep, m)) << size;
    EXPECT_LT(base::ThreadNewBytes() - before, 64 << 10) << size;
  }
  // The outer object and 62 closed arrays make 63 levels, which the depth bound must still admit.
  std::string within = R"({"t":"call","u":)" + std::string(62, '[') + std::string(62, ']') + "}";
  pageMessage m;
  EXPECT_TRUE(decodePageMessage(within, m));
}

TEST_F(PageBridgeTest, OnlyWellFormedMessagesWithTheSecretAreTaken) {
  auto w = pageWindow();
  auto n = NativeOf(w);
  const std::string s = w->secret;
  ASSERT_EQ(s.size(), 26u);
  // The wrong secret differs in its first character whatever that is. The call prefix alone is not
  // longer than kCallPrefix, so it is not dispatched as a call but goes to the strict reader,
  // which refuses the incomplete object.
  struct Case {
    std::string name, text;
    int drags;  // StartDrag calls it causes
  } cases[] = {
      {"plain", s + R"({"t":"drag"})", 1},
      {"unknown members are skipped", s + R"({"t":"drag","extra":{"a":[1,{"b":null}]},"x":1.5,"c":3})", 1},
      {"wrong secret", (s[0] == 'A' ? "B" : "A") + s.substr(1) + R"({"t":"drag"})", 0},
      {"shorter than the secret", s.substr(0, 10), 0},
      {"the secret alone", s, 0},
      {"no secret", R"({"t":"drag"})", 0},
      {"not JSON", s + "drag", 0},
      {"not an object", s + R"([{"t":"drag"}])", 0},
      {"trailing text", s + R"({"t":"drag"} {})", 0},
      {"duplicated member", s + R"({"t":"drag","t":"drag"})", 0},
      {"duplicated nested member", s + R"({"t":"drag","o":{"a":1,"a":2}})", 0},
      {"names match case", s + R"({"T":"drag"})", 0},
      {"kinds match case", s + R"({"t":"Drag"})", 0},
      {"invalid UTF-8", s + "{\"t\":\"drag\",\"k\":\"\xff\"}", 0},
      {"wrong member type", s + R"({"t":"drag","x":"1"})", 0},
      {"fraction for an integer", s + R"({"t":"drag","c":1.5})", 0},
      {"a call prefix alone", s + R"({"t":"call",)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One window serves every case, so each is judged by the increase in the counter.
    int before = onMainValue([&] { return n->dragsStarted; });
    postRaw(w, c.text);
    EXPECT_EQ(onMainValue([&] { return n->dragsStarted; }) - before, c.drags);
  }
  post(w, R"({"t":"dblclick"})");
  EXPECT_EQ(onMainValue([&] { return n->titleBarDoubleClicks; }), 1);
  EXPECT_TRUE(evals(w).empty());
}

TEST_F(PageBridgeTest, RepliesGoAtOnceWhileEventsWaitForDomReady) {
  auto w = pageWindow();
  int domReady = 0, readyToShow = 0;
  w->Page()->OnDOMReady([&] { ++domReady; });
  w->OnReadyToShow([&] { ++readyToShow; });
  // No dom-ready has arrived yet, so this event goes to the held queue.
  onMain([&] { w->sendLocale(); });
  // With hold false the message skips the held queue and is flushed even though the document is
  // not ready.
  w->enqueue(false, message{R"({"t":"reply","id":1,"k":"K","ok":true,"v":)", "null", "}"});
  EXPECT_EQ(evals(w), Texts{R"(__ruvi.receive([{"t":"reply","id":1,"k":"K","ok":true,"v":null}]))"});

  post(w, R"({"t":"dom-ready"})");
  // Every dom-ready queues these two afresh, the title bar before the locale.
  const std::string events = std::string(kTitleBarText) + "," + localeText();
  // The locale event held earlier comes first, then the two fresh ones. Index 0 is the reply.
  EXPECT_EQ(evals(w).at(1), "__ruvi.receive([" + localeText() + "," + events + "])");
  // A second dom-ready sends the events again; ready-to-show stays once.
  post(w, R"({"t":"dom-ready"})");
  EXPECT_EQ(evals(w).at(2), "__ruvi.receive([" + events + "])");
  // Queuing during dom-ready also posts a flush, but the direct flush has emptied the outbox by
  // then, so no empty delivery follows.
  EXPECT_EQ(evals(w).size(), 3u);
  onMain([] {});
  EXPECT_EQ(domReady, 2);
  EXPECT_EQ(readyToShow, 1);
}

TEST_F(PageBridgeTest, ZoomingSendsTheTitleBarAgainInZoomedPixels) {
  auto w = pageWindow();
  post(w, R"({"t":"dom-ready"})");
  const auto before = evals(w).size();
  w->Page()->SetZoomFactor(0);  // ignored: nothing is sent
  EXPECT_EQ(evals(w).size(), before);
  w->Page()->SetZoomFactor(1.5);
  auto after = evals(w);
  ASSERT_EQ(after.size(), before + 1);
  auto sent = batch(after.back());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["n"], "ruvi:title-bar");
  // The height is divided by the new zoom, 56 / 1.5 or about 37.33, and is not rounded to a whole
  // pixel.
  EXPECT_DOUBLE_EQ(sent[0]["p"]["height"].get<double>(), 56 / 1.5);
}

TEST_F(PageBridgeTest, AtMostTheLast1024HeldEventsWait) {
  auto w = pageWindow();
  onMain([&] {
    // The held queue takes 1024 messages and drops its oldest for each one beyond that, so of 0 to
    // 1029 the first six are lost and 6 leads the batch.
    for (int i = 0; i < 1030; ++i) w->enqueueEvent("e", std::to_string(i));
  });
  post(w, R"({"t":"dom-ready"})");
  auto got = evals(w);
  ASSERT_EQ(got.size(), 1u);
  auto list = batch(got[0]);
  // The title bar and locale events are queued once the document is ready, so they bypass the
  // bound: 1024 + 2 = 1026.
  ASSERT_EQ(list.size(), 1026u);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(list[i]["p"], 6 + i) << i;
  EXPECT_EQ(list[1024]["n"], "ruvi:title-bar");
  EXPECT_EQ(list[1025]["n"], "ruvi:locale");
}

TEST_F(PageBridgeTest, MessagesQueuedWhileTheMainThreadIsBusyArriveInOneBatch) {
  auto w = pageWindow();
  post(w, R"({"t":"dom-ready"})");
  std::size_t before = evals(w).size();
  std::mutex mu;
  std::condition_variable cv;
  bool busy = true;
  // This task keeps the main thread waiting until busy is cleared. Until then nothing here may
  // call evals or onMain, which would wait for that thread forever.
  postMain([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !busy; });
  });
  std::thread sender([&] {
    // The first enqueue sets flushing and posts the one flush; the other 99 find it set and only
    // append to the outbox.
    for (int i = 0; i < 100; ++i) w->enqueue(false, message{R"({"t":"chan","c":1,"k":"K","p":)", std::to_string(i), "}"});
  });
  // The sender must finish before the main thread is released, or a flush could take part of the
  // messages and split the batch.
  sender.join();
  {
    std::lock_guard lock(mu);
    busy = false;
  }
  cv.notify_all();
  auto got = evals(w);
  ASSERT_EQ(got.size(), before + 1);
  auto list = batch(got.back());
  ASSERT_EQ(list.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(list[i]["p"], i);
}

TEST_F(PageBridgeTest, PreferencesGoOnlyWhenTheirScriptChanged) {
  auto w = pageWindow();
  auto n = NativeOf(w);
  post(w, R"({"t":"dom-ready"})");
  std::size_t before = evals(w).size();
  const std::string current = onMainValue([] { return preferencesScript(); });
  onMain([&] {
    // Index 1 is the slot sendPreferences compares and replaces; the other two entries are there
    // to show that they are left alone.
    w->userScripts = {{"bridge"}, {current}, {"preload"}};
    n->ClearCalls();
    sendPreferences();
  });
  EXPECT_EQ(evals(w).size(), before);
  EXPECT_FALSE(n->Called("SetUserScripts"));

  // A source that differs from the current script makes the same call replace the slot and send
  // the event.
  onMain([&] {
    w->userScripts[1].Source = "stale";
    sendPreferences();
  });
  auto got = evals(w);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(batch(got.back())[0]["n"], "ruvi:preferences");
  onMain([&] {
    // A failed ASSERT here leaves only the lambda, but that is enough to keep the indexing below
    // in range.
    ASSERT_EQ(n->page.userScripts.size(), 3u);
    EXPECT_EQ(n->page.userScripts[1].Source, current);
    EXPECT_EQ(n->page.userScripts[2].Source, "preload");
    EXPECT_EQ(w->userScripts[1].Source, current);
  });
}

TEST_F(PageBridgeTest, DropsPassTruncatedPointsAndPathsOnlyToTrustedPages) {
  // Points are cut toward zero, so 10.9 becomes 10 and -3.7 becomes -3, and values beyond int stop
  // at its limits. The lowest int is written as a subtraction because its digits alone do not fit
  // an int.
  struct Case {
    std::string name, body;
    bool trusted;
    int x, y;
  } cases[] = {
      {"trusted", R"({"t":"drop","x":10.9,"y":-0.5})", true, 10, 0},
      {"untrusted", R"({"t":"drop","x":-3.7,"y":2})", false, -3, 2},
      {"far outside", R"({"t":"drop","x":1e300,"y":-1e300})", false, 2147483647, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = pageWindow();
    auto n = NativeOf(w);
    std::vector<FileDropEvent> drops;
    w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
    onMain([&] {
      // The quotes in the path check that it is escaped in the event's JSON.
      n->page.droppedFiles = {"/tmp/a \"b\""};
      w->trusted = c.trusted;
    });
    post(w, c.body);
    post(w, R"({"t":"dom-ready"})");
    // The program's own handler gets the drop and its paths whether or not the page is trusted;
    // trust decides only what the page is sent.
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Paths, Texts{"/tmp/a \"b\""});
    EXPECT_EQ(drops[0].X, c.x);
    EXPECT_EQ(drops[0].Y, c.y);
    auto list = batch(evals(w).at(0));
    // A drop event was held before dom-ready and so leads the batch; without one the title bar
    // comes first.
    bool sent = list[0]["n"] == "ruvi:file-drop";
    EXPECT_EQ(sent, c.trusted);
    if (sent) {
      EXPECT_EQ(list[0]["p"], nlohmann::json::parse(R"({"paths":["/tmp/a \"b\""],"x":10,"y":0})"));
    }
    onMain([&] { w->destroy(); });
  }
}

TEST_F(PageBridgeTest, HeldFileDropsReachOnlyATrustedNextDocument) {
  struct Case {
    std::string url;
    bool kept;
  } cases[] = {
      {"https://elsewhere.example/", false},
      {"https://app.example/next", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto w = pageWindow({"https://app.example"});
    auto n = NativeOf(w);
    onMain([&] {
      n->page.droppedFiles = {"/secret/report.pdf"};
      w->trusted = true;
    });
    post(w, R"({"t":"drop","x":1,"y":1})");
    // The navigation must come after the drop and before dom-ready, while the drop event is still
    // held. The "other" event belongs to no document and carries no paths, so it survives both
    // navigations.
    onMain([&] {
      w->enqueueEvent("other", "1");
      n->FireNow([&](platform::WindowHandler& h) { h.NavigationCommitted(c.url); });
    });
    post(w, R"({"t":"dom-ready"})");
    auto got = evals(w);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].find("/secret/report.pdf") != std::string::npos, c.kept) << got[0];
    EXPECT_NE(got[0].find(R"({"t":"event","n":"other","p":1})"), std::string::npos);
    onMain([&] { w->destroy(); });
  }
}

TEST_F(PageBridgeTest, ALocaleChangeReachesEveryPageWindow) {
  auto a = pageWindow(), b = pageWindow();
  onMain([&] {
    // Clearing the recorded calls makes the later SetUserScripts check count only the locale
    // change.
    NativeOf(a)->ClearCalls();
    NativeOf(b)->ClearCalls();
    pagesLocaleChanged("ar");
  });
  for (const auto& w : {a, b}) {
    EXPECT_TRUE(NativeOf(w)->Called("SetUserScripts"));
    EXPECT_TRUE(evals(w).empty());  // held until the document is ready
    post(w, R"({"t":"dom-ready"})");
    auto list = batch(evals(w).at(0));
    // The held event carries the locale passed in, while its direction comes from the
    // application's own setting and so stays "ltr".
    EXPECT_EQ(list[0], nlohmann::json::parse(R"({"t":"event","n":"ruvi:locale","p":{"locale":"ar","dir":"ltr"}})"));
  }
}

TEST_F(PageBridgeTest, EscapeClosesAPanelOnly) {
  WindowOptions o;
  o.Hidden = true;
  o.Panel = true;
  auto panel = NewWindow(o);
  auto plain = pageWindow();
  post(panel, R"({"t":"escape"})");
  post(plain, R"({"t":"escape"})");
  onMain([] {});
  EXPECT_TRUE(panel->IsDestroyed());
  EXPECT_FALSE(plain->IsDestroyed());
}

// Native content that needs nothing of its connection.
class QuietContent : public Content {
 public:
  void AttachContent(const std::shared_ptr<surface::Conn>&) override {}
};

TEST_F(PageBridgeTest, AContentWindowQueuesAndEvaluatesNothing) {
  WindowOptions o;
  o.Hidden = true;
  o.Content = std::make_shared<QuietContent>();
  auto w = NewWindow(o);
  auto n = NativeOf(w);
  // A window with native content returns from enqueue at once, so even a message that need not
  // wait is neither stored nor flushed.
  w->enqueue(false, message{"{", "", "}"});
  onMain([&] {
    w->enqueueEvent("e", "1");
    w->sendLocale();
    pagesLocaleChanged("ar");
  });
  post(w, R"({"t":"dom-ready"})");
  onMain([&] {
    EXPECT_FALSE(n->Called("Eval"));
    EXPECT_FALSE(n->Called("SetUserScripts"));
    // Both queues are guarded by outMu, so they are read under it.
    std::lock_guard lock(w->outMu);
    EXPECT_TRUE(w->held.empty() && w->outbox.empty());
  });
}

TEST(PageEventTest, EventsEncodeForScriptsAndRefuseWhatJSONCannotHold) {
  // The two line separators go in as characters and must come out as escapes, while <, > and &
  // stay as they are.
  auto m = encodeEvent("n<&>", nlohmann::json{{"s", "a<b>&c\u2028d\u2029"}});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->head + m->value + m->tail, R"({"t":"event","n":"n<&>","p":{"s":"a<b>&c\u2028d\u2029"}})");
  EXPECT_EQ(m->len(), (m->head + m->value + m->tail).size());
  // The byte 0xff is not valid UTF-8, so the strict dump throws and encodePageJSON turns that into
  // an error.
  auto bad = encodeEvent("ruvi:file-drop", nlohmann::json{{"paths", std::vector<std::string>{"/tmp/\xff"}}});
  ASSERT_FALSE(bad.has_value());
  // Only the part written here is compared, as the rest is the JSON library's wording.
  EXPECT_TRUE(bad.error().Message().starts_with(R"(ruvi: cannot encode event "ruvi:file-drop": )"))
      << bad.error().Message();
}

}  // namespace
}  // namespace ruvi
