/*
 * Checks framework windows end to end against a test backend that records calls and lets a test
 * play the system's part. A test creates windows, works them through the public methods or fires
 * handler callbacks on the backend window, and then compares events, window state and recorded
 * calls. Backend state is read through hand-overs to the main thread, so a read comes after the
 * work already done there. The windows, the focus, the theme and the application itself are shared
 * by the tests of this process, so each test has to leave them as it found them. Cases that would
 * end or stop the application run in child processes instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/runtime_test.hpp"
#include "ruvi/window.hpp"

// These tests run on a worker while the application's loop runs on the main thread.
namespace ruvi {

namespace internal {
// Declared by hand so the test can pass its own marker and environment value. Signature and
// namespace must match the definition, or the test program will not link.
bool devToolsFor(DevTools setting, std::string_view marker, const char* ruviEnv);
}

namespace {

using testing::Be;
using WinLog = std::vector<std::string>;

// The test backend's window behind a framework window (none once it is gone).
std::shared_ptr<platformtest::Window> testNative(const std::shared_ptr<Window>& w) {
  // The cast is unchecked and holds only while the test backend is installed. A null pointer stays
  // null through it, so fetch the native window before destroying the framework one.
  return std::static_pointer_cast<platformtest::Window>(onMainValue([&] { return nativeWindow(w); }));
}

// Each test starts and ends without framework windows; a window-all-closed listener
// keeps the shared application running when a test closes its last window.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A window left over here would spoil the counts and the last-window events below. A fatal
    // failure in SetUp makes GoogleTest skip the test body.
    ASSERT_TRUE(Windows().empty());
    keepRunning = App.OnWindowAllClosed([this] { ++allClosed; });
  }
  // Windows go first and the listener last: with no listener left, closing the last window would
  // start a quit. The loop walks a copy of the list, so destroying windows does not disturb it.
  void TearDown() override {
    onMain([] {
      for (const auto& w : Windows()) w->destroy();
    });
    keepRunning();
  }
  // A hidden window, so that show events are the test's own.
  static std::shared_ptr<Window> hidden(WindowOptions o = {}) {
    o.Hidden = true;
    return NewWindow(std::move(o));
  }
  Remover keepRunning;
  int allClosed = 0;  // main thread; read after a hand-over
};

// ---- Creation ----

TEST_F(WindowTest, IdsFollowEachOtherAndEverySecretIsNew) {
  auto a = hidden();
  auto b = hidden();
  EXPECT_EQ(b->ID(), a->ID() + 1);
  for (const auto& w : {a, b}) {
    // The alphabet has 32 symbols, 5 bits each, so 26 characters can carry 130 bits.
    EXPECT_EQ(w->secret.size(), 26u);
    EXPECT_EQ(w->secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << w->secret;
  }
  EXPECT_NE(a->secret, b->secret);
  auto list = Windows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);
  hidden();
  EXPECT_EQ(list.size(), 2u);  // a copy
}

TEST_F(WindowTest, OptionsMapOntoTheBackendsOptions) {
  struct winCase {
    const char* name;
    WindowOptions o;
    std::function<void(const platform::WindowOptions&)> check;
  };
  // Each row builds a window and inspects what the backend was given. Width and height get their
  // defaults separately: a width of 300 alone gives 300 by 600, while nothing set gives 800 by
  // 600. Y = 5 alone already counts as a position, so centring is off although X is still zero.
  // Opacity 1.5 is cut to 1, and a title bar height of -4 becomes 0.
  std::vector<winCase> cases = {
      {"origin centres", {}, [](auto& p) { EXPECT_TRUE(p.Center); }},
      {"y only does not centre", {.Y = 5}, [](auto& p) { EXPECT_FALSE(p.Center); }},
      {"zero size", {}, [](auto& p) { EXPECT_EQ(std::pair(p.Width, p.Height), std::pair(800, 600)); }},
      {"zero height", {.Width = 300}, [](auto& p) { EXPECT_EQ(std::pair(p.Width, p.Height), std::pair(300, 600)); }},
      {"opacity unset", {}, [](auto& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"opacity half", {.Opacity = 0.5}, [](auto& p) { EXPECT_EQ(p.Opacity, 0.5); }},
      {"opacity above one", {.Opacity = 1.5}, [](auto& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"negative title bar", {.TitleBarHeight = -4}, [](auto& p) { EXPECT_EQ(p.TitleBarHeight, 0); }},
      {"zoom unset", {}, [](auto& p) { EXPECT_EQ(p.Zoom, 1); }},
      {"panel",
       {.DisableMinimize = false, .Panel = true},
       [](auto& p) {
         // The row leaves DisableMinimize false on purpose: being a panel overrides it.
         EXPECT_FALSE(p.Minimizable);
         EXPECT_FALSE(p.Maximizable);
         EXPECT_FALSE(p.Fullscreenable);
         EXPECT_TRUE(p.AlwaysOnTop);
         EXPECT_TRUE(p.SkipTaskbar);
         EXPECT_TRUE(p.Panel);
       }},
      {"ordinary", {}, [](auto& p) {
         EXPECT_TRUE(p.Minimizable && p.Maximizable && p.Fullscreenable && p.Resizable && p.Focusable);
         EXPECT_FALSE(p.AlwaysOnTop || p.SkipTaskbar);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The windows of earlier rows stay open until TearDown, so rows must not rely on being the
    // sole window.
    auto w = hidden(c.o);
    c.check(testNative(w)->Options());
  }
}

TEST_F(WindowTest, AnEmptyTitleIsTheApplicationsName) {
  auto w = hidden();
  EXPECT_EQ(w->Title(), App.Name());
  EXPECT_EQ(testNative(w)->Options().Title, App.Name());
  EXPECT_EQ(hidden({.Title = "Notes"})->Title(), "Notes");
}

// The style is compared exactly, so "Hidden" with a capital is treated like no style. A frameless
// window keeps the flag off even for "hidden".
TEST_F(WindowTest, OnlyExactHiddenStylesOnFramedWindowsHideTheTitleBar) {
  struct styleCase {
    const char* style;
    bool frameless, hides;
  };
  for (auto c : {styleCase{"hidden", false, true}, styleCase{"hiddenInset", false, true},
                 styleCase{"hidden", true, false}, styleCase{"Hidden", false, false}, styleCase{"", false, false}}) {
    auto w = hidden({.Frameless = c.frameless, .TitleBarStyle = c.style});
    EXPECT_EQ(w->hiddenTitleBar, c.hides) << c.style << (c.frameless ? " frameless" : "");
  }
}

// Needs no window and no main thread, hence a plain TEST without the fixture.
TEST(WindowDevTools, OnlyEnabledOrADevelopmentAutoAllowsThem) {
  struct devCase {
    DevTools setting;
    const char* marker;
    const char* env;
    bool on;
  };
  // Setting 1 wins over both marker and environment. Setting 0 allows the tools when the marker is
  // empty and the environment is unset or "development"; a marker of "1" or "production" turns
  // them off. The values 2, 3 and -1 count as off, so an unknown setting does not open the tools.
  for (auto c : {devCase{2, "", nullptr, false}, devCase{3, "", nullptr, false}, devCase{-1, "", nullptr, false},
                 devCase{0, "1", nullptr, false}, devCase{0, "", "production", false}, devCase{0, "", nullptr, true},
                 devCase{0, "", "development", true}, devCase{1, "1", "production", true}}) {
    EXPECT_EQ(internal::devToolsFor(c.setting, c.marker, c.env), c.on)
        << c.setting << " marker \"" << c.marker << "\" env " << (c.env ? c.env : "unset");
  }
}

TEST_F(WindowTest, LightDarkBackgroundsFollowTheThemeUnlessTransparent) {
  auto pair = hidden({.BackgroundColor = "light-dark(#ffffff, #000000)"});
  auto single = hidden({.BackgroundColor = "#102030"});
  auto transparent = hidden({.Transparent = true, .BackgroundColor = "light-dark(#ffffff, #000000)"});
  auto white = platform::Color{255, 255, 255, 255}, black = platform::Color{0, 0, 0, 255};
  EXPECT_EQ(testNative(pair)->Options().BackgroundColor, white);
  EXPECT_EQ(testNative(transparent)->Options().BackgroundColor, white);  // created with it
  // Drops the calls made during creation, so the zero counts below speak of the theme change
  // alone.
  for (const auto& w : {pair, single, transparent}) testNative(w)->ClearCalls();
  onMain([] { Be()->theme().SetSystemDark(true); });
  // The theme change is reported by way of the backend's loop; a read before that loop has gone
  // round could still find the old colour.
  testing::AfterBackendLoop();
  EXPECT_EQ(onMainValue([&] { return testNative(pair)->page.background; }), black);
  EXPECT_EQ(testNative(single)->Count("SetBackgroundColor"), 0);
  EXPECT_EQ(testNative(transparent)->Count("SetBackgroundColor"), 0);
  // Tests the way back to light and also restores the shared theme. Left dark, it would give later
  // windows with a light-dark pair the black half.
  onMain([] { Be()->theme().SetSystemDark(false); });
  testing::AfterBackendLoop();
  EXPECT_EQ(onMainValue([&] { return testNative(pair)->page.background; }), white);
}

TEST_F(WindowTest, ContentWindowsLoadNoPageAndPageWindowsLoadTheirURL) {
  // Keeps the connection it is handed, which lets the test prove that the content was attached.
  struct nothing : Content {
    std::shared_ptr<surface::Conn> conn;
    void AttachContent(const std::shared_ptr<surface::Conn>& c) override { conn = c; }
  };
  auto content = std::make_shared<nothing>();
  // Both a URL and content are set: the content wins and the URL is not loaded.
  auto withContent = hidden({.URL = "https://example.org/", .Content = content});
  EXPECT_TRUE(testNative(withContent)->page.loads.empty());
  EXPECT_TRUE(testNative(withContent)->Options().Surface);
  ASSERT_TRUE(content->conn);
  EXPECT_TRUE(onMainValue([&] { return windowShowsNativeContent(withContent); }));
  auto page = hidden({.URL = "https://example.org/"});
  EXPECT_EQ(testNative(page)->page.loads, (WinLog{"url https://example.org/"}));
}

// Runs in a child process, because creating a window this early stops the program.
int childNewWindowEarly() {
  return testing::RunBeforeApp([] { NewWindow({}); });
}
// Constructing this static object registers the scenario before main runs. The test below picks it
// by this name, so both strings must stay equal.
testing::ChildScenario newWindowEarly("newwindowearly", childNewWindowEarly);

// After the run ended, creation does nothing and the window answers zero values.
int childWindowAfterStop() {
  // The backend must be in place before Run. Once ready, the posted callback reports termination
  // and quits the loop, which lets Run return and the late calls begin.
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  App.WhenReady([be] {
    be->PostApp([be](platform::AppHandler& h) {
      h.Terminating();
      be->Quit();
    });
  });
  (void)App.Run();
  // The main thread waits in join and no longer runs a loop, so a window call that waited for the
  // loop would hang here instead of returning.
  std::thread([] {
    auto w = NewWindow({.Title = "late"});
    bool zero = w->ID() == 0 && w->IsDestroyed() && w->Title().empty() && w->Bounds() == Rectangle{} &&
                !w->IsVisible() && w->NativeHandle() == 0 && w->Opacity() == 0 && Windows().empty();
    // These two have nothing to act on; it is enough that they return and the process still exits
    // with status 0.
    w->Show();
    w->Close();
    testing::Say(zero ? "bare window" : "live window");
  }).join();
  return 0;
}
testing::ChildScenario windowAfterStop("windowafterstop", childWindowAfterStop);

TEST(WindowChildTest, CreationBeforeReadinessStopsAndAfterTheRunGivesABareWindow) {
  EXPECT_TRUE(testing::ChildStops(
      "newwindowearly", "ruvi: NewWindow called before the application is ready; create windows in App.WhenReady"));
  // Both checks are needed: the status shows that the child ended normally, the text that the
  // window answered zero values.
  auto r = testing::RunChild("windowafterstop");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("bare window"), std::string::npos) << r.output;
}

// ---- Operations ----

TEST_F(WindowTest, APreventedCloseKeepsTheWindowAndAnOrdinaryOneEndsIt) {
  // Shown rather than hidden, so that the refused close can be seen to leave it visible.
  auto w = NewWindow({});
  bool keep = true;
  int closes = 0;
  w->OnClose([&](CloseEvent& e) {
    ++closes;
    EXPECT_EQ(e.Window, w);
    if (keep) e.PreventDefault();
  });
  w->Close();
  EXPECT_FALSE(w->IsDestroyed());
  EXPECT_TRUE(w->IsVisible());
  keep = false;
  w->Close();
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_TRUE(Windows().empty());
  EXPECT_EQ(closes, 2);
  // The lower-case close runs on the main thread and reports whether the window is gone.
  EXPECT_TRUE(onMainValue([&] { return w->close(); }));  // gone: true, no listener
  EXPECT_EQ(closes, 2);
}

TEST_F(WindowTest, DestroySkipsCloseListenersAndFiresClosedOnce) {
  auto w = hidden();
  int closes = 0, closed = 0;
  w->OnClose([&](CloseEvent&) { ++closes; });
  w->OnClosed([&] { ++closed; });
  // Taken before Destroy, since the lookup finds nothing afterwards. Holding the pointer keeps the
  // backend window alive for the late report.
  auto n = testNative(w);
  w->Destroy();
  w->Destroy();
  onMain([&] { n->FireNow([](platform::WindowHandler& h) { h.Closed(); }); });  // a late report
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(n->Count("Close"), 1);
  // The fixture's window-all-closed listener is what holds this at zero.
  EXPECT_EQ(onMainValue([] { return testing::Be()->Count("Quit"); }), 0);
}

TEST_F(WindowTest, ShowAndHideFireOncePerChange) {
  auto w = hidden();
  WinLog log;
  w->OnShow([&] { log.push_back("show"); });
  w->OnHide([&] { log.push_back("hide"); });
  // The window starts hidden, so this Hide changes nothing. Of the seven calls just three alter
  // visibility: the first Show, the Hide after ShowInactive, and the last ShowInactive, which
  // fires the same event as Show.
  w->Hide();
  w->Show();
  w->Show();
  w->ShowInactive();
  w->Hide();
  w->Hide();
  w->ShowInactive();
  EXPECT_EQ(log, (WinLog{"show", "hide", "show"}));
}

TEST_F(WindowTest, OpacityAndProgressAreClamped) {
  auto w = hidden();
  auto n = testNative(w);
  w->SetOpacity(-0.5);
  EXPECT_EQ(w->Opacity(), 0);
  w->SetOpacity(2);
  EXPECT_EQ(w->Opacity(), 1);
  struct progressCase {
    double in;
    const char* state;
    double out;
  };
  // With no state given, a value above zero means "normal" and is capped at 1, so 5 becomes 1.
  // Zero and below clear the bar: -1 gives an empty state and 0.
  for (auto c : {progressCase{0.3, "normal", 0.3}, progressCase{0, "", 0}, progressCase{5, "normal", 1},
                 progressCase{-1, "", 0}}) {
    w->SetProgressBar("", c.in);
    EXPECT_EQ(onMainValue([&] { return n->progressState; }), c.state) << c.in;
    EXPECT_EQ(onMainValue([&] { return n->progress; }), c.out) << c.in;
  }
  w->SetProgressBar("error", 0.5);
  EXPECT_EQ(onMainValue([&] { return n->progressState; }), "error");
}

TEST_F(WindowTest, DocumentEditedAndRepresentedFile) {
  auto w = hidden({.Title = "Doc"});
  auto n = testNative(w);
  n->ClearCalls();
  w->SetDocumentEdited(true);
  // Repeating the same value sends nothing more to the backend.
  w->SetDocumentEdited(true);
  EXPECT_EQ(n->Count("SetDocumentEdited"), 1);
  // The edited mark makes the title go out again, with its text unchanged.
  EXPECT_EQ(n->Count("SetTitle Doc"), 1);
  EXPECT_TRUE(w->IsDocumentEdited());
  w->SetRepresentedFile("notes.txt");
  // A relative path is made absolute against the current directory. The empty string is the
  // exception: it clears the file and does not turn into the directory itself.
  auto want = (std::filesystem::current_path() / "notes.txt").string();
  EXPECT_EQ(w->RepresentedFile(), want);
  EXPECT_EQ(onMainValue([&] { return n->representedFile; }), want);
  w->SetRepresentedFile("");
  EXPECT_EQ(w->RepresentedFile(), "");
  w->SetRepresentedFile("/tmp/kept");
  w->Destroy();
  EXPECT_EQ(w->RepresentedFile(), "/tmp/kept");  // the last path, also once gone
  EXPECT_EQ(w->Title(), "");
}

TEST_F(WindowTest, BackgroundColourErrorsComeEvenFromAGoneWindow) {
  auto w = hidden();
  EXPECT_TRUE(w->SetBackgroundColor("#00ff00"));
  EXPECT_EQ(onMainValue([&] { return testNative(w)->page.background; }), (platform::Color{0, 255, 0, 255}));
  EXPECT_FALSE(w->SetBackgroundColor("nonsense"));
  w->Destroy();
  // The colour is parsed even when there is no window left to paint, so a bad one still gives its
  // error and a good one still succeeds.
  auto st = w->SetBackgroundColor("nonsense");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "ruvi: invalid color \"nonsense\"");
  EXPECT_TRUE(w->SetBackgroundColor("#fff"));
}

TEST_F(WindowTest, GeometryOperationsKeepTheOtherHalf) {
  auto w = hidden({.Width = 400, .Height = 300, .X = 10, .Y = 20});
  // Fixes a known rectangle first, so each later step can show that resizing keeps the position
  // and moving keeps the size.
  w->SetBounds({10, 20, 400, 300});
  w->SetSize(500, 350);
  EXPECT_EQ(w->Bounds(), (Rectangle{10, 20, 500, 350}));
  w->SetPosition(30, 40);
  EXPECT_EQ(w->Bounds(), (Rectangle{30, 40, 500, 350}));
  EXPECT_EQ(w->Position(), std::pair(30, 40));
  w->ToggleMaximize();
  EXPECT_TRUE(w->IsMaximized());
  w->ToggleMaximize();
  EXPECT_FALSE(w->IsMaximized());
  w->ToggleFullScreen();
  EXPECT_TRUE(w->IsFullScreen());
}

// ---- Callbacks ----

TEST_F(WindowTest, ClosingAParentTakesItsChildrenDownAndReportsTheLastWindowOnce) {
  auto parent = hidden();
  auto first = hidden({.Parent = parent});
  auto second = hidden({.Parent = parent});
  WinLog log;
  parent->OnClosed([&] { log.push_back("parent closed"); });
  first->OnClosed([&] { log.push_back("first closed"); });
  second->OnClosed([&] { log.push_back("second closed"); });
  // A second listener next to the fixture's own: this one records the order, the other the count.
  auto r = App.OnWindowAllClosed([&] { log.push_back("all closed"); });
  auto n = testNative(parent);
  // Plays a close that the system has already carried out, so no close listener could refuse it.
  // Children end in the order they were created, before their parent's own closed event, and the
  // last-window event comes after them all.
  onMain([&] { n->FireNow([](platform::WindowHandler& h) { h.Closed(); }); });
  onMain([&] { n->FireNow([](platform::WindowHandler& h) { h.Closed(); }); });  // a second report
  r();
  EXPECT_EQ(log, (WinLog{"first closed", "second closed", "parent closed", "all closed"}));
  EXPECT_TRUE(first->IsDestroyed() && second->IsDestroyed() && parent->IsDestroyed());
  EXPECT_EQ(allClosed, 1);
}

TEST_F(WindowTest, APreventedUserCloseAnswersFalse) {
  auto w = hidden();
  auto n = testNative(w);
  bool keep = true;
  w->OnClose([&](CloseEvent& e) {
    if (keep) e.PreventDefault();
  });
  // The question the backend puts before a user's close goes through; false means a listener
  // refused.
  auto ask = [&] { return onMainValue([&] { return n->Handler()->ShouldClose(); }); };
  EXPECT_FALSE(ask());
  keep = false;
  EXPECT_TRUE(ask());
}

TEST_F(WindowTest, PageTitlesUpdateTheWindowUnlessEmptyOrPrevented) {
  auto w = hidden({.Title = "start"});
  auto n = testNative(w);
  bool prevent = false;
  int events = 0;
  w->Page()->OnPageTitleUpdated([&](TitleEvent& e) {
    ++events;
    if (prevent) e.PreventDefault();
  });
  auto title = [&](const std::string& t) {
    onMain([&] { n->FireNow([&](platform::WindowHandler& h) { h.TitleChanged(t); }); });
  };
  title("");
  // An empty title is dropped before the event is raised, so the count of 2 below stands for "kept
  // out" and "page".
  EXPECT_EQ(events, 0);
  EXPECT_EQ(w->Title(), "start");
  prevent = true;
  title("kept out");
  EXPECT_EQ(w->Title(), "start");
  prevent = false;
  title("page");
  EXPECT_EQ(events, 2);
  EXPECT_EQ(w->Title(), "page");
  EXPECT_EQ(onMainValue([&] { return n->title; }), "page");
}

TEST_F(WindowTest, AReloadOfShownProgramHTMLLoadsTheHTMLAgain) {
  auto w = hidden();
  auto n = testNative(w);
  int asked = 0;
  w->Page()->OnWillNavigate([&](NavigateEvent& e) {
    ++asked;
    if (e.URL == "https://blocked/") e.PreventDefault();
  });
  auto navigate = [&](platform::Navigation nav) {
    return onMainValue([&] { return n->Handler()->WillNavigate(nav); });
  };
  // A reload that neither the user nor the program asked for, aimed at the base URL the HTML is
  // shown under.
  platform::Navigation reload{.URL = "https://base/", .IsMainFrame = true, .Unasked = true, .Reload = true};
  EXPECT_TRUE(navigate(reload));  // no program HTML: allowed without an event
  onMain([&] { w->html = std::make_shared<htmlDocument>(htmlDocument{"<p>hi", "https://base/", false}); });
  onMain([&] { n->FireNow([](platform::WindowHandler& h) { h.NavigationCommitted("https://base#top"); }); });
  EXPECT_TRUE(onMainValue([&] { return w->html && w->html->shown; }));
  // The same navigation is now refused, because loading the base URL itself would replace the
  // program's HTML. The HTML is queued to load again instead.
  EXPECT_FALSE(navigate(reload));
  onMain([] {});  // the queued reload
  EXPECT_EQ(onMainValue([&] { return n->page.loads; }), (WinLog{"html <p>hi https://base/"}));
  // Shown is false again until the new load commits.
  EXPECT_FALSE(onMainValue([&] { return w->html->shown; }));
  EXPECT_TRUE(navigate({.URL = "https://sub/", .IsMainFrame = false}));
  EXPECT_TRUE(navigate({.URL = "https://ok/", .IsMainFrame = true, .UserInitiated = true}));
  EXPECT_FALSE(navigate({.URL = "https://blocked/", .IsMainFrame = true}));
  // Just the two main-frame navigations to ok and blocked raised the event; the reloads and the
  // subframe did not.
  EXPECT_EQ(asked, 2);
}

TEST_F(WindowTest, PagesOpenWindowsThroughTheirHandlerOrTheDefaultBrowser) {
  auto w = hidden();
  auto n = testNative(w);
  auto open = [&](platform::NewWindowRequest req) {
    return onMainValue([&] { return n->Handler()->NewWindow(req); });
  };
  onMain([] { Be()->shell().ClearCalls(); });
  // Without a handler no window is made. The web address goes to the default browser, its scheme
  // matched regardless of case, while the other two open nothing.
  EXPECT_FALSE(open({.URL = "about:blank"}));
  EXPECT_FALSE(open({.URL = "myapp:settings"}));
  EXPECT_FALSE(open({.URL = "HTTPS://example.org/x"}));
  // Polls with a limit, so a missing call fails the comparison below instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Be()->shell().Count("OpenExternal") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the opener runs on its own worker
  EXPECT_EQ(Be()->shell().Calls(), (WinLog{"OpenExternal HTTPS://example.org/x"}));

  std::vector<WindowOpenRequest> seen;
  WindowOptions answer{.Width = 0};
  bool refuse = false;
  w->Page()->SetWindowOpenHandler([&](const WindowOpenRequest& r) -> std::optional<WindowOptions> {
    seen.push_back(r);
    if (refuse) return std::nullopt;
    return answer;
  });
  // The answer leaves the size at zero, so the page's requested 640 by 480 is used. The native
  // value is passed on as it came, and the new window starts no load of its own.
  auto made = open({.URL = "https://a/", .FrameName = "f", .Width = 640, .Height = 480, .Native = 77});
  ASSERT_TRUE(made);
  auto p = std::static_pointer_cast<platformtest::Window>(made);
  EXPECT_EQ(std::pair(p->Options().Width, p->Options().Height), std::pair(640, 480));
  EXPECT_EQ(p->Options().Native, 77u);
  EXPECT_TRUE(p->page.loads.empty());
  // A size in the answer beats the request, 300 by 200 over 640 by 480. Its URL is not loaded, and
  // an unreadable colour is left out without preventing the window.
  answer = {.URL = "https://ignored/", .Width = 300, .Height = 200, .BackgroundColor = "bad colour"};
  p = std::static_pointer_cast<platformtest::Window>(open({.URL = "https://b/", .Width = 640, .Height = 480}));
  ASSERT_TRUE(p);
  EXPECT_EQ(std::pair(p->Options().Width, p->Options().Height), std::pair(300, 200));
  EXPECT_FALSE(p->Options().BackgroundColor.has_value());
  EXPECT_TRUE(p->page.loads.empty());
  refuse = true;
  EXPECT_FALSE(open({.URL = "https://c/"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].FrameName, "f");
  // The first window and the two accepted requests; the refused one reached the handler but made
  // nothing.
  EXPECT_EQ(Windows().size(), 3u);
}

TEST_F(WindowTest, ALateBlurKeepsANewerFocus) {
  auto a = hidden();
  auto b = hidden();
  auto na = testNative(a), nb = testNative(b);
  int focusA = 0, blurA = 0;
  a->OnFocus([&] { ++focusA; });
  a->OnBlur([&] { ++blurA; });
  // Fired in one hand-over so that nothing comes between them. The blur of the first window
  // arrives after the second took the focus: its listener still runs, but the focused window is
  // cleared only when the blur comes from that window.
  onMain([&] {
    na->FireNow([](platform::WindowHandler& h) { h.Focused(); });
    nb->FireNow([](platform::WindowHandler& h) { h.Focused(); });
    na->FireNow([](platform::WindowHandler& h) { h.Blurred(); });
  });
  EXPECT_EQ(FocusedWindow(), b);
  EXPECT_EQ(std::pair(focusA, blurA), std::pair(1, 1));
  onMain([&] { nb->FireNow([](platform::WindowHandler& h) { h.Blurred(); }); });
  EXPECT_EQ(FocusedWindow(), nullptr);
  // Focuses the first window again to show that destroying the focused window clears the focus
  // without a blur report.
  onMain([&] { na->FireNow([](platform::WindowHandler& h) { h.Focused(); }); });
  a->Destroy();
  EXPECT_EQ(FocusedWindow(), nullptr);
}

TEST_F(WindowTest, LoadEventsAndReadyToShowOnce) {
  auto w = hidden();
  auto n = testNative(w);
  WinLog log;
  w->OnReadyToShow([&] { log.push_back("ready"); });
  w->Page()->OnDidFinishLoad([&] { log.push_back("finished"); });
  w->Page()->OnDidFailLoad([&](LoadError& e) { log.push_back(e.Error()); });
  w->Page()->OnRenderProcessGone([&](const std::string& why) { log.push_back("gone " + why); });
  onMain([&] {
    n->FireNow([](platform::WindowHandler& h) {
      // The first finished load also makes the window ready, after the page's own event; the
      // second repeats "finished" alone.
      h.LoadFinished();
      h.LoadFinished();
      h.LoadFailed("https://x/", -1003, "no host");
      h.RenderProcessGone("crashed");
    });
  });
  EXPECT_EQ(log, (WinLog{"finished", "ready", "finished", "ruvi: failed to load https://x/: no host (-1003)",
                         "gone crashed"}));
}

// ---- The runtime's window paths ----

TEST_F(WindowTest, TheQuitProtocolClosesWindowsInOrderUntilOneRefuses) {
  auto a = hidden();
  auto b = hidden();
  auto c = hidden();
  WinLog log;
  a->OnClose([&](CloseEvent&) { log.push_back("a"); });
  b->OnClose([&](CloseEvent& e) {
    log.push_back("b");
    e.PreventDefault();
  });
  c->OnClose([&](CloseEvent&) { log.push_back("c"); });
  // Windows are asked in creation order. The first is already gone when the second refuses, and it
  // does not come back; the third is not asked.
  EXPECT_FALSE(onMainValue([] { return App.prepareQuit(); }));
  EXPECT_EQ(log, (WinLog{"a", "b"}));
  EXPECT_TRUE(a->IsDestroyed());
  EXPECT_FALSE(b->IsDestroyed() || c->IsDestroyed());
}

TEST_F(WindowTest, ClosingTheLastWindowQuitsUnlessWindowAllClosedHasListeners) {
  auto w = hidden();
  w->Destroy();
  EXPECT_EQ(onMainValue([this] { return allClosed; }), 1);
  // Removes the listener that has kept the application alive. TearDown calls the same remover
  // again, so a second call must do no harm.
  keepRunning();
  int quits = 0;
  auto r = App.OnBeforeQuit([&](QuitEvent& e) {
    ++quits;
    e.PreventDefault();  // keeps the shared application running
  });
  hidden()->Destroy();
  // The quit needs a turn of the backend's loop and then one of the main thread. Removing the
  // refusing listener before both have passed could let the quit go through and end the
  // application for later tests.
  testing::AfterBackendLoop();
  onMain([] {});
  r();
  EXPECT_EQ(quits, 1);
}

TEST_F(WindowTest, MenusAreSentAgainAndClicksCarryTheirWindow) {
  auto w = hidden();
  auto n = testNative(w);
  std::shared_ptr<Window> clicked;
  auto it = testing::item({.Label = "Hello"});
  it->Click = [&](const MenuItemRef&, const std::shared_ptr<Window>& from) { clicked = from; };
  auto m = NewMenu({it});
  w->SetMenu(m);
  EXPECT_EQ(windowMenus(), (std::vector<std::shared_ptr<Menu>>{m}));
  // Forgets the first SetMenu, so the count below is the refresh alone. The refresh is queued, and
  // the empty hand-over waits for it.
  n->ClearCalls();
  refreshMenus();
  onMain([] {});
  EXPECT_EQ(n->Count("SetMenu"), 1);
  // The backend names the clicked item by its uid; the window passed to Click is the one whose
  // handler received the report.
  onMain([&] { n->FireNow([&](platform::WindowHandler& h) { h.MenuItemClicked(it->uid); }); });
  EXPECT_EQ(clicked, w);
}

TEST_F(WindowTest, RolesActOnRealWindows) {
  auto w = hidden();
  auto n = testNative(w);
  auto role = [&](const char* name) { onMain([&] { performRole(name, w); }); };
  // This role maximizes the window; the page's zoom factor belongs to zoomIn and resetZoom.
  role("zoom");
  EXPECT_TRUE(w->IsMaximized());
  role("togglefullscreen");
  EXPECT_TRUE(w->IsFullScreen());
  role("minimize");
  EXPECT_TRUE(w->IsMinimized());
  role("reload");
  role("forceReload");
  EXPECT_EQ(onMainValue([&] { return n->page.loads; }), (WinLog{"reload", "reload ignoring cache"}));
  role("zoomIn");
  EXPECT_GT(onMainValue([&] { return n->page.zoom; }), 1);
  role("resetZoom");
  EXPECT_EQ(onMainValue([&] { return n->page.zoom; }), 1);
  role("copy");
  role("pasteAndMatchStyle");
  role("bold");
  // Editing roles become script commands in the page, and pasteAndMatchStyle ends up as the same
  // "paste" command.
  EXPECT_EQ(onMainValue([&] { return n->page.evals; }),
            (WinLog{"document.execCommand(\"copy\")", "document.execCommand(\"paste\")",
                    "document.execCommand(\"bold\")"}));
  bool keep = true;
  w->OnClose([&](CloseEvent& e) {
    if (keep) e.PreventDefault();
  });
  // The role goes through the close listeners, so it can be refused, unlike Destroy.
  role("close");
  EXPECT_FALSE(w->IsDestroyed());
  keep = false;
  role("close");
  EXPECT_TRUE(w->IsDestroyed());
}

}  // namespace
}  // namespace ruvi
