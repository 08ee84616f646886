// The embedded web view case of the contract suite through ruvi::Window::NewWebView over
// a running ruvi::App: native content places the view as toolkit content does (once
// per frame, through its connection), the view's page talks to the program through the
// bridge, and the keyboard moves into the page and back by Tab.
#include "ruvi/testing/contract/webviews.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "ruvi/app.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/service.hpp"
#include "ruvi/webview.hpp"
#include "ruvi/window.hpp"

namespace ruvi::contract {
namespace {

using Kind = platform::SurfaceEventKind;

// Native content that embeds one web view. Main thread only: the test reaches it
// through onMain.
class embeddingContent final : public Content {
 public:
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override {
    conn_ = conn;
    conn->Event = [this](const platform::SurfaceEvent& e) { return event(e); };
  }

  // The view goes at frame with native content covering it at covers from the next
  // frame on (none: nothing is placed).
  void place(std::shared_ptr<ruvi::WebView> view, platform::RectF frame, std::vector<platform::RectF> covers) {
    view_ = std::move(view);
    frame_ = frame;
    covers_ = std::move(covers);
    pending_ = true;
  }
  bool placed() const { return !pending_; }

  // What the view is inside this content's surface; none once destroyed.
  std::shared_ptr<platform::WebView> surfaceView(ruvi::WebView& view) {
    auto c = conn_.lock();
    return c ? view.SurfaceWebView(c.get()) : nullptr;
  }
  // The user tabs from the content into the placed view (backward: by Shift-Tab).
  void tabInto(bool backward) {
    if (auto web = view_ ? surfaceView(*view_) : nullptr) web->TabInto(backward);
  }

  // What reached the content: its own presses, and presses in and Tab out of a web view.
  std::vector<std::string> heard;

 private:
  bool event(const platform::SurfaceEvent& e) {
    switch (e.Kind) {
      case Kind::Frame: placeNow(); return true;
      case Kind::ButtonPress:
        heard.push_back("press at " + std::to_string(std::lround(e.X)) + "," + std::to_string(std::lround(e.Y)));
        return true;
      case Kind::WebViewPressed:
        heard.push_back("web view pressed, button " + std::to_string(e.Button) + of(e));
        return true;
      case Kind::WebViewTabOut:
        heard.push_back(std::string("tab out") + ((e.Mods & platform::ModShift) ? " backward" : "") + of(e));
        return true;
      default: return false;
    }
  }

  // Which web view the event names.
  std::string of(const platform::SurfaceEvent& e) {
    const bool ours = view_ && e.WebView && e.WebView == surfaceView(*view_);
    return ours ? " of the view" : " of another";
  }

  void placeNow() {
    auto c = conn_.lock();
    if (!c) return;
    std::vector<platform::WebViewPlacement> list;
    if (auto web = view_ ? surfaceView(*view_) : nullptr) list.push_back({web, frame_, frame_, covers_});
    c->PlaceWebViews(list);
    pending_ = false;
  }

  std::weak_ptr<surface::Conn> conn_;
  std::shared_ptr<ruvi::WebView> view_;
  platform::RectF frame_;
  std::vector<platform::RectF> covers_;
  bool pending_ = false;
};

// What the embedded page told the program, recorded as it arrives.
struct embeddedListener {
  std::shared_ptr<pageEvents> said;
  std::weak_ptr<Window> host;
  std::string Say(const CallContext& ctx, const std::string& text) {
    const auto from = CallerWindow(ctx);
    said->add(text + (from && from == host.lock() ? " (the host window)" : " (another window)"));
    return "heard " + text;
  }
  static void Describe(tsgen::Record<embeddedListener>& r) { r.Name("contract.Embedded"); }
  static void Methods(MethodTable<embeddedListener>& m) { m.Add<&embeddedListener::Say>("Say"); }
};

// The page tells the program it started, through the bridge, and keeps the answer.
constexpr char kEmbeddedIndex[] = R"(<!doctype html><html><head><title>Embedded</title></head>
<body style="margin:0;background:#ffffff"><p>embedded page</p>
<script>
ruvi.call("Embedded.Say", "hello from the embedded page").then((v) => { window.__said = v; }, (e) => { window.__said = "error: " + e.message; });
</script></body></html>)";

}  // namespace

void AppEmbeddedWebViewPlacedMessagingAndFocused(World& world) {
  onMain([&] { world.placeDisplays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1, .name = "Main", .builtin = true}}); });
  auto content = std::make_shared<embeddingContent>();
  auto win = NewWindow({.Title = "Host", .Width = 400, .Height = 300, .X = 100, .Y = 100, .Content = content});
  ASSERT_TRUE(eventually([&] { return win->IsVisible(); }));
  // What the content heard (main thread), and the same asked from the test.
  auto heardNow = [&] { return base::Join(content->heard, "; "); };
  auto heard = [&] { return onMainValue(heardNow); };

  // The view's page loads from the program's frontend once its engine runs.
  auto said = std::make_shared<pageEvents>();
  ASSERT_TRUE(BindAs("Embedded", ServiceOf(std::make_shared<embeddedListener>(embeddedListener{said, win}))));
  SetFrontend(MemoryTree({{"index.html", kEmbeddedIndex}}));
  auto made = win->NewWebView({});
  ASSERT_TRUE(made) << made.error().Message();
  const std::shared_ptr<ruvi::WebView> view = *made;
  EXPECT_EQ(view->Window(), win);
  const auto web = onMainValue([&] { return content->surfaceView(*view); });
  ASSERT_TRUE(web);
  onMain([&] { pageActions(world).runEmbeddedPage(*web); });
  auto events = std::make_shared<pageEvents>();
  watchPage(view->Page(), events);
  ASSERT_TRUE(view->Page()->LoadURL("ruvi://localhost/index.html"));

  // The page's message reaches the bound service as the host window's, and the answer
  // reaches the page; the page's title is its own.
  EXPECT_TRUE(pagesEventually([&] { return said->has("hello from the embedded page (the host window)"); }))
      << said->all();
  EXPECT_EQ(evalText(view->Page(), untilInPage("window.__said") + "return window.__said;"),
            R"("heard hello from the embedded page")");
  EXPECT_TRUE(pagesEventually([&] { return events->has("title Embedded"); })) << events->all();
  EXPECT_TRUE(events->has("dom-ready")) << events->all();
  EXPECT_EQ(win->Title(), "Host");

  // Placed with a native cover over its right part: presses in the page go to the web
  // view, those on the cover and beside the page to the content.
  onMain([&] { content->place(view, {20, 20, 200, 100}, {{150, 30, 40, 40}}); });
  win->Invalidate();
  ASSERT_TRUE(eventually([&] { return content->placed(); }));
  struct Click {
    const char* where;
    double x, y;
    std::string heard;
  };
  const Click clicks[] = {
      {"inside the page", 60, 50, "web view pressed, button 0 of the view"},
      {"on the native cover", 160, 40, "press at 160,40"},
      {"beside the page", 300, 200, "press at 300,200"},
  };
  for (const Click& c : clicks) {
    onMain([&] {
      content->heard.clear();
      world.clickContent(*win->native, c.x, c.y);
    });
    EXPECT_TRUE(eventually([&] { return heardNow() == c.heard; })) << c.where << ": " << heard();
  }

  // Tab moves the keyboard into the page; leaving it past its last control (Tab) or its
  // first (Shift-Tab), the content hears of it and has the keyboard back.
  const auto focused = [&] { return pageActions(world).embeddedPageFocused(*win->native, *web); };
  for (const bool backward : {false, true}) {
    onMain([&] {
      content->heard.clear();
      content->tabInto(backward);
    });
    EXPECT_TRUE(eventually(focused)) << "backward " << backward;
    onMain([&] { world.tabOutOfEmbeddedPage(*win->native, *web, backward); });
    const std::string out = backward ? "tab out backward of the view" : "tab out of the view";
    EXPECT_TRUE(eventually([&] { return heardNow() == out; })) << "backward " << backward << ": " << heard();
    EXPECT_FALSE(onMainValue(focused)) << "backward " << backward;
  }

  // No longer placed: the page takes no press.
  onMain([&] { content->place(nullptr, {}, {}); });
  win->Invalidate();
  ASSERT_TRUE(eventually([&] { return content->placed(); }));
  onMain([&] {
    content->heard.clear();
    world.clickContent(*win->native, 60, 50);
  });
  EXPECT_TRUE(eventually([&] { return heardNow() == "press at 60,50"; })) << heard();

  view->Destroy();
  EXPECT_TRUE(view->IsDestroyed());
  EXPECT_FALSE(onMainValue([&] { return content->surfaceView(*view); }));
  win->Destroy();
  SetFrontend(nullptr);
}

}  // namespace ruvi::contract
