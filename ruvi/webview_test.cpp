/*
 * Drives child web views against the test backend, from creation and refusal to placement,
 * teardown, titles, file drops and theme changes. The fixture's helpers make a hidden window with
 * native content, add views to it, and dig out the backend's own web view or surface, whose
 * records the tests then compare with what the framework reports. State that belongs to the main
 * thread is read through onMainValue(). Where a change travels through the backend's loop, the
 * test waits for that loop before it looks.
 */
#include "ruvi/webview.hpp"

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/windowfixture_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using testing::NativeOf;

// Content that keeps its connection and notes when it is detached (main thread).
class ViewHost : public Content {
 public:
  // The connection is kept so that tests can place views through it as real content would. The
  // Detach hook captures this, so the content must outlive the connection; both the fixture's
  // hosted struct and the window options hold a reference to it.
  void AttachContent(const std::shared_ptr<surface::Conn>& c) override {
    conn = c;
    c->Detach = [this] { order.push_back("detach"); };
  }
  std::shared_ptr<surface::Conn> conn;
  std::vector<std::string> order;
};

// Collects log lines while it lives.
struct LogLines {
  LogLines() {
    // The sink captures this, so the previous one has to be put back before the object goes, which
    // the destructor does. Lines may come from other threads, hence the lock here and in Count().
    old_ = base::SetLogSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogLines() { base::SetLogSink(old_); }
  int Count(const std::string& text) {
    std::lock_guard lock(mu_);
    int n = 0;
    // Adds one per line that contains the text, however often the text occurs in that line.
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink old_;
};

class WebViewTest : public testing::WindowsFixture {
 protected:
  struct hosted {
    std::shared_ptr<Window> w;
    std::shared_ptr<ViewHost> content;
  };
  // Makes a window that can take child web views: NewWebView() refuses a window without native
  // content. It stays hidden, and the content object is returned beside it because the tests need
  // its connection.
  static hosted host(std::string title = "") {
    auto c = std::make_shared<ViewHost>();
    WindowOptions o;
    o.Title = std::move(title);
    o.Hidden = true;
    o.Content = c;
    return {NewWindow(std::move(o)), c};
  }
  // A failure is recorded but does not stop the test, and the result is then null, which is why
  // callers assert on the view before using it.
  static std::shared_ptr<WebView> child(const hosted& h, WebViewOptions o = {}) {
    auto wv = h.w->NewWebView(o);
    EXPECT_TRUE(wv) << wv.error().Message();
    return wv ? *wv : nullptr;
  }
  // The test backend's web view behind a handle (none once destroyed).
  static std::shared_ptr<platformtest::WebView> testWeb(const std::shared_ptr<WebView>& wv) {
    // The adapter must be looked up on the main thread, since destroying a view takes it away
    // there. The cast holds because the test backend's surface makes the web views in this
    // fixture.
    return onMainValue([&]() -> std::shared_ptr<platformtest::WebView> {
      auto* a = webViewAdapter(*wv->w);
      return a ? std::static_pointer_cast<platformtest::WebView>(a->web) : nullptr;
    });
  }
  static std::shared_ptr<platformtest::Surface> surfaceOf(const hosted& h) { return NativeOf(h.w)->TestSurface(); }
};

// Covers a window that shows a page, a colour that does not parse and a host already destroyed,
// then a refusal by the backend itself.
TEST_F(WebViewTest, RefusalsCreateNothing) {
  auto h = host();
  auto page = NewWindow({.Hidden = true});
  auto gone = host();
  gone.w->Destroy();
  struct refusal {
    std::shared_ptr<Window> w;
    WebViewOptions opts;
    std::string message;
  };
  for (const auto& tc : {
           refusal{page, {.URL = "https://example.org/"},
                   "ruvi: web views go in windows showing native UI (WindowOptions.Content)"},
           refusal{h.w, {.BackgroundColor = "light-dark(#fff, nope)"}, "ruvi: invalid color"},
           refusal{gone.w, {}, "ruvi: window has been destroyed"},
       }) {
    // Asking for the next id uses one up, so two probes with nothing between them differ by one.
    // If the first gives 7, the second must give 8; a refused view that had drawn an id would make
    // it 9.
    auto before = onMainValue([] { return nextWindowID(); });
    auto wv = tc.w->NewWebView(tc.opts);
    ASSERT_FALSE(wv) << tc.message;
    // Finding the text at position 0 makes this a prefix test, so the error may add details after
    // it.
    EXPECT_EQ(wv.error().Message().rfind(tc.message, 0), 0u) << wv.error().Message();
    // No id was drawn and no web view asked for.
    EXPECT_EQ(onMainValue([] { return nextWindowID(); }), before + 1);
  }
  EXPECT_EQ(surfaceOf(h)->Count("NewWebView"), 0);
  EXPECT_EQ(NativeOf(page)->page.loads.size(), 0u);

  // The backend's refusal is wrapped; the child is discarded.
  surfaceOf(h)->SetError("NewWebView", platform::ErrUnsupported);
  // This failure comes later than the ones above, after the options were accepted, so the host's
  // list of views must be checked too: a half-made child must not stay in it.
  auto wv = h.w->NewWebView({});
  ASSERT_FALSE(wv);
  EXPECT_EQ(wv.error().Message(), "ruvi: cannot create a web view: " + platform::ErrUnsupported.Message());
  EXPECT_TRUE(wv.error().Is(platform::ErrUnsupported));
  surfaceOf(h)->ClearError("NewWebView");
  EXPECT_EQ(onMainValue([&] { return h.w->webViews.size(); }), 0u);
}

TEST_F(WebViewTest, ChildIsAHiddenPageWindowOfTheHost) {
  auto a = host("Host");
  auto b = NewWindow({.Hidden = true});
  auto wv = child(a, {.URL = "https://example.org/help",
                      .Page = {.DevTools = DevToolsEnabled, .ZoomFactor = 1.5, .UserAgent = "agent"},
                      .BackgroundColor = "#ff0000"});
  ASSERT_TRUE(wv);
  auto c = NewWindow({.Hidden = true});
  // The host, window b, the view and window c are made in that order, so with the host at n they
  // get n, n+1, n+2 and n+3.
  EXPECT_EQ(wv->w->ID(), a.w->ID() + 2);  // one counter for windows and child web views
  EXPECT_EQ(c->ID(), wv->w->ID() + 1);
  EXPECT_EQ(wv->Window(), a.w);
  EXPECT_EQ(wv->Page()->Window(), a.w);  // the page's owner is the host
  EXPECT_EQ(wv->Page()->WebView(), wv);
  EXPECT_EQ(a.w->pg.WebView(), nullptr);
  // Sixteen random bytes are 128 bits; at five bits a character, unpadded base32 needs 26
  // characters.
  EXPECT_EQ(wv->w->secret.size(), 26u);
  EXPECT_NE(wv->w->secret, a.w->secret);
  // The child has a window record of its own but is missing from the public list; just
  // pageWindows() below shows it.
  EXPECT_EQ(Windows(), (std::vector<std::shared_ptr<Window>>{a.w, b, c}));
  // Windows first, then the children of each in turn.
  EXPECT_EQ(pageWindows(), (std::vector<std::shared_ptr<Window>>{a.w, b, c, wv->w}));

  auto web = testWeb(wv);
  ASSERT_TRUE(web);
  const auto& po = web->Options();
  EXPECT_TRUE(po.DevTools);
  EXPECT_EQ(po.Zoom, 1.5);
  EXPECT_EQ(po.UserAgent, "agent");
  EXPECT_EQ(po.BackgroundColor, (platform::Color{255, 0, 0, 255}));
  EXPECT_FALSE(po.Surface);
  EXPECT_EQ(onMainValue([&] { return web->page.loads; }), std::vector<std::string>{"url https://example.org/help"});

  // The adapter: page work goes to the web view, window work to the host, and the
  // child has neither a surface nor a title of its own.
  onMain([&] {
    // Calls go through the platform interface, as the framework's own page and window code makes
    // them, so the adapter's choice of target is what is tested.
    auto& n = *wv->w->native;
    n.LoadHTML("<p>", "https://example.org/");
    n.SetTitle("Renamed");
    EXPECT_EQ(n.Surface(), nullptr);
    EXPECT_EQ(n.TitleBar(), platform::TitleBar{});
    EXPECT_EQ(n.Bounds(), a.w->native->Bounds());
    EXPECT_EQ(n.Title(), "Host");
    EXPECT_EQ(n.WebViewHandle(), web->WebViewHandle());
  });
  EXPECT_EQ(web->Count("LoadHTML"), 1);
  EXPECT_EQ(NativeOf(a.w)->Count("LoadHTML"), 0);
  EXPECT_EQ(NativeOf(a.w)->Count("SetTitle"), 0);

  wv->Focus();
  EXPECT_TRUE(onMainValue([&] { return web->focused; }));
  // The child shows a page, so its page is captured.
  onMain([&] { web->page.captureAnswer = [] { return platformtest::Answer<platform::Bytes>{{1, 2, 3}, std::nullopt}; }; });
  auto shot = wv->CapturePage();
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(*shot, (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(wv->SetBackgroundColor("#00ff00"));
  EXPECT_EQ(onMainValue([&] { return web->page.background; }), (platform::Color{0, 255, 0, 255}));
}

TEST_F(WebViewTest, ShownOnlyInTheHostsContentAndLoggedOnce) {
  auto a = host();
  auto b = host();
  auto wv = child(a);
  ASSERT_TRUE(wv);
  auto web = testWeb(wv);
  LogLines log;
  auto line = "ruvi: the content of window " + std::to_string(b.w->ID()) + " shows a web view of window " +
              std::to_string(a.w->ID());
  onMain([&] {
    // Repeats the wrong request as a drawing loop would, frame after frame. The host's own request
    // is mixed in to show that a misplaced one does not take the view away from it.
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(wv->SurfaceWebView(b.content->conn.get()), nullptr);
      EXPECT_EQ(wv->SurfaceWebView(a.content->conn.get()), web);
    }
  });
  EXPECT_EQ(log.Count(line), 1);
  wv->Destroy();
  EXPECT_EQ(onMainValue([&] { return wv->SurfaceWebView(a.content->conn.get()); }), nullptr);
}

TEST_F(WebViewTest, PlacementsKeepTheLastFrameOfEachView) {
  auto h = host();
  auto one = child(h), two = child(h);
  ASSERT_TRUE(one && two);
  auto web1 = testWeb(one), web2 = testWeb(two);
  platform::RectF first{1, 2, 30, 40}, second{5, 6, 70, 80}, third{9, 9, 10, 10};
  auto state = [](const std::shared_ptr<WebView>& wv) {
    return onMainValue([&] {
      auto* a = webViewAdapter(*wv->w);
      return std::pair{a->shown, a->frame};
    });
  };
  // The same view is listed twice in one pass: the later frame wins, while the surface below still
  // receives both entries.
  onMain([&] { h.content->conn->PlaceWebViews({{.WebView = web1, .Frame = first}, {.WebView = web1, .Frame = second}}); });
  EXPECT_EQ(state(one), std::pair(true, second));
  EXPECT_EQ(state(two), std::pair(false, platform::RectF{}));
  EXPECT_EQ(surfaceOf(h)->placements.size(), 2u);  // the surface gets the list as given
  EXPECT_TRUE(onMainValue([&] { return web1->visible && !web2->visible; }));

  // Leaving a view out of the list is what hides it; there is no separate call for that.
  onMain([&] { h.content->conn->PlaceWebViews({{.WebView = web2, .Frame = third}}); });
  EXPECT_EQ(state(one), std::pair(false, second));  // hidden, keeps its last frame
  EXPECT_EQ(state(two), std::pair(true, third));
}

TEST_F(WebViewTest, DestroyOnceAndEarlierListsKeepTheChild) {
  auto h = host();
  auto one = child(h), two = child(h);
  ASSERT_TRUE(one && two);
  auto web1 = testWeb(one);
  // pageWindows() returns a copy with its own references, so this list must still hold the
  // destroyed child at the end.
  auto before = pageWindows();
  one->Destroy();
  one->Destroy();
  EXPECT_TRUE(one->IsDestroyed());
  EXPECT_FALSE(two->IsDestroyed());
  EXPECT_EQ(web1->Count("Close"), 1);
  EXPECT_TRUE(onMainValue([&] { return web1->closed; }));
  EXPECT_EQ(before, (std::vector<std::shared_ptr<Window>>{h.w, one->w, two->w}));
  EXPECT_EQ(pageWindows(), (std::vector<std::shared_ptr<Window>>{h.w, two->w}));
  EXPECT_TRUE(onMainValue([&] { return one->w->pageCtx.Done(); }));
  // Page work on the destroyed child finds no window; the focus does nothing.
  (void)one->Page()->LoadURL("https://example.org/");
  one->Focus();
  // Counts are not negative, so a sum of zero proves that neither call reached the closed web
  // view.
  EXPECT_EQ(web1->Count("LoadURL") + web1->Count("Focus"), 0);
}

TEST_F(WebViewTest, ClosingTheHostDestroysChildrenInOrderBeforeDetach) {
  auto h = host();
  std::vector<std::shared_ptr<WebView>> views{child(h), child(h), child(h)};
  onMain([&] {
    for (std::size_t i = 0; i < views.size(); ++i) {
      // The callback is registered under the child's own lock. It runs when the child's page
      // context ends, and so marks the moment of that child's teardown in the same list that
      // Detach writes to.
      std::lock_guard lock(views[i]->w->mu);
      views[i]->w->pageCtx.OnDone([&, i] { h.content->order.push_back("child " + std::to_string(i + 1)); });
    }
  });
  h.w->Close();
  EXPECT_EQ(onMainValue([&] { return h.content->order; }),
            (std::vector<std::string>{"child 1", "child 2", "child 3", "detach"}));
  for (const auto& v : views) EXPECT_TRUE(v->IsDestroyed());
  EXPECT_TRUE(onMainValue([&] { return h.w->webViews.empty(); }));
}

TEST_F(WebViewTest, ChildPageTitleLeavesTheHostsTitle) {
  auto h = host("Host");
  auto wv = child(h);
  ASSERT_TRUE(wv);
  std::vector<std::string> titles;
  auto off = wv->Page()->OnPageTitleUpdated([&](TitleEvent& e) { titles.push_back(e.Title); });
  // Plays the backend reporting a new page title. The listener runs later on the main thread, so
  // the test waits for the loop before reading.
  testWeb(wv)->Fire([](platform::WindowHandler& hd) { hd.TitleChanged("Manual"); });
  testing::AfterBackendLoop();
  EXPECT_EQ(onMainValue([&] { return titles; }), std::vector<std::string>{"Manual"});
  EXPECT_EQ(h.w->Title(), "Host");
  EXPECT_EQ(NativeOf(h.w)->title, "Host");
  // The listener writes to a local vector by reference, so it is removed before that vector goes.
  off();
}

TEST_F(WebViewTest, FilesDroppedOnAChildReachTheHostInItsCoordinates) {
  auto h = host();
  auto wv = child(h);
  ASSERT_TRUE(wv);
  auto web = testWeb(wv);
  std::vector<FileDropEvent> drops;
  auto off = h.w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  struct dropCase {
    platform::RectF frame;
    int x, y, wantX, wantY;
  };
  // A view at 100.7, 50.2 has its origin cut to 100, 50, so a drop at 10, 10 lands at 110, 60. An
  // origin of -2.9 becomes -2 and gives 8, where rounding down would give 7. An origin of 1e12
  // ends at INT_MAX instead of overflowing, and NaN counts as 0.
  for (const auto& tc : {dropCase{{100.7, 50.2, 10, 10}, 10, 10, 110, 60},
                         dropCase{{-0.5, -2.9, 10, 10}, 10, 10, 10, 8},  // toward zero, not down
                         dropCase{{1e12, NAN, 10, 10}, 10, 10, INT_MAX, 10}}) {
    drops.clear();
    onMain([&] {
      h.content->conn->PlaceWebViews({{.WebView = web, .Frame = tc.frame}});
      // The drop is reported on the child's window record, while the listener sits on the host.
      // The placement just before it supplies the origin.
      wv->w->filesDropped({"/tmp/a.txt"}, tc.x, tc.y);
    });
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Paths, std::vector<std::string>{"/tmp/a.txt"});
    EXPECT_EQ(drops[0].X, tc.wantX) << tc.frame.X;
    EXPECT_EQ(drops[0].Y, tc.wantY) << tc.frame.Y;
  }
  off();
}

TEST_F(WebViewTest, ThemeChangesRecolourChildPagesUnlessTransparent) {
  auto h = host();
  auto pair = child(h, {.BackgroundColor = "light-dark(#ffffff, #000000)"});
  // Same colour pair as the other view, so that transparency is the sole difference. A transparent
  // view keeps no colour to reapply when the theme changes.
  auto clear = child(h, {.BackgroundColor = "light-dark(#ffffff, #000000)", .Transparent = true});
  ASSERT_TRUE(pair && clear);
  auto black = platform::Color{0, 0, 0, 255};
  onMain([] { Be()->theme().SetSystemDark(true); });
  testing::AfterBackendLoop();
  EXPECT_EQ(onMainValue([&] { return testWeb(pair)->page.background; }), black);
  EXPECT_EQ(testWeb(clear)->Count("SetBackgroundColor"), 0);
  onMain([] { Be()->theme().SetSystemDark(false); });
  testing::AfterBackendLoop();
}

}  // namespace
}  // namespace ruvi
