// A page window's web view: its configuration from the window options, and the page
// operations in the real engine (the WebKit stand-in's web host, a few seconds to start,
// so the engine cases group their checks).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/tempdir.hpp"
#include "ruvi/internal/bridge/bridge.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/engine_test.hpp"
#include "ruvi/internal/darwin/scheme.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using ID = objc::ID;

// Serves pages from a table through the custom scheme, at once on the main thread, and
// keeps every navigation decision and request.
class PageHandler : public platformtest::WindowRecorder {
 public:
  struct Page {
    std::string type, body;
    platform::Header header;
  };
  std::map<std::string, Page> pages;
  std::vector<platform::Navigation> navs;
  std::vector<std::string> served;  // "METHOD url X-A body"
  std::vector<std::string> titles;

  void TitleChanged(const std::string& title) override {
    titles.push_back(title);
    WindowRecorder::TitleChanged(title);
  }
  bool WillNavigate(const platform::Navigation& nav) override {
    navs.push_back(nav);
    return WindowRecorder::WillNavigate(nav);
  }
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest> req) override {
    WindowRecorder::SchemeRequest(req);
    std::string body;
    if (req->Body) {
      std::ostringstream s;
      s << req->Body->rdbuf();
      body = s.str();
    }
    const auto xa = req->Header.find("X-A");
    served.push_back(req->Method + " " + req->URL + " " + (xa == req->Header.end() ? "" : xa->second.front()) + " " +
                     body);
    const auto it = pages.find(req->URL);
    if (it == pages.end()) {
      req->Responder->Respond(404, {{"Content-Type", {"text/plain"}}});
      req->Responder->Finish();
      return;
    }
    platform::Header h = it->second.header;
    h["Content-Type"] = {it->second.type};
    req->Responder->Respond(200, h);
    req->Responder->Write(it->second.body == "<echo>" ? req->Method + ":" + body : it->second.body);
    req->Responder->Finish();
  }
};

class WebViewWindow : public EngineWindows {
 protected:
  std::shared_ptr<window> make(platform::WindowOptions o, std::shared_ptr<PageHandler> h = {}) {
    if (!h) h = std::make_shared<PageHandler>();
    if (o.Width == 0) {
      o.Width = 400;
      o.Height = 300;
      o.Closable = o.Resizable = true;
    }
    auto r = b_->NewWindow(o, h);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    return w;
  }
  // The sources of the user scripts of a record's controller, in order.
  static std::vector<std::string> scripts(const window& w) {
    std::vector<std::string> out;
    for (ID s : arrayItems(send(w.ucc, "userScripts")).value_or(std::vector<ID>{})) out.push_back(goString(send(s, "source")));
    return out;
  }
  bool waitFor(const std::function<bool()>& done) { return stepUntil(done); }
  bool loaded(PageHandler& h) {
    const bool ok = waitFor([&] { return h.Called("LoadFinished") || h.Called("LoadFailed"); });
    const bool finished = h.Called("LoadFinished");
    h.ClearCalls();
    return ok && finished;
  }
  // The async function's result, or "error: " and its message.
  std::string call(window& w, const std::string& body) {
    std::optional<std::string> got;
    w.CallAsyncFunction(body, [&](std::string r, std::optional<base::Error> err) {
      got = err ? "error: " + err->Message() : r;
    });
    waitFor([&] { return got.has_value(); });
    return got.value_or("<no answer>");
  }
  static bool fileAccess(const window& w) {
    const ID v = send(send(send(w.web, "configuration"), "preferences"), "valueForKey:",
                      nsString("allowFileAccessFromFileURLs"));
    return sendBool(v, "boolValue");
  }
};

TEST_F(WebViewWindow, ConfigurationFollowsTheOptions) {
  platform::WindowOptions o;
  o.Schemes = {"ruvi", "app"};
  o.UserScripts = {{"one", false, false}, {"two", true, true}};
  auto a = make(o), b = make(o);
  const ID handler = sharedSchemeHandler();
  for (const auto& w : {a, b}) {
    ASSERT_TRUE(w->web);
    EXPECT_EQ(b_->byWebView.at(w->web), w);
    EXPECT_TRUE(sendBool(w->web, "isKindOfClass:", class_("RuviWebView")));
    const ID config = send(w->web, "configuration");
    EXPECT_EQ(send(config, "urlSchemeHandlerForURLScheme:", nsString("ruvi")), handler) << "one shared handler";
    EXPECT_EQ(send(config, "urlSchemeHandlerForURLScheme:", nsString("app")), handler);
    EXPECT_EQ(send(config, "userContentController"), w->ucc);
    EXPECT_FALSE(fileAccess(*w)) << "file pages may not read files unless LoadFile asks";
    EXPECT_EQ(scripts(*w), (std::vector<std::string>{"one", "two"})) << "no title-bar script with a title bar";
    const auto list = arrayItems(send(w->ucc, "userScripts")).value_or(std::vector<ID>{});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(sendInt(list[0], "injectionTime"), 0);
    EXPECT_TRUE(sendBool(list[0], "isForMainFrameOnly"));
    EXPECT_EQ(sendInt(list[1], "injectionTime"), 1);
    EXPECT_FALSE(sendBool(list[1], "isForMainFrameOnly"));
  }

  // WebKit's configuration for a page's new window: no schemes of ours, a new controller.
  const ID given = alloc("WKWebViewConfiguration");
  const ID givenController = send(given, "userContentController");
  o.Native = given.word;
  auto opened = make(o);
  release(given);
  const ID config = send(opened->web, "configuration");
  EXPECT_EQ(config, given);
  EXPECT_FALSE(send(config, "urlSchemeHandlerForURLScheme:", nsString("ruvi")));
  EXPECT_EQ(send(config, "userContentController"), opened->ucc);
  EXPECT_NE(opened->ucc, givenController);

  // Title-bar scripts: only hidden title bars of framed windows, after the user scripts.
  struct Case {
    bool frameless;
    const char* style;
    bool script;
  };
  for (const Case c : {Case{false, "hidden", true}, Case{false, "hiddenInset", true}, Case{true, "hidden", false},
                       Case{false, "default", false}}) {
    platform::WindowOptions t;
    t.UserScripts = {{"mine", false, false}};
    t.Frameless = c.frameless;
    t.TitleBarStyle = c.style;
    t.Zoom = 1.25;
    auto w = make(t);
    const auto got = scripts(*w);
    ASSERT_EQ(got.size(), c.script ? 2u : 1u) << c.style << " frameless " << c.frameless;
    EXPECT_EQ(got[0], "mine");
    if (c.script) {
      const platform::TitleBar tb = w->TitleBar();
      EXPECT_GT(tb.Height, 0);
      EXPECT_EQ(got[1], bridge::TitleBarScript(tb.Height, tb.Left, tb.Right, 1.25)) << "computed at the window's zoom";
    }
  }

  // Drops are collected once; without the async selector the callback comes at once.
  a->dropped = {"/tmp/a.txt", "/tmp/b c.txt"};
  EXPECT_EQ(a->DroppedFiles(), (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}));
  EXPECT_TRUE(a->DroppedFiles().empty());
  const ID web = a->web, plain = alloc("NSObject");
  a->web = plain;
  std::optional<std::string> answer;
  a->CallAsyncFunction("return 1", [&](std::string, std::optional<base::Error> err) { answer = err ? err->Message() : "ok"; });
  EXPECT_EQ(answer, "ruvi: Eval requires macOS 11 or later") << "answered before the call returned";
  a->web = web;
  release(plain);
}

TEST_F(WebViewWindow, PageOperationsInTheEngine) {
  auto h = std::make_shared<PageHandler>();
  h->pages["ruvi://app/index.html"] = {"text/html",
                                       "<!doctype html><html><head><title>Index</title><script>"
                                       "window.__sawTitleBar = !!window.__tb;</script></head>"
                                       "<body><iframe src=\"ruvi://app/frame.html\"></iframe></body></html>",
                                       {}};
  h->pages["ruvi://app/frame.html"] = {"text/html", "<html><body>frame</body></html>", {}};
  h->pages["ruvi://app/second.html"] = {"text/html", "<html><head><title>Second</title></head></html>", {}};
  platform::WindowOptions o;
  o.Width = 400;
  o.Height = 300;
  o.Schemes = {"ruvi"};
  o.TitleBarStyle = "hidden";
  o.Zoom = 1.25;
  o.UserScripts = {{"window.__ruvi = {receive: function (m) { window.__tb = m; }};", false, false},
                   {"window.__a = 'main only';", false, false},
                   {"window.__all = 'every frame';", false, true}};
  auto w = make(o, h);
  const platform::TitleBar tb = w->TitleBar();
  EXPECT_DOUBLE_EQ(w->Zoom(), 1.25) << "set before the first load";

  w->LoadURL("ruvi://app/index.html");
  ASSERT_TRUE(loaded(*h));
  EXPECT_EQ(w->URL(), "ruvi://app/index.html");
  ASSERT_FALSE(h->navs.empty());
  EXPECT_TRUE(h->navs[0].IsMainFrame);
  EXPECT_TRUE(h->navs[0].Unasked) << "the program's own load";
  EXPECT_TRUE(waitFor([&] { return std::find(h->titles.begin(), h->titles.end(), "Index") != h->titles.end(); }));

  // The title-bar script ran before the page's own, with lengths at the page zoom.
  EXPECT_EQ(call(*w, "return String(window.__sawTitleBar)"), "true");
  const auto p = nlohmann::json::parse(call(*w, "return JSON.stringify(window.__tb)"), nullptr, false);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p.value("n", ""), "ruvi:title-bar");
  EXPECT_NEAR(p["p"].value("height", 0.0), tb.Height / 1.25, 0.01);
  // A main-frame-only script is absent from the sub-frame; an all-frames one is there.
  EXPECT_EQ(call(*w, "const f = document.querySelector('iframe').contentWindow;"
                     "return JSON.stringify([window.__a, f.__a === undefined, f.__all]);"),
            R"(["main only",true,"every frame"])");

  // Async functions: a JSON result, an exception, an awaited promise.
  EXPECT_EQ(call(*w, "return JSON.stringify(2)"), "2");
  EXPECT_EQ(call(*w, "throw new Error('boom')"), "error: Error: boom");
  EXPECT_EQ(call(*w, "return await new Promise(r => setTimeout(() => r('later'), 10))"), "later");

  // Zoom, then the scripts replaced: only the title-bar script, at the new zoom, from the
  // next load on.
  w->SetZoom(2);
  EXPECT_DOUBLE_EQ(w->Zoom(), 2);
  w->SetUserScripts({});
  EXPECT_EQ(scripts(*w), (std::vector<std::string>{bridge::TitleBarScript(tb.Height, tb.Left, tb.Right, 2)}));
  EXPECT_EQ(call(*w, "return String(window.__a)"), "main only") << "the current page keeps its scripts";
  h->navs.clear();
  w->Reload(false);
  ASSERT_TRUE(loaded(*h));
  EXPECT_EQ(call(*w, "return String(window.__a)"), "undefined");
  ASSERT_FALSE(h->navs.empty());
  EXPECT_TRUE(h->navs[0].Reload);
  EXPECT_TRUE(h->navs[0].Unasked);

  // After the program's load, the page's own navigation is not Unasked; history moves are.
  h->navs.clear();
  w->Eval("location.href = 'ruvi://app/second.html'");
  ASSERT_TRUE(loaded(*h));
  ASSERT_FALSE(h->navs.empty());
  EXPECT_EQ(h->navs[0].URL, "ruvi://app/second.html");
  EXPECT_FALSE(h->navs[0].Unasked);
  EXPECT_TRUE(w->CanGoBack());
  h->navs.clear();
  w->GoBack();
  ASSERT_TRUE(loaded(*h));
  ASSERT_FALSE(h->navs.empty());
  EXPECT_TRUE(h->navs[0].Unasked);
  EXPECT_TRUE(w->CanGoForward());

  // User agent: the program's own, then the engine's again.
  w->SetUserAgent("ZR-Test/1");
  EXPECT_EQ(w->UserAgent(), "ZR-Test/1");
  w->SetUserAgent("");
  const std::string engine = w->UserAgent();
  EXPECT_FALSE(engine.empty());
  EXPECT_NE(engine, "ZR-Test/1");

  // An HTML text without a base URL.
  w->LoadHTML("<html><head><title>Bare</title></head></html>", "");
  ASSERT_TRUE(loaded(*h));
  EXPECT_EQ(w->URL(), "about:blank");
}

// A call the close cuts off answers once, at the tear-down, as every later call does:
// whatever the engine says of it afterwards (an error of its own, or nothing) reaches no one.
TEST_F(WebViewWindow, CallsCutOffByTheCloseSayTheWindowIsDestroyed) {
  auto h = std::make_shared<PageHandler>();
  platform::WindowOptions o;
  o.Width = 300;
  o.Height = 200;
  auto w = make(o, h);
  w->LoadHTML("<html><body>page</body></html>", "");
  ASSERT_TRUE(loaded(*h));
  struct answers {
    int calls = 0;
    std::string err;
  };
  struct Case {
    const char* body;
  };
  const Case cases[] = {
      {"return await new Promise(() => {})"},                                  // never answers
      {"return await new Promise(r => setTimeout(() => r('late'), 50))"},  // answers after the close
  };
  std::vector<answers> got(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    w->CallAsyncFunction(cases[i].body, [&, i](std::string, std::optional<base::Error> err) {
      ++got[i].calls;
      got[i].err = err ? err->Message() : "no error";
    });
  w->Close();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i].calls, 1) << cases[i].body;
    EXPECT_EQ(got[i].err, "ruvi: window has been destroyed") << cases[i].body;
  }
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  stepUntil([&] { return std::chrono::steady_clock::now() >= later; });
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i].calls, 1) << "answered again: " << cases[i].body;
  EXPECT_EQ(call(*w, "return 1"), "error: ruvi: window has been destroyed") << "a call after the close";
}

TEST_F(WebViewWindow, FileAccessRequestsAndDownloadsInTheEngine) {
  base::TempDir tmp("zr-webview");
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(tmp.path) / "site";
  fs::create_directories(dir);
  std::ofstream(dir / "page.html") << "<html><body>page</body></html>";
  std::ofstream(dir / "sibling.txt") << "sibling text";
  std::ofstream(fs::path(tmp.path) / "outside.txt") << "outside text";
  const std::string base = "file://" + dir.string() + "/";
  // The page reads a file as its scripts can: an XMLHttpRequest.
  auto fetchOf = [&](const std::string& url) {
    return "return await new Promise(done => { const x = new XMLHttpRequest();"
           "x.onload = () => done(x.responseText); x.onerror = () => done('refused');"
           "try { x.open('GET', '" + url + "'); x.send(); } catch (e) { done('refused'); } });";
  };

  auto h = std::make_shared<PageHandler>();
  h->pages["ruvi://app/index.html"] = {"text/html", "<html><body>app</body></html>", {}};
  h->pages["ruvi://app/echo"] = {"text/plain", "<echo>", {}};
  h->pages["ruvi://app/report.csv"] = {"text/csv", "a,b\n", {{"Content-Disposition", {"attachment; filename=r.csv"}}}};
  platform::WindowOptions o;
  o.Width = 400;
  o.Height = 300;
  o.Schemes = {"ruvi"};
  auto w = make(o, h);

  // An HTML text with a file base URL may not read files.
  w->LoadHTML("<html><body>text</body></html>", base);
  ASSERT_TRUE(loaded(*h));
  EXPECT_FALSE(fileAccess(*w));
  EXPECT_EQ(call(*w, fetchOf(base + "sibling.txt")), "refused");

  // A file loaded with its folder readable reads its sibling, not a file outside.
  w->LoadFile((dir / "page.html").string(), dir.string());
  ASSERT_TRUE(loaded(*h));
  EXPECT_TRUE(fileAccess(*w));
  EXPECT_EQ(call(*w, fetchOf("sibling.txt")), "sibling text");
  EXPECT_EQ(call(*w, fetchOf("../outside.txt")), "refused");

  // A later load of the program's scheme turns file access off again; requests carry
  // method, header fields and body.
  w->LoadURL("ruvi://app/index.html");
  ASSERT_TRUE(loaded(*h));
  EXPECT_FALSE(fileAccess(*w));
  h->served.clear();
  EXPECT_EQ(call(*w, "return fetch('ruvi://app/echo', {method: 'POST', headers: {'X-A': '1'}, body: 'payload'})"
                     ".then(r => r.text())"),
            "POST:payload");
  ASSERT_EQ(h->served.size(), 1u);
  EXPECT_EQ(h->served[0], "POST ruvi://app/echo 1 payload");
  EXPECT_EQ(call(*w, "return fetch('ruvi://app/missing').then(r => String(r.status))"), "404");

  // An attachment of the program's scheme is the framework's download, not a page.
  h->ClearCalls();
  w->LoadURL("ruvi://app/report.csv");
  EXPECT_TRUE(waitFor([&] { return h->Called("SchemeDownload ruvi://app/report.csv"); }));
  EXPECT_EQ(b_->schemeDispositions.at("ruvi://app/report.csv"), "attachment; filename=r.csv");
}

// A page's window.open reaches the framework with its features; the window it makes with
// the engine's configuration shows the page, and the page's close reaches its handler.
TEST_F(WebViewWindow, APagesNewWindowOpensAndClosesThroughTheFramework) {
  class Opener : public PageHandler {
   public:
    std::function<std::shared_ptr<platform::Window>(const platform::NewWindowRequest&)> open;
    std::vector<platform::NewWindowRequest> asked;
    std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& req) override {
      asked.push_back(req);
      return open(req);
    }
  };
  auto h = std::make_shared<Opener>();
  h->pages["ruvi://app/index.html"] = {"text/html", "<html><body>opener</body></html>", {}};
  h->pages["ruvi://app/second.html"] = {"text/html", "<html><body>second</body></html>", {}};
  auto child = std::make_shared<PageHandler>();
  child->pages = h->pages;  // the new window's requests come to its own handler
  std::shared_ptr<window> opened;
  h->open = [&](const platform::NewWindowRequest& req) -> std::shared_ptr<platform::Window> {
    platform::WindowOptions o;
    o.Width = req.Width;
    o.Height = req.Height;
    o.Native = req.Native;
    opened = make(o, child);
    return opened;
  };
  platform::WindowOptions o;
  o.Schemes = {"ruvi"};
  auto w = make(o, h);
  w->LoadURL("ruvi://app/index.html");
  ASSERT_TRUE(loaded(*h));

  EXPECT_EQ(call(*w, "window.zrChild = window.open('ruvi://app/second.html', 'w', "
                     "'left=10,top=20,width=300,height=200'); return 'ok'"),
            "ok");
  ASSERT_TRUE(waitFor([&] { return child->Called("LoadFinished"); }));
  ASSERT_EQ(h->asked.size(), 1u);
  const auto& r = h->asked[0];
  EXPECT_EQ(r.URL, "ruvi://app/second.html");
  EXPECT_EQ((std::vector<int>{r.X, r.Y, r.Width, r.Height}), (std::vector<int>{10, 20, 300, 200}));
  ASSERT_TRUE(opened);
  EXPECT_EQ(call(*opened, "return document.body.textContent"), "second");
  EXPECT_EQ(call(*opened, "return String(window.opener !== null)"), "true");

  EXPECT_EQ(call(*w, "window.zrChild.close(); return 'ok'"), "ok");
  EXPECT_TRUE(waitFor([&] { return child->Called("ClosedByPage"); }));
}

// The creation settings that are not scripts: developer tools (extras and inspection),
// full-screen elements, sizing with the container, the user agent, and the zoom, which
// only a factor above 0 other than 1 changes. Without developer tools the dev-tools
// operations do nothing; with them the engine's inspector opens and closes.
TEST_F(WebViewWindow, CreationSettingsReachTheWebView) {
  for (const bool devTools : {false, true}) {
    platform::WindowOptions o;
    o.DevTools = devTools;
    auto w = make(o);
    const ID prefs = send(send(w->web, "configuration"), "preferences");
    EXPECT_EQ(sendBool(send(prefs, "valueForKey:", nsString("developerExtrasEnabled")), "boolValue"), devTools);
    EXPECT_EQ(sendBool(w->web, "isInspectable"), devTools);
    EXPECT_TRUE(sendBool(prefs, "isElementFullscreenEnabled"));
    EXPECT_EQ(sendInt(w->web, "autoresizingMask"), 18) << "follows its container's width and height";
    w->OpenDevTools();
    if (devTools) {
      EXPECT_TRUE(waitFor([&] { return w->IsDevToolsOpened(); })) << "the inspector opens";
    }
    EXPECT_EQ(w->IsDevToolsOpened(), devTools);
    w->CloseDevTools();
    EXPECT_TRUE(waitFor([&] { return !w->IsDevToolsOpened(); })) << devTools;
  }

  platform::WindowOptions agent;
  agent.UserAgent = "ZR-Agent/2";
  EXPECT_EQ(make(agent)->UserAgent(), "ZR-Agent/2");

  for (const double zoom : {0.0, -1.0, 1.0, 1.25}) {
    platform::WindowOptions o;
    o.Zoom = zoom;
    EXPECT_DOUBLE_EQ(make(o)->Zoom(), zoom == 1.25 ? 1.25 : 1.0) << zoom;
  }
}

// A page without a background of its own: what lies under it shows. Transparent,
// coloured and vibrant windows get a web view that draws no background; only a colour
// is also shown beyond the page's edges. In the engine, the desktop's screenshot of an
// empty part of the page shows the window's colour, or the page's white in a plain window.
TEST_F(WebViewWindow, BackgroundsShowUnderATransparentPage) {
  const platform::Color teal{0, 128, 128, 255};
  struct Case {
    const char* name;
    bool transparent;
    std::optional<platform::Color> color;
    const char* vibrancy;
    bool draws;
  };
  for (const Case& c : {Case{"plain", false, std::nullopt, "", true}, Case{"transparent", true, std::nullopt, "", false},
                        Case{"coloured", false, teal, "", false}, Case{"vibrant", false, std::nullopt, "sidebar", false}}) {
    platform::WindowOptions o;
    o.Transparent = c.transparent;
    o.BackgroundColor = c.color;
    o.Vibrancy = c.vibrancy;
    auto w = make(o);
    const ID draws = send(w->web, "valueForKey:", nsString("drawsBackground"));
    EXPECT_EQ(sendBool(draws, "boolValue"), c.draws) << c.name;
    const ID under = send(w->web, "underPageBackgroundColor");
    EXPECT_EQ(bool(under), c.color.has_value()) << c.name << ": only a colour shows beyond the page";
    if (under) {
      EXPECT_DOUBLE_EQ(msgSendFloat(under, sel("greenComponent")), 128.0 / 255) << c.name;
      EXPECT_DOUBLE_EQ(msgSendFloat(under, sel("blueComponent")), 128.0 / 255) << c.name;
    }
  }

  // In the engine: the page draws only its text.
  auto pixelAt = [](double x, double y) {
    std::size_t pw = 0, ph = 0;
    auto* px = desktop<std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*)>("zrd_capture_pixels")(
        x, y, 1, 1, &pw, &ph);
    const platform::Color got{px[0], px[1], px[2], 255};
    std::free(px);
    return got;
  };
  struct Shown {
    std::optional<platform::Color> color;
    platform::Color want;
  };
  for (const Shown& c : {Shown{teal, teal}, Shown{std::nullopt, platform::Color{255, 255, 255, 255}}}) {
    auto h = std::make_shared<PageHandler>();
    platform::WindowOptions o;
    o.X = 100;
    o.Y = 100;
    o.Width = 400;
    o.Height = 300;
    o.BackgroundColor = c.color;
    auto w = make(o, h);
    w->Show();
    w->LoadHTML("<html><body><p>page</p></body></html>", "");
    ASSERT_TRUE(loaded(*h));
    const platform::Rect r = w->ContentBounds();
    platform::Color got{};
    EXPECT_TRUE(waitFor([&] {
      contract::darwinWorld().settle();
      got = pixelAt(r.X + 300, r.Y + 250);
      return got == c.want;
    })) << int(got.R) << "," << int(got.G) << "," << int(got.B);
    w->Close();
  }
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
