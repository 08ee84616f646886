/*
 * Checks the update page from its JSON form up to a live session in a window. The first tests call
 * newPageView and page directly and compare text. The later ones use webUpdater, which runs a real
 * updater on a worker thread with a stubbed environment, and call the service as the page would,
 * with recordingChannel as the receiving end. State of the native window is read through
 * onMainValue, and waits have a 20 second limit. The last test runs the page's script in Node.js
 * and checks its results by case name.
 */
#include "ruvi/plugins/updater/web.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <condition_variable>
#include <regex>
#include <thread>

#include "ruvi/channel.hpp"
#include "ruvi/testing/harness/nodecases.hpp"
#include "ruvi/internal/tsgen/json.hpp"
#include "ruvi/plugins/updater/internal/frontend/apprun_test.hpp"
#include "ruvi/plugins/updater/session.hpp"
#include "ruvi/plugins/updater/updater.hpp"

namespace ruvi::updater {
namespace {

namespace F = frontend;
using namespace std::chrono_literals;

// Fixes the exact text, key order included. Each case leaves out different fields, which shows
// that false, 0 and empty values vanish while "prompt", "title" and "buttons" stay.
TEST(UpdaterPageView, JSONForm) {
  const F::Button ok{.Action = "ok", .Label = "OK", .Default = true};
  struct {
    const char* name;
    pageView view;
    std::string json;
  } cases[] = {
      {"zero progress and no buttons", {.Prompt = 0, .Bar = true, .Progress = 0},
       R"({"prompt":0,"title":"","bar":true,"buttons":[]})"},
      {"every key in order",
       {.Prompt = 3, .Release = true, .Title = "T", .Message = "m", .Detail = "d", .Bar = true, .Progress = 0.5,
        .Checkbox = true, .Checked = true,
        .Buttons = {{.Action = "skip", .Label = "S", .Cancel = true, .Aside = true, .Disabled = true}, ok},
        .Notes = "<p>n</p>"},
       R"({"prompt":3,"release":true,"title":"T","message":"m","detail":"d","bar":true,"progress":0.5,)"
       R"("checkbox":true,"checked":true,"buttons":[{"action":"skip","label":"S","cancel":true,"aside":true,)"
       R"("disabled":true},{"action":"ok","label":"OK","default":true}],"notes":"\u003cp\u003en\u003c/p\u003e"})"},
      {"indeterminate", {.Prompt = 1, .Progress = -1}, R"({"prompt":1,"title":"","progress":-1,"buttons":[]})"},
      {"HTML-safe escapes", {.Title = "a<b>&c\u2028d\u2029</script>"},
       R"({"prompt":0,"title":"a\u003cb\u003e\u0026c\u2028d\u2029\u003c/script\u003e","buttons":[]})"},
  };
  // The name is printed with a failure, as the cases share one pair of checks.
  for (const auto& c : cases) {
    EXPECT_EQ(c.view.MarshalJSON().value_or("failed"), c.json) << c.name;
    // The stream writes the same form.
    EXPECT_EQ(tsgen::EncodeOf(c.view).value_or("failed"), c.json) << c.name;
  }
}

// Compares with the renderer's own output rather than fixed HTML, so a change in markup does not
// break it; the search for the address shows that the link survived.
TEST(UpdaterPageView, NotesBecomeHTML) {
  F::View v{.Title = "t", .Notes = markdown::Parse("## New\n\n* [site](https://example.org)")};
  auto p = newPageView(v);
  EXPECT_EQ(p.Notes, markdown::HTML(v.Notes));
  EXPECT_NE(p.Notes.find("https://example.org"), std::string::npos);
  EXPECT_EQ(newPageView({.Title = "t"}).Notes, "");
}

// The nonces of a page: the policy's and the script's.
std::vector<std::string> pageNonces(const std::string& html) {
  std::vector<std::string> out;
  // The first group matches the policy's form, nonce-X', and the second the attribute nonce="X".
  // Only one group takes part in a match, so the matched flag tells which one to read.
  static const std::regex re("nonce-([^']*)'|nonce=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return out;
}

// Puts placeholder names into the inserted values themselves. A second search over the output
// would replace them, so finding them unchanged proves the single pass.
TEST(UpdaterPage, FillsThePlaceholdersOnce) {
  const F::Texts t{.Title = "Update {{nonce}} <b>", .ReleaseNotes = "Notes & more", .AutomaticDownloads = "it's \"auto\"",
                   .Lang = "ar", .RTL = true};
  F::View v{.Title = "</script>{{nonce}}", .Notes = markdown::Parse("{{view}} and {{icon}}")};
  const std::string html = page(t, "", v);
  EXPECT_NE(html.find(R"(<html lang="ar" dir="rtl">)"), std::string::npos);
  EXPECT_NE(html.find("<title>Update {{nonce}} &lt;b&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Notes &amp; more</h2>"), std::string::npos);
  EXPECT_NE(html.find("it&#39;s &#34;auto&#34;"), std::string::npos);
  EXPECT_NE(html.find(R"("title":"\u003c/script\u003e{{nonce}}")"), std::string::npos);
  EXPECT_NE(html.find("{{view}} and {{icon}}"), std::string::npos);  // the notes, literal
  EXPECT_EQ(html.find("</script>{{"), std::string::npos);
  EXPECT_NE(html.find(R"(src="" alt="")"), std::string::npos);
  EXPECT_NE(html.find("#ececec"), std::string::npos);
  EXPECT_NE(html.find("#1e1e1e"), std::string::npos);
  // Every placeholder of the template is gone.
  for (const char* name : {"{{lang}}", "{{dir}}", "{{background}}", "{{darkBackground}}", "{{releaseNotes}}",
                           "{{automaticDownloads}}"})
    EXPECT_EQ(html.find(name), std::string::npos) << name;

  const auto nonces = pageNonces(html);
  // Exactly two are expected: the policy and the script must carry the same value, or a browser
  // would refuse to run the script.
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_EQ(nonces[0], nonces[1]);
  // 16 bytes make 24 base64 characters: five full groups of 3 bytes give 20, and the last byte
  // gives 2 more and "==".
  EXPECT_EQ(nonces[0].size(), 24u);
  EXPECT_TRUE(std::regex_match(nonces[0], std::regex("[A-Za-z0-9+/]{22}==")));
  // A second page with the same input must differ in its nonce.
  EXPECT_NE(pageNonces(page(t, "", v))[0], nonces[0]);
  EXPECT_NE(page({.Lang = "en"}, "", v).find(R"(<html lang="en" dir="ltr">)"), std::string::npos);
}

// Two bytes, 1 and 2, encode as "AQI=" with one padding character. The empty icon gives an empty
// address rather than a data prefix with nothing behind it.
TEST(UpdaterPage, IconAddress) {
  EXPECT_EQ(iconURL({}), "");
  EXPECT_EQ(iconURL({'P', 'N', 'G'}), "data:image/png;base64,UE5H");
  const std::string html = page({}, iconURL({1, 2}), {});
  EXPECT_NE(html.find(R"(src="data:image/png;base64,AQI=")"), std::string::npos);
}

// An updater whose sessions report that updates are unavailable: a user's check
// opens the web page and waits for its OK.
struct webUpdater {
  std::shared_ptr<updater> u;
  std::thread worker;

  explicit webUpdater(Options o = {.Language = "en"}) {
    // Replaces what the updater takes from its surroundings. Work handed to go or whenReady runs
    // at once on the calling thread, a function given to after never runs, and check finds no
    // release.
    environment env{
        .now = [] { return std::chrono::system_clock::now(); },
        .after = [](std::chrono::nanoseconds, std::function<void()>) { return std::function<void()>([] {}); },
        .go = [](std::function<void()> fn) { fn(); },
        .enabled = [] { return false; },
        .check = [](const base::Context&) { return base::Result<std::optional<release>>(std::nullopt); },
        .onResume = [](std::function<void()>) {},
        .relaunch = [] {},
        .userData = []() -> base::Result<std::shared_ptr<base::Level>> { return base::Fail("none"); },
        .whenReady = [](std::function<void()> fn) { fn(); },
    };
    // openWindow is the real opener, so the tests go through the same window and page as the
    // program.
    u = std::make_shared<updater>(std::move(o), openWindow, std::move(env));
  }
  // Begins a user session; returns it once its window is open and holds the page.
  // The session has its window before the page and its navigation handler are
  // put into it.
  std::shared_ptr<session> begin() {
    // begin(true) stays in the session until it is answered or closed, so it needs a thread of its
    // own while the test acts as the page.
    worker = std::thread([u = u] { u->begin(true); });
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (auto s = u->running(); s && s->window()) {
        auto n = testing::nativeOf(s->window());
        // A window alone is not enough: returning before the first load could let a test act
        // before the navigation handler is set. The list of loads is read on the main thread.
        if (onMainValue([&] { return !n->page.loads.empty(); })) return s;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no update window";
    return nullptr;
  }
  // The order matters: closing the session lets the worker return, and joining first would wait on
  // a session nobody answers. Tests that joined the worker themselves leave it not joinable.
  ~webUpdater() {
    if (auto s = u->running()) s->close();
    if (worker.joinable()) worker.join();
  }
};

// The page's end of a stream: keeps what it got.
struct recordingChannel : ruvi::channel {
  // Guards got and closed, since Watch sends from one thread while the test reads from another.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  bool closed = false;
  base::Status send(std::string value) override {
    std::lock_guard l(mu);
    // Refusing a value is how this end tells Watch that the page has stopped reading.
    if (closed) return base::Fail(ErrChannelClosed);
    got.push_back(std::move(value));
    cv.notify_all();
    return {};
  }
  void close(closeReason) override {
    std::lock_guard l(mu);
    closed = true;
  }
  // Returns false after 20 seconds. The test is at least n, so values that arrived before the call
  // count too.
  bool waitFor(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 20s, [&] { return got.size() >= n; });
  }
  // Returns a copy, so the caller can look at it without the lock while more values arrive.
  std::vector<std::string> values() {
    std::lock_guard l(mu);
    return got;
  }
};

// Builds the context a bridge call would carry; a null window stands for a call that comes from no
// window.
ruvi::CallContext callFrom(std::shared_ptr<ruvi::Window> w, base::Context ctx = base::Context::Background()) {
  return ruvi::CallContext(std::move(ctx), std::move(w));
}

// The call context is not counted among the parameters, so Fit has 2 and Respond 3. Watch is
// marked as streaming because it takes a channel.
TEST(UpdaterWebService, BindsThePagesThreeCalls) {
  webUpdater wu;
  ASSERT_TRUE(ruvi::bind("plugin:updater-web-test", ruvi::ServiceOf(service{wu.u}), true));
  auto watch = ruvi::lookupMethod("plugin:updater-web-test.Watch");
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->ctx);
  EXPECT_TRUE(watch->streams);
  auto fit = ruvi::lookupMethod("plugin:updater-web-test.Fit");
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->params.size(), 2u);
  auto respond = ruvi::lookupMethod("plugin:updater-web-test.Respond");
  ASSERT_TRUE(respond);
  EXPECT_EQ(respond->params.size(), 3u);
}

TEST(UpdaterWebWindow, LoadsTheFilledPageIntoTheSessionsWindow) {
  webUpdater wu({.Icon = {1, 2}, .Language = "en"});
  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto n = testing::nativeOf(s->window());
  auto loads = onMainValue([&] { return n->page.loads; });
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].starts_with("html <!DOCTYPE html>"));
  EXPECT_NE(loads[0].find(R"(src="data:image/png;base64,AQI=")"), std::string::npos);
  // The loaded page must contain the first view's JSON word for word, which shows that the
  // fallback view was not used.
  EXPECT_NE(loads[0].find(*newPageView(s->Current().first).MarshalJSON()), std::string::npos);
}

// Tries each call with no session, from another window and from no window, then from the right
// one. The refusals come first because the accepted answer ends the session.
TEST(UpdaterWebService, OnlyTheSessionsWindowMayCall) {
  webUpdater wu;
  service svc{wu.u};
  const std::string refused = "only the update window may call the updater";
  // No session yet.
  EXPECT_EQ(svc.Fit(callFrom(nullptr), 500, 200).error().Message(), refused);

  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto other = ruvi::NewWindow({.Hidden = true});
  // Kept so that the refused answers can be shown to have left the view as it was.
  const auto before = s->Current().first;
  for (auto caller : {other, std::shared_ptr<ruvi::Window>()}) {
    auto st = svc.Respond(callFrom(caller), before.Prompt, F::ActionOK, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), refused);
    EXPECT_EQ(svc.Fit(callFrom(caller), 900, 300).error().Message(), refused);
    // The channel is never initialised; the caller is refused before Watch touches it.
    ruvi::Channel<pageView> ch;
    EXPECT_EQ(svc.Watch(callFrom(caller), &ch).error().Message(), refused);
  }
  EXPECT_EQ(s->Current().first, before);
  EXPECT_FALSE(s->cancelled());

  // Fit reaches the session's rules: wider is kept up to 1000, height clamped.
  ASSERT_TRUE(svc.Fit(callFrom(s->window()), 1400, 10));
  // The width 1400 is cut to 1000 and the height 10 is raised to 80.
  EXPECT_EQ(onMainValue([&] { return s->window()->ContentSize(); }), std::make_pair(1000, 80));
  // The window's answer ends the session.
  ASSERT_TRUE(svc.Respond(callFrom(s->window()), before.Prompt, F::ActionOK, false));
  // The join returns only once the answer has ended the session, so running() can be checked right
  // after it without polling.
  wu.worker.join();
  EXPECT_FALSE(wu.u->running());
  other->Close();
}

// Drives Watch from its own thread, because it blocks until the context is cancelled. Three views
// must arrive in order, and the call must then end with success.
TEST(UpdaterWebService, WatchStreamsEveryViewUntilThePageGoes) {
  webUpdater wu;
  service svc{wu.u};
  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto page = std::make_shared<recordingChannel>();
  ruvi::Channel<pageView> ch;
  ch.init(page);
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // Empty until Watch returns, which keeps a call that never finished apart from one that failed.
  std::optional<base::Status> ended;
  std::mutex mu;
  std::thread watcher([&, ctx = ctx] {
    auto st = svc.Watch(callFrom(s->window(), ctx), &ch);
    std::lock_guard l(mu);
    ended = st;
  });
  ASSERT_TRUE(page->waitFor(1));  // the current view at once
  EXPECT_EQ(page->values()[0], *newPageView(s->Current().first).MarshalJSON());
  F::View next{.Title = "second", .Bar = true, .Progress = 0.25};
  // Each set is followed by a wait for its arrival. Two sets in a row could reach the page as one,
  // since Watch sends only the view that is current when it looks.
  s->set(next);
  ASSERT_TRUE(page->waitFor(2));
  EXPECT_NE(page->values()[1].find(R"("title":"second")"), std::string::npos);
  s->set({.Title = "third"});
  ASSERT_TRUE(page->waitFor(3));
  cancel();  // the page went away
  watcher.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  // Still three: ending the stream sends no extra view.
  EXPECT_EQ(page->values().size(), 3u);
}

// Runs Watch on the test's own thread, as the first send is refused and the call returns without
// waiting for a change.
TEST(UpdaterWebService, WatchEndsWhenThePageStopsReading) {
  webUpdater wu;
  service svc{wu.u};
  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto page = std::make_shared<recordingChannel>();
  // Set without the lock, as no other thread knows the channel yet.
  page->closed = true;
  ruvi::Channel<pageView> ch;
  ch.init(page);
  EXPECT_TRUE(svc.Watch(callFrom(s->window()), &ch));
}

// Checks two separate rules: no navigation is allowed to proceed, and only a click by the user on
// an accepted address goes to the browser.
TEST(UpdaterWebWindow, NavigationsStayOnThePage) {
  webUpdater wu;
  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto n = testing::nativeOf(s->window());
  auto& shell = dynamic_cast<platformtest::Backend&>(ruvi::backend()).shell();
  // The count is compared with this starting value, so openings from earlier tests in the process
  // do not matter.
  const int before = onMainValue([&] { return shell.Count("OpenExternal"); });
  // The second case has an acceptable address but no user click; the last two have a click but a
  // scheme that is turned down.
  struct {
    platform::Navigation nav;
    bool opens;
  } cases[] = {
      {{.URL = "https://example.org/notes", .IsMainFrame = true, .UserInitiated = true}, true},
      {{.URL = "https://example.org/script", .IsMainFrame = true}, false},
      {{.URL = "javascript:alert(1)", .IsMainFrame = true, .UserInitiated = true}, false},
      {{.URL = "file:///etc/passwd", .IsMainFrame = true, .UserInitiated = true}, false},
  };
  for (const auto& c : cases) {
    // WillNavigate answers false even for the link that opens in the browser, because the handler
    // prevents the default before it looks at the address.
    EXPECT_FALSE(onMainValue([&] { return n->Handler()->WillNavigate(c.nav); })) << c.nav.URL;
  }
  // The browser opens on a worker.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       onMainValue([&] { return shell.Count("OpenExternal"); }) == before && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  // Copied on the main thread, after the wait above has seen the count change or has run out of
  // time.
  auto opened = onMainValue([&] { return shell.opened; });
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://example.org/notes");
  EXPECT_EQ(onMainValue([&] { return shell.Count("OpenExternal"); }), before + 1);
  // The page was loaded once at the start and no navigation has replaced it.
  EXPECT_EQ(onMainValue([&] { return n->page.loads.size(); }), 1u);
}

// Here the end comes from the window instead of a direct cancel, and it must stop both the stream
// and the session.
TEST(UpdaterWebWindow, ClosingTheWindowEndsWatch) {
  webUpdater wu;
  service svc{wu.u};
  auto s = wu.begin();
  ASSERT_TRUE(s);
  auto w = s->window();
  auto page = std::make_shared<recordingChannel>();
  ruvi::Channel<pageView> ch;
  ch.init(page);
  // The page's call context ends with its window.
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // Registered before Watch starts, so closing the window is certain to cancel the context it
  // waits on.
  w->OnClosed([cancel = cancel] { cancel(); });
  std::thread watcher([&, ctx = ctx] { EXPECT_TRUE(svc.Watch(callFrom(w, ctx), &ch)); });
  ASSERT_TRUE(page->waitFor(1));
  w->Close();
  watcher.join();
  // Nobody answers the prompt in this test; the join returns because closing the window ended the
  // session.
  wu.worker.join();
  EXPECT_FALSE(wu.u->running());
}

// The page's script, run by Node.js in a fake DOM (page_test.js); one node process
// for all its cases.
std::string tempPageFile(std::string_view text) {
  char path[] = "/tmp/ruvi-update-page-XXXXXX.html";
  // The 5 is the length of ".html", the suffix mkstemps keeps while it replaces the six X
  // characters before it.
  int fd = mkstemps(path, 5);
  if (fd < 0) return {};
  // Only the unique name is needed; the stream below opens the file again by its path.
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Node runs once, on the first call, and later calls read the stored results by case name.
const std::map<std::string, std::string>& pageScriptResults() {
  static const std::map<std::string, std::string> results = [] {
    std::map<std::string, std::string> out;
    // The script gets two files: the raw template with its placeholders and a page already filled
    // with a view.
    const std::string raw = tempPageFile(*embeddedFile("page.html"));
    const F::View written{.Title = "Hello",
                          .Notes = markdown::Parse("Hi [there](https://example.org)"),
                          .Buttons = {{.Action = "ok", .Label = "OK", .Default = true}}};
    const std::string filled = tempPageFile(page({.Lang = "en"}, "", written));
    out = ruvi::testing::nodeCaseResults(std::string("node ") + ZR_SOURCE_DIR + "/page_test.js " + raw + " " + filled);
    // The results are in memory by now, so both files can go.
    std::remove(raw.c_str());
    std::remove(filled.c_str());
    return out;
  }();
  return results;
}

TEST(UpdaterPageScript, InNode) {
  // Every case the script file holds; a missing one means node stopped early.
  ruvi::testing::expectNodeCases(pageScriptResults(), {
      "the written view is drawn before any call",
      "the same view streamed again changes nothing",
      "one answer per prompt",
      "keys",
      "progress",
      "fit by a size key",
      "texts and boxes",
      "keys before the first view do nothing",
      "context menu only over the notes and the detail",
      "no icon, no column",
  });
}

}  // namespace
}  // namespace ruvi::updater
