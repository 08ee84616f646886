// Web views embedded in a drawing surface, over the stand-ins: their clip views and
// placement, the hit test between pages and native covers, presses and hover through
// the desktop's pointer, focus handed in and out, and closing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "base/png.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using Kind = platform::SurfaceEventKind;
using ID = objc::ID;
using platform::RectF;

// Whether this process has started the web engine's host program.
bool engineStarted() {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "zr-webkit-host") return true;
  }
  return false;
}

// The host window's content lies at these desktop points (title bar 28 points).
constexpr double kLeft = 100, kTop = 128;
constexpr unsigned long kShiftFlag = 1u << 17;

class EmbeddedWebView : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    host_ = make(h_);
    s_ = host_->surf.get();
  }
  void TearDown() override {
    for (auto& w : made_) w->Close();
    settle_();
    Service::TearDown();
  }

  // A shown native-content window, 400 × 300 points at (100, 100).
  std::shared_ptr<window> make(std::shared_ptr<platformtest::WindowRecorder>& h, double x = 100) {
    platform::WindowOptions o;
    o.Title = "Host";
    o.Width = 400;
    o.Height = 300;
    o.X = static_cast<int>(x);
    o.Y = 100;
    o.Closable = true;
    o.Surface = true;
    h = std::make_shared<platformtest::WindowRecorder>();
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    w->Show();
    settle_();
    h->events.clear();
    return w;
  }
  std::shared_ptr<window> web(const platform::WindowOptions& o = {}, surface* on = nullptr,
                              std::shared_ptr<platformtest::WindowRecorder> h = nullptr) {
    if (!h) h = std::make_shared<platformtest::WindowRecorder>();
    auto r = (on ? on : s_)->NewWebView(o, h);
    EXPECT_TRUE(r.has_value());
    return r ? std::dynamic_pointer_cast<window>(*r) : nullptr;
  }
  static platform::WebViewPlacement at(const std::shared_ptr<window>& w, RectF clip, std::vector<RectF> covers = {}) {
    return {w, clip, clip, std::move(covers)};
  }
  std::vector<ID> subviews() const { return arrayItems(send(host_->view, "subviews")).value_or(std::vector<ID>{}); }
  static NSRect frame(ID view) { return msgSendRect(view, sel("frame")); }
  double contentHeight() const { return msgSendRect(host_->view, sel("bounds")).Size.Height; }
  ID firstResponder() const { return send(host_->win, "firstResponder"); }
  // A hardware event from the desktop at a surface point of the host.
  void inject(std::uint32_t type, double x, double y, std::uint64_t flags = 0, std::int64_t button = 0) {
    injectEvent(type, flags, kLeft + x, kTop + y, button);
    settle_();
  }
  std::vector<platform::SurfaceEvent> take(Kind k) {
    std::vector<platform::SurfaceEvent> out;
    for (const auto& e : h_->events)
      if (e.Kind == k) out.push_back(e);
    h_->events.clear();
    return out;
  }

  int (*settle_)() = nullptr;
  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> host_;
  surface* s_ = nullptr;
  std::vector<std::shared_ptr<window>> made_;
};

TEST_F(EmbeddedWebView, CreationMakesAHiddenClipViewBelowTheSurface) {
  auto a = web();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, host_);
  EXPECT_EQ(b_->byWebView.at(a->web), a);
  EXPECT_EQ(b_->byDelegate.at(a->delegate), a);
  EXPECT_EQ(host_->webViews, std::vector<std::shared_ptr<window>>{a});
  EXPECT_TRUE(sendBool(a->clip, "isKindOfClass:", class_("RuviClipView")));
  EXPECT_TRUE(sendBool(a->clip, "isFlipped"));
  EXPECT_TRUE(sendBool(a->clip, "isHidden")) << "hidden until placed";
  EXPECT_TRUE(sendBool(send(a->clip, "layer"), "masksToBounds"));
  EXPECT_EQ(sendInt(a->clip, "autoresizingMask"), 8);
  EXPECT_EQ(sendInt(a->web, "autoresizingMask"), 0);
  EXPECT_EQ(send(a->web, "superview"), a->clip);
  auto b = web();
  const auto subs = subviews();
  ASSERT_GE(subs.size(), 3u);
  EXPECT_EQ(subs[subs.size() - 1], s_->view) << "the surface stays in front";
  EXPECT_EQ(subs[subs.size() - 2], b->clip) << "each new one directly below the surface";
  EXPECT_EQ(subs[subs.size() - 3], a->clip);

  // Only an opaque web view with a colour gives its clip layer a background.
  const struct {
    std::optional<platform::Color> colour;
    bool transparent;
    bool filled;
  } rows[] = {{std::nullopt, false, false}, {platform::Color{255, 0, 0, 255}, true, false},
              {platform::Color{255, 0, 0, 255}, false, true}};
  for (const auto& r : rows) {
    platform::WindowOptions o;
    o.BackgroundColor = r.colour;
    o.Transparent = r.transparent;
    auto v = web(o);
    const ID bg = send(send(v->clip, "layer"), "backgroundColor");
    EXPECT_EQ(bool(bg), r.filled) << "transparent " << r.transparent;
  }
  // A later colour of an embedded web view goes to its clip, never the host window.
  const ID windowColour = send(host_->win, "backgroundColor");
  a->SetBackgroundColor({0, 0, 255, 255});
  EXPECT_TRUE(send(send(a->clip, "layer"), "backgroundColor"));
  EXPECT_EQ(send(host_->win, "backgroundColor"), windowColour);
}

TEST_F(EmbeddedWebView, PlacementShowsHidesAndStacks) {
  auto a = web(), b = web();
  const auto before = subviews();  // [... a, b, surface]

  // One placement: the clip flipped into the content view, the page inside the clip.
  platform::WebViewPlacement p{a, {5, 10, 300, 200}, {10, 20, 100, 50}, {}};
  s_->PlaceWebViews({p});
  EXPECT_EQ(frame(a->clip), (NSRect{{10, contentHeight() - 20 - 50}, {100, 50}}));
  EXPECT_EQ(frame(a->web), (NSRect{{-5, -10}, {300, 200}}));
  EXPECT_FALSE(sendBool(a->clip, "isHidden"));
  EXPECT_TRUE(sendBool(b->clip, "isHidden"));
  EXPECT_EQ(subviews(), before) << "a single placement is never reordered";

  // Two in the opposite order of the subviews: swapped, the page keeps the keyboard.
  ASSERT_TRUE(sendBool(host_->win, "makeFirstResponder:", a->web));
  s_->PlaceWebViews({at(b, {0, 0, 50, 50}), at(a, {50, 50, 50, 50})});
  auto subs = subviews();
  ASSERT_GE(subs.size(), 3u);
  EXPECT_EQ(subs[subs.size() - 2], a->clip) << "the last placement is frontmost";
  EXPECT_EQ(subs[subs.size() - 3], b->clip);
  EXPECT_EQ(subs.back(), s_->view);
  EXPECT_EQ(firstResponder(), a->web) << "focus inside a page survives the reorder";
  // The same order again moves nothing.
  s_->PlaceWebViews({at(b, {0, 0, 50, 50}), at(a, {50, 50, 50, 50})});
  EXPECT_EQ(subviews(), subs);

  // An empty list hides them all and hands the page's focus to the surface; no reorder.
  h_->events.clear();
  s_->PlaceWebViews({});
  EXPECT_TRUE(sendBool(a->clip, "isHidden"));
  EXPECT_TRUE(sendBool(b->clip, "isHidden"));
  EXPECT_EQ(firstResponder(), s_->view);
  EXPECT_EQ(take(Kind::FocusGained).size(), 1u);
  EXPECT_EQ(subviews(), subs);
  EXPECT_TRUE(s_->placed.empty());

  // Another window's web view, or a closed one: nothing moves or shows, both stay listed.
  std::shared_ptr<platformtest::WindowRecorder> otherHandler;
  auto other = make(otherHandler, 600);
  auto foreign = web({}, other->surf.get());
  auto gone = web();
  gone->Close();
  s_->PlaceWebViews({at(foreign, {1, 2, 30, 40}), at(gone, {1, 2, 30, 40})});
  EXPECT_TRUE(sendBool(foreign->clip, "isHidden"));
  EXPECT_EQ(frame(foreign->clip), NSRect{});
  ASSERT_EQ(s_->placed.size(), 2u);
  EXPECT_EQ(s_->webViewAt(5, 5), foreign) << "a foreign but open web view still takes the point";
  s_->PlaceWebViews({at(gone, {1, 2, 30, 40})});
  EXPECT_EQ(s_->webViewAt(5, 5), nullptr) << "a closed one never does";

  // A closed host forgets its placements (the closed page's record holds the window)
  // and places nothing more.
  std::weak_ptr<window> hostRecord = host_;
  host_->Close();
  settle_();
  EXPECT_TRUE(s_->placed.empty());
  s_->PlaceWebViews({at(a, {0, 0, 10, 10})});
  EXPECT_TRUE(s_->placed.empty());
  made_.erase(std::find(made_.begin(), made_.end(), host_));
  host_.reset();
  a.reset();
  b.reset();
  gone.reset();
  p.WebView.reset();
  EXPECT_TRUE(hostRecord.expired()) << "no cycle through the placements keeps the window";
}

TEST_F(EmbeddedWebView, HitTestPicksTheFrontmostUncoveredPage) {
  auto a = web(), b = web(), closed = web();
  closed->Close();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s_->PlaceWebViews({at(a, {0, 0, 200, 200}, {{160, 160, 20, 20}}), at(b, {100, 100, 200, 150}, {{150, 150, 40, 40}}),
                     at(closed, {0, 0, 400, 300})});
  const struct {
    double x, y;
    window* want;
    const char* why;
  } rows[] = {
      {120, 120, b.get(), "the overlap goes to the later placement"},
      {155, 155, a.get(), "a cover of the later one falls through to the earlier one"},
      {170, 170, nullptr, "covered in both"},
      {10, 10, a.get(), "only the earlier one"},
      {199.5, 10, a.get(), "just inside the right edge"},
      {200, 10, nullptr, "on the right edge"},
      {10, 200, nullptr, "on the bottom edge"},
      {250, 249.5, b.get(), "just inside the later one's bottom edge"},
      {250, 250, nullptr, "on the later one's bottom edge"},
      {300, 120, nullptr, "on the later one's right edge"},
      {nan, 10, nullptr, "NaN"},
      {10, nan, nullptr, "NaN"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s_->webViewAt(r.x, r.y).get(), r.want) << r.why << " (" << r.x << ", " << r.y << ")";
    // AppKit's hit test of the content: the surface declines where a page takes the
    // point (AppKit then asks the clip views below it), else keeps it.
    if (std::isnan(r.x) || std::isnan(r.y)) continue;
    static const auto hitTest = reinterpret_cast<ID (*)(ID, objc::SEL, NSPoint)>(objcMsgSend);
    const ID hit = hitTest(host_->view, sel("hitTest:"), NSPoint{r.x, contentHeight() - r.y - 0.25});
    EXPECT_EQ(hit == s_->view, r.want == nullptr) << r.why;
  }
}

TEST_F(EmbeddedWebView, PressesInsideAPageReachTheContent) {
  auto a = web();
  s_->PlaceWebViews({at(a, {50, 50, 200, 100}, {{60, 60, 20, 20}})});
  struct Row {
    std::uint32_t type;
    std::int64_t button;
    std::uint64_t flags;
    int want;
    platform::Modifiers mods;
  };
  for (const Row r : {Row{1, 0, 0, 0, 0}, Row{3, 1, 0, 1, 0}, Row{25, 2, kShiftFlag, 2, platform::ModShift}}) {
    inject(r.type, 120.5, 90, r.flags, r.button);
    inject(r.type + 1, 120.5, 90, r.flags, r.button);  // the release
    const auto got = take(Kind::WebViewPressed);
    ASSERT_EQ(got.size(), 1u) << "type " << r.type;
    EXPECT_DOUBLE_EQ(got[0].X, 120.5);
    EXPECT_DOUBLE_EQ(got[0].Y, 90);
    EXPECT_EQ(got[0].Button, r.want);
    EXPECT_EQ(got[0].Mods, r.mods);
    EXPECT_EQ(got[0].WebView, a);
  }
  // Inside a cover the press is the surface's own.
  inject(1, 65, 65);
  inject(2, 65, 65);
  EXPECT_TRUE(take(Kind::WebViewPressed).empty());
  inject(1, 65, 65);
  EXPECT_EQ(take(Kind::ButtonPress).size(), 1u);
  inject(2, 65, 65);
}

// What WebKit's own pointer and live-resize methods of a web view were given since the
// last look.
std::string webKitSaw(ID web) {
  return reinterpret_cast<const char* (*)(void*)>(mustDlsym(libWebKit(), "zrwk_pointer_log"))(
      reinterpret_cast<void*>(web.word));
}

TEST_F(EmbeddedWebView, HoverStopsWhereNativeContentCoversThePage) {
  auto a = web();
  const auto seen = [&] { return webKitSaw(a->web); };
  s_->PlaceWebViews({at(a, {50, 50, 200, 100}, {{150, 60, 50, 50}})});
  inject(5, 10, 10);
  seen();
  inject(5, 100, 80);  // onto the page
  EXPECT_TRUE(a->pointerIn);
  EXPECT_EQ(seen(), "enter cursor move ");
  inject(5, 160, 80);  // onto the native popup over it
  inject(5, 170, 90);
  inject(5, 180, 70);
  EXPECT_FALSE(a->pointerIn);
  EXPECT_EQ(seen(), "leave ") << "one exit, then no moves";
  inject(5, 120, 80);  // uncovered again
  EXPECT_TRUE(a->pointerIn);
  EXPECT_EQ(seen(), "move ");
  inject(5, 10, 10);  // off the page: WebKit's own exit
  EXPECT_FALSE(a->pointerIn);
  EXPECT_EQ(seen(), "leave ");
  // Neither pointer events nor closing (which stops loading) start the engine for a
  // web view that never loaded a page.
  a->Close();
  EXPECT_FALSE(engineStarted());
}

TEST_F(EmbeddedWebView, LiveResizeAndAccessibilityParentOfEmbeddedPages) {
  auto a = web();
  auto page = b_->NewWindow({.Width = 300, .Height = 200}, std::make_shared<platformtest::WindowRecorder>());
  ASSERT_TRUE(page.has_value());
  const auto pageWindow = asWindow(*page);
  made_.push_back(pageWindow);
  for (const char* s : {"viewWillStartLiveResize", "viewDidEndLiveResize"}) {
    send(a->web, s);
    send(pageWindow->web, s);
  }
  EXPECT_EQ(webKitSaw(a->web), "") << "the content sizes an embedded page itself";
  EXPECT_EQ(webKitSaw(pageWindow->web), "live-start live-end ") << "a page window's web view is WebKit's";

  // The accessibility parent is the surface's element that lists the page, else AppKit's.
  const ID appKits = send(a->web, "accessibilityParent");
  const ID element = alloc("NSObject");
  a->accessParent = element;
  EXPECT_EQ(send(a->web, "accessibilityParent"), element);
  a->accessParent = {};
  EXPECT_EQ(send(a->web, "accessibilityParent"), appKits);
  release(element);
  EXPECT_EQ(arrayItems(send(a->clip, "accessibilityChildren")).value_or(std::vector<ID>{1}).size(), 0u)
      << "the page is exposed through the surface's elements";
}

TEST_F(EmbeddedWebView, CursorStaysThePagesOverIt) {
  const auto sets = [] { return desktop<std::uint64_t (*)(std::int32_t)>("zrd_cursor_sets")(getpid()); };
  auto a = web();
  s_->PlaceWebViews({at(a, {50, 50, 200, 100}, {{150, 60, 50, 50}})});
  inject(5, 100, 80);
  const std::uint64_t over = sets();
  s_->SetCursor(platform::Cursor::Pointer);
  EXPECT_EQ(sets(), over) << "over the page the page's cursor stays";
  inject(5, 160, 80);
  s_->SetCursor(platform::Cursor::Pointer);
  EXPECT_GT(sets(), over) << "over native content the content's cursor shows";
}

TEST_F(EmbeddedWebView, FocusMovesInAndOutByTab) {
  auto a = web();
  s_->PlaceWebViews({at(a, {50, 50, 200, 100})});
  ASSERT_TRUE(sendBool(host_->win, "makeFirstResponder:", s_->view));
  for (const bool backward : {false, true}) {
    h_->events.clear();
    a->TabInto(backward);
    EXPECT_EQ(firstResponder(), a->web) << "backward " << backward;
    EXPECT_EQ(take(Kind::FocusLost).size(), 1u);
    // WebKit leaves the page past its first or last control through the window's
    // key-view loop.
    send(host_->win, backward ? "selectKeyViewPrecedingView:" : "selectKeyViewFollowingView:", a->web);
    EXPECT_EQ(firstResponder(), s_->view);
    const auto out = take(Kind::WebViewTabOut);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Key, platform::KeyTab);
    EXPECT_EQ(out[0].Mods, backward ? platform::ModShift : 0);
    EXPECT_EQ(out[0].WebView, a);
  }
  // The surface's own loop is AppKit's: from a view outside any web view nothing is sent.
  send(host_->win, "selectKeyViewFollowingView:", s_->view);
  EXPECT_TRUE(take(Kind::WebViewTabOut).empty());

  // Closing a focused web view gives the focus to the surface.
  a->TabInto(false);
  ASSERT_EQ(firstResponder(), a->web);
  a->Close();
  EXPECT_EQ(firstResponder(), s_->view);
  // A closed web view takes no focus.
  a->TabInto(false);
  EXPECT_EQ(firstResponder(), s_->view);
}

// Records the order in which web views stop observing their titles (their close), and
// whether their host window was still open then.
std::vector<std::pair<ID, bool>>& closings() {
  static std::vector<std::pair<ID, bool>> calls;
  return calls;
}

TEST_F(EmbeddedWebView, ClosingIsFinalAndAWindowClosesItsPagesLastFirst) {
  const std::int64_t webViews = ::objc::LiveObjectsOf("RuviWebView"), clips = ::objc::LiveObjectsOf("RuviClipView");
  auto a = web();
  s_->PlaceWebViews({at(a, {0, 0, 100, 100}), at(a, {100, 0, 100, 100})});
  const ID webView = a->web, delegate = a->delegate;
  a->Close();
  EXPECT_TRUE(a->closed);
  EXPECT_TRUE(s_->placed.empty()) << "the placements forget it";
  EXPECT_TRUE(host_->webViews.empty());
  EXPECT_FALSE(b_->byWebView.contains(webView));
  EXPECT_FALSE(b_->byDelegate.contains(delegate));
  EXPECT_FALSE(a->clip);
  EXPECT_EQ(::objc::LiveObjectsOf("RuviClipView"), clips);
  a->Close();  // a second time: nothing
  a->SetBackgroundColor({1, 2, 3, 255});
  EXPECT_TRUE(a->closed);

  // Three pages of one window close last first, while the window is still open. The
  // probe stays on the class (a method cannot be taken off again): it records only
  // while this test runs, and later tests of the process pass straight through it.
  static bool probing = false;
  Class probe = objc_getClass("RuviWebView");
  class_addMethod(probe, ::objc::Sel("removeObserver:forKeyPath:"),
                  reinterpret_cast<IMP>(+[](id self, SEL cmd, id observer, id path) {
                    if (probing) {
                      Backend* b = current();
                      const auto it = b->byWebView.find(ID::Of(self));
                      closings().emplace_back(ID::Of(self), it != b->byWebView.end() && !it->second->host->closed);
                    }
                    ::objc::SendSuper<void>(self, objc_getClass("RuviWebView"), cmd, observer, path);
                  }),
                  "v@:@@");
  probing = true;
  closings().clear();
  auto one = web(), two = web(), three = web();
  const std::vector<std::pair<ID, bool>> want = {{three->web, true}, {two->web, true}, {one->web, true}};
  host_->Close();
  settle_();
  probing = false;
  EXPECT_EQ(closings(), want);
  EXPECT_TRUE(one->closed && two->closed && three->closed);
  EXPECT_TRUE(h_->Called("Closed"));
  EXPECT_EQ(::objc::LiveObjectsOf("RuviClipView"), clips) << "no clip view left behind";
  EXPECT_EQ(::objc::LiveObjectsOf("RuviWebView"), webViews) << "no web view left behind";

  // A closed window makes no more web views.
  auto late = s_->NewWebView({}, nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(platform::ErrWindowDestroyed));
}

// Steps the main loop until done() or 30 s passed.
bool waitUntil(Backend& b, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) b.Step();
  return done();
}

TEST_F(EmbeddedWebView, PageInTheEngineSeesClicksAndHover) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto a = web({}, nullptr, h);
  a->LoadHTML("<html><body style=\"margin:0\"><a href=\"https://example.invalid/next\" onclick=\"window.clicked = event.clientX + ',' + event.clientY\" style=\"display:block;width:300px;height:200px\">"
              "link</a><script>window.moves = 0; window.leaves = 0;"
              "document.addEventListener('mousemove', () => moves++);"
              
              
              "document.documentElement.addEventListener('mouseleave', () => leaves++);</script></body></html>",
              "https://example.invalid/page");
  ASSERT_TRUE(waitUntil(*b_, [&] { return h->Called("LoadFinished"); }));
  s_->PlaceWebViews({at(a, {50, 50, 200, 100}, {{150, 60, 50, 50}})});
  auto page = [&](const std::string& body) {
    std::optional<std::string> got;
    a->CallAsyncFunction(body, [&](std::string r, std::optional<base::Error> err) { got = err ? "error" : r; });
    waitUntil(*b_, [&] { return got.has_value(); });
    return got.value_or("<no answer>");
  };

  h->willNavigate = false;  // the link is asked for, not loaded
  // The engine lays the page out at its placed size before the pointer comes.
  ASSERT_TRUE(waitUntil(*b_, [&] { return page("return innerWidth + 'x' + innerHeight") == "200x100"; }));
  // A click on the uncovered link reaches it at the page's point; the content hears of
  // the press.
  inject(1, 70, 80);
  inject(2, 70, 80);
  const auto pressed = take(Kind::WebViewPressed);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_DOUBLE_EQ(pressed[0].X, 70);
  EXPECT_TRUE(waitUntil(*b_, [&] { return page("return String(window.clicked)") == "20,30"; }));
  EXPECT_TRUE(waitUntil(*b_, [&] { return h->Called("WillNavigate https://example.invalid/next"); }))
      << "the link is followed";

  // Hover: moves while over the page, one leave when a native popup covers the pointer.
  inject(5, 10, 10);
  inject(5, 100, 80);
  inject(5, 110, 85);
  EXPECT_TRUE(waitUntil(*b_, [&] { return page("return String(moves > 0)") == "true"; }));
  const std::string moves = page("return String(moves)");
  inject(5, 160, 80);
  inject(5, 170, 90);
  inject(5, 180, 70);
  EXPECT_TRUE(waitUntil(*b_, [&] { return page("return String(leaves)") == "1"; }));
  EXPECT_EQ(page("return String(leaves)"), "1");
  EXPECT_EQ(page("return String(moves)"), moves) << "no moves while covered";
}

// The desktop's screenshot of a rectangle of the host's content (RGBA rows).
std::vector<std::uint8_t> shotOfContent(double x, double y, double w, double h) {
  std::size_t pw = 0, ph = 0;
  auto* px = desktop<std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*)>(
      "zrd_capture_pixels")(kLeft + x, kTop + y, w, h, &pw, &ph);
  std::vector<std::uint8_t> out(px, px + pw * ph * 4);
  std::free(px);
  return out;
}

TEST_F(EmbeddedWebView, ScreenshotShowsThePageThroughTheContentsHole) {
  auto h = std::make_shared<platformtest::WindowRecorder>();
  auto a = web({}, nullptr, h);
  a->LoadHTML("<html><body style=\"margin:0;background:#ff0000\"></body></html>", "");
  ASSERT_TRUE(waitUntil(*b_, [&] { return h->Called("LoadFinished"); }));
  s_->PlaceWebViews({at(a, {100, 50, 200, 100}, {{180, 80, 40, 40}})});

  // The content: opaque blue, transparent where the page shows, a green popup over it.
  const int width = 400, height = static_cast<int>(contentHeight());
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];  // BGRA
      const bool hole = x >= 100 && x < 300 && y >= 50 && y < 150;
      const bool cover = x >= 180 && x < 220 && y >= 80 && y < 120;
      const std::uint8_t b = cover ? 0 : hole ? 0 : 255, g = cover ? 255 : 0, alpha = hole && !cover ? 0 : 255;
      p[0] = b;
      p[1] = g;
      p[2] = 0;
      p[3] = alpha;
    }
  }
  s_->PresentPixels(pixels.data(), width, height, width * 4);
  settle_();

  // Sampled: the page in the hole, the popup above it, the content around it.
  const auto rgb = [](const std::vector<std::uint8_t>& px) { return std::vector<int>{px[0], px[1], px[2]}; };
  const struct {
    double x, y;
    std::vector<int> want;
    const char* what;
  } rows[] = {{150, 100, {255, 0, 0}, "the page"},
              {290, 60, {255, 0, 0}, "the page near the hole's corner"},
              {200, 100, {0, 255, 0}, "the native popup over the page"},
              {50, 20, {0, 0, 255}, "the content around the hole"},
              {310, 100, {0, 0, 255}, "the content beside the hole"}};
  // The engine paints on its own turn: wait for the page's colour first.
  ASSERT_TRUE(waitUntil(*b_, [&] { return rgb(shotOfContent(150, 100, 1, 1)) == std::vector<int>{255, 0, 0}; }));
  for (const auto& r : rows) EXPECT_EQ(rgb(shotOfContent(r.x, r.y, 1, 1)), r.want) << r.what;
  if (const char* out = std::getenv("ZR_TEST_OUTPUT")) {
    const auto shot = shotOfContent(0, 0, width, height);
    if (auto png = base::EncodePremultipliedPNG(shot.data(), width, height, width * 4)) {
      std::ofstream(std::string(out) + "/embedded-hole.png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
  }
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
